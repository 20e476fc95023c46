// placeholder until sending lands
#include "envoi_mail.h"
void envoie(GtkButton*, gpointer) {}
bool EnvoiEnCours() {
    return false;
}
void AbandonnerEnvoi() {}
