// The French sentences that tell the user why a send ended, each written once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "smtp/etapes.h"
#include "smtp/reponses.h"

namespace smtp::causes {

// What the conversation was waiting for or writing, to name it in a sentence.
std::string objet(Etape etape); // "RCPT TO", "la fin du message"
std::string
attente(Etape etape); // "l'accueil du serveur d'envoi", "la réponse du serveur d'envoi à RCPT TO"

// "Le serveur d'envoi a refusé l'adresse du destinataire : 550 …": the relay refused what was
// written at `etape`.
std::string refus(Etape etape, const Reponse& reponse);

// How a wait or a write was cut short before its reply came.
enum class Coupure {
    Fermeture, // the relay closed its side
    Perte,     // the system reported an error (`raison`, fit for a dialog)
    Delai,     // the wait ran out
};
std::string coupure(Coupure coupure, Etape etape, bool en_ecriture, const std::string& raison);

std::string reponse_invalide(Etape etape, bool en_ecriture, const std::string& erreur);
std::string reponse_pendant_message(const Reponse& reponse);
// Bytes that came before the command due at `etape` was written; `reponse` when they made one.
std::string reponse_avant_commande(Etape etape, const Reponse* reponse);
// After STARTTLS's go-ahead: `avec` it in the same read, or after it, before the handshake.
std::string donnees_avant_chiffrement(bool avec);
std::string starttls_refuse(const Reponse& reponse);
std::string starttls_absent();
std::string auth_en_clair();
// `conseil` says where the login is set.
std::string auth_requise(const std::string& conseil, const Reponse& reponse);
std::string aucun_mecanisme(const std::vector<std::string>& offerts,
                            const std::vector<std::string>& connus);
std::string auth_impossible(const std::string& erreur);
std::string auth_interrompue(const std::string& raison);
std::string auth_acceptee_trop_tot(const std::string& mecanisme);
std::string auth_refusee(const Reponse& reponse); // the login itself (535, 454)
// A token refused, `raison` being what the relay's JSON said.
std::string jeton_refuse(const std::string& raison, const Reponse& reponse);
// An OAuth 2.0 account, and the relay offers no token mechanism.
std::string aucun_mecanisme_jeton(const std::vector<std::string>& offerts);
// The relay is not one of the token's provider's servers, or not reached over TLS.
std::string jeton_hors_fournisseur(const std::string& hote);
std::string auth_non_aboutie(const Reponse& reponse); // any other refusal of the exchange
// 421: the server closes the connection (it waited too long for the client, say).
std::string fermeture_annoncee(const Reponse& reponse);
std::string adresse_interdite();
std::string trop_volumineux(std::uint64_t taille, std::uint64_t taille_max);
std::string delai_connexion();
std::string delai_tls();
std::string annule();

// "Tester" of a server, each sentence of its report that says what stopped it.
std::string sonde_accueil(const Reponse& reponse);
std::string sonde_ehlo(const Reponse& reponse);
std::string sonde_starttls(const Reponse& reponse);
std::string sonde_sans_starttls();
std::string sonde_illisible(const std::string& erreur);

} // namespace smtp::causes
