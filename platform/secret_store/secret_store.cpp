#include "platform/secret_store/secret_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>

namespace platform {
namespace {

std::mutex gMutex;
// Guarded by gMutex.
SecretStore::Backend gBackend = SecretStore::Backend::Automatic;
std::string gKeyFolder;

const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "com.quorvex.HalvoClient.Secret",
        SECRET_SCHEMA_NONE,
        {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &kSchema;
}

std::string defaultKeyFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.config";
    }
    return base + "/Quorvex/HalvoClient";
}

bool randomBytes(std::string* out) {
    out->assign(SecretStore::kSecretBytes, '\0');
    size_t done = 0;
    while (done < out->size()) {
        ssize_t n = getrandom(&(*out)[done], out->size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            SecretStore::wipe(*out);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// `extra`: room kept after the digits, so appending that much moves nothing.
std::string toHex(const std::string& bytes, size_t extra = 0) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes.size() + extra);
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// Decoded from the caller's text itself: a string made from it would be a
// copy of the key's hex to wipe.
bool fromHex(const char* hex, size_t size, std::string* out) {
    if (size != 2 * SecretStore::kSecretBytes) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    SecretStore::wipe(*out);
    out->reserve(SecretStore::kSecretBytes);
    for (size_t i = 0; i < size; i += 2) {
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            SecretStore::wipe(*out);
            return false;
        }
        out->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

bool makeFolders(const std::string& folder) {
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') {
            std::string part = folder.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

// A key file longer than this is damaged.
constexpr size_t kMaxKeyFileBytes = 1024;

// `out` holds the text of a key file: its room is reserved up front so that
// no append moves it, and the stack buffer is cleared on the way out.
bool readAll(int fd, std::string* out) {
    char buffer[256];
    SecretStore::wipe(*out);
    out->reserve(kMaxKeyFileBytes + sizeof buffer);
    bool ok = false;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out->append(buffer, static_cast<size_t>(n));
        if (out->size() > kMaxKeyFileBytes) break;
    }
    explicit_bzero(buffer, sizeof buffer);
    return ok;
}

// Name characters are kept to a safe set so a name never leaves the folder.
bool validName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string keyFilePath(const std::string& folder, const std::string& name) { return folder + "/" + name + ".key"; }

bool keyFileExists(const std::string& folder, const std::string& name) {
    struct stat info {};
    return lstat(keyFilePath(folder, name).c_str(), &info) == 0;
}

std::string fileSecret(const std::string& folder, const std::string& name) {
    if (!makeFolders(folder)) return {};
    const std::string path = keyFilePath(folder, name);
    std::string text, bytes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        bool ok = readAll(fd, &text);
        ::close(fd);
        size_t size = text.size();
        while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
        ok = ok && fromHex(text.data(), size, &bytes);
        SecretStore::wipe(text);
        if (ok) return bytes;
        return {};  // a damaged key file is never replaced: data under it would be lost
    }
    if (errno != ENOENT || !randomBytes(&bytes)) return {};
    // Written beside the final name and linked, so a reader sees all or nothing.
    // The temporary name is this process's own: another process making the
    // same key at the same moment would otherwise truncate and rewrite the
    // file this one is about to link, or the key file itself once linked,
    // and each would go on with bytes the other had replaced.
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SecretStore::wipe(bytes);
        return {};
    }
    fchmod(fd, 0600);
    std::string line = toHex(bytes, 1);
    line += '\n';
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    SecretStore::wipe(line);
    ok = fsync(fd) == 0 && ok;
    ::close(fd);
    // link() refuses to replace a file another process made meanwhile.
    if (!ok || link(temp.c_str(), path.c_str()) != 0) {
        const int linkError = errno;
        unlink(temp.c_str());
        SecretStore::wipe(bytes);
        if (ok && linkError == EEXIST) return fileSecret(folder, name);
        return {};
    }
    unlink(temp.c_str());
    return bytes;
}

// What the Secret Service made of a request.
enum class Service {
    Answered,  // the bytes are the keyring's (empty when its entry is damaged)
    Absent,    // no session bus, or no Secret Service on it: the key file serves
    NoEntry,   // nothing under the name, nor a new one: the key file has it or makes it
    Refused,   // locked, a dismissed unlock prompt, an error, no answer
};

// Only a bus that cannot be reached, or one that neither runs nor can start a
// Secret Service, counts as having none. Any other failure comes from a
// service that may well hold the key (a locked keyring answers a lookup with
// nothing); a key file made then would hold different bytes, and what the
// keyring's key sealed would stay closed to every later run that took it.
// The domains are found by name: their quark functions live in GIO, which
// the program loads only with libsecret.
bool serviceAbsent(const GError* error) {
    if (error->domain == g_quark_try_string("g-dbus-error-quark")) {
        return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER;
    }
    if (error->domain == g_quark_try_string("g-io-error-quark")) {
        return error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CONNECTION_REFUSED ||
               error->code == G_IO_ERROR_INVALID_ARGUMENT;
    }
    return false;
}

// A service without any collection (a headless session whose keyring was
// never made) can hold no key: the store's refusal then says nothing was
// there to lose. GNOME's keyring names the missing object an unknown method.
bool noCollection(const GError* error) {
    return error->domain == g_quark_try_string("g-dbus-error-quark") &&
           (error->code == G_DBUS_ERROR_UNKNOWN_OBJECT || error->code == G_DBUS_ERROR_UNKNOWN_METHOD);
}

// `keyFileExists`: a key file made while the keyring was away (a run without
// it, or with the key-file backend) keeps what it keyed, so the keyring gets
// no new key beside it and answers NoEntry.
Service serviceSecret(const std::string& name, bool keyFileExists, std::string* bytes) {
    bytes->clear();
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return Service::Absent;
    // The calls' attribute-table forms: the program loads libsecret on first
    // use and forwards its calls there, which a variadic call cannot be. The
    // table copies nothing: its keys and values outlive it.
    std::unique_ptr<GHashTable, void (*)(GHashTable*)> attributes(g_hash_table_new(g_str_hash, g_str_equal),
                                                                  g_hash_table_unref);
    g_hash_table_insert(attributes.get(), const_cast<char*>("name"), const_cast<char*>(name.c_str()));
    GError* error = nullptr;
    gchar* stored = secret_password_lookupv_sync(schema(), attributes.get(), nullptr, &error);
    if (error) {
        const bool absent = serviceAbsent(error);
        g_error_free(error);
        return absent ? Service::Absent : Service::Refused;
    }
    if (stored) {
        fromHex(stored, std::strlen(stored), bytes);  // a damaged entry leaves `bytes` empty
        secret_password_free(stored);
        return Service::Answered;
    }
    if (keyFileExists) return Service::NoEntry;
    // A lookup whose unlock prompt was dismissed answers as if nothing were
    // stored. Storing then prompts again, and once that prompt is accepted
    // the new key replaces the one the locked item holds: so a new key is
    // made only when no item, locked or not, is there. The search unlocks
    // nothing and loads no secret, so it shows no prompt; one item will do.
    GList* held = secret_password_searchv_sync(schema(), attributes.get(), SECRET_SEARCH_NONE, nullptr, &error);
    if (error) {
        g_error_free(error);
        return Service::Refused;
    }
    const bool found = held != nullptr;
    g_list_free_full(held, g_object_unref);
    if (found) return Service::Refused;
    std::string made;
    if (!randomBytes(&made)) return Service::Refused;
    std::string hex = toHex(made);
    const std::string label = "HalvoClient " + name;
    gboolean saved = secret_password_storev_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                 label.c_str(), hex.c_str(), nullptr, &error);
    SecretStore::wipe(hex);
    // No error with the failure: a dismissed prompt.
    Service result = saved ? Service::Answered : Service::Refused;
    if (error) {
        if (serviceAbsent(error) || noCollection(error)) result = Service::NoEntry;
        g_error_free(error);
    }
    if (result == Service::Answered) bytes->swap(made);
    SecretStore::wipe(made);
    return result;
}

}  // namespace

void SecretStore::setBackend(Backend backend) {
    std::lock_guard<std::mutex> lock(gMutex);
    gBackend = backend;
}

void SecretStore::setKeyFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(gMutex);
    gKeyFolder = folder;
}

std::string SecretStore::keyFolder() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gKeyFolder.empty() ? defaultKeyFolder() : gKeyFolder;
}

// Every buffer that held a secret or its hex text is wiped before it goes
// back to the heap, and filled only after it has its final size, so that no
// reallocation frees a block with part of it.
void SecretStore::wipe(std::string& secret) {
    if (!secret.empty()) explicit_bzero(&secret[0], secret.size());
    secret.clear();
}

std::string SecretStore::secret(const std::string& name) {
    if (!validName(name)) return {};
    std::lock_guard<std::mutex> lock(gMutex);
    const std::string folder = gKeyFolder.empty() ? defaultKeyFolder() : gKeyFolder;
    if (gBackend == Backend::Automatic) {
        std::string bytes;
        const Service answer = serviceSecret(name, keyFileExists(folder, name), &bytes);
        if (answer == Service::Answered) return bytes;
        // Nothing is made in its place: this run goes without the key.
        if (answer == Service::Refused) return {};
    }
    return fileSecret(folder, name);
}

}  // namespace platform
