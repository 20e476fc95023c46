// A secret held in memory (the relay password): never copied, wiped when it goes away.
#pragma once

#include <string.h>

#include <algorithm>
#include <string>
#include <utility>

class Secret {
  public:
    Secret() = default;
    // Takes the text and wipes the source.
    explicit Secret(std::string& source) {
        prendre(source.data(), source.size());
        effacer_chaine(source);
    }
    Secret(const char* octets, std::size_t longueur) { prendre(octets, longueur); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    // The storage is always on the heap, so a move hands over the pointer and leaves no copy.
    Secret(Secret&& autre) noexcept : octets_(std::move(autre.octets_)) { autre.octets_.clear(); }
    Secret& operator=(Secret&& autre) noexcept {
        if (this != &autre) {
            effacer();
            octets_.swap(autre.octets_);
        }
        return *this;
    }
    ~Secret() { effacer(); }

    const std::string& valeur() const { return octets_; }
    bool vide() const { return octets_.empty(); }

    void effacer() { effacer_chaine(octets_); }

    // Wipes a string's bytes (its whole capacity) before it lets them go.
    static void effacer_chaine(std::string& chaine) {
        chaine.resize(chaine.capacity());
        explicit_bzero(chaine.data(), chaine.size());
        chaine.clear();
    }

  private:
    void prendre(const char* octets, std::size_t longueur) {
        // Past the small-string buffer: the bytes live in one heap block, never copied by a move.
        octets_.reserve(std::max<std::size_t>(longueur, 64));
        octets_.assign(octets, longueur);
    }

    std::string octets_;
};
