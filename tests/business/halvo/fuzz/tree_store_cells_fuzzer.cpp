// libFuzzer entry for the device store's own cells as a damaged store file
// may hold them (built by run_fuzzers.sh with clang, ASan and UBSan). The
// first byte picks the cell (modulo 2), the rest is its text:
//   0: ExtraCapability: a member is replaced only by one that reads, the
//      others keep their records;
//   1: ExtraValue, the channel-to-child table: replaced only by a readable
//      "ids", else left pointing where it did.
// What a cell read gives writes back to a text that reads to the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "business/halvo/halvo_store_cells.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

namespace hb = kbusiness::HalvoBusiness;

void checkExtraCapability(const std::string& text) {
    hb::HalvoDeviceExtraCapabilityJson record;
    record.chmCap = std::make_shared<kbusiness::device::NVRChmCapability>();
    record.chmCap->supportNewPwdRule = true;
    const auto chm = record.chmCap;
    hb::readExtraCapability(text, record);
    // A member absent or unreadable keeps its record; none is ever cleared.
    FUZZ_CHECK(record.chmCap != nullptr);
    if (record.chmCap == chm) FUZZ_CHECK(chm->supportNewPwdRule);
    const std::string written = hb::writeExtraCapability(record);
    hb::HalvoDeviceExtraCapabilityJson again;
    hb::readExtraCapability(written, again);
    FUZZ_CHECK(hb::writeExtraCapability(again) == written);

    hb::HalvoDeviceExtraCapabilityJson twice;
    twice.chmCap = std::make_shared<kbusiness::device::NVRChmCapability>(*chm);
    hb::readExtraCapability(text, twice);
    FUZZ_CHECK(hb::writeExtraCapability(twice) == written);
}

void checkChannelCloudIds(const std::string& text) {
    auto kept = std::make_shared<hb::HalvoDeviceInfo::ChannelChildren>();
    (*kept)[3] = "kept";
    std::shared_ptr<hb::HalvoDeviceInfo::ChannelChildren> children = kept;
    hb::readChannelCloudIds(text, children);
    FUZZ_CHECK(children != nullptr);
    if (children == kept) {
        FUZZ_CHECK(kept->size() == 1 && kept->at(3) == "kept");
        return;
    }
    // Each channel comes from a pair of the text.
    FUZZ_CHECK(children->size() <= text.size());
    const std::string written = hb::writeChannelCloudIds(children);
    std::shared_ptr<hb::HalvoDeviceInfo::ChannelChildren> back;
    hb::readChannelCloudIds(written, back);
    FUZZ_CHECK(back != nullptr && *back == *children);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return halvo::fuzz::runPickedCheck(data, size, {checkExtraCapability, checkChannelCloudIds});
}
