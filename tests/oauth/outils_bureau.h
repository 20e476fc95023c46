// The stand-in of GNOME Online Accounts (goa_comptes.py) on the session bus, for the tests of
// the sends that take its tokens.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "outils_oauth.h"

// The stand-in, with its accounts, owning the service's name until it goes out of scope.
struct Bureau {
    explicit Bureau(const std::vector<std::string>& comptes, bool muet = false)
        : service(arguments(comptes, muet), {}, TEST_SOURCE_DIR "/oauth/goa_comptes.py") {}

    static std::vector<std::string> arguments(const std::vector<std::string>& comptes, bool muet) {
        std::string liste = "[";
        for (const std::string& c : comptes) {
            liste += (liste.size() > 1 ? "," : "") + c;
        }
        std::vector<std::string> a = {liste + "]"};
        if (muet) {
            a.emplace_back("--muet");
        }
        return a;
    }

    // The GetAccessToken calls so far.
    int appels() const { return std::atoi(service.fichier("appels").c_str()); }

    ServeurSmtp service;
};

// One account of the stand-in; `autres`: more JSON members (",\"attention\": true").
inline std::string compte_du_bureau(const Autorisation& serveur, const std::string& type,
                                    const std::string& adresse, const std::string& portee,
                                    const std::string& autres = "") {
    return R"({"type": ")" + type + R"(", "adresse": ")" + adresse + R"(", "serveur": ")" +
           serveur.base() + R"(", "ca": ")" + CertificatsDeTest::chemin("ca.pem") +
           R"(", "client": "client-de-test", "portee": ")" + portee + "\"" + autres + "}";
}
