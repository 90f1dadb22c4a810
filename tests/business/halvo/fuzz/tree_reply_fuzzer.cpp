// libFuzzer entry for the readers of the business cloud's device-tree
// replies (built by run_fuzzers.sh with clang, ASan and UBSan). The first
// byte picks the reader (modulo 2), the rest is the body as the reply check
// handed it over:
//   0: a region list (root regions or a region's children), then the
//      regions the region walk reports and the cache form it saves;
//   1: a project list, then the projects of the project walk.
// A reply is read whole or refused with the record as it was, gives the
// same answer from the text and from the checked document, and holds no
// more entries than the body could name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/device/json/dump.h"
#include "business/device/json/record_io.h"
#include "business/halvo/cloud_reply_reader.h"
#include "business/halvo/project_list_reply.h"
#include "net/gateway/bounded_json.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

namespace hb = kbusiness::HalvoBusiness;
namespace djson = kbusiness::device::json;
using nlohmann::json;

template <class Item>
std::string dumpItems(const std::vector<Item>& items) {
    json list = json::array();
    for (const Item& item : items) list.push_back(djson::toJson(item));
    return djson::dumpCompact(list);
}

// The list reply as the walks read it: the text, read twice, and the
// document the reply check parsed, read once. Gives the items of an
// accepted reply, or nothing.
template <class Reply, class Item>
bool readList(const std::string& text, const Item& sentinel, std::vector<Item>& items) {
    Reply reply;
    reply.result.push_back(sentinel);
    const std::string before = dumpItems(reply.result);
    const int code = hb::readCloudReply("fuzz", text, reply);
    FUZZ_CHECK(code == 0 || code == hb::kCloudReplyUnreadable);
    if (code != 0) {
        FUZZ_CHECK(dumpItems(reply.result) == before);
    } else {
        FUZZ_CHECK(reply.result.size() <= text.size());
    }
    // A reply without a list keeps the one it had, so each read starts
    // from the same record.
    Reply again;
    again.result.push_back(sentinel);
    FUZZ_CHECK(hb::readCloudReply("fuzz", text, again) == code);
    json document = knet::gateway::parseBoundedJson(text);
    Reply fromDocument;
    fromDocument.result.push_back(sentinel);
    FUZZ_CHECK(hb::readCloudReply("fuzz", document, fromDocument) == code);
    if (code != 0) return false;
    const std::string read = dumpItems(reply.result);
    FUZZ_CHECK(dumpItems(again.result) == read);
    FUZZ_CHECK(dumpItems(fromDocument.result) == read);
    items = std::move(reply.result);
    return true;
}

void checkRegions(const std::string& text) {
    hb::deviceList::RegionReplyItem sentinel;
    sentinel.regionId = "kept";
    std::vector<hb::deviceList::RegionReplyItem> items;
    if (!readList<hb::deviceList::RegionListReply>(text, sentinel, items)) return;
    const auto regions = hb::deviceList::toRegions(items, "parent", "project");
    FUZZ_CHECK(regions.size() == items.size());
    for (size_t i = 0; i < regions.size(); ++i) {
        FUZZ_CHECK(regions[i].regionId == items[i].regionId);
        FUZZ_CHECK(regions[i].parentRegionId == "parent" && regions[i].projectId == "project");
        // The cache keeps what it was given.
        const std::string saved = djson::dumpCompact(djson::toJson(regions[i]));
        hb::deviceList::Region back;
        FUZZ_CHECK(djson::isOk(djson::read(json::parse(saved), back)));
        FUZZ_CHECK(djson::dumpCompact(djson::toJson(back)) == saved);
    }
}

void checkProjects(const std::string& text) {
    hb::project::ProjectReplyItem sentinel;
    sentinel.projectId = "kept";
    std::vector<hb::project::ProjectReplyItem> items;
    if (!readList<hb::project::ProjectListReply>(text, sentinel, items)) return;
    const auto projects = hb::project::toProjects(items, "enterprise");
    FUZZ_CHECK(projects.size() == items.size());
    for (size_t i = 0; i < projects.size(); ++i) {
        FUZZ_CHECK(projects[i].projectId == items[i].projectId && projects[i].enterpriseId == "enterprise");
        FUZZ_CHECK(projects[i].updateTime == items[i].updateTime);
        djson::dumpCompact(djson::toJson(projects[i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return halvo::fuzz::runPickedCheck(data, size, {checkRegions, checkProjects});
}
