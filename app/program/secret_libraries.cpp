#include "app/program/secret_libraries.h"

#include <libsecret/secret.h>

#include "app/program/library_table.h"

namespace {

// The library by the name the build linked against (the build reads it from
// the library it links: the headers give only its version). The program
// uses only the calls' forms taking a table of attributes: the variadic
// ones cannot be forwarded.
enum Library { kSecret };

#define HALVO_SECRET_CALLS(X) \
    X(kSecret, secret_password_free) \
    X(kSecret, secret_password_lookupv_sync) \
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
void secret_password_free(gchar* a) { HALVO_FORWARD(secret_password_free)(a); }
gchar* secret_password_lookupv_sync(const SecretSchema* a, GHashTable* b, GCancellable* c, GError** d) {
    return HALVO_FORWARD(secret_password_lookupv_sync)(a, b, c, d);
}
gboolean secret_password_storev_sync(const SecretSchema* a, GHashTable* b, const gchar* c, const gchar* d,
                                     const gchar* e, GCancellable* f, GError** g) {
    return HALVO_FORWARD(secret_password_storev_sync)(a, b, c, d, e, f, g);
}
}
