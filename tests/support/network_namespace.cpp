/*
 * Creates a named network namespace with the ip tool and works in it in two ways: ip() runs the
 * tool against the name, while runInside() forks a child that enters through the file under
 * /run/netns. The child sends the body's text back over a pipe, and its exit code tells whether it
 * entered and wrote everything.
 */
#include "tests/support/network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "tests/support/child_process.h"

namespace halvo::test {

namespace {

// Tells apart namespaces that one process makes with the same tag; the process ID in the name does
// so between processes. The first one, tagged natA in process 812, is halvo-natA-812-0.
std::atomic<int> namespaceCounter{0};

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

NetworkNamespace::NetworkNamespace(const std::string& tag) {
    name_ = "halvo-" + tag + "-" + std::to_string(getpid()) + "-" +
            std::to_string(namespaceCounter.fetch_add(1));
    if (!haveProgram("ip")) {
        why_ = "the ip tool is not installed";
        return;
    }
    const CommandResult result = runCommand({"ip", "netns", "add", name_});
    if (result.exitCode != 0) {
        why_ = "ip netns add failed: " + result.err;
        return;
    }
    ok_ = true;
}

NetworkNamespace::~NetworkNamespace() {
    if (ok_) runCommand({"ip", "netns", "delete", name_});
}

bool NetworkNamespace::ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip", "-n", name_};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult result = runCommand(argv);
    lastError_ = result.err;
    return result.exitCode == 0;
}

std::string NetworkNamespace::runInside(const std::function<std::string()>& body, bool* exitOk) {
    if (exitOk) *exitOk = false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (pid == 0) {
        close(fds[0]);
        const std::string path = "/run/netns/" + name_;
        const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(2);
        close(ns);
        const bool written = writeAll(fds[1], body());
        _exit(written ? 0 : 3);
    }
    // The parent's copy of the write end has to go, or the loop below would never see end-of-file.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, size_t(n));
    }
    close(fds[0]);
    // Waited for only after the pipe is drained: a child with more text than the pipe holds would
    // block in write and never exit.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (exitOk) *exitOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

}  // namespace halvo::test
