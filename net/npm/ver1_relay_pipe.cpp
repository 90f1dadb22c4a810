#include "net/npm/ver1_relay_pipe.h"

#include "net/p2p/p2p_context.h"

namespace knet::npm {

void Ver1RelayPipe::refreshLifetime() {
    if (connectionIds[0] != -1 && p2pContext) p2pContext->updateLifeTime(connectionIds[0]);
}

}  // namespace knet::npm
