#include "net/gateway/find_pwd_cloud_request.h"

namespace knet::gateway {

FindPwdCloudRequest::~FindPwdCloudRequest() = default;

}  // namespace knet::gateway
