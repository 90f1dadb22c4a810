#include "net/utils/error_text_registry.h"

#include <mutex>

#include "net/utils/builtin_error_texts.h"

namespace knet::utils {
namespace {

constexpr const char kNetworkErrorText[] = "网络错误";
constexpr const char kUnknownErrorPrefix[] = "未知错误：";
// Transport categories (codes -600000 .. -600599) that share the network text
// for as long as no table of their own is registered.
constexpr uint32_t kNetworkCategoryFirst = 6000;
constexpr uint32_t kNetworkCategorySpan = 5;

struct Registry {
    // Guards tables. Held only to find or store an entry, never while a
    // table is searched.
    std::mutex mutex;
    std::unordered_map<int32_t, const ErrorTextTable*> tables;
};

Registry& registry() {
    // Never destroyed, so that threads still running at exit can look up.
    static Registry* instance = new Registry();
    return *instance;
}

}  // namespace

ErrorTextTable makeErrorTextTable(const ErrorTextRow* rows, size_t count) {
    ErrorTextTable table;
    if (!rows) return table;
    table.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].text) table.emplace(rows[i].code, rows[i].text);  // first text wins
    }
    return table;
}

void registerErrorTexts(int category, const ErrorTextTable* table) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.tables[category] = table;
}

void registerBuiltinErrorTexts() {
    size_t count = 0;
    const BuiltinErrorTexts* lists = builtinErrorTexts(&count);
    for (size_t i = 0; i < count; ++i) {
        registerErrorTexts(lists[i].category, &builtinErrorTextTable(lists[i].category));
    }
}

std::string errorText(const knet::gateway::Error& error) {
    const ErrorTextTable* table = nullptr;
    bool registered = false;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.tables.find(error.category);
        if (it != r.tables.end()) {
            registered = true;
            table = it->second;
        }
    }
    if (registered) {
        if (table) {
            auto found = table->find(error.code);
            if (found != table->end()) return found->second;
        }
    } else if (static_cast<uint32_t>(error.category) - kNetworkCategoryFirst <=
               kNetworkCategorySpan) {
        return kNetworkErrorText;
    }
    return kUnknownErrorPrefix + std::to_string(error.code);
}

}  // namespace knet::utils
