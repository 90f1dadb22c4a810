/*
 * Feeds a line to standard input through a pipe and counts the bytes a call leaves unread.
 */
#include "tests/support/stdin_prompt.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace halvo::test {

int stdinLeftUnreadAfter(const std::string& line, const std::function<void()>& call) {
    // Without a controlling terminal /dev/tty cannot be opened, leaving standard input to read.
    setsid();
    int fds[2];
    if (pipe(fds) != 0) return -1;
    if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        dup2(fds[0], STDIN_FILENO) < 0) {
        return -1;
    }
    call();
    int unread = -1;
    if (ioctl(STDIN_FILENO, FIONREAD, &unread) != 0) return -1;
    return unread;
}

}  // namespace halvo::test
