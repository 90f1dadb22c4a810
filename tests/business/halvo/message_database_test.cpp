// message.db through MessageDatabase: stored once per LogID, texts and lists
// as they went in, searches by scope, filter and page, unread counts and
// read marks (also over device lists longer than one statement may bind),
// and rows written by other hands (damaged ExtendedData, marks
// other than 0 and 1, a failing statement in the middle of a batch), and a
// synchronisation's pages in one transaction that no other write or close loses.

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "business/halvo/message_database.h"
#include "tests/support/log_capture.h"
#include "tests/support/sqlcipher_cli.h"
#include "tests/support/temp_dir.h"
#include "util/sql/key_registry.h"
#include "util/sql/sqlite.h"
#include "util/sql/sqlite_encrypted.h"

namespace {

using kbusiness::HalvoBusiness::message::AlertMessage;
using kbusiness::HalvoBusiness::message::MessageDatabase;
using kbusiness::HalvoBusiness::message::MessageFilter;

// Drives one MessageDatabase, opened by the fixture on a new encrypted file, and compares what
// went in with what comes out. message builds the rows, query runs a search that has to succeed,
// and idsOf reduces a result to its ids. rawExec writes through a second connection, for values
// and triggers the class itself does not produce, and the sqlcipher program reads the file as
// another process, seeing only what is committed. Sync pages are stored between beginSync and
// endSync, and stay uncommitted until the last endSync, another write or a close.
AlertMessage message(int64_t logId, int64_t logTime, const std::string& project = "p1",
                     const std::string& device = "d1") {
    AlertMessage m;
    m.logId = logId;
    m.logTime = logTime;
    m.projectId = project;
    m.deviceId = device;
    m.deviceName = "camera " + std::to_string(logId);
    return m;
}

// Keeps order and repeats, so a comparison with the expected ids checks the sorting and finds a
// row returned twice.
std::vector<int64_t> idsOf(const std::vector<AlertMessage>& rows) {
    std::vector<int64_t> ids;
    for (const auto& r : rows) ids.push_back(r.logId);
    return ids;
}

// Each test gets its own folder and file. db_ is declared last and so closed before dir_ goes; the
// key is registered before open, which is given none.
class MessageStore : public testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file(MessageDatabase::kFileName);
        kutil::sql::SQLiteEncrypted::setKey(path_, key_);
        ASSERT_EQ(db_.open(dir_.path()), 0);
    }
    // A second connection to the file, for rows no MessageDatabase writes.
    void rawExec(const std::string& sql) {
        // The connection closes when the call returns. Triggers it creates are part of the file
        // and act on the statements of db_ too, which is how the tests make a chosen row fail. It
        // must not run while db_ holds uncommitted pages, as SQLite lets one connection write at a
        // time.
        kutil::sql::SQLite other;
        const std::string spec = kutil::sql::KeyRegistry::keySpec(key_);
        ASSERT_EQ(other.openWithKey(path_.c_str(), spec.data(), int(spec.size())), 0);
        ASSERT_EQ(other.execDb(sql, nullptr, nullptr), 0) << sql;
    }
    std::vector<AlertMessage> query(const MessageFilter& f, int64_t* count = nullptr,
                                    const std::string& project = "p1", const std::vector<std::string>& devices = {}) {
        std::vector<AlertMessage> rows;
        int64_t n = -7;
        EXPECT_EQ(db_.queryMessages(project, devices, f, rows, n), 0);
        if (count) *count = n;
        return rows;
    }

    halvo::test::TempDir dir_;
    std::string path_;
    std::string key_ = halvo::test::makeDatabaseKey(103);
    MessageDatabase db_;
};

// The second message has the same id but another time, another content and no read mark. The
// insert answers 0 and changes nothing: a stored row wins over a later copy, so a message seen
// again does not turn unread.
TEST_F(MessageStore, AStoredLogIdKeepsItsRowAndItsReadMark) {
    AlertMessage first = message(7, 1000);
    first.readMark = true;
    first.messageContent = "first";
    ASSERT_EQ(db_.insertMessages({first}), 0);
    AlertMessage again = message(7, 2000);
    again.messageContent = "second";
    EXPECT_EQ(db_.insertMessages({again}), 0);
    AlertMessage back;
    ASSERT_TRUE(db_.getMessageByLogId(7, back));
    EXPECT_EQ(back, first);
    EXPECT_EQ(db_.insertMessages({}), 0);
    EXPECT_FALSE(db_.getMessageByLogId(8, back));
}

TEST_F(MessageStore, EveryFieldRoundTrips) {
    // Texts with characters that mean something to SQL, LIKE or JSON. names may hold a comma,
    // since the list goes into the file as JSON; resources are joined with commas, so no entry
    // here contains one or ends the list empty.
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> resources;
        std::vector<std::string> names;
    } cases[] = {
        {"apostrophe", "it's here", {"a.jpg"}, {}},
        {"percent", "100% sure", {}, {"x"}},
        {"comma", "one, two", {"a.jpg", "b.jpg"}, {"n1", "n,2"}},
        {"quotes and backslash", "say \"hi\" \\ bye", {"", "b"}, {"\"q\""}},
        {"utf-8", "移动侦测报警 ü", {"图.jpg"}, {"名"}},
        {"empty", "", {}, {}},
    };
    int64_t id = 1;
    for (const Case& c : cases) {
        AlertMessage m = message(id, id * 10, "p'1", "d%1");
        m.deviceTime = 123456789012345;
        m.readMark = id % 2;
        m.screenWarningMark = true;
        // The opposite of readMark: id 1 is read without linkage, id 2 unread with it, so two
        // marks swapped on the way would show.
        m.linkageVideoMark = id % 2 == 0;
        m.messageType = 2;
        m.messageSubType = -2;
        m.iconId = 0;
        m.cloudStorageStatus = 3;
        m.deviceType = 1;
        m.enterpriseId = "e_1";
        m.deviceName = c.content;
        m.messageContent = c.content;
        m.baseUrl = "https://x/y?a=1&b='2'";
        m.names = c.names;
        m.resources = c.resources;
        ASSERT_EQ(db_.insertMessages({m}), 0) << c.name;
        AlertMessage back;
        ASSERT_TRUE(db_.getMessageByLogId(id, back)) << c.name;
        EXPECT_EQ(back, m) << c.name;
        ++id;
    }
}

// The content has a column of its own and comes back byte for byte. baseUrl and names are kept as
// JSON in ExtendedData, where a byte that is not UTF-8 becomes U+FFFD, the three bytes EF BF BD.
// The C3 at the end of the URL is a lead byte with nothing after it, and FE does not occur in
// UTF-8 at all.
TEST_F(MessageStore, BytesThatAreNotUtf8AreReplacedOnlyInsideExtendedData) {
    AlertMessage m = message(1, 1);
    m.messageContent = "bad \xff byte";
    m.baseUrl = "https://x/\xc3";
    m.names = {"n\xfe"};
    ASSERT_EQ(db_.insertMessages({m}), 0);
    AlertMessage back;
    ASSERT_TRUE(db_.getMessageByLogId(1, back));
    EXPECT_EQ(back.messageContent, m.messageContent);
    EXPECT_EQ(back.baseUrl, "https://x/\xef\xbf\xbd");
    EXPECT_EQ(back.names, (std::vector<std::string>{"n\xef\xbf\xbd"}));
}

// The list is joined with commas on the way in and split on the way out, and an empty last piece
// is dropped. An "a" followed by an empty entry is stored as "a," and reads as "a" alone; two
// empty entries are stored as "," and read as one; a single empty entry is stored as empty text
// and reads as no entries.
TEST_F(MessageStore, ResourcesAreSplitAtEveryComma) {
    struct Case {
        std::vector<std::string> stored;
        std::vector<std::string> read;
    } cases[] = {
        {{"a,b"}, {"a", "b"}},
        {{"a", "", "b"}, {"a", "", "b"}},
        {{"a", ""}, {"a"}},
        {{""}, {}},
        {{"", ""}, {""}},
    };
    int64_t id = 1;
    for (const Case& c : cases) {
        AlertMessage m = message(id, id);
        m.resources = c.stored;
        ASSERT_EQ(db_.insertMessages({m}), 0);
        AlertMessage back;
        ASSERT_TRUE(db_.getMessageByLogId(id++, back));
        EXPECT_EQ(back.resources, c.read) << testing::PrintToString(c.stored);
    }
}

TEST_F(MessageStore, PagesInBothOrders) {
    std::vector<AlertMessage> rows;
    for (int64_t i = 1; i <= 100; ++i) rows.push_back(message(i, 1000 + i));
    ASSERT_EQ(db_.insertMessages(rows), 0);
    // Limit 0 means no limit, and the offset is then ignored: {0, 40} still gives all 100. An
    // offset near the end gives a short page, {20, 95} five rows, and {20, 100} none, written as
    // positions 0 to -1 so that the loop below adds nothing. The count stays 100 whatever the
    // page.
    struct Case {
        int64_t limit, offset;
        int64_t first, last;  // positions, 1-based, in the chosen order
    } cases[] = {{0, 0, 1, 100}, {0, 40, 1, 100}, {20, 0, 1, 20}, {20, 40, 41, 60}, {20, 95, 96, 100},
                 {20, 100, 0, -1}};
    for (bool ascending : {true, false}) {
        for (const Case& c : cases) {
            MessageFilter f;
            f.ascending = ascending;
            f.limit = c.limit;
            f.offset = c.offset;
            int64_t count = 0;
            const auto got = idsOf(query(f, &count));
            std::vector<int64_t> want;
            // Times rise with the ids, so descending order mirrors them: position 41 is id 60.
            for (int64_t pos = c.first; pos >= 1 && pos <= c.last; ++pos)
                want.push_back(ascending ? pos : 101 - pos);
            EXPECT_EQ(got, want) << "limit " << c.limit << " offset " << c.offset << " asc " << ascending;
            EXPECT_EQ(count, 100);
        }
    }
}

TEST_F(MessageStore, FiltersNarrowTheRowsAndTheCount) {
    std::vector<AlertMessage> rows;
    auto add = [&](int64_t id, int64_t time, const char* device, const char* name, bool read, int type, int sub) {
        AlertMessage m = message(id, time, "p1", device);
        m.deviceName = name;
        m.readMark = read;
        m.messageType = type;
        m.messageSubType = sub;
        rows.push_back(m);
    };
    add(1, 100, "d1", "a_b door", false, 1, 2);
    // Differs from row 1 in the middle letter of the first word: if the underscore acted as a LIKE
    // wildcard, the keyword a_b would find this row too.
    add(2, 200, "d1", "axb hall", true, 1, 3);
    add(3, 300, "d2", "100% gate", false, 2, 5);
    add(4, 400, "d2", "Yard", true, 1, 2);
    add(5, 500, "d3", "back\\slash", false, 2, 5);
    // The same device in another project: the searches in p1 must leave it out, the last one must
    // find it.
    rows.push_back(message(6, 600, "p2", "d1"));
    ASSERT_EQ(db_.insertMessages(rows), 0);

    struct Case {
        const char* name;
        MessageFilter filter;
        std::vector<std::string> devices;
        std::vector<int64_t> ids;  // ascending
    };
    auto filter = [](auto set) {
        MessageFilter f;
        f.ascending = true;
        set(f);
        return f;
    };
    // Both time bounds are inclusive: from 300 keeps row 3, stored at 300, and to 200 keeps row 2.
    // Zero and negative bounds do not filter. A type pair needs both codes in one row: {1, 5}
    // finds none, though type 1 and subtype 5 each occur.
    const Case cases[] = {
        {"nothing", filter([](MessageFilter&) {}), {}, {1, 2, 3, 4, 5}},
        {"readMark 2 filters nothing", filter([](MessageFilter& f) { f.readMark = 2; }), {}, {1, 2, 3, 4, 5}},
        {"unread", filter([](MessageFilter& f) { f.readMark = 0; }), {}, {1, 3, 5}},
        {"read", filter([](MessageFilter& f) { f.readMark = 1; }), {}, {2, 4}},
        {"from", filter([](MessageFilter& f) { f.logTimeFrom = 300; }), {}, {3, 4, 5}},
        {"to", filter([](MessageFilter& f) { f.logTimeTo = 200; }), {}, {1, 2}},
        {"from 0 filters nothing", filter([](MessageFilter& f) { f.logTimeFrom = 0; f.logTimeTo = -5; }), {},
         {1, 2, 3, 4, 5}},
        {"type pairs", filter([](MessageFilter& f) { f.typeFilters = {{1, 2}, {2, 5}}; }), {}, {1, 3, 4, 5}},
        {"type pair needs both codes", filter([](MessageFilter& f) { f.typeFilters = {{1, 5}}; }), {}, {}},
        {"keyword a_b is literal", filter([](MessageFilter& f) { f.deviceNameKeyword = "a_b"; }), {}, {1}},
        {"keyword % is literal", filter([](MessageFilter& f) { f.deviceNameKeyword = "%"; }), {}, {3}},
        {"keyword backslash", filter([](MessageFilter& f) { f.deviceNameKeyword = "k\\s"; }), {}, {5}},
        {"keyword ignores ASCII case", filter([](MessageFilter& f) { f.deviceNameKeyword = "yARD"; }), {}, {4}},
        {"devices", filter([](MessageFilter&) {}), {"d2", "d3"}, {3, 4, 5}},
        {"all together",
         filter([](MessageFilter& f) {
             // Unread leaves 1, 3 and 5; a start of 150 removes 1; the pair {2, 5} keeps both
             // others; the word gate leaves row 3, which is on d2.
             f.readMark = 0;
             f.logTimeFrom = 150;
             f.typeFilters = {{2, 5}};
             f.deviceNameKeyword = "gate";
         }),
         {"d2"},
         {3}},
    };
    for (const Case& c : cases) {
        int64_t count = -1;
        EXPECT_EQ(idsOf(query(c.filter, &count, "p1", c.devices)), c.ids) << c.name;
        EXPECT_EQ(count, int64_t(c.ids.size())) << c.name;
    }
    // Devices without a project span the projects.
    int64_t count = 0;
    EXPECT_EQ(idsOf(query(filter([](MessageFilter&) {}), &count, "", {"d1"})), (std::vector<int64_t>{1, 2, 6}));
}

TEST_F(MessageStore, ASearchWithoutScopeLeavesItsOutputs) {
    ASSERT_EQ(db_.insertMessages({message(1, 1)}), 0);
    // A row and a count put there beforehand show whether a refused search touches its outputs.
    // With neither project nor devices it answers -1 and leaves both; the next search adds its row
    // after 99 but overwrites the count.
    std::vector<AlertMessage> rows{message(99, 99)};
    int64_t count = 42;
    EXPECT_EQ(db_.queryMessages("", {}, MessageFilter(), rows, count), -1);
    EXPECT_EQ(idsOf(rows), (std::vector<int64_t>{99}));
    EXPECT_EQ(count, 42);
    // The page is appended, never cleared.
    EXPECT_EQ(db_.queryMessages("p1", {}, MessageFilter(), rows, count), 0);
    EXPECT_EQ(idsOf(rows), (std::vector<int64_t>{99, 1}));
    EXPECT_EQ(count, 1);
}

TEST_F(MessageStore, AnEmptyTableHasNoLatestAndNoUnread) {
    // Filled in beforehand, as a lookup that finds nothing must leave the caller's row alone. No
    // rows means -1 for a time but 0 for a count.
    AlertMessage row = message(5, 5);
    EXPECT_FALSE(db_.getLatestMessage("p1", "", row));
    EXPECT_EQ(row.logId, 5);
    EXPECT_EQ(db_.getLatestLogTime("p1", ""), -1);
    EXPECT_EQ(db_.getUnreadCount("p1", ""), 0);
    EXPECT_EQ(db_.getTotalUnreadCount(""), 0);
}

TEST_F(MessageStore, LatestAndUnreadByProjectDeviceAndEnterprise) {
    // Times do not follow the ids, so the newest row is found by time: row 2 at 300 for p1, row 3
    // at 200 for its device d1. Row 5 has an empty project.
    std::vector<AlertMessage> rows{message(1, 100, "p1", "d1"), message(2, 300, "p1", "d2"),
                                   message(3, 200, "p1", "d1"), message(4, 900, "p2", "d1"),
                                   message(5, 50, "", "d9")};
    rows[0].enterpriseId = rows[1].enterpriseId = rows[2].enterpriseId = "e1";
    rows[3].enterpriseId = "e2";
    rows[1].readMark = true;
    ASSERT_EQ(db_.insertMessages(rows), 0);
    AlertMessage latest;
    ASSERT_TRUE(db_.getLatestMessage("p1", "", latest));
    EXPECT_EQ(latest, rows[1]);
    ASSERT_TRUE(db_.getLatestMessage("p1", "d1", latest));
    EXPECT_EQ(latest.logId, 3);
    EXPECT_EQ(db_.getLatestLogTime("p1", "d1"), 200);
    // An empty project matches the rows without one: row 5 at 50, not row 4 at 900. An empty
    // device, in contrast, leaves the device open, and an empty enterprise counts across all rows:
    // five less the one read is 4.
    EXPECT_EQ(db_.getLatestLogTime("", ""), 50);
    EXPECT_EQ(db_.getLatestLogTime("p1", "d7"), -1);
    EXPECT_EQ(db_.getUnreadCount("p1", ""), 2);
    EXPECT_EQ(db_.getUnreadCount("p1", "d2"), 0);
    EXPECT_EQ(db_.getUnreadCount("", ""), 1);
    EXPECT_EQ(db_.getTotalUnreadCount("e1"), 2);
    EXPECT_EQ(db_.getTotalUnreadCount(""), 4);
}

TEST_F(MessageStore, ReadMarksByIdsDevicesAndProject) {
    std::vector<AlertMessage> rows{message(1, 1, "p1", "d1"), message(2, 2, "p1", "d2"), message(3, 3, "p1", "d3"),
                                   message(4, 4, "p2", "d1"), message(5, 5, "p2", "d2")};
    ASSERT_EQ(db_.insertMessages(rows), 0);
    // Id 77 is not stored, and that is no failure; row 1 alone is marked and two stay unread.
    EXPECT_EQ(db_.setReadMarkByLogIds({1, 77}, 1), 0);
    EXPECT_EQ(db_.getUnreadCount("p1", ""), 2);
    EXPECT_EQ(db_.setReadMarkForDevices("p1", {"d2"}, 1), 0);
    EXPECT_EQ(db_.getUnreadCount("p1", ""), 1);
    EXPECT_EQ(db_.getUnreadCount("p2", ""), 2);
    // An empty device list marks the whole project.
    EXPECT_EQ(db_.setReadMarkForDevices("p2", {}, 1), 0);
    EXPECT_EQ(db_.getUnreadCount("p2", ""), 0);
    EXPECT_EQ(db_.setReadMarkForProject("p1", 1), 0);
    EXPECT_EQ(db_.getTotalUnreadCount(""), 0);
    EXPECT_EQ(db_.setReadMarkByLogIds({}, 1), 0);
}

// Device lists around and past the most parameters one statement may bind
// (999 on this engine): a search finds, and a mark marks, exactly the rows
// of the listed devices, whatever else the search binds.
TEST_F(MessageStore, LongDeviceListsScopeSearchesAndMarksExactly) {
    AlertMessage first = message(1, 1, "p1", "d1");
    AlertMessage second = message(2, 2, "p1", "d2");
    first.messageType = second.messageType = 1;
    first.messageSubType = second.messageSubType = 1;
    ASSERT_EQ(db_.insertMessages({first, second}), 0);
    // The wanted device comes first, and the fillers match no row, so the expected answer is the
    // same at every size.
    auto listOf = [](const std::string& device, size_t size) {
        std::vector<std::string> devices{device};
        for (size_t i = 1; i < size; ++i) devices.push_back("other" + std::to_string(i));
        return devices;
    };
    MessageFilter everyType;  // as many pairs as the alarm-type table holds
    for (int32_t type = 1; type <= 2; ++type) {
        for (int32_t sub = 1; sub <= 30; ++sub) everyType.typeFilters.emplace_back(type, sub);
    }
    MessageFilter page;
    page.readMark = 0;
    page.logTimeFrom = 1;
    page.deviceNameKeyword = "camera";
    page.limit = 20;
    page.offset = 0;
    const struct {
        const char* name;
        MessageFilter filter;
    } filters[] = {{"no filter", {}}, {"every type pair", everyType}, {"an unread page", page}};
    // With a project bound too, 998 devices make 999 values and 999 make 1000; a list of 1000
    // passes the limit by itself.
    for (size_t size : {1, 2, 997, 998, 999, 1000, 1200}) {
        SCOPED_TRACE(testing::Message() << size << " devices");
        for (const auto& f : filters) {
            for (const char* project : {"p1", ""}) {
                // A second list right after the first: no device of it stays behind.
                for (const AlertMessage& wanted : {first, second}) {
                    std::vector<AlertMessage> rows;
                    int64_t n = -7;
                    EXPECT_EQ(db_.queryMessages(project, listOf(wanted.deviceId, size), f.filter, rows, n), 0)
                        << f.name << " in '" << project << "'";
                    EXPECT_EQ(idsOf(rows), std::vector<int64_t>{wanted.logId}) << f.name << " in '" << project << "'";
                    EXPECT_EQ(n, 1) << f.name << " in '" << project << "'";
                }
            }
        }
        EXPECT_EQ(db_.setReadMarkForDevices("p1", listOf("d1", size), 1), 0);
        EXPECT_EQ(db_.getUnreadCount("p1", "d1"), 0);
        EXPECT_EQ(db_.getUnreadCount("p1", "d2"), 1);
        // Takes the mark on d1 back, or the unread page of the next size would miss row 1.
        ASSERT_EQ(db_.setReadMarkForProject("p1", 0), 0);
    }

    // Inside a sync's open transaction the search sees its pages and keeps them.
    db_.beginSync();
    // Not committed yet when the long search runs. The search has to see the row without ending
    // the sync badly: endSync still succeeds afterwards, and all three rows are in the file.
    ASSERT_EQ(db_.insertSyncPage({message(3, 3, "p1", "d1")}), 0);
    std::vector<AlertMessage> rows;
    int64_t n = 0;
    EXPECT_EQ(db_.queryMessages("p1", listOf("d1", 1200), MessageFilter(), rows, n), 0);
    EXPECT_EQ(idsOf(rows), (std::vector<int64_t>{3, 1}));
    EXPECT_EQ(db_.endSync(), 0);
    EXPECT_EQ(halvo::test::sqlcipher(path_, "SELECT group_concat(LogID) FROM AlertMessage;", key_).out, "1,2,3\n");
}

// A mark over a list too long for one statement is still all or nothing.
TEST_F(MessageStore, ALongDeviceMarkThatFailsLeavesEveryRowAsItWas) {
    ASSERT_EQ(db_.insertMessages({message(1, 1, "p1", "d1"), message(2, 2, "p1", "d2")}), 0);
    rawExec(
        "CREATE TRIGGER refuse_mark BEFORE UPDATE ON AlertMessage WHEN NEW.LogID = 2"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // 1200 devices, d1 first and d2 last, so the part with d1 comes before the one where the
    // trigger refuses row 2. Two unread rows afterwards mean that the mark on d1 was taken back.
    std::vector<std::string> devices{"d1"};
    for (int i = 0; i < 1198; ++i) devices.push_back("other" + std::to_string(i));
    devices.push_back("d2");  // in the last part
    EXPECT_EQ(db_.setReadMarkForDevices("p1", devices, 1), 19) << "SQLITE_CONSTRAINT";
    EXPECT_EQ(db_.getUnreadCount("p1", ""), 2);
}

TEST_F(MessageStore, RowsWrittenByOtherHandsReadByTheirRules) {
    ASSERT_EQ(db_.insertMessages({message(1, 1), message(2, 2), message(3, 3), message(4, 4), message(5, 5)}), 0);
    // In row 3 the text x gives status 0, the number 7 becomes the text 7, and an object for names
    // gives an empty list. In row 4 true becomes 1, while one null empties the whole names list,
    // the "a" included. The NULL columns of row 5 read as empty.
    rawExec(
        "UPDATE AlertMessage SET ExtendedData = '' WHERE LogID = 1;"
        "UPDATE AlertMessage SET ExtendedData = 'not json' WHERE LogID = 2;"
        "UPDATE AlertMessage SET ExtendedData = '{\"cloudStorageStatus\":\"x\",\"baseUrl\":7,\"names\":{}}',"
        " ReadMark = 2 WHERE LogID = 3;"
        "UPDATE AlertMessage SET ExtendedData = '{\"cloudStorageStatus\":true,\"names\":[\"a\",null]}',"
        " LogTime = '42x', MessageType = 'abc', ReadMark = '1' WHERE LogID = 4;"
        "UPDATE AlertMessage SET ExtendedData = NULL, DeviceName = NULL, Resources = NULL WHERE LogID = 5;");
    struct Case {
        int64_t id;
        int32_t cloudStorageStatus;
        std::string baseUrl;
        std::vector<std::string> names;
        // Row 3, marked 2, comes back false here, yet the unread count and the unread filter below
        // pass it over as well. The text '1' in row 4 is as good as the number.
        bool read;
    } cases[] = {
        {1, 0, "", {}, false},
        {2, 0, "", {}, false},
        {3, 0, "7", {}, false},
        {4, 1, "", {}, true},
        {5, 0, "", {}, false},
    };
    for (const Case& c : cases) {
        AlertMessage back;
        ASSERT_TRUE(db_.getMessageByLogId(c.id, back)) << c.id;
        EXPECT_EQ(back.cloudStorageStatus, c.cloudStorageStatus) << c.id;
        EXPECT_EQ(back.baseUrl, c.baseUrl) << c.id;
        EXPECT_EQ(back.names, c.names) << c.id;
        EXPECT_EQ(back.readMark, c.read) << c.id;
        EXPECT_EQ(back.projectId, "p1") << c.id;
    }
    AlertMessage back;
    ASSERT_TRUE(db_.getMessageByLogId(4, back));
    // SQLite reads the leading digits of a text as its number: 42x gives 42, and abc gives 0.
    EXPECT_EQ(back.logTime, 42);
    EXPECT_EQ(back.messageType, 0);
    // ReadMark 2 is read: not unread, and not among the unread rows either.
    EXPECT_EQ(db_.getUnreadCount("p1", ""), 3);
    MessageFilter unread;
    unread.readMark = 0;
    unread.ascending = true;
    int64_t count = 0;
    EXPECT_EQ(idsOf(query(unread, &count)), (std::vector<int64_t>{1, 2, 5}));
}

TEST_F(MessageStore, AFailingStatementEndsABatchAndKeepsTheRowsBeforeIt) {
    rawExec(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON AlertMessage WHEN NEW.LogID = 3"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_mark BEFORE UPDATE ON AlertMessage WHEN NEW.LogID = 2"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // Rows go in one by one: 1 and 2 stay, 3 is refused and 4 is not stored. The marks behave
    // alike, so 1 is read afterwards and 2 is not. A caller cannot take an error to mean that
    // nothing was written.
    const int rc = db_.insertMessages({message(1, 1), message(2, 2), message(3, 3), message(4, 4)});
    EXPECT_EQ(rc, 19) << "SQLITE_CONSTRAINT";
    int64_t count = 0;
    EXPECT_EQ(idsOf(query(MessageFilter(), &count)), (std::vector<int64_t>{2, 1}));
    EXPECT_NE(db_.setReadMarkByLogIds({1, 2}, 1), 0);
    EXPECT_EQ(db_.getUnreadCount("p1", ""), 1);
    AlertMessage back;
    ASSERT_TRUE(db_.getMessageByLogId(1, back));
    EXPECT_TRUE(back.readMark);
}

// The rows another connection reads: what is committed to the file.
TEST_F(MessageStore, TheSyncsPagesReachTheFileAsOneCommit) {
    auto committed = [&] { return halvo::test::sqlcipher(path_, "SELECT count(*) FROM AlertMessage;", key_).out; };
    db_.beginSync();
    ASSERT_EQ(db_.insertSyncPage({message(1, 1), message(2, 2)}), 0);
    ASSERT_EQ(db_.insertSyncPage({message(3, 3)}), 0);
    EXPECT_EQ(committed(), "0\n") << "no commit per page";
    EXPECT_EQ(db_.getLatestLogTime("p1", ""), 3) << "the connection itself reads its pages";
    EXPECT_EQ(db_.endSync(), 0);
    EXPECT_EQ(committed(), "3\n");

    // Nested syncs commit with the last end; a page outside any commits at once.
    db_.beginSync();
    db_.beginSync();
    ASSERT_EQ(db_.insertSyncPage({message(4, 4)}), 0);
    EXPECT_EQ(db_.endSync(), 0);
    EXPECT_EQ(committed(), "3\n");
    EXPECT_EQ(db_.endSync(), 0);
    EXPECT_EQ(committed(), "4\n");
    ASSERT_EQ(db_.insertSyncPage({message(5, 5)}), 0);
    EXPECT_EQ(committed(), "5\n");
}

TEST_F(MessageStore, AFailingPageLeavesNoneOfItsRowsAndKeepsThePagesBefore) {
    rawExec(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON AlertMessage WHEN NEW.LogID IN (5, 15)"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    db_.beginSync();
    ASSERT_EQ(db_.insertSyncPage({message(1, 1), message(2, 2)}), 0);
    // Unlike a batch of insertMessages, a page is all or nothing: row 4 comes before the refused 5
    // and is taken back, and 6 is not stored either, while rows 1, 2 and 7 from the other pages of
    // the sync remain.
    EXPECT_EQ(db_.insertSyncPage({message(4, 4), message(5, 5), message(6, 6)}), 19) << "SQLITE_CONSTRAINT";
    ASSERT_EQ(db_.insertSyncPage({message(7, 7)}), 0) << "the sync goes on after a failed page";
    EXPECT_EQ(db_.endSync(), 0);
    // Outside a sync a failing page is refused whole as well.
    EXPECT_EQ(db_.insertSyncPage({message(14, 14), message(15, 15)}), 19);
    MessageFilter ascending;
    ascending.ascending = true;
    EXPECT_EQ(idsOf(query(ascending)), (std::vector<int64_t>{1, 2, 7}));
    EXPECT_EQ(halvo::test::sqlcipher(path_, "SELECT group_concat(LogID) FROM AlertMessage;", key_).out, "1,2,7\n");
}

// A push or a read mark beside a sync is on disk when its call returns, and
// takes the sync's pages so far with it; a store closed mid-sync keeps them.
TEST_F(MessageStore, OtherWritesAndClosingCommitTheSyncsPages) {
    auto committed = [&] {
        return halvo::test::sqlcipher(path_, "SELECT group_concat(LogID || ':' || ReadMark) FROM AlertMessage;",
                                   key_).out;
    };
    struct Case {
        const char* name;
        std::function<void(MessageDatabase&)> write;
        const char* after;
    };
    // Each write is made after a page with rows 1 and 2 and before endSync, so both rows in the
    // expected text show that it committed the page. The device and project marks turn both to
    // read, since both rows belong to d1 in p1.
    const Case cases[] = {
        {"a pushed row", [](MessageDatabase& db) { EXPECT_EQ(db.insertMessages({message(10, 10)}), 0); },
         "1:0,2:0,10:0\n"},
        {"a read mark", [](MessageDatabase& db) { EXPECT_EQ(db.setReadMarkByLogIds({1}, 1), 0); }, "1:1,2:0\n"},
        {"a device mark", [](MessageDatabase& db) { EXPECT_EQ(db.setReadMarkForDevices("p1", {"d1"}, 1), 0); },
         "1:1,2:1\n"},
        {"a project mark", [](MessageDatabase& db) { EXPECT_EQ(db.setReadMarkForProject("p1", 1), 0); },
         "1:1,2:1\n"},
        {"another open", [&](MessageDatabase& db) { EXPECT_EQ(db.open(dir_.path()), 0); }, "1:0,2:0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Goes through the second connection, which can write here because the endSync of the case
        // before has closed the transaction of db_.
        rawExec("DELETE FROM AlertMessage;");
        db_.beginSync();
        ASSERT_EQ(db_.insertSyncPage({message(1, 1), message(2, 2)}), 0);
        c.write(db_);
        EXPECT_EQ(committed(), c.after);
        ASSERT_EQ(db_.insertSyncPage({message(3, 3)}), 0) << "the sync goes on in a transaction of its own";
        EXPECT_EQ(db_.endSync(), 0);
    }

    rawExec("DELETE FROM AlertMessage;");
    {
        // A second database object on the same file. Its destructor closes the store with the sync
        // still open, and the page is found committed afterwards.
        MessageDatabase other;
        ASSERT_EQ(other.open(dir_.path()), 0);
        other.beginSync();
        ASSERT_EQ(other.insertSyncPage({message(8, 8)}), 0);
    }  // gone without endSync
    EXPECT_EQ(committed(), "8:0\n");
}

TEST_F(MessageStore, OpenWithoutAFolderTouchesNothing) {
    MessageDatabase fresh;
    // Without a folder open answers -1, and on the object left unopened the search fails and the
    // latest time is -1; the rows passed in stay empty.
    EXPECT_EQ(fresh.open(""), -1);
    EXPECT_FALSE(fresh.isOpen());
    std::vector<AlertMessage> rows;
    int64_t count = 5;
    EXPECT_NE(fresh.queryMessages("p1", {}, MessageFilter(), rows, count), 0);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(fresh.getLatestLogTime("p1", ""), -1);
    // Opening again closes first and keeps the rows.
    ASSERT_EQ(db_.insertMessages({message(1, 1)}), 0);
    ASSERT_EQ(db_.open(dir_.path()), 0);
    EXPECT_EQ(db_.getLatestLogTime("p1", ""), 1);
}

// A folder that cannot hold the file: open answers with the wrapper's own
// code, and every later call fails and is logged instead of reaching a file.
TEST_F(MessageStore, AFolderThatCannotHoldTheFileFailsEveryLaterCall) {
    halvo::test::LogCapture log;
    MessageDatabase fresh;
    EXPECT_EQ(fresh.open(dir_.file("no such folder")), 14);  // SQLITE_CANTOPEN
    EXPECT_NE(log.take().find("SQLite: Can't open database: "), std::string::npos);
    EXPECT_FALSE(fresh.isOpen());
    // The object stays usable after the failed open: calls on it return an error, leave the
    // caller's rows empty and write a line to the log.
    EXPECT_NE(fresh.insertMessages({message(1, 1)}), 0);
    std::vector<AlertMessage> rows;
    int64_t count = 5;
    EXPECT_NE(fresh.queryMessages("p1", {}, MessageFilter(), rows, count), 0);
    EXPECT_TRUE(rows.empty());
    const std::string lines = log.take();
    EXPECT_NE(lines.find("SQLite: database error: "), std::string::npos) << lines;
    // The folder is not made.
    EXPECT_NE(access(dir_.file("no such folder").c_str(), F_OK), 0);
}

}  // namespace
