#include "business/transfer/specified_dev_client_id_delegate.h"

namespace kbusiness::transfer {

void SpecifiedDevClientIdDelegate::getUserId(Callback callback) {
    if (callback) callback(0, clientId_);
}

}  // namespace kbusiness::transfer
