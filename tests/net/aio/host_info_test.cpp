/*
 * Pins down the address cache: a bounded list per host with a cursor, a preferred address to fall
 * back on, and a lifetime. The first tests fill the cache by hand and move its clock, so expiry
 * needs no waiting. The later ones go through the blocking system resolver, using numeric hosts or
 * a private hosts file to stay independent of the network. Results are compared as short texts,
 * either an address with its family or an error number.
 */
#include "net/aio/host_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using knet::aio::HostInfo;
using kutil::errorCode;

constexpr int64_t kStart = 1000;

// A cache on a clock the test moves by hand.
class HostInfoTest : public testing::Test {
protected:
    // Declared before cache_, whose clock reads it through this, so it is set before the cache is
    // constructed.
    int64_t now_ = kStart;
    HostInfo cache_{[this] { return now_; }};

    // "ip/family" of getAddress, or "error N".
    std::string current(const std::string& host = "cam") {
        std::string ip;
        // Starts at -1 so that a lookup which gives an address but leaves the family unset shows
        // up in the text.
        int32_t family = -1;
        auto error = cache_.getAddress(host, ip, family);
        if (error) return "error " + std::to_string(*error);
        return ip + "/" + std::to_string(family);
    }
    // Same text form as current(), but nextAddress moves the host's cursor on before it answers.
    std::string next(const std::string& host = "cam") {
        std::string ip;
        int32_t family = -1;
        auto error = cache_.nextAddress(host, ip, family);
        if (error) return "error " + std::to_string(*error);
        return ip + "/" + std::to_string(family);
    }
    // The assertion leaves only this helper, so the calling test goes on after a failed addition.
    void add(const std::string& ip, int32_t family = AF_INET, const std::string& host = "cam") {
        ASSERT_EQ(errorCode(cache_.addAddress(host, ip, family)), 0) << ip;
    }
};

const std::string kV4 = "/" + std::to_string(AF_INET);
const std::string kV6 = "/" + std::to_string(AF_INET6);

TEST_F(HostInfoTest, UnknownHostsHaveNoAddress) {
    EXPECT_EQ(current("nobody"), "error -3");
    EXPECT_EQ(next("nobody"), "error -3");
    // Marking an unknown host reports success, yet must not create an entry for it: the lookup
    // after it still gives -3.
    EXPECT_EQ(errorCode(cache_.markAddress("nobody", "10.0.0.1", true)), 0);
    EXPECT_EQ(current("nobody"), "error -3");
}

TEST_F(HostInfoTest, HoldsElevenAddressesInTheOrderAdded) {
    for (int i = 1; i <= 11; ++i) add("10.0.0." + std::to_string(i));
    // The twelfth address is refused with -4. The limit is per host, so another host still takes
    // the same address.
    EXPECT_EQ(errorCode(cache_.addAddress("cam", "10.0.0.12", AF_INET)), -4);
    EXPECT_EQ(errorCode(cache_.addAddress("other", "10.0.0.12", AF_INET)), 0);

    EXPECT_EQ(current(), "10.0.0.1" + kV4);
    // The cursor already stands on the first address, so ten steps visit 2 to 11 and one more runs
    // off the end.
    for (int i = 2; i <= 11; ++i) EXPECT_EQ(next(), "10.0.0." + std::to_string(i) + kV4);
    EXPECT_EQ(next(), "error -4");
}

TEST_F(HostInfoTest, CursorWalksTheListThenFallsBackOnThePreferredAddress) {
    struct {
        const char* name;
        const char* preferred;  // null: none marked
        const char* afterWalk;
    } const cases[] = {
        {"without a preferred address", nullptr, "error -4"},
        {"with the second marked", "10.0.0.2", "10.0.0.2"},
        {"with an IPv6 one marked", "fd00::3", "fd00::3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one cache; clearing also drops the preferred address that the previous
        // case marked.
        cache_.clear();
        add("10.0.0.1");
        add("10.0.0.2");
        add("fd00::3", AF_INET6);
        if (c.preferred) cache_.markAddress("cam", c.preferred, true);

        EXPECT_EQ(current(), "10.0.0.1" + kV4);
        EXPECT_EQ(current(), "10.0.0.1" + kV4);  // asking again does not move on
        EXPECT_EQ(next(), "10.0.0.2" + kV4);
        EXPECT_EQ(current(), "10.0.0.2" + kV4);
        EXPECT_EQ(next(), "fd00::3" + kV6);
        // Running off the end can be repeated with the same -4. It is the getAddress after it that
        // empties the list, and from then on nextAddress gives -3 instead.
        EXPECT_EQ(next(), "error -4");
        EXPECT_EQ(next(), "error -4");

        // Used up: the list is emptied and only the preferred address is left.
        const std::string family =
            c.preferred && std::string(c.preferred).find(':') != std::string::npos ? kV6 : kV4;
        // The table holds the bare address, so the family is appended only for a case with a
        // marked address; an error text is compared as it stands.
        EXPECT_EQ(current(), c.preferred ? c.afterWalk + family : c.afterWalk);
        EXPECT_EQ(next(), "error -3");
        EXPECT_EQ(current(), c.preferred ? c.afterWalk + family : c.afterWalk);

        // The next resolution starts a fresh list at its first address.
        add("10.0.0.9");
        // A new addition takes precedence over the preferred address, even when one is marked.
        EXPECT_EQ(current(), "10.0.0.9" + kV4);
    }
}

// A successful mark counts only for an address in the list, and a failed mark clears the
// preference only if it names the preferred address exactly.
TEST_F(HostInfoTest, PreferredAddressFollowsMarks) {
    struct Mark {
        const char* ip;
        bool worked;
    };
    struct {
        const char* name;
        std::vector<Mark> marks;
        const char* fallback;  // what the used-up list falls back on
    } const cases[] = {
        {"none", {}, "error -4"},
        {"worked", {{"10.0.0.2", true}}, "10.0.0.2"},
        {"not in the list", {{"10.0.0.9", true}}, "error -4"},
        {"a later success replaces it", {{"10.0.0.2", true}, {"10.0.0.1", true}}, "10.0.0.1"},
        {"marked twice", {{"10.0.0.2", true}, {"10.0.0.2", true}}, "10.0.0.2"},
        {"worked then failed", {{"10.0.0.1", true}, {"10.0.0.1", false}}, "error -4"},
        {"another one failed", {{"10.0.0.1", true}, {"10.0.0.2", false}}, "10.0.0.1"},
        {"failure of an address not in the list",
         {{"10.0.0.1", true}, {"10.0.0.77", false}},
         "10.0.0.1"},
        {"compared byte for byte", {{"10.0.0.1", true}, {"10.0.0.1 ", false}}, "10.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache_.clear();
        add("10.0.0.1");
        add("10.0.0.2");
        add("10.0.0.1");  // duplicates are kept
        for (const Mark& m : c.marks) {
            EXPECT_EQ(errorCode(cache_.markAddress("cam", m.ip, m.worked)), 0);
        }
        EXPECT_EQ(current(), "10.0.0.1" + kV4);  // marks do not move the cursor
        // Three addresses are listed, so two steps reach the last one and the third runs off the
        // end.
        next();
        next();
        EXPECT_EQ(next(), "error -4");
        const std::string fallback = c.fallback;
        // Finding "error" at position 0 is a prefix test; any other fallback here is an IPv4
        // address and gets that suffix.
        EXPECT_EQ(current(), fallback.rfind("error", 0) == 0 ? fallback : fallback + kV4);
    }
}

// The lifetime belongs to the whole list and not to single addresses. The addition at 201000 moves
// the expiry to 201000 + kLifetimeMs, so the address added at 1000 lives on with it.
TEST_F(HostInfoTest, EntriesGoStaleFiveMinutesAfterTheirLastAddition) {
    halvo::test::LogCapture capture;
    add("10.0.0.1");
    cache_.markAddress("cam", "10.0.0.1", true);
    now_ = kStart + 200000;
    add("10.0.0.2");  // renews the lifetime
    now_ = kStart + 200000 + HostInfo::kLifetimeMs;
    EXPECT_EQ(current(), "10.0.0.1" + kV4);  // the last millisecond still counts
    // Drops what was logged so far, so that the next take() holds the expiry line alone.
    capture.take();

    now_ += 1;
    EXPECT_EQ(current(), "error -1");
    EXPECT_EQ(capture.take(), "AIO: domain:cam will resolution again\n");
    // Stale until the next resolution, preferred address or not.
    EXPECT_EQ(current(), "error -1");
    // An expired list is empty for nextAddress (-3), while getAddress keeps reporting it as stale
    // (-1).
    EXPECT_EQ(next(), "error -3");
    now_ += 3600000;
    EXPECT_EQ(current(), "error -1");

    add("10.0.0.3");
    EXPECT_EQ(current(), "10.0.0.3" + kV4);
    // The preferred address survived and is still the fallback.
    next();
    // The new list has one address, so the single step ran off its end and the lookup falls back
    // on the mark made before the expiry.
    EXPECT_EQ(current(), "10.0.0.1" + kV4);
}

TEST_F(HostInfoTest, ExpiryNearTheEndOfTheClockDoesNotWrap) {
    // Clock plus lifetime does not fit in 64 bits here; a wrapped sum would be negative and make
    // the fresh entry look long expired.
    now_ = std::numeric_limits<int64_t>::max() - 10;
    add("10.0.0.1");
    EXPECT_EQ(current(), "10.0.0.1" + kV4);
}

TEST_F(HostInfoTest, ClearForgetsEveryHostAndReloadsTheResolver) {
    add("10.0.0.1");
    add("10.0.0.2", AF_INET, "nvr");
    // A marked host would have something to fall back on, so the -3 for it below shows that clear
    // drops preferences as well.
    cache_.markAddress("nvr", "10.0.0.2", true);
    halvo::test::LogCapture capture;
    cache_.clear();
    EXPECT_EQ(capture.take(), "AIO: LumHostInfo reload name server\n\n");
    EXPECT_EQ(current(), "error -3");
    EXPECT_EQ(current("nvr"), "error -3");
    EXPECT_EQ(cache_.reloadNameServer(), 0);
}

TEST(HostInfoInstanceTest, OneCachePerProcess) {
    EXPECT_EQ(&HostInfo::instance(), &HostInfo::instance());
}

// Blocking resolution against the system resolver.
class HostResolutionTest : public HostInfoTest {};

TEST_F(HostResolutionTest, EmptyHostIsRefusedWithoutAskingTheResolver) {
    halvo::test::LogCapture capture;
    EXPECT_EQ(errorCode(cache_.getHostInfo("", "")), -1);
    EXPECT_EQ(errorCode(cache_.getHostInfo("", "80")), -1);
    // An empty log shows that the refusal comes before the resolver, whose failures are logged.
    EXPECT_EQ(capture.take(), "");
}

// A numeric host needs no name server. The family follows from the address, and the service
// changes nothing in what the lookup returns.
TEST_F(HostResolutionTest, NumericHostsResolveToThemselves) {
    struct {
        const char* host;
        const char* service;
        std::string address;
    } const cases[] = {
        {"127.0.0.1", "", "127.0.0.1" + kV4},
        {"::1", "", "::1" + kV6},
        {"10.20.30.40", "8080", "10.20.30.40" + kV4},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(errorCode(cache_.getHostInfo(c.host, c.service)), 0) << c.host;
        EXPECT_EQ(current(c.host), c.address);
    }
}

TEST_F(HostResolutionTest, ResolvingAgainAppendsDuplicatesUntilTheHostIsFull) {
    halvo::test::LogCapture capture;
    for (int i = 0; i < 11; ++i) ASSERT_EQ(errorCode(cache_.getHostInfo("127.0.0.1", "")), 0);
    EXPECT_EQ(capture.take().find("Cache is full"), std::string::npos);
    // The twelfth resolution still counts as a success: its address is dropped and only the log
    // tells of the full list.
    EXPECT_EQ(errorCode(cache_.getHostInfo("127.0.0.1", "")), 0);
    EXPECT_NE(capture.take().find("AIO: getHostInfo 127.0.0.1 Cache is full then break\n"),
              std::string::npos);
    for (int i = 1; i < 11; ++i) EXPECT_EQ(next("127.0.0.1"), "127.0.0.1" + kV4);
    EXPECT_EQ(next("127.0.0.1"), "error -4");
}

TEST_F(HostResolutionTest, AFailedResolutionAddsNothing) {
    halvo::test::LogCapture capture;
    // The host is numeric, so it is the unknown service name that makes the resolution fail.
    EXPECT_EQ(errorCode(cache_.getHostInfo("127.0.0.1", "no-such-service-here")), -3);
    const std::string logged = capture.take();
    EXPECT_EQ(logged.rfind("AIO: HostInfo getaddrinfo error, domain:127.0.0.1 ret: ", 0), 0u)
        << logged;
    EXPECT_NE(logged.find("[system: "), std::string::npos) << logged;
    // Error -3 means the host has no entry, so the failed call left nothing behind.
    EXPECT_EQ(current("127.0.0.1"), "error -3");
}

// Runs `body` in a forked child whose /etc/hosts is `hosts` (a private mount
// namespace with a bind mount), and returns its output.
std::string withHostsFile(const std::string& hosts, const std::function<std::string()>& body,
                          std::string* whyNot) {
    // Lives until the parent returns, which is after waitpid, so the file exists for as long as
    // the child needs it.
    halvo::test::TempDir dir;
    const std::string path = dir.file("hosts");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // fork.
    std::ofstream(path) << hosts;
    int fds[2];
    // Close-on-exec keeps the pipe out of commands that the body starts. If no pipe can be made,
    // whyNot stays empty and the caller's separator check fails instead of skipping.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The order matters: first a namespace of its own, then private propagation, and only then
        // the bind mount. Otherwise the mount could spread to the namespace of the parent. Without
        // the needed privileges a step fails, and exit status 2 tells the parent to skip.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            _exit(2);
        }
        // Runs on the child's copy of memory, so what it does to a cache is not seen by the
        // parent; only the returned text comes back.
        const std::string out = body();
        const bool ok = write(fds[1], out.data(), out.size()) == ssize_t(out.size());
        // _exit skips destructors and exit handlers, so the child neither removes the parent's
        // temporary directory nor goes on running tests.
        _exit(ok ? 0 : 3);
    }
    // While the parent holds a write end open, its read would never see the end of the output.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) out.append(buffer, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    // Reaped after the pipe is drained; waiting first could block forever on a child whose output
    // fills the pipe.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) *whyNot = "no private mount namespace";
    return out;
}

TEST_F(HostResolutionTest, ANameWithSeveralAddressesFillsTheListInTheResolversOrder) {
    const std::string hosts =
        "10.1.0.1 multi.test\n10.1.0.2 multi.test\nfd00::7 multi.test\n127.0.0.1 localhost\n";
    std::string whyNot;
    const std::string out = withHostsFile(
        hosts,
        [this] {
            std::string ours;
            // This text has no separator line, so a failed resolution fails the test at the split
            // check.
            if (cache_.getHostInfo("multi.test", "")) return std::string("failed");
            ours = current("multi.test") + "\n";
            // current() gave the first address without moving, so the loop collects the rest until
            // an error text ends it.
            for (std::string a; (a = next("multi.test")).rfind("error", 0) != 0;) ours += a + "\n";
            // The order the system resolver gives, as Python sees it.
            const auto oracle = halvo::test::runCommand(
                {"/usr/bin/python3", "-c",
                 "import socket\n"
                 "for r in socket.getaddrinfo('multi.test', None, 0, socket.SOCK_STREAM, 6):\n"
                 "    print('%s/%d' % (r[4][0], r[0]))\n"});
            // Both halves consist of address/family lines, so they can be compared as plain text.
            return ours + "--\n" + oracle.out;
        },
        &whyNot);
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    const size_t split = out.find("--\n");
    ASSERT_NE(split, std::string::npos) << out;
    const std::string ours = out.substr(0, split);
    // Adding 3 steps over the separator and its newline.
    EXPECT_EQ(ours, out.substr(split + 3));
    // Equality alone would also hold if both sides had missed an address.
    for (const char* address : {"10.1.0.1", "10.1.0.2", "fd00::7"}) {
        EXPECT_NE(ours.find(address), std::string::npos) << ours;
    }
}

}  // namespace
