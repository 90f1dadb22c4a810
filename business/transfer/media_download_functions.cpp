#include "business/transfer/media_download_functions.h"

#include <sys/stat.h>

#include <set>
#include <vector>

#include "business/transfer/temp_file_functions.h"
#include "business/transfer/transfer_error.h"
#include "util/file/directory_iterator.h"

namespace kbusiness::transfer {

int32_t toTransferError(int32_t reason) {
    if (reason >= 0) return 0;
    switch (reason) {
        case -600866:
        case -600865:
            return error::kStorageFull;
        case -600810:
        case -600713:
        case -52409:
            return error::kDeviceStorage;
        case -600806:
        case -600725:
        case -600723:
        case -600707:
            return error::kPasswordRefused;
        case -52415:
            return error::kNotFound;
        default:
            return error::kNetwork;
    }
}

namespace {

const char kTempSuffix[] = ".tmp";
const char kIndexSuffix[] = "info.bin";

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The base name followed by "." or "_", with something after it.
bool belongsTo(const std::string& name, const std::string& base) {
    if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) return false;
    const char next = name[base.size()];
    return next == '.' || next == '_';
}

struct Candidate {
    std::string name;
    bool indexed = false;
    int64_t mtimeNs = 0;
};

bool better(const Candidate& a, const Candidate& b) {
    if (a.indexed != b.indexed) return a.indexed;
    if (a.mtimeNs != b.mtimeNs) return a.mtimeNs > b.mtimeNs;
    return a.name > b.name;
}

}  // namespace

std::string findUnfinishedDownload(const std::string& targetPath, bool ownNamesOnly) {
    const size_t slash = targetPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : targetPath.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
    const std::string ownPrefix = base + "_";
    cutAtLastDot(base);
    if (base.empty()) return std::string();

    std::vector<Candidate> temps;
    std::set<std::string> indexes;
    kutil::file::DirectoryIterator it;
    for (bool more = it.first((folder.empty() ? std::string("./") : folder) + "*"); more; more = it.next()) {
        const kutil::file::FileEntry entry = it.currentEntry();
        if (entry.type == kutil::file::FileEntry::kDirectory || !belongsTo(entry.name, base)) continue;
        if (ownNamesOnly && entry.name.compare(0, ownPrefix.size(), ownPrefix) != 0) continue;
        if (endsWith(entry.name, kTempSuffix)) {
            temps.push_back({entry.name, false, 0});
        } else if (endsWith(entry.name, std::string(kTempSuffix) + kIndexSuffix)) {
            indexes.insert(entry.name.substr(0, entry.name.size() - (sizeof kIndexSuffix - 1)));
        }
    }
    it.close();

    const Candidate* best = nullptr;
    for (Candidate& c : temps) {
        c.indexed = indexes.count(c.name) != 0;
        struct stat st {};
        if (::stat((folder + c.name).c_str(), &st) == 0) {
            c.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        }
        if (!best || better(c, *best)) best = &c;
    }
    return best ? folder + best->name : std::string();
}

}  // namespace kbusiness::transfer
