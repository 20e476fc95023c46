// GLib is not built with AddressSanitizer, so a read past the end of a string inside GLib goes
// unseen. The harnesses stand in front of the GLib functions that the core hands
// NUL-terminated text from outside (host names, addresses): each gets a copy whose NUL is the
// last byte before a page that cannot be read, so reading past it stops the run at once, with
// the caller on the stack.
#include <gio/gio.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

class CopieGardee {
  public:
    explicit CopieGardee(const char* texte) {
        if (!texte) {
            return; // GLib's own check answers for a null pointer
        }
        const std::size_t n = std::strlen(texte) + 1;
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t pages = (n + page - 1) / page;
        taille_ = (pages + 1) * page;
        void* zone =
            ::mmap(nullptr, taille_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (zone == MAP_FAILED ||
            ::mprotect(static_cast<char*>(zone) + pages * page, page, PROT_NONE) != 0) {
            std::abort();
        }
        zone_ = static_cast<char*>(zone);
        char* debut = zone_ + pages * page - n;
        std::memcpy(debut, texte, n);
        texte_ = debut;
    }
    CopieGardee(const CopieGardee&) = delete;
    CopieGardee& operator=(const CopieGardee&) = delete;
    ~CopieGardee() {
        if (zone_) {
            ::munmap(zone_, taille_);
        }
    }
    const char* get() const { return texte_; }

  private:
    char* zone_ = nullptr;
    std::size_t taille_ = 0;
    const char* texte_ = nullptr;
};

template <typename F> F reelle(const char* nom) {
    void* f = ::dlsym(RTLD_NEXT, nom);
    if (!f) {
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

} // namespace

// The wrappers are found before GLib's own definitions when the core's objects are linked.
#define GARDER(retour, nom)                                                                        \
    extern "C" retour nom(const gchar* texte) {                                                    \
        static const auto f = reelle<retour (*)(const gchar*)>(#nom);                              \
        CopieGardee copie(texte);                                                                  \
        return f(copie.get());                                                                     \
    }

GARDER(gchar*, g_hostname_to_ascii)
GARDER(gchar*, g_hostname_to_unicode)
GARDER(gboolean, g_hostname_is_non_ascii)
GARDER(gboolean, g_hostname_is_ascii_encoded)
GARDER(gboolean, g_hostname_is_ip_address)
GARDER(GInetAddress*, g_inet_address_new_from_string)
