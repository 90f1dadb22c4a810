/*
 * Connects a socket to a pair of rings through one pump thread. start() connects and sends the
 * request on the caller's thread, then run() moves bytes both ways until the peer ends or stop()
 * is called. Received bytes pass through a local overflow string into in_, and sendPending()
 * drains out_. Each ring has its caller's mutex, while stateMutex_ guards the progress that
 * waitForData() and head() wait on. stopping_ is not reset, so a pump serves one connection.
 */
#include "tests/support/stream_pump.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace halvo::test {

// The mutexes are held as plain pointers and must outlive the pump thread, which stop() joins.
StreamPump::StreamPump(std::shared_ptr<kutil::container::SystemBuffer> in, std::mutex* inGuard,
                       std::shared_ptr<kutil::container::SystemBuffer> out, std::mutex* outGuard)
    : in_(std::move(in)), out_(std::move(out)), inGuard_(inGuard), outGuard_(outGuard) {}

StreamPump::~StreamPump() { stop(); }

bool StreamPump::start(int port, const std::string& request, bool splitHead) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // send may take only part of the request, so `at` advances by what was accepted; MSG_NOSIGNAL
    // turns a vanished peer into an error instead of SIGPIPE.
    for (size_t at = 0; ok && at < request.size();) {
        ssize_t n = ::send(fd_, request.data() + at, request.size() - at, MSG_NOSIGNAL);
        ok = n > 0;
        at += ok ? static_cast<size_t>(n) : 0;
    }
    if (!ok) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    splitHead_ = splitHead;
    // Without splitting, the head counts as done from the start, so head() returns an empty string
    // at once.
    headDone_ = !splitHead;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
    return true;
}

void StreamPump::stop() {
    {
        // stopping_ is set before the wake so that the woken thread sees it. The descriptors are
        // closed only after the join because run() uses them until then, and resetting them to -1
        // lets the destructor call this again.
        std::lock_guard<std::mutex> lock(stateMutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    fd_ = wakeFd_ = -1;
}

void StreamPump::wake() {
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
}

bool StreamPump::waitForData(uint64_t& generation, int timeoutMs) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    // The generation counts writes into in_, not bytes. A caller that starts with 0 after three
    // writes returns at once holding 3, and its next call waits for the fourth.
    const bool ok = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return generation_ != generation || closed_; });
    generation = generation_;
    return ok;
}

bool StreamPump::closed() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return closed_;
}

int64_t StreamPump::received() {
    // Counts bytes as they leave the socket, head included, so it can run ahead of what has
    // reached in_.
    std::lock_guard<std::mutex> lock(stateMutex_);
    return received_;
}

std::string StreamPump::head(int timeoutMs) {
    std::unique_lock<std::mutex> lock(stateMutex_);
    // On a timeout or an early close this returns whatever part of the head has come so far.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return headDone_ || closed_; });
    return head_;
}

bool StreamPump::sendPending() {
    char chunk[65536];
    for (;;) {
        int32_t n = 0;
        {
            // The bytes are only peeked here and consumed after send reports how many it took, so
            // an unsent tail stays in the ring. The lock is free during the send, which relies on
            // nobody else consuming from out_.
            std::lock_guard<std::mutex> lock(*outGuard_);
            n = std::min<int32_t>(out_->readableSize(), sizeof chunk);
            if (n > 0) out_->peek(0, n, chunk);
        }
        if (n <= 0) return true;
        ssize_t sent = ::send(fd_, chunk, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full socket buffer is no failure: the bytes stay in out_ for a later round. Any other
        // error returns false, and run() then treats the peer as gone.
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        std::lock_guard<std::mutex> lock(*outGuard_);
        out_->consume(static_cast<int32_t>(sent));
        if (sent < n) return true;
    }
}

void StreamPump::run() {
    std::vector<char> buffer(65536);
    std::string pending;  // received bytes the ring had no room for yet
    bool peerDone = false;
    for (;;) {
        // Bytes still pending when the peer ends go into in_ first, so closed_ is not set on this
        // path while some wait for room.
        if (peerDone && pending.empty()) break;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            if (stopping_) return;
        }
        int32_t room = 0;
        {
            std::lock_guard<std::mutex> lock(*inGuard_);
            room = in_->writableSize();
        }
        if (!pending.empty() && room > 0) {
            // The room was measured under an earlier lock; it still holds as long as the pump is
            // the ring's only writer, since a consumer can only add to it.
            const int32_t n = std::min<int32_t>(room, static_cast<int32_t>(pending.size()));
            {
                std::lock_guard<std::mutex> lock(*inGuard_);
                in_->write(pending.data(), n);
            }
            pending.erase(0, static_cast<size_t>(n));
            std::lock_guard<std::mutex> lock(stateMutex_);
            // Raised after the ring write, so a woken waiter finds the bytes already there.
            ++generation_;
            changed_.notify_all();
            continue;
        }
        bool outWaiting = false;
        {
            std::lock_guard<std::mutex> lock(*outGuard_);
            outWaiting = out_->readableSize() > 0;
        }
        // POLLIN is requested only while nothing is pending, which limits the overflow to one recv
        // of 65536 bytes and leaves the rest to TCP flow control. poll ignores a descriptor of -1,
        // so a finished peer does not make it return at once.
        pollfd fds[2] = {{peerDone ? -1 : fd_, static_cast<short>((pending.empty() && !peerDone ? POLLIN : 0) | (outWaiting ? POLLOUT : 0)), 0},
                         {wakeFd_, POLLIN, 0}};
        // A full ring is retried on a short tick: the consumer frees room
        // without telling the pump.
        const int tick = pending.empty() ? 1000 : 2;
        if (::poll(fds, 2, tick) < 0 && errno != EINTR) break;
        // Reading resets the eventfd counter; otherwise poll would keep returning. Output added
        // during the poll is noticed when the next round looks at out_.
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            (void)!::read(wakeFd_, &v, sizeof v);
        }
        if (((fds[0].revents & POLLOUT) || outWaiting) && !peerDone) {
            if (!sendPending()) peerDone = true;
        }
        if (!peerDone && pending.empty() && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                peerDone = true;
                continue;
            }
            std::string got(buffer.data(), static_cast<size_t>(n));
            std::unique_lock<std::mutex> lock(stateMutex_);
            received_ += n;
            if (!headDone_) {
                head_ += got;
                // The empty line may be split between reads, so the whole collected head is
                // searched. For "HTTP/1.1 200 OK\r\n\r\nabc" it is found at 15: head_ keeps 19
                // bytes and "abc" goes on to the ring.
                const size_t end = head_.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                got = head_.substr(end + 4);
                head_.resize(end + 4);
                headDone_ = true;
                changed_.notify_all();
            }
            lock.unlock();
            pending += got;
        }
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    closed_ = true;
    changed_.notify_all();
}

}  // namespace halvo::test
