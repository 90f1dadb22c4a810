#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/project.h"
#include "net/gateway/service_gateway.h"

namespace kbusiness::HalvoBusiness::project {

constexpr const char* kLogTag = "project";
constexpr const char* kSetCurrentProjectPath = "/korrin/resource/v1/setCurrentProject";

// The project the operator works in, kept per user under "currentProjectID"
// of the device-tree cache: empty when never stored.
std::string getCurrentProjectId();
// 0 stored, -1 not (no cache open, or the write failed).
int setCurrentProjectId(const std::string& projectId);

// The root of the cached "Projects" table: the lowest `level`, then the
// lowest `order`, then the lowest id. False, `project` untouched, when the
// table is empty.
bool findRootCachedProject(Project& project);
// The ids of the "Projects" table, ascending.
std::vector<std::string> listCachedProjectIds();

// Tells the platform which project is current; the callback gets 0 or the
// failure's code, once, on the thread that completes the call. The choice is
// not remembered here (setCurrentProjectId does that).
// On `gateway`, the business gateway when null.
void setCurrentProject(const std::string& projectId, std::function<void(int code)> callback,
                       const std::shared_ptr<knet::gateway::ServiceGateway>& gateway = nullptr);

// Sets `code` to the reply's "error_code" when it is an integer; leaves it
// as it was otherwise.
void readReplyErrorCode(const nlohmann::json& reply, int& code);

}  // namespace kbusiness::HalvoBusiness::project
