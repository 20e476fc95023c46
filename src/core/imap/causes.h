// The French sentences that say why a copy to the folder of sent messages was not made, each
// written once.
#pragma once

#include <string>
#include <vector>

#include "imap/lecteur.h"
#include "imap/session.h"

namespace imap::causes {

std::string attente(Etape etape); // "l'accueil du serveur", "la réponse à APPEND"
std::string refus(Etape etape, const Reponse& reponse);
std::string fermeture(Etape etape, const Reponse* bye);
std::string fermeture_pendant_message(const Reponse& bye);
std::string perte(Etape etape, const std::string& raison);
std::string delai(Etape etape);
std::string reponse_invalide(Etape etape, const std::string& erreur);
std::string etiquette_etrangere(const std::string& attendue, const Reponse& reponse);
std::string donnees_avant_chiffrement();
std::string starttls_absent();
std::string starttls_refuse(const Reponse& reponse);
std::string preauth_en_clair();
std::string auth_en_clair();
std::string aucun_mecanisme(const std::vector<std::string>& offerts);
std::string aucun_mecanisme_jeton(const std::vector<std::string>& offerts);
std::string auth_impossible(const std::string& erreur);
std::string auth_interrompue(const std::string& raison);
std::string auth_acceptee_trop_tot(const std::string& mecanisme);
std::string auth_refusee(const Reponse& reponse);
std::string jeton_refuse(const std::string& raison, const Reponse& reponse);
std::string dossier_introuvable();
std::string sans_secret(bool par_jeton); // "Tester" stopped before the login
std::string nom_inutilisable(const std::string& nom);
std::string annule();

} // namespace imap::causes
