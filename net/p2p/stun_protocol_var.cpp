#include "net/p2p/stun_protocol_var.h"

#include <sys/socket.h>
#include <unistd.h>

#include "util/log/log.h"

namespace knet::p2p {

StunProtocolVar::~StunProtocolVar() {
    kutil::Log::print(kutil::Log::Debug, "p2p", "[StunProtocolVar::Dtor] fd: %d\n", fd);
    int type = 0;
    socklen_t length = sizeof(type);
    if (fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0) ::close(fd);
}

}  // namespace knet::p2p
