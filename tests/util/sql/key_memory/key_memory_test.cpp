// Key material must not reach the heap's free lists: every buffer that held
// a key, its hex text or the x'<hex>' form is wiped before it is freed. The
// global allocation functions are replaced here so that each block can be
// read just before it goes back, which is why this file is a test program of
// its own. They allocate with malloc and free with free, so the address
// checker sees matching pairs.

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "platform/secret_store/secret_store.h"
#include "tests/support/fresh_process.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/key_registry.h"
#include "util/sql/sqlite_encrypted.h"
#include "util/string/hex.h"

// GIO keeps eight bytes of the asynchronous set-up of every item a search
// of the Secret Service makes, after the item itself is gone. The leak
// checker is named the library frames (the full stack at each allocation)
// and told to pass them over.
extern "C" __attribute__((used)) const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:secret_item_new_for_dbus_path\n";
}

namespace {

constexpr size_t kKeyBytes = kutil::sql::KeyRegistry::kRawKeyBytes;
// A run of this many hex digits of the key (a quarter of it) counts as a
// leak, so a block that held only part of the key text is found too.
constexpr size_t kHexPieceChars = 16;
// The same for the raw bytes.
constexpr size_t kRawPieceBytes = 8;

// The key being watched for. Plain arrays: filling them must not allocate.
char gHex[2 * kKeyBytes];
char gRaw[kKeyBytes];
// Set only while the code under test runs, so the test's own copies of the
// key are not counted.
std::atomic<bool> gArmed{false};
std::atomic<int> gLeakedBlocks{0};

bool holdsPiece(const void* block, size_t size, const char* secret, size_t secretSize,
                size_t piece) {
    for (size_t at = 0; at + piece <= secretSize; ++at) {
        if (memmem(block, size, secret + at, piece)) return true;
    }
    return false;
}

bool holdsKey(const void* block, size_t size) {
    return holdsPiece(block, size, gHex, sizeof gHex, kHexPieceChars) ||
           holdsPiece(block, size, gRaw, sizeof gRaw, kRawPieceBytes);
}

// Blocks freed while recording are copied here, each after its size, so they
// can be searched for a key that only exists once the code under test has
// made it. A static arena: copying must not allocate.
constexpr size_t kKeptBytes = 4 << 20;
char gKept[kKeptBytes];
std::atomic<size_t> gKeptUsed{0};
std::atomic<bool> gKeptOverflow{false};
std::atomic<bool> gRecording{false};

void keep(const void* block, size_t size) {
    const size_t need = sizeof size + size;
    const size_t at = gKeptUsed.fetch_add(need, std::memory_order_relaxed);
    if (at + need > kKeptBytes) {
        gKeptOverflow.store(true, std::memory_order_relaxed);
        return;
    }
    std::memcpy(gKept + at, &size, sizeof size);
    std::memcpy(gKept + at + sizeof size, block, size);
}

int keptBlocksHoldingKey() {
    const size_t used = std::min(gKeptUsed.load(), kKeptBytes);
    int leaked = 0;
    for (size_t at = 0; at + sizeof(size_t) <= used;) {
        size_t size = 0;
        std::memcpy(&size, gKept + at, sizeof size);
        at += sizeof size;
        if (at + size > used) break;
        if (holdsKey(gKept + at, size)) ++leaked;
        at += size;
    }
    return leaked;
}

void* allocate(std::size_t size) noexcept { return std::malloc(size ? size : 1); }

void* allocateOrThrow(std::size_t size) {
    void* p = allocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    void* p = nullptr;
    const size_t align = std::max(static_cast<size_t>(alignment), sizeof(void*));
    return posix_memalign(&p, align, size ? size : 1) == 0 ? p : nullptr;
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    void* p = allocateAligned(size, alignment);
    if (!p) throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept {
    if (!p) return;
    if (gArmed.load(std::memory_order_acquire)) {
        if (holdsKey(p, malloc_usable_size(p))) gLeakedBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    if (gRecording.load(std::memory_order_acquire)) keep(p, malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace {

using halvo::test::TempDir;
using kutil::sql::KeyRegistry;
using kutil::sql::SQLite;
using kutil::sql::SQLiteEncrypted;

void watchKey(const std::string& key) {
    ASSERT_EQ(key.size(), kKeyBytes);
    std::string hex;
    kutil::string::toHex(key.data(), static_cast<int>(key.size()), &hex);
    ASSERT_EQ(hex.size(), sizeof gHex);
    std::memcpy(gHex, hex.data(), sizeof gHex);
    std::memcpy(gRaw, key.data(), sizeof gRaw);
}

// The blocks freed during `work` that still held a piece of the watched key.
int leakedBlocksDuring(const std::function<void()>& work) {
    gLeakedBlocks.store(0);
    gArmed.store(true, std::memory_order_release);
    work();
    gArmed.store(false, std::memory_order_release);
    return gLeakedBlocks.load();
}

// The blocks freed during `work` that held a piece of the key it returns, a
// key `work` may have made itself, so its bytes are not known beforehand.
int leakedBlocksOfKeyFrom(const std::function<std::string()>& work, std::string* key) {
    gKeptUsed.store(0);
    gKeptOverflow.store(false);
    gRecording.store(true, std::memory_order_release);
    std::string made = work();
    gRecording.store(false, std::memory_order_release);
    EXPECT_FALSE(gKeptOverflow.load()) << "more freed bytes than the arena keeps";
    key->swap(made);
    if (key->size() != kKeyBytes) {
        ADD_FAILURE() << "a key of " << key->size() << " bytes";
        return -1;
    }
    watchKey(*key);
    return keptBlocksHoldingKey();
}

// What the secret store frees while it makes a key and while it hands one
// back: under `backend`, each case in a key folder of its own.
void expectSecretStoreLeavesNoKeyMaterial(platform::SecretStore::Backend backend) {
    using platform::SecretStore;
    struct Case {
        const char* name;
        const char* secretName;
        bool keptBefore;
    };
    const Case cases[] = {
        {"a new key", "key-made-now", false},
        {"a key kept by an earlier call", "key-kept", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SecretStore::setBackend(backend);
        SecretStore::setKeyFolder(dir.file("conf/Quorvex/HalvoClient"));
        const std::string earlier = c.keptBefore ? SecretStore::secret(c.secretName) : std::string();
        std::string key;
        const int leaked = leakedBlocksOfKeyFrom([&] { return SecretStore::secret(c.secretName); }, &key);
        // Under the keyring the key must have come from it, not from a key file.
        const std::string keyFile = dir.file("conf/Quorvex/HalvoClient/" + std::string(c.secretName) + ".key");
        const bool keyFileMade = access(keyFile.c_str(), F_OK) == 0;
        EXPECT_EQ(keyFileMade, backend == SecretStore::Backend::KeyFile);
        SecretStore::setKeyFolder({});
        SecretStore::setBackend(SecretStore::Backend::Automatic);
        if (c.keptBefore) {
            EXPECT_EQ(key, earlier);
        }
        EXPECT_EQ(leaked, 0) << "freed blocks that still held key material";
    }
}

// A plaintext store the keyed open then migrates.
void makePlaintextStore(const std::string& path) {
    SQLite plain;
    ASSERT_EQ(plain.open(path.c_str()), 0);
    ASSERT_EQ(plain.execDb("CREATE TABLE t(a); INSERT INTO t VALUES (1);", nullptr, nullptr), 0);
    ASSERT_EQ(plain.closeDb(), 0);
}

void makeEncryptedStore(const std::string& path) {
    SQLiteEncrypted store;
    ASSERT_EQ(store.openKeyValue(path.c_str()), 0);
    ASSERT_EQ(store.setInt("n", 1), 0);
    ASSERT_EQ(store.closeKeyValue(), 0);
}

// The scan itself: an unwiped copy of the key text, or of part of it, is seen.
TEST(KeyMemoryTest, ScanSeesAnUnwipedCopy) {
    const std::string key = halvo::test::makeDatabaseKey(0);
    watchKey(key);
    const std::string hex(gHex, sizeof gHex);
    const std::string copies[] = {"x'" + hex + "'", hex.substr(20, kHexPieceChars), key};
    for (const std::string& copy : copies) {
        // Longer than the string's inline buffer, so each copy is a heap block.
        ASSERT_GT(copy.size(), std::string().capacity());
        EXPECT_EQ(leakedBlocksDuring([&] {
                      std::string held(copy);
                      volatile char first = held[0];
                      (void)first;
                  }),
                  1)
            << copy.size() << " bytes";
    }
}

TEST(KeyMemoryTest, FreedBlocksHoldNoKeyMaterial) {
    enum class Prepare { Nothing, PlaintextStore, EncryptedStore };
    enum class Action { KeySpecFor, OpenClose };
    struct Case {
        const char* name;
        Prepare prepare;
        Action action;
    };
    const Case cases[] = {
        {"key text of a registered path, then wiped", Prepare::Nothing, Action::KeySpecFor},
        {"keyed open and close of a new store", Prepare::Nothing, Action::OpenClose},
        {"keyed open and close of an encrypted store", Prepare::EncryptedStore,
         Action::OpenClose},
        {"keyed open that migrates a plaintext store", Prepare::PlaintextStore,
         Action::OpenClose},
    };
    uint32_t salt = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("keyed.db");
        const std::string key = halvo::test::makeDatabaseKey(salt++);
        SQLiteEncrypted::setKey(path, key);
        watchKey(key);
        if (c.prepare == Prepare::PlaintextStore) makePlaintextStore(path);
        if (c.prepare == Prepare::EncryptedStore) makeEncryptedStore(path);

        int openResult = 0;
        int closeResult = 0;
        size_t specSize = 0;
        const int leaked = leakedBlocksDuring([&] {
            if (c.action == Action::KeySpecFor) {
                std::string spec = KeyRegistry::instance().keySpecFor(path);
                specSize = spec.size();
                KeyRegistry::wipe(spec);
            } else {
                SQLiteEncrypted store;
                openResult = store.open(path);
                closeResult = store.close();
            }
        });
        if (c.action == Action::KeySpecFor) {
            EXPECT_EQ(specSize, 2 + 2 * kKeyBytes + 1);
        } else {
            EXPECT_EQ(openResult, 0);
            EXPECT_EQ(closeResult, 0);
            // The command line opens the store under the same key.
            const halvo::test::CommandResult r =
                halvo::test::sqlcipher(path, "SELECT count(*) FROM sqlite_master;", key);
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
        EXPECT_EQ(leaked, 0) << "freed blocks that still held key material";
    }
}

TEST(KeyMemoryTest, KeyFileSecretsLeaveNoKeyMaterial) {
    expectSecretStoreLeavesNoKeyMaterial(platform::SecretStore::Backend::KeyFile);
}

// Inside a private session bus with an unlocked keyring, where the key and
// its hex text pass between the store and the Secret Service.
TEST(KeyMemoryTest, KeyringSecretsLeaveNoKeyMaterial) {
    if (std::getenv(halvo::test::kInKeyringSession)) {
        expectSecretStoreLeavesNoKeyMaterial(platform::SecretStore::Backend::Automatic);
        return;
    }
    halvo::test::passInKeyringSession();
}

}  // namespace
