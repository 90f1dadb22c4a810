#include "platform/resolver/resolver_cache.h"

#include <netinet/in.h>
#include <resolv.h>

namespace platform {

bool flushResolverCache() {
    // glibc keeps no answer cache of its own; what it holds is the resolver
    // configuration, which res_init reloads.
    return res_init() == 0;
}

}  // namespace platform
