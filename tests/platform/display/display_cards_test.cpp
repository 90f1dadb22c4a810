/*
 * Checks how display cards are listed from a DRM folder and how their PCI ids become readable
 * names. The fixture builds a small copy of that folder tree, with vendor and device files and
 * driver links, next to an excerpt of the name database. Tests add cards first and then pass the
 * paths to listDisplayCards, or ask lookupPciName directly, so the machine's real hardware plays
 * no part.
 */
#include "platform/display/display_cards.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/display/pci_ids.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace platform;

// A pci.ids excerpt in the database's own layout.
const char kPciIds[] =
    "# comment line\n"
    "\n"
    "10de  NVIDIA Corporation\n"
    "\t1c81  GP107 [GeForce GTX 1050]\n"
    "\t\t1c82 0001  a subsystem line that must not match\n"
    "8086  Intel Corporation\n"
    "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
    "\t3e93  CoffeeLake-S GT1 [UHD Graphics 610]\n"
    "8087  Intel Corp. (second id)\n"
    "\t1c82  belongs to another vendor\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

class DisplayCardsTest : public testing::Test {
protected:
    void SetUp() override {
        drm_ = tmp_.file("drm");
        mkdir(drm_.c_str(), 0755);
        std::ofstream(tmp_.file("pci.ids")) << kPciIds;
        mkdir(tmp_.file("drivers").c_str(), 0755);
        mkdir(tmp_.file("drivers/i915").c_str(), 0755);
    }

    // Null arguments leave the matching file or link out. Without a vendor the card gets no device
    // folder at all, which is how connectors and cards with no PCI device are made.
    void addCard(const std::string& name, const char* vendor, const char* device, const char* driver) {
        const std::string dir = drm_ + "/" + name;
        mkdir(dir.c_str(), 0755);
        if (!vendor) return;
        mkdir((dir + "/device").c_str(), 0755);
        std::ofstream(dir + "/device/vendor") << vendor << "\n";
        if (device) std::ofstream(dir + "/device/device") << device << "\n";
        if (driver) {
            const std::string target = tmp_.file(std::string("drivers/") + driver);
            // A failed assertion here returns from this helper only; the calling test records the
            // failure and carries on.
            ASSERT_EQ(symlink(target.c_str(), (dir + "/device/driver").c_str()), 0);
        }
    }

    // The first path does not exist, so every lookup through this list also shows that a missing
    // database is passed over for the next one.
    std::vector<std::string> pciIds() const { return {tmp_.file("absent.ids"), tmp_.file("pci.ids")}; }

    halvo::test::TempDir tmp_;
    std::string drm_;
};

// Seven entries go in and four come out. card10 is created first and must come last: sorted as
// text it would stand before card2.
TEST_F(DisplayCardsTest, ListsCardsInIndexOrderWithTheirNames) {
    addCard("card10", "0x8086", "0x3e93", nullptr);
    addCard("card0", "0x8086", "0x3e92", "i915");
    addCard("card0-HDMI-A-1", nullptr, nullptr, nullptr);  // a connector
    addCard("renderD128", "0x8086", "0x3e92", nullptr);    // a render node
    // The excerpt has 1c82 twice, as a subsystem line under 10de and as a device of 8087. Neither
    // may name this card, so its description falls back to the ids in brackets.
    addCard("card1", "0x10de", "0x1c82", nullptr);
    addCard("card2", nullptr, nullptr, nullptr);           // no PCI device behind it
    // Its id files are complete, so only the missing number in the name can rule it out.
    addCard("cardX", "0x8086", "0x3e92", nullptr);

    const auto cards = listDisplayCards(drm_, pciIds());
    // Stops the test on a wrong count, because the loop below uses the same index into the four
    // expected rows.
    ASSERT_EQ(cards.size(), 4u);
    const struct {
        unsigned index;
        uint32_t vendor;
        uint32_t device;
        const char* driver;
        const char* description;
    } expected[] = {
        {0, 0x8086, 0x3e92, "i915", "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]"},
        {1, 0x10de, 0x1c82, "", "NVIDIA Corporation [10de:1c82]"},  // device not listed under its vendor
        {2, 0, 0, "", "Unknown"},
        {10, 0x8086, 0x3e93, "", "Intel Corporation CoffeeLake-S GT1 [UHD Graphics 610]"},
    };
    for (size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE("card " + std::to_string(i));
        EXPECT_EQ(cards[i].index, expected[i].index);
        EXPECT_EQ(cards[i].vendorId, expected[i].vendor);
        EXPECT_EQ(cards[i].deviceId, expected[i].device);
        EXPECT_EQ(cards[i].driver, expected[i].driver);
        EXPECT_EQ(cards[i].description, expected[i].description);
    }
}

// The driver name takes the place of the vendor and device names. With no driver either, the ids
// stand alone, padded to four hex digits: 0x0001 shows as 0001.
TEST_F(DisplayCardsTest, WithoutTheNameDatabaseTheDriverAndIdsDescribeTheCard) {
    addCard("card0", "0x8086", "0x3e92", "i915");
    addCard("card1", "0x1234", "0x0001", nullptr);
    const auto cards = listDisplayCards(drm_, {tmp_.file("absent.ids")});
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].description, "i915 [8086:3e92]");
    EXPECT_EQ(cards[1].description, "[1234:0001]");
}

TEST_F(DisplayCardsTest, NoFolderOrNoCardGivesAnEmptyList) {
    EXPECT_TRUE(listDisplayCards(tmp_.file("nowhere"), pciIds()).empty());
    // SetUp has made this folder, but it is still empty, unlike the missing one above.
    EXPECT_TRUE(listDisplayCards(drm_, pciIds()).empty());
}

TEST_F(DisplayCardsTest, UnreadableIdFilesCountAsZero) {
    // The vendor file holds no number and the device file is absent. Both ids read as zero, yet
    // the card stays in the list.
    addCard("card0", "garbage", nullptr, nullptr);
    const auto cards = listDisplayCards(drm_, pciIds());
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].vendorId, 0u);
    EXPECT_EQ(cards[0].deviceId, 0u);
    EXPECT_EQ(cards[0].description, "Unknown");
}

TEST_F(DisplayCardsTest, PciNameLookup) {
    const auto paths = pciIds();
    const struct {
        uint32_t vendor, device;
        const char* vendorName;
        const char* deviceName;
    } cases[] = {
        {0x8086, 0x3e92, "Intel Corporation", "CoffeeLake-S GT2 [UHD Graphics 630]"},
        {0x10de, 0x1c82, "NVIDIA Corporation", ""},  // only a subsystem line carries 1c82
        {0x8087, 0x1c82, "Intel Corp. (second id)", "belongs to another vendor"},
        {0x0003, 0x0000, "", ""},                     // "C 03" is a class, not a vendor
        {0xabcd, 0x3e92, "", ""},
    };
    for (const auto& c : cases) {
        // A known vendor with an unknown device still gives the vendor's name, while an unknown
        // vendor gives two empty names even if the device id, such as 3e92, is listed under
        // someone else.
        const PciName name = lookupPciName(c.vendor, c.device, paths);
        EXPECT_EQ(name.vendor, c.vendorName) << std::hex << c.vendor;
        EXPECT_EQ(name.device, c.deviceName) << std::hex << c.vendor << ":" << c.device;
    }
}

}  // namespace
