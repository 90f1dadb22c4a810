/*
 * Runs a test body in a forked child that has a mount namespace of its own. The pipe carries only
 * setup failures: the child writes the failed step and exits with kUnavailable. A child that gets
 * through setup closes its end before the body, so the parent reads end-of-file and then takes the
 * result from waitpid.
 */
#include "tests/support/mount_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvo::test {

namespace {

// Exit codes of the child before the body runs; the reason follows on the pipe.
constexpr int kUnavailable = 254;

[[noreturn]] void failSetup(int fd, const char* step) {
    std::string msg = std::string(step) + ": " + std::strerror(errno);
    (void)!::write(fd, msg.data(), msg.size());
    ::_exit(kUnavailable);
}

}  // namespace

NamespaceRun runInMountNamespace(const std::function<int()>& body) {
    NamespaceRun run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.why = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        run.why = std::string("fork: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return run;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (::unshare(CLONE_NEWNS) != 0) failSetup(fds[1], "unshare(CLONE_NEWNS)");
        // A new namespace copies the parent's mounts, shared propagation included; without this
        // step the body's mounts could appear outside.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            failSetup(fds[1], "mount --make-rprivate /");
        ::close(fds[1]);
        int rc = body();
        ::_exit(rc & 0xff);
    }
    ::close(fds[1]);
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) run.why.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.result = WEXITSTATUS(status);
        // A body may return 254 itself, so that code means a failed setup only when a reason came
        // through the pipe too.
        run.available = !(run.result == kUnavailable && !run.why.empty());
    } else if (WIFSIGNALED(status)) {
        run.available = true;
        run.result = 128 + WTERMSIG(status);
    }
    return run;
}

bool mountTmpfs(const std::string& dir, size_t bytes) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool bindReadOnly(const std::string& dir) {
    // The plain bind does not apply a read-only flag, so a second, remounting call sets it.
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    return ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace halvo::test
