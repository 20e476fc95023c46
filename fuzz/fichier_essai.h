// A scratch folder for the harnesses that read a file by its name: the input is written there,
// and the folder goes when the process ends.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

class DossierEssai {
  public:
    explicit DossierEssai(const char* modele) {
        gchar* d = g_dir_make_tmp(modele, nullptr);
        if (!d)
            std::abort();
        chemin_ = d;
        g_free(d);
    }
    ~DossierEssai() {
        for (const std::string& f : fichiers_)
            g_remove(f.c_str());
        g_rmdir(chemin_.c_str());
    }
    // `nom` in the folder, holding `octets`.
    std::string ecrire(const std::string& nom, const std::string& octets) {
        const std::string chemin = chemin_ + "/" + nom;
        if (!g_file_set_contents(chemin.c_str(), octets.data(), static_cast<gssize>(octets.size()),
                                 nullptr))
            std::abort();
        retenir(chemin);
        return chemin;
    }
    // A file the harness makes some other way, removed with the folder.
    std::string nom(const std::string& nom) {
        const std::string chemin = chemin_ + "/" + nom;
        retenir(chemin);
        return chemin;
    }

  private:
    void retenir(const std::string& chemin) {
        for (const std::string& f : fichiers_)
            if (f == chemin)
                return;
        fichiers_.push_back(chemin);
    }
    std::string chemin_;
    std::vector<std::string> fichiers_;
};

} // namespace fuzz
