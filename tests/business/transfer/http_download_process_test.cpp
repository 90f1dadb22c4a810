/*
 * Downloads files through a real engine from a local nginx or a small Python server and checks
 * what lands on disk. The fixture starts nginx, builds an engine whose stages it keeps in a list,
 * and collects progress and finish reports. A typical test puts a file under the web root, submits
 * a URL and waits for the finish. Tests that need a precise moment look at the newest stage's
 * current step through onEngine, then cancel, free a context or release a held key.
 */
#include "business/transfer/http_download_process.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "business/transfer/http_download_request.h"
#include "business/transfer/http_download_transfer.h"
#include "business/transfer/transfer.h"
#include "business/transfer/transfer_engine.h"
#include "net/gateway/http_client_context_manager.h"
#include "business/transfer/transfer_error.h"
#include "net/aio/http_error.h"
#include "tests/business/transfer/transfer_nginx.h"
#include "tests/business/transfer/transfer_waits.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/fresh_process.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/ready_file_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using halvo::test::Finish;
using halvo::test::Finishes;
using halvo::test::onEngine;
using kbusiness::transfer::AesKey;
using kbusiness::transfer::DecryptKeyCallback;
using kbusiness::transfer::HttpDownloadBuffer;
using kbusiness::transfer::HttpDownloadProcess;
using kbusiness::transfer::HttpDownloadRequest;
using kbusiness::transfer::HttpDownloadTransfer;
using kbusiness::transfer::TransferAESDecryptor;
using kbusiness::transfer::TransferCallbacks;
using kbusiness::transfer::TransferDataParams;
using kbusiness::transfer::TransferEngine;
namespace error = kbusiness::transfer::error;

const char kKind[] = "transfer.httpDownloadTransfer";
const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const char kIvHex[] = "f0e0d0c0b0a090807060504030201000";

std::string readFile(const std::string& path) { return halvo::test::readWhole(path); }

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string randomBytes(size_t size, uint32_t salt) {
    std::mt19937 random(halvo::test::testSeed() + salt);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

bool sameFiles(const std::string& a, const std::string& b) {
    return halvo::test::runCommand({"cmp", "--", a, b}).exitCode == 0;
}

using halvo::test::namesIn;

// The size test comes first because size() - 4 would wrap around for a shorter name. A file called
// just ".tmp" does not count.
bool anyTempFile(const std::string& dir) {
    for (const std::string& name : namesIn(dir)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) return true;
    }
    return false;
}

// Encrypts with the openssl program, so the cipher text does not depend on the project's own AES
// code. Padding gives even an empty text 16 bytes, so an empty result means that something failed;
// callers check for that before they go on.
std::string encrypt(const std::string& plain, const std::string& keyHex = kKeyHex) {
    halvo::test::TempDir dir;
    writeFile(dir.file("plain"), plain);
    const auto result = halvo::test::runCommand({"openssl", "enc", "-aes-128-cbc", "-K", keyHex, "-iv", kIvHex,
                                                 "-in", dir.file("plain"), "-out", dir.file("cipher")});
    return result.exitCode == 0 ? readFile(dir.file("cipher")) : std::string();
}

AesKey testKey(const std::string& keyHex = kKeyHex) {
    auto key = std::make_shared<knet::utils::AESCrypt::Param>();
    kbusiness::transfer::makeAesParam(keyHex, kIvHex, *key);
    return key;
}

// Hands out a key it was given for every request, at once or when the test
// releases the held reply.
class TestDecryptor : public TransferAESDecryptor {
public:
    // State shared between the test and the decryptors, which the factory creates anew for the
    // stages. It outlives them, so a test can change the key, hold the replies or read the
    // requested ids from outside. The mutex is there because requests come from the engine's side
    // while the test runs on its own thread.
    struct Shared {
        std::mutex mutex;
        // While set, requestKey() stores the callback in held and answers nothing; the test takes
        // it out and calls it when it wants the key to arrive.
        bool hold = false;
        AesKey key = testKey();
        int error = 0;
        std::vector<std::string> ids;
        std::vector<DecryptKeyCallback> held;
    };
    explicit TestDecryptor(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void requestKey(const std::string& id, DecryptKeyCallback callback) override {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        shared_->ids.push_back(id);
        if (shared_->hold) {
            shared_->held.push_back(std::move(callback));
            return;
        }
        // Key and code are copied and the lock is dropped before the call, so the callback runs
        // without the mutex and code reached from it may take the mutex again.
        const AesKey key = shared_->key;
        const int code = shared_->error;
        lock.unlock();
        callback(code, code, code == 0 ? key : nullptr);
    }

private:
    std::shared_ptr<Shared> shared_;
};

class HttpDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(peer.start()) << peer.nginx().errorLog();
        www = peer.nginx().www();
    }
    // Members are destroyed in reverse order, so the finishes, the progress list and the stage
    // list would go before the engine that reports into them. Stopping the engine here, while the
    // whole fixture is alive, prevents that. gtest also calls this after a skipped or failed
    // SetUp(), when the engine was not started.
    void TearDown() override { engine.stop(); }

    // The factory appends each stage it makes to the list, so stages.back() is the newest one. It
    // copies the pointer to the shared key state, which a test can therefore go on changing after
    // the engine has started. The transfer is registered before the start, and kept so that tests
    // can ask for its running count.
    void startEngine(int32_t maxPerGroup = 6) {
        auto shared = keys;
        transfer = std::make_shared<HttpDownloadTransfer>(
            [this, shared] {
                auto stage = std::make_shared<HttpDownloadProcess>(
                    [shared] { return std::make_shared<TestDecryptor>(shared); });
                std::lock_guard<std::mutex> lock(stagesMutex);
                stages.push_back(stage);
                return stage;
            },
            maxPerGroup);
        engine.registerTransfer(kKind, transfer);
        engine.start();
    }
    // Hands the request to the engine and returns the requester's id without waiting. The progress
    // callback drops the id, so reports of downloads running together would be mixed; tests that
    // read progress clear it first or run one download.
    uint32_t submit(const std::string& url, const std::string& savePath,
                    std::unordered_map<std::string, std::string> headers = {}) {
        auto request = std::make_shared<HttpDownloadRequest>();
        request->url = url;
        request->savePath = savePath;
        request->overwrite = true;
        request->headers = std::move(headers);
        request->headers.emplace("Connection", "keep-alive");
        TransferCallbacks callbacks = finishes.callbacks();
        callbacks.progress = [this](uint32_t, const TransferDataParams& params) {
            std::lock_guard<std::mutex> lock(progressMutex);
            progress.push_back(params);
        };
        return engine.submit(kKind, std::move(request), callbacks);
    }
    // Downloads and waits for the one finish.
    Finish fetch(const std::string& url, const std::string& savePath,
                 std::unordered_map<std::string, std::string> headers = {}) {
        // Finishes are counted over the whole fixture: with two downloads done, the third waits
        // for a count of 3. A test that calls submit() directly and fetches afterwards must
        // therefore add to total itself.
        const size_t before = total++;
        const uint32_t id = submit(url, savePath, std::move(headers));
        EXPECT_TRUE(finishes.waitFor(before + 1)) << url;
        const auto all = finishes.of(id);
        EXPECT_EQ(all.size(), 1u) << url;
        return all.empty() ? Finish{1, 1, ""} : all.front();
    }

    halvo::test::TransferNginx peer;
    std::string www;
    halvo::test::TempDir out;
    TransferEngine engine;
    std::shared_ptr<HttpDownloadTransfer> transfer;
    std::shared_ptr<TestDecryptor::Shared> keys = std::make_shared<TestDecryptor::Shared>();
    std::mutex stagesMutex;
    std::vector<std::shared_ptr<HttpDownloadProcess>> stages;
    std::mutex progressMutex;
    std::vector<TransferDataParams> progress;
    Finishes finishes;
    size_t total = 0;
};

TEST_F(HttpDownloadTest, BodiesArriveWholeOverHttpHttpsAndChunked) {
    const std::string source = www + "/ten.bin";
    writeFile(source, randomBytes(10 << 20, 1));
    startEngine();
    struct Case {
        std::string url;
        std::string name;
    } cases[] = {
        {peer.httpUrl("/ten.bin"), "http.bin"},
        {peer.httpsUrl("/ten.bin"), "https.bin"},
    };
    for (const Case& c : cases) {
        {
            // Emptied for each URL, or the https run would start below the last amount of the http
            // run and fail the growth check.
            std::lock_guard<std::mutex> lock(progressMutex);
            progress.clear();
        }
        const Finish f = fetch(c.url, out.file(c.name));
        EXPECT_EQ(f.code, 0) << c.url << " " << f.realCode;
        EXPECT_EQ(f.path, out.file(c.name));
        EXPECT_TRUE(sameFiles(source, out.file(c.name))) << c.url;
        std::lock_guard<std::mutex> lock(progressMutex);
        ASSERT_FALSE(progress.empty());
        // 10 << 20 is 10485760. The last report must name it as both done and total size, so the
        // end of the body is reported too.
        EXPECT_EQ(progress.back().doneSize, 10 << 20);
        EXPECT_EQ(progress.back().totalSize, 10 << 20);
        for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i].doneSize, progress[i - 1].doneSize);
    }
    std::string expected;
    // 20000 pieces of 11 bytes and 4 bytes at the end make 220004 bytes, which the chunked answer
    // must give back without a gap.
    for (int i = 0; i < 20000; ++i) expected += "chunk-data-";
    expected += "end\n";
    const Finish chunked = fetch(peer.httpUrl("/chunked"), out.file("chunked.txt"));
    EXPECT_EQ(chunked.code, 0) << chunked.realCode;
    EXPECT_EQ(readFile(out.file("chunked.txt")), expected);
    EXPECT_FALSE(anyTempFile(out.path()));
}

// A body past 4 GiB (lengths, counts and progress are 64-bit), from a sparse
// source with random blocks at its start, across the 4 GiB mark and at its
// end, compared whole. It writes a real file of that size, so it needs the
// room and says so when there is none. Slow under a sanitizer: the name
// (FiveGibibyte) lets such a pass leave it out.
TEST_F(HttpDownloadTest, AFiveGibibyteFileFromASparseSourceArrivesWhole) {
    // 5 GiB plus 4097 bytes is 5368713217. Cut to 32 bits it would be 1073745921, so a narrow
    // counter on the way gives a wrong size. The odd tail also keeps the end off a 4096-byte
    // border.
    constexpr int64_t kSize = (int64_t(5) << 30) + 4097;
    constexpr int64_t kBlock = 4096;
    struct statvfs room {};
    ASSERT_EQ(::statvfs(out.path().c_str(), &room), 0);
    const int64_t freeBytes = static_cast<int64_t>(room.f_bavail) * static_cast<int64_t>(room.f_frsize);
    // The file, and room left for whatever else runs beside it.
    if (freeBytes < kSize + (int64_t(4) << 30)) {
        GTEST_SKIP() << "skipped: " << freeBytes << " bytes free, the download needs " << kSize << " and a margin";
    }
    const std::string source = www + "/five.bin";
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        // The second block starts 2048 bytes before the 4 GiB mark, at 4294965248, and ends 2048
        // bytes after it; the third covers the last 4096 bytes. An offset that wrapped at 4 GiB
        // would put random bytes where the sparse file has zeros.
        const int64_t marks[] = {0, (int64_t(4) << 30) - kBlock / 2, kSize - kBlock};
        for (size_t i = 0; i < sizeof marks / sizeof marks[0]; ++i) {
            const std::string block = randomBytes(kBlock, 50 + static_cast<uint32_t>(i));
            EXPECT_EQ(::pwrite(fd, block.data(), block.size(), marks[i]), kBlock);
        }
        ASSERT_EQ(::close(fd), 0);
    }
    startEngine();
    const std::string target = out.file("five.bin");
    const uint32_t id = submit(peer.httpUrl("/five.bin"), target);
    // Far longer than one of the small downloads may take: a loaded
    // machine, or a sanitizer, writes the file at a fraction of the speed.
    ASSERT_TRUE(finishes.waitFor(1, std::chrono::minutes(10)));
    const auto all = finishes.of(id);
    ASSERT_EQ(all.size(), 1u);
    const Finish& f = all.front();
    EXPECT_EQ(f.code, 0) << f.realCode;
    EXPECT_EQ(f.path, target);
    struct stat landed {};
    EXPECT_EQ(::stat(target.c_str(), &landed), 0);
    EXPECT_EQ(static_cast<int64_t>(landed.st_size), kSize);
    EXPECT_TRUE(sameFiles(source, target));
    {
        std::lock_guard<std::mutex> lock(progressMutex);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().doneSize, kSize);
        EXPECT_EQ(progress.back().totalSize, kSize);
    }
    EXPECT_FALSE(anyTempFile(out.path()));
    ::unlink(target.c_str());
    ::unlink(source.c_str());
}

TEST_F(HttpDownloadTest, ATakenTargetGivesTheNextFreeName) {
    writeFile(out.file("pic.jpg"), "old");
    startEngine();
    // submit() sets overwrite, and a taken name is still left alone: the first download lands in
    // pic(1).jpg, the second finds both names taken and moves on to pic(2).jpg. The finish reports
    // the name really used, so callers must go by that path and not by the one they asked for.
    const Finish first = fetch(peer.httpUrl("/kb"), out.file("pic.jpg"));
    const Finish second = fetch(peer.httpUrl("/kb"), out.file("pic.jpg"));
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.path, out.file("pic(1).jpg"));
    EXPECT_EQ(second.path, out.file("pic(2).jpg"));
    EXPECT_EQ(readFile(out.file("pic.jpg")), "old");
    EXPECT_EQ(readFile(out.file("pic(2).jpg")), halvo::test::TransferNginx::kibBody());
}

TEST_F(HttpDownloadTest, RedirectsAreFollowedWithinTheirLimits) {
    startEngine();
    const std::string kib = halvo::test::TransferNginx::kibBody();
    // The field code is the transfer's own error, realCode the one from the layer below. Ten
    // redirects are followed and an eleventh fails, and a step from https down to http is refused.
    // The cookie goes along to the same origin; a change from http to https is already another
    // origin, so cookie, range and the extra header are dropped there. The pages put what they
    // received between brackets, so "cookie=[]" means that none came.
    struct Case {
        std::string what;
        std::string url;
        std::unordered_map<std::string, std::string> headers;
        int code;
        int realCode;
        std::string body;
    } cases[] = {
        {"ten hops", peer.httpUrl("/hop/" + std::string(10, 'x')), {}, 0, 0, kib},
        {"eleven hops", peer.httpUrl("/hop/" + std::string(11, 'x')), {}, error::kNetwork,
         knet::aio::http::kRedirectFailed, ""},
        {"https to http", peer.httpsUrl("/to-http"), {}, error::kNetwork, knet::aio::http::kRedirectFailed, ""},
        {"relative location", peer.httpUrl("/rel/a/b"), {}, 0, 0, kib},
        {"cookie on the same origin", peer.httpUrl("/to-cookie"), {{"Cookie", "c=1"}}, 0, 0, "cookie=[c=1]"},
        {"cookie left behind", peer.httpUrl("/to-https"), {{"Cookie", "c=1"}}, 0, 0, "cookie=[]"},
        {"every header left behind on another origin", peer.httpUrl("/to-https-headers"),
         {{"Cookie", "c=1"}, {"Range", "bytes=0-3"}, {"X-Extra", "1"}}, 0, 0, "cookie=[] range=[] extra=[]"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string target = out.file("r" + std::to_string(n++) + ".txt");
        const Finish f = fetch(c.url, target, c.headers);
        EXPECT_EQ(f.code, c.code) << c.what;
        EXPECT_EQ(f.realCode, c.realCode) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(readFile(target), c.body) << c.what;
        }
    }
    EXPECT_FALSE(anyTempFile(out.path()));
}

TEST_F(HttpDownloadTest, FailedAnswersLeaveNoFile) {
    startEngine();
    writeFile(www + "/present.bin", randomBytes(1000, 5));
    // A target whose folder would lie inside a plain file: no temporary
    // file can be made for it.
    halvo::test::TempDir other;
    writeFile(other.file("plain"), "x");
    // For an HTTP failure realCode is the status itself: 404 has a transfer error of its own, 500
    // becomes the general network one. When the target cannot be created, both fields hold the
    // same error.
    struct Case {
        std::string url;
        int code;
        int realCode;
        std::string target;
    } cases[] = {
        {peer.httpUrl("/missing.bin"), error::kNotFound, 404, out.file("failed.bin")},
        {peer.httpUrl("/e500"), error::kNetwork, 500, out.file("failed.bin")},
        {peer.httpUrl("/present.bin"), error::kCannotCreateFile, error::kCannotCreateFile,
         other.file("plain") + "/failed.bin"},
    };
    for (const Case& c : cases) {
        const Finish f = fetch(c.url, c.target);
        EXPECT_EQ(f.code, c.code) << c.url;
        EXPECT_EQ(f.realCode, c.realCode) << c.url;
        EXPECT_TRUE(f.path.empty());
    }
    EXPECT_TRUE(namesIn(out.path()).empty());
}

// Wraps the Python peer. start() allows it up to 30 seconds to get ready, and url() is of use only
// after that, since the port comes from the started process. why() explains a failed start.
class OddServer {
public:
    bool start() {
        return process_.start(halvo::test::sourceDir() + "/tests/peers/http_odd_server.py", {}, "http",
                              std::chrono::seconds(30));
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(process_.port()) + path;
    }
    std::string why() const { return process_.why(); }

private:
    halvo::test::ReadyFileProcess process_;
};

TEST_F(HttpDownloadTest, OddAnswersOfAHandWrittenPeer) {
    if (!halvo::test::haveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    OddServer odd;
    ASSERT_TRUE(odd.start()) << odd.why();
    startEngine();
    // The expected body of "/len-010" has ten bytes: read as octal, the length would be 8 and the
    // last two bytes would be missing. A length in another form and no length at all end with the
    // same error, while a body cut short is a network error.
    struct Case {
        std::string path;
        int code;
        std::string body;
    } cases[] = {
        // Decimal digits only: a leading zero is still decimal.
        {"/len-010", 0, "0123456789"},
        {"/len-hex", error::kNoBodyLength, ""},
        {"/no-length", error::kNoBodyLength, ""},
        {"/cut", error::kNetwork, ""},
    };
    for (const Case& c : cases) {
        const std::string target = out.file("odd" + c.path.substr(1));
        const Finish f = fetch(odd.url(c.path), target);
        EXPECT_EQ(f.code, c.code) << c.path << " " << f.realCode;
        if (c.code == 0) {
            EXPECT_EQ(readFile(target), c.body) << c.path;
        } else {
            EXPECT_FALSE(halvo::test::runCommand({"test", "-e", target}).exitCode == 0) << c.path;
        }
    }
    // A relative redirect resolves against the path, not the query.
    const struct {
        const char* from;
        const char* to;
    } relative[] = {{"/echo/q/a?x=1", "/echo/q/a?x=2"}, {"/echo/d/get?f=/r/a", "/echo/d/b"}};
    // In the second pair the query holds slashes. Cutting at the last slash of the whole URL would
    // keep "/echo/d/get?f=/r/" as the base, whereas the path's own last slash leaves "/echo/d/".
    // The file is removed after each round, or the next one would be saved under a numbered name.
    for (const auto& r : relative) {
        const Finish f = fetch(odd.url(r.from), out.file("relative.txt"));
        EXPECT_EQ(f.code, 0) << r.from << " " << f.realCode;
        EXPECT_EQ(readFile(out.file("relative.txt")), r.to) << r.from;
        ::unlink(out.file("relative.txt").c_str());
    }
    // A 3xx whose body was read whole leaves its kept connection for the
    // redirected request.
    const Finish moved = fetch(odd.url("/moved-body"), out.file("moved.txt"));
    EXPECT_EQ(moved.code, 0) << moved.realCode;
    const std::string body = readFile(out.file("moved.txt"));
    EXPECT_EQ(body.rfind("conn=", 0), 0u) << body;
    EXPECT_FALSE(anyTempFile(out.path()));
}

// A server that closes straight after a whole body (no "Connection: close"
// said) has still sent all of it: the file lands, however the close races
// the engine's reading of the last bytes. Many rounds, since which comes
// first is a matter of timing.
TEST_F(HttpDownloadTest, AWholeBodyFollowedByACloseLands) {
    if (!halvo::test::haveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    OddServer odd;
    ASSERT_TRUE(odd.start()) << odd.why();
    startEngine();
    std::string big(100000, '\0');
    // 251 is prime, so the pattern does not line up with buffer sizes that are powers of two: a
    // lost or doubled piece of 4096 bytes shifts it by 80 and shows in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
    const struct {
        const char* path;
        std::string body;
    } cases[] = {
        {"/whole-then-close", "0123456789"},
        // More than the body buffer: the close comes while it is still full.
        {"/big-then-close", big},
    };
    const int kRounds = 50;
    for (const auto& c : cases) {
        const std::string target = out.file("closed.bin");
        for (int round = 0; round < kRounds; ++round) {
            const Finish f = fetch(odd.url(c.path), target);
            // Landed means a code of 0, the whole body and no temporary file left. The first
            // failed round ends the loop for this path, so one fault gives one message and not
            // fifty; the other path still gets its rounds.
            const bool landed = f.code == 0 && readFile(target) == c.body && !anyTempFile(out.path());
            if (!landed) {
                ADD_FAILURE() << c.path << " round " << round << ": code " << f.code << " real " << f.realCode
                              << ", temporary file " << anyTempFile(out.path());
                break;
            }
            ::unlink(target.c_str());
        }
    }
}

// A cancel ends the stage at once, whatever it was doing, with the cancel
// codes: no file stays, a requester joined to the same job is not told of a
// success, a key that comes later writes nothing, and the job's place is
// free for the same URL again.
TEST_F(HttpDownloadTest, ACancelledDownloadLeavesNoTemporaryFile) {
    if (!halvo::test::haveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    OddServer odd;
    ASSERT_TRUE(odd.start()) << odd.why();
    const std::string cipher = encrypt(randomBytes(5000, 8));
    ASSERT_FALSE(cipher.empty());
    ::mkdir((www + "/enc").c_str(), 0755);
    writeFile(www + "/enc/whole.bin", cipher);
    startEngine();
    // The moment at which the cancel is sent: Sent as soon as the stage exists, PlainBytes when
    // 500 bytes have been reported, EncryptedBody when the body step has a handler, and
    // WholeEncryptedBody when that handler has the whole body and lacks nothing but the key.
    enum class Until { Sent, PlainBytes, EncryptedBody, WholeEncryptedBody };
    struct Case {
        const char* what;
        std::string url;
        Until until;
        // A second requester of the same URL joins the stage.
        bool joined;
        // The key is answered only after the cancel.
        bool keyLater;
    } cases[] = {
        {"half a plain body", odd.url("/stall"), Until::PlainBytes, false, false},
        {"before the answer", odd.url("/hang"), Until::Sent, true, false},
        {"a whole encrypted body before its key", peer.httpUrl("/enc/whole.bin"), Until::WholeEncryptedBody, false,
         true},
        {"half an encrypted body", odd.url("/stall-enc"), Until::EncryptedBody, true, false},
    };
    int n = 0;
    std::vector<uint32_t> requesters;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(keys->mutex);
            keys->hold = c.keyLater;
            keys->held.clear();
        }
        const std::string target = out.file("cancelled" + std::to_string(n++) + ".bin");
        // Run twice: the second run shows that the first one gave its place back.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            {
                std::lock_guard<std::mutex> lock(progressMutex);
                progress.clear();
            }
            // Counts the stages before the submit. Just one more must appear, even with a joined
            // requester. In the second run this also proves that the first job is gone: had the
            // new request joined it, no stage would be added and the wait would run out.
            size_t stageCount = 0;
            ASSERT_TRUE(onEngine(engine, [&] {
                std::lock_guard<std::mutex> lock(stagesMutex);
                stageCount = stages.size();
            }));
            std::vector<uint32_t> ids{submit(c.url, target)};
            if (c.joined) ids.push_back(submit(c.url, target));
            total += ids.size();
            const auto end = std::chrono::steady_clock::now() + halvo::test::kTransferDeadline;
            bool reached = false;
            while (!reached && std::chrono::steady_clock::now() < end) {
                // The step and its handler are read on the engine, not from the test thread, so
                // they do not change while they are looked at. The loop asks again until the state
                // is reached or the deadline passes. stagesMutex is taken before progressMutex;
                // the progress callback takes its mutex alone, so the two cannot block each other.
                ASSERT_TRUE(onEngine(engine, [&] {
                    std::lock_guard<std::mutex> lock(stagesMutex);
                    if (stages.size() != stageCount + 1) return;
                    auto body = std::dynamic_pointer_cast<HttpDownloadBuffer>(stages.back()->step());
                    const auto& handler = body ? body->handler() : nullptr;
                    std::lock_guard<std::mutex> progressLock(progressMutex);
                    switch (c.until) {
                        case Until::Sent: reached = true; break;
                        case Until::PlainBytes: reached = !progress.empty() && progress.back().doneSize == 500; break;
                        case Until::EncryptedBody: reached = handler != nullptr; break;
                        case Until::WholeEncryptedBody: reached = handler && handler->isComplete(); break;
                    }
                }));
            }
            ASSERT_TRUE(reached);
            if (c.until == Until::PlainBytes) {
                EXPECT_TRUE(anyTempFile(out.path()));
            }
            // Only the first requester is cancelled, yet the checks below expect the same codes
            // for the joined one, since both hang on one stage.
            engine.cancel(kKind, ids.front());
            // The key comes only once the cancel has been dealt with.
            ASSERT_TRUE(onEngine(engine, [] {}));
            if (c.keyLater) {
                DecryptKeyCallback reply;
                {
                    std::lock_guard<std::mutex> lock(keys->mutex);
                    ASSERT_EQ(keys->held.size(), 1u);
                    reply = keys->held.front();
                    keys->held.clear();
                }
                reply(0, 0, testKey());
            }
            ASSERT_TRUE(finishes.waitFor(total));
            for (const uint32_t requester : ids) {
                requesters.push_back(requester);
                const auto all = finishes.of(requester);
                ASSERT_EQ(all.size(), 1u) << requester;
                EXPECT_EQ(all.front().code, error::kCannotStart) << requester;
                EXPECT_EQ(all.front().realCode, error::kCannotStart) << requester;
                EXPECT_TRUE(all.front().path.empty()) << requester;
            }
            // The job gives its place back, and whatever the key's answer
            // had started is over by then.
            const auto retireBy = std::chrono::steady_clock::now() + halvo::test::kTransferDeadline;
            bool retired = false;
            while (!retired && std::chrono::steady_clock::now() < retireBy) {
                // A finish does not prove that the job is gone, so the running count is asked for
                // until it is 0. The directory is looked at only after that, when a late key can
                // no longer add a file.
                ASSERT_TRUE(onEngine(engine, [&] { retired = transfer->runningCount() == 0; }));
            }
            ASSERT_TRUE(retired);
            EXPECT_TRUE(namesIn(out.path()).empty());
        }
    }
    // No stage told anyone twice.
    for (const uint32_t requester : requesters) EXPECT_EQ(finishes.of(requester).size(), 1u) << requester;
}

TEST_F(HttpDownloadTest, ARedirectWaitsForAFreeContext) {
    // The stage borrows from a pool of the test's that, after the first
    // context, has nothing to give while `full` is set. A cancel while it
    // waits is no success.
    auto pool = std::make_shared<knet::gateway::HTTPClientContextManager>(4);
    auto full = std::make_shared<bool>(true);
    auto acquired = std::make_shared<int>(0);
    auto plain = std::make_shared<kbusiness::transfer::Transfer>(
        [pool, full, acquired, this] {
            auto stage = std::make_shared<HttpDownloadProcess>();
            kbusiness::transfer::HttpContextHooks hooks;
            // With full set, the first call gets a context for the http request and later calls
            // get null, which the stage must take as a reason to wait and not as an error. The
            // hooks copy the shared pointers, so the pool and the flags live as long as the hooks
            // do.
            hooks.acquire = [pool, full, acquired](const std::string& baseUrl, int port) {
                if (*full && *acquired >= 1) return std::shared_ptr<knet::gateway::HTTPClientContext>();
                ++*acquired;
                return pool->acquire(baseUrl, port);
            };
            hooks.recycle = [pool](const std::shared_ptr<knet::gateway::HTTPClientContext>& context, bool drop) {
                pool->recycle(context, drop);
            };
            // Set inside the factory, so that the hooks are in place before the stage asks for its
            // first context.
            stage->setContextHooks(hooks);
            std::lock_guard<std::mutex> lock(stagesMutex);
            stages.push_back(stage);
            return stage;
        },
        2);
    engine.registerTransfer("plain", plain);
    engine.start();
    struct Case {
        const char* what;
        // Cancelled while it waits, or given a context.
        bool cancel;
    } cases[] = {
        {"cancelled while it waits", true},
        {"given a context", false},
    };
    size_t submitted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases start with a full pool and no context handed out. Without the reset to 0, the
        // second case would not even get its first context. The flags are changed on the engine,
        // in turn with the stage's work.
        ASSERT_TRUE(onEngine(engine, [&] {
            *full = true;
            *acquired = 0;
        }));
        auto request = std::make_shared<HttpDownloadRequest>();
        request->url = peer.httpUrl("/to-https");
        request->savePath = out.file("after.txt");
        const uint32_t id = engine.submit("plain", request, finishes.callbacks());
        ++submitted;
        const auto end = std::chrono::steady_clock::now() + halvo::test::kTransferDeadline;
        bool waiting = false;
        while (!waiting && std::chrono::steady_clock::now() < end) {
            ASSERT_TRUE(onEngine(engine, [&] {
                std::lock_guard<std::mutex> lock(stagesMutex);
                // The count makes sure that the newest stage belongs to this request. Being in the
                // redirect step means that it waits: /to-https leads to another origin, for which
                // a second context is needed.
                waiting = stages.size() == submitted &&
                          std::dynamic_pointer_cast<kbusiness::transfer::HttpDownloadRedirect>(stages.back()->step());
            }));
        }
        ASSERT_TRUE(waiting);
        EXPECT_TRUE(finishes.of(id).empty());
        if (c.cancel) {
            engine.cancel("plain", id);
            ASSERT_TRUE(finishes.waitFor(submitted));
            const auto all = finishes.of(id);
            ASSERT_EQ(all.size(), 1u);
            EXPECT_EQ(all.front().code, error::kCannotStart);
            EXPECT_EQ(all.front().realCode, error::kCannotStart);
            EXPECT_TRUE(all.front().path.empty());
            EXPECT_TRUE(namesIn(out.path()).empty());
            continue;
        }
        ASSERT_TRUE(onEngine(engine, [&] { *full = false; }));
        // Any engine pass tries again; a post makes one.
        ASSERT_TRUE(onEngine(engine, [] {}));
        ASSERT_TRUE(finishes.waitFor(submitted));
        const auto all = finishes.of(id);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all.front().code, 0) << all.front().realCode;
        EXPECT_EQ(readFile(out.file("after.txt")), "cookie=[]");
    }
}

TEST_F(HttpDownloadTest, EncryptedBodiesArrivePlainWithTheKeyBeforeOrAfter) {
    // 100000 is a multiple of 16, so padding adds a full block and the cipher text has 100016
    // bytes. A file saved with its padding still on would be 16 bytes too long.
    const std::string plain = randomBytes(100000, 2);
    const std::string cipher = encrypt(plain);
    ASSERT_FALSE(cipher.empty());
    ::mkdir((www + "/enc").c_str(), 0755);
    ::mkdir((www + "/xenc").c_str(), 0755);
    writeFile(www + "/enc/file.bin", cipher);
    writeFile(www + "/xenc/file.bin", cipher);
    writeFile(www + "/plain.bin", cipher);
    startEngine();
    // The key at once: it waits for the body step.
    for (const std::string path : {"/enc/file.bin", "/xenc/file.bin"}) {
        const Finish f = fetch(peer.httpUrl(path), out.file("now.bin"));
        ASSERT_EQ(f.code, 0) << path << " " << f.realCode;
        EXPECT_EQ(readFile(f.path), plain) << path;
        ::unlink(f.path.c_str());
    }
    {
        std::lock_guard<std::mutex> lock(keys->mutex);
        EXPECT_EQ(keys->ids, (std::vector<std::string>{"key-1", "key-1"}));
        keys->hold = true;
    }
    // The key after the whole body is in.
    const size_t before = total++;
    const uint32_t id = submit(peer.httpUrl("/enc/file.bin"), out.file("later.bin"));
    const auto end = std::chrono::steady_clock::now() + halvo::test::kTransferDeadline;
    bool complete = false;
    while (!complete && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(onEngine(engine, [&] {
            std::lock_guard<std::mutex> lock(stagesMutex);
            auto body = std::dynamic_pointer_cast<HttpDownloadBuffer>(stages.back()->step());
            complete = body && body->handler() && body->handler()->isComplete();
        }));
    }
    ASSERT_TRUE(complete);
    DecryptKeyCallback reply;
    {
        std::lock_guard<std::mutex> lock(keys->mutex);
        ASSERT_EQ(keys->held.size(), 1u);
        reply = keys->held.front();
    }
    // The reply comes from the test thread when the stage already holds the whole body. No more
    // data will arrive to set off the decryption, so the reply itself has to lead to the finish.
    reply(0, 0, testKey());
    ASSERT_TRUE(finishes.waitFor(before + 1));
    const auto all = finishes.of(id);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.front().code, 0);
    EXPECT_EQ(readFile(out.file("later.bin")), plain);
    // A body without a key name is written as it came.
    const Finish raw = fetch(peer.httpUrl("/plain.bin"), out.file("raw.bin"));
    // The hold flag is still set at this point, so a request for a key would stay without a reply
    // and the fetch would time out.
    EXPECT_EQ(raw.code, 0);
    EXPECT_EQ(readFile(out.file("raw.bin")), cipher);
}

// A chunked encrypted body that is whole before its key gives its kept
// connection back; the next download to the server takes that connection
// and is still waiting for its answer when the key comes. The first
// download ends then, written plain, instead of waiting on the second.
TEST_F(HttpDownloadTest, AChunkedEncryptedBodyEndsWithALateKeyWhileItsConnectionServesAnother) {
    const std::string plain = randomBytes(50000, 9);
    const std::string cipher = encrypt(plain);
    ASSERT_FALSE(cipher.empty());
    ::mkdir((www + "/cenc").c_str(), 0755);
    writeFile(www + "/cenc/file.bin", cipher);
    startEngine();
    {
        std::lock_guard<std::mutex> lock(keys->mutex);
        keys->hold = true;
    }
    // Both downloads are counted at the start: total - 1 is then the wait for the first alone, and
    // total the wait for both.
    total += 2;
    const uint32_t first = submit(peer.httpUrl("/cenc/file.bin"), out.file("late.bin"));
    const auto end = std::chrono::steady_clock::now() + halvo::test::kTransferDeadline;
    bool complete = false;
    bool chunked = false;
    while (!complete && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(onEngine(engine, [&] {
            std::lock_guard<std::mutex> lock(stagesMutex);
            auto body = std::dynamic_pointer_cast<HttpDownloadBuffer>(stages.back()->step());
            complete = body && body->handler() && body->handler()->isComplete();
            // Looked at only when the body is complete, so the step and its handler are known to
            // exist. The handler's class tells a chunked body from one with a length, and the case
            // is about the former, hence the assertion after the loop.
            chunked = complete &&
                      std::dynamic_pointer_cast<kbusiness::transfer::HttpEncryptChunkRecDataHandler>(body->handler());
        }));
    }
    ASSERT_TRUE(complete);
    ASSERT_TRUE(chunked) << "the fixture's body came with a length";
    // /slow answers long after the test: it holds the kept connection.
    const uint32_t second = submit(peer.httpUrl("/slow"), out.file("slow.bin"));
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(onEngine(engine, [&] {
            std::lock_guard<std::mutex> lock(stagesMutex);
            // Two stages mean that the second request has one of its own. The empty post that
            // follows gives the engine another turn before the key is answered.
            started = stages.size() == 2;
        }));
    }
    ASSERT_TRUE(started);
    ASSERT_TRUE(onEngine(engine, [] {}));
    DecryptKeyCallback reply;
    {
        std::lock_guard<std::mutex> lock(keys->mutex);
        ASSERT_EQ(keys->held.size(), 1u);
        reply = keys->held.front();
    }
    reply(0, 0, testKey());
    // One finish is enough here, and it must be the first download's, because /slow is still open.
    // If the first waited on the connection it had given back, this would time out.
    ASSERT_TRUE(finishes.waitFor(total - 1));
    const auto ends = finishes.of(first);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends.front().code, 0);
    EXPECT_EQ(readFile(out.file("late.bin")), plain);
    engine.cancel(kKind, second);
    ASSERT_TRUE(finishes.waitFor(total));
}

TEST_F(HttpDownloadTest, EncryptedFailuresFinishWithTheirCodes) {
    const std::string cipher = encrypt(randomBytes(5000, 3));
    ASSERT_FALSE(cipher.empty());
    ::mkdir((www + "/enc").c_str(), 0755);
    writeFile(www + "/enc/file.bin", cipher);
    startEngine();
    // The cipher text was made with kKeyHex, so this key has the right length but does not fit.
    // The failure must come out as missing decrypted data, with no file left.
    keys->key = testKey("ffffffffffffffffffffffffffffffff");
    const Finish wrongKey = fetch(peer.httpUrl("/enc/file.bin"), out.file("wrong.bin"));
    EXPECT_EQ(wrongKey.code, error::kNoDecryptedData);
    keys->error = error::kNoDecryptKey;
    const Finish noKey = fetch(peer.httpUrl("/enc/file.bin"), out.file("nokey.bin"));
    EXPECT_EQ(noKey.code, error::kNoDecryptKey);
    keys->error = 0;
    keys->key = testKey();
    // 5000 plain bytes become 5008 with padding, well over a limit of 1000, so the body is
    // refused. The limit is static and holds for the whole process: it is raised to 256 MiB
    // straight after the fetch, or later tests would run with 1000.
    HttpDownloadBuffer::setMaxEncryptedBodyBytes(1000);
    const Finish tooLong = fetch(peer.httpUrl("/enc/file.bin"), out.file("long.bin"));
    HttpDownloadBuffer::setMaxEncryptedBodyBytes(int64_t{256} << 20);
    EXPECT_EQ(tooLong.code, error::kCannotStart);
    EXPECT_TRUE(namesIn(out.path()).empty());
}

TEST_F(HttpDownloadTest, MultiPartBodiesLandBesideTheTarget) {
    const std::string p1 = randomBytes(20, 4), p2 = randomBytes(40, 5), p3 = randomBytes(5, 6);
    const std::string c1 = encrypt(p1), c2 = encrypt(p2), c3 = encrypt(p3);
    ASSERT_EQ(c1.size(), 32u);
    ASSERT_EQ(c2.size(), 48u);
    ASSERT_EQ(c3.size(), 16u);
    ::mkdir((www + "/multi").c_str(), 0755);
    // The parts start at 0, 36 and 88 and end at 104. The 14 bytes after that belong to no part
    // and must not spoil the download.
    writeFile(www + "/multi/parts.bin", c1 + "abcd" + c2 + "abcd" + c3 + "trailing bytes");
    startEngine();
    ::mkdir(out.file("my_folder").c_str(), 0755);
    // The folder name has a "_" too. The prefix of the parts must be cut from the file name,
    // 12345_x.jpg; cut from the whole path, it would put them next to my_folder under names like
    // my_1.
    const std::string target = out.file("my_folder/12345_x.jpg");
    const Finish f = fetch(peer.httpUrl("/multi/parts.bin"), target);
    EXPECT_EQ(f.code, 0) << f.realCode;
    EXPECT_EQ(readFile(out.file("my_folder/12345_1")), p1);
    EXPECT_EQ(readFile(out.file("my_folder/12345_2")), p2);
    EXPECT_EQ(readFile(out.file("my_folder/12345_3")), p3);
    // Three parts and nothing more: 12345_x.jpg itself is not made, and no temporary file stays.
    EXPECT_EQ(namesIn(out.file("my_folder")).size(), 3u);
    // Nothing outside the target's folder.
    EXPECT_EQ(namesIn(out.path()).size(), 1u);
}

TEST_F(HttpDownloadTest, AFullDiskGivesStorageFull) {
    // The whole test runs again in a mount namespace of its own, where a
    // small tmpfs stands in for a full disk.
    if (!std::getenv("HALVO_DOWNLOAD_FULL_DISK")) {
        if (!halvo::test::haveProgram("unshare")) GTEST_SKIP() << "unshare is not installed";
        const auto run = halvo::test::rerunCurrentTest({"HALVO_DOWNLOAD_FULL_DISK=1"},
                                                       {"unshare", "--mount", "--propagation", "private"});
        // A skipped test also exits with 0, so the output has to be searched for the skip, or it
        // would pass for a success here.
        if (run.out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << run.out;
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        return;
    }
    writeFile(www + "/big.bin", randomBytes(1 << 20, 7));
    const std::string dir = out.file("small");
    ::mkdir(dir.c_str(), 0755);
    // 256 KiB for a body of 1 MiB: the space runs out partway through the write. Mounting needs
    // rights that the child may not have, and then the test is skipped.
    if (!halvo::test::mountTmpfs(dir, 256 * 1024)) GTEST_SKIP() << "no tmpfs can be mounted here";
    startEngine();
    const Finish f = fetch(peer.httpUrl("/big.bin"), dir + "/big.bin");
    EXPECT_EQ(f.code, error::kStorageFull) << f.realCode;
    // The partly written temporary file must be gone. The listing is taken before the unmount,
    // after which the content of the tmpfs could not be seen.
    EXPECT_TRUE(namesIn(dir).empty());
    ::umount(dir.c_str());
}

}  // namespace
