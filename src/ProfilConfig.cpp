// placeholder until the settings dialogs land
#include "ProfilConfig.h"
void ProfilConfig(GtkMenuItem*, gpointer) {}
