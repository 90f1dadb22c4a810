#include "app/program/secret_libraries.h"

#include <libsecret/secret.h>

#include "app/program/library_table.h"

namespace {

// The library by the name the build linked against (the build reads it from
// the library it links: the headers give only its version). The program
// uses only the calls' forms taking a table of attributes: the variadic
// ones cannot be forwarded. GObject's unref, for the items a search
// returns, is looked up through libsecret too: the lookup in a loaded
// library searches the libraries it needs as well. Its forwarder is kept
// out of the program's exported symbols, so the GObject calls of other
// libraries (a platform theme, a toolkit) never pass through it.
enum Library { kSecret };

#define HALVO_SECRET_CALLS(X) \
    X(kSecret, g_object_unref) \
    X(kSecret, secret_password_free) \
    X(kSecret, secret_password_lookupv_sync) \
    X(kSecret, secret_password_searchv_sync) \
    X(kSecret, secret_password_storev_sync)

enum class Call { HALVO_SECRET_CALLS(HALVO_LIBRARY_CALL_ID) kCount };

const LibraryTable& table() {
    static const LibraryTable* const loaded =
        new LibraryTable("SecretLibraries", {HALVO_LIBSECRET_FILE}, {HALVO_SECRET_CALLS(HALVO_LIBRARY_CALL_ENTRY)});
    return *loaded;
}

}  // namespace

int SecretLibraries::load(std::string* why) { return table().result(why); }

// Each the header's declaration, forwarding to the library's.
#define HALVO_FORWARD(name) table().forwarded(static_cast<int>(Call::name), &::name)

extern "C" {
__attribute__((visibility("hidden"))) void g_object_unref(gpointer a) { HALVO_FORWARD(g_object_unref)(a); }
void secret_password_free(gchar* a) { HALVO_FORWARD(secret_password_free)(a); }
gchar* secret_password_lookupv_sync(const SecretSchema* a, GHashTable* b, GCancellable* c, GError** d) {
    return HALVO_FORWARD(secret_password_lookupv_sync)(a, b, c, d);
}
GList* secret_password_searchv_sync(const SecretSchema* a, GHashTable* b, SecretSearchFlags c, GCancellable* d,
                                    GError** e) {
    return HALVO_FORWARD(secret_password_searchv_sync)(a, b, c, d, e);
}
gboolean secret_password_storev_sync(const SecretSchema* a, GHashTable* b, const gchar* c, const gchar* d,
                                     const gchar* e, GCancellable* f, GError** g) {
    return HALVO_FORWARD(secret_password_storev_sync)(a, b, c, d, e, f, g);
}
}
