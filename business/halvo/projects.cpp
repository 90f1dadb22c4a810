#include "business/halvo/projects.h"

#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kbusiness::HalvoBusiness::project {

Projects::Projects(std::shared_ptr<DeviceTreeCacheDb> cache) : cache_(std::move(cache)) {}

void Projects::update(const std::vector<Project>& projects) {
    for (const Project& p : projects) projects_[p.projectId] = p;
}

bool Projects::find(const std::string& projectId, Project& project) const {
    const auto it = projects_.find(projectId);
    if (it == projects_.end()) return false;
    project = it->second;
    return true;
}

void Projects::collectDescendants(const std::string& projectId, std::vector<Project>& out) const {
    // Children of each parent in key order, found in one pass over the map;
    // then depth first without recursion, so neither a deep tree nor a loop
    // can overflow the stack.
    std::unordered_map<std::string_view, std::vector<const Project*>> children;
    for (const auto& [id, p] : projects_) children[p.parentId].push_back(&p);
    std::set<std::string_view> seen{projectId};
    using Level = std::pair<const std::vector<const Project*>*, size_t>;
    std::vector<Level> stack;
    const auto push = [&](std::string_view parent) {
        const auto it = children.find(parent);
        if (it != children.end()) stack.emplace_back(&it->second, 0);
    };
    push(projectId);
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.second == level.first->size()) {
            stack.pop_back();
            continue;
        }
        const Project* child = (*level.first)[level.second++];
        if (!seen.insert(child->projectId).second) continue;
        out.push_back(*child);
        push(child->projectId);
    }
}

void Projects::loadFromCache(bool fullTree) {
    projects_.clear();
    if (cache_) cache_->loadProjects(fullTree, projects_);
}

void Projects::loadFromCache(bool fullTree, DeviceTreeCacheDb::Unread& unread) {
    projects_.clear();
    if (cache_) cache_->loadProjects(fullTree, projects_, unread);
}

void Projects::saveToCache(bool fullTree) {
    if (cache_) cache_->saveProjects(projects_, fullTree);
    projects_.clear();
}

bool Projects::findCachedProject(const std::string& projectId, Project& project) const {
    if (!cache_) return false;
    const auto found = cache_->findProject(projectId);
    if (found.empty()) return false;
    project = found.begin()->second;
    return true;
}

void Projects::retainEnterprise(const std::string& enterpriseId) {
    for (auto it = projects_.begin(); it != projects_.end();) {
        it = it->second.enterpriseId == enterpriseId ? std::next(it) : projects_.erase(it);
    }
}

}  // namespace kbusiness::HalvoBusiness::project
