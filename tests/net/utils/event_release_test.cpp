#include "net/utils/event_release.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/listener.h>

#include "tests/support/log_capture.h"

namespace {

using namespace knet::utils;

void noop(evutil_socket_t, short, void*) {}

TEST(EventReleaseTest, NullFieldsAreLeftAlone) {
    event* ev = nullptr;
    bufferevent* bev = nullptr;
    evbuffer* buffer = nullptr;
    evdns_base* dns = nullptr;
    event_base* base = nullptr;
    evconnlistener* listener = nullptr;
    freeEvent(&ev);
    freeEventDeferred(&ev);
    deleteEvent(&ev);
    deleteEventNoBlock(&ev);
    freeBufferEvent(&bev);
    freeBuffer(&buffer);
    freeDnsBase(&dns);
    freeEventBase(&base);
    freeListener(&listener);
    freeEvent(nullptr);
    closeSocket(nullptr);
    int fd = -1;
    closeSocket(&fd);
    EXPECT_EQ(fd, -1);
}

TEST(EventReleaseTest, FreeingLeavesNullAndRemovingKeepsTheEvent) {
    event_base* base = event_base_new();
    ASSERT_NE(base, nullptr);
    event* ev = event_new(base, -1, 0, noop, nullptr);
    timeval tv{60, 0};
    ASSERT_EQ(event_add(ev, &tv), 0);
    deleteEvent(&ev);
    ASSERT_NE(ev, nullptr);
    EXPECT_FALSE(event_pending(ev, EV_TIMEOUT, nullptr));
    ASSERT_EQ(event_add(ev, &tv), 0);
    deleteEventNoBlock(&ev);
    ASSERT_NE(ev, nullptr);
    EXPECT_FALSE(event_pending(ev, EV_TIMEOUT, nullptr));
    freeEvent(&ev);
    EXPECT_EQ(ev, nullptr);

    bufferevent* bev = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
    freeBufferEvent(&bev);
    EXPECT_EQ(bev, nullptr);
    evbuffer* buffer = evbuffer_new();
    freeBuffer(&buffer);
    EXPECT_EQ(buffer, nullptr);
    evdns_base* dns = evdns_base_new(base, 0);
    freeDnsBase(&dns);
    EXPECT_EQ(dns, nullptr);
    freeEventBase(&base);
    EXPECT_EQ(base, nullptr);
}

TEST(EventReleaseTest, DeferredFreeLogsOnceTheLibraryIsDone) {
    halvo::test::LogCapture log;
    event_base* base = event_base_new();
    int owner = 0;
    event* ev = event_new(base, -1, 0, noop, &owner);
    char expected[128];
    std::snprintf(expected, sizeof expected, "AIO: event %p will delete, in client %p\n\n",
                  static_cast<void*>(ev), static_cast<void*>(&owner));
    freeEventDeferred(&ev);
    EXPECT_EQ(ev, nullptr);
    event_base_loop(base, EVLOOP_NONBLOCK);
    event_base_free(base);
    EXPECT_EQ(log.take(), expected);
}

TEST(EventReleaseTest, ListenerIsFreed) {
    event_base* base = event_base_new();
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    evconnlistener* listener = evconnlistener_new_bind(
        base, [](evconnlistener*, evutil_socket_t, sockaddr*, int, void*) {}, nullptr, LEV_OPT_CLOSE_ON_FREE,
        -1, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ASSERT_NE(listener, nullptr);
    const int fd = evconnlistener_get_fd(listener);
    freeListener(&listener);
    EXPECT_EQ(listener, nullptr);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    event_base_free(base);
}

TEST(EventReleaseTest, CloseSocketClosesDescriptorZeroToo) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int fd = fds[0];
    closeSocket(&fd);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    close(fds[1]);

    // Descriptor 0 is a valid socket here: it is closed like any other.
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    int zero = 0;
    closeSocket(&zero);
    EXPECT_EQ(zero, -1);
    EXPECT_EQ(fcntl(0, F_GETFD), -1);
    ASSERT_EQ(dup2(saved, 0), 0);
    close(saved);
}

TEST(EventReleaseTest, LogAioWritesVerboseLines) {
    halvo::test::LogCapture log;
    logAio("%s=%d\n", "a", 1);
    logAio(std::string("NetWork"), "%s-%d\n", "b", 2);
    // The logger ends each line itself; the formats bring their own line feed.
    EXPECT_EQ(log.take(), "AIO: a=1\n\nNetWork: b-2\n\n");
}

}  // namespace
