// The playback search context against the simulated business platform:
// paging, per-source codes, record types, the day rule and its local-day
// form, year marks, user ids, cancelling, and a search overtaken by a
// search of another day.

#include "business/halvo/halvo_playback_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/business/halvo/playback_sim.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/simulator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zone_guard.h"

namespace {

using halvo::test::ZoneGuard;
using halvo::test::platform::once;
using namespace halvo::test::playback;
using namespace kbusiness::HalvoBusiness::playback;
using nlohmann::json;

const HalvoPlaybackID kA{"CAMA", "NVR1", 1};
const HalvoPlaybackID kA3{"CAMA", "NVR1", -1};
const HalvoPlaybackID kB{"CAMB", "", -1};
constexpr RecordTypeFilter kAll{127, 127};

const int64_t kDay = at(2024, 3, 12, 0, 0, 0, 8);

// `n` one-minute recordings from 08:00 of the day at UTC+8.
json minutes(int n, int64_t from = at(2024, 3, 12, 8, 0, 0, 8)) {
    json list = json::array();
    for (int i = 0; i < n; ++i) list.push_back(recording(from + 60 * i, from + 60 * i + 59));
    return list;
}

std::string spans(const std::vector<RecordSegment>& records) {
    std::string out;
    for (const RecordSegment& r : records) {
        out += std::to_string(r.startTime) + "-" + std::to_string(r.endTime) + "/";
        for (int t : r.types) out += std::to_string(t) + ",";
        out += " ";
    }
    return out;
}

json v3Reply(json videos, int total) {
    return {{"reply", {{"error_code", 0}, {"result", {{"videos", std::move(videos)}, {"total", total}}}}}};
}

TEST(HalvoPlaybackContextAgainstThePlatform, Version2PagesUntilAShortPage) {
    ZoneGuard zone("Asia/Shanghai");
    struct Row {
        int recordings;
        size_t requests;
    } rows[] = {{99, 1}, {100, 2}, {150, 2}, {0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.recordings);
        SearchStage stage;
        ASSERT_TRUE(stage.start({{"recordings", {{key(kA), minutes(row.recordings)}}}})) << stage.sim.error();
        Reports reports;
        const unsigned id = stage.context->startVideoSearch({kA, kB}, 4, kDay, false, reports.video());
        EXPECT_NE(id, 0u);
        ASSERT_TRUE(reports.wait(1));
        EXPECT_EQ(reports.joined(), "0:CAMA");
        EXPECT_EQ(stage.context->getSearchResult(kA, kAll).size(), static_cast<size_t>(row.recordings));
        const auto bodies = stage.bodies(HalvoEventSearcherV2::kDayPath);
        ASSERT_EQ(bodies.size(), row.requests);
        EXPECT_EQ(bodies.back().value("startIdx", ""), std::to_string(100 * (row.requests - 1)));
        // A search leaves the registry when it completes, however many pages it had.
        EXPECT_EQ(stage.context->runningSearches(), 0u);
    }
}

TEST(HalvoPlaybackContextAgainstThePlatform, Version3TotalsAndSourceCodes) {
    ZoneGuard zone("Asia/Shanghai");
    const json one = json::array({{{"videoDevId", "CAMA"}, {"storageDevId", "NVR1"}, {"errorCode", 0},
                                   {"startTime", {"1710208800"}}, {"endTime", {"1710208859"}},
                                   {"videoType", {"5"}}, {"size", {"7"}}}});
    struct Row {
        const char* name;
        json rules;
        size_t requests;
        const char* reports;
    } rows[] = {
        {"total 499 asks for the next page", json::array({once(HalvoEventSearcherV3::kDayPath, v3Reply(one, 499))}), 2,
         "0:CAMA 0:CAMB"},
        {"total 498 completes", json::array({once(HalvoEventSearcherV3::kDayPath, v3Reply(one, 498))}), 1,
         "0:CAMA 0:CAMB"},
        {"a negative total ends the search as unreadable",
         json::array({once(HalvoEventSearcherV3::kDayPath, v3Reply(one, -1))}), 1, "-600004:CAMA"},
        {"a platform that never completes is stopped at the page bound",
         json::array({json{{"match", {{"path", HalvoEventSearcherV3::kDayPath}}}, {"reply", v3Reply(one, 499)["reply"]}}}),
         HalvoEventSearcher::kMaxPages, "-600004:CAMA"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SearchStage stage;
        ASSERT_TRUE(stage.start(json::object(), row.rules)) << stage.sim.error();
        Reports reports;
        stage.context->startVideoSearch({kA3, kB}, 5, kDay, false, reports.video());
        ASSERT_TRUE(reports.wait(row.reports[0] == '-' ? 1 : 2));
        EXPECT_EQ(reports.joined(), row.reports);
        EXPECT_EQ(stage.bodies(HalvoEventSearcherV3::kDayPath).size(), row.requests);
        EXPECT_EQ(stage.context->runningSearches(), 0u);
    }

    // B listed with "errorCode" -1: reported after A, and nothing stored for it.
    SearchStage stage;
    ASSERT_TRUE(stage.start({{"recordings", {{key(kA3), minutes(3)}, {key(kB), minutes(2)}}},
                             {"source_errors", {{key(kB), -1}}}}))
        << stage.sim.error();
    Reports reports;
    stage.context->startVideoSearch({kA3, kB}, 5, kDay, false, reports.video());
    ASSERT_TRUE(reports.wait(2));
    EXPECT_EQ(reports.joined(), "0:CAMA -1:CAMB");
    EXPECT_EQ(stage.context->getSearchResult(kA3, kAll).size(), 3u);
    EXPECT_TRUE(stage.context->getSearchResult(kB, kAll).empty());

    // A repeated version-3 search replaces what the last one stored, even
    // when the caller names the source with a channel.
    Reports again;
    stage.context->startVideoSearch({kA, kB}, 5, kDay, false, again.video());
    ASSERT_TRUE(again.wait(2));
    // The codes are kept under the channel-less form: A asked with channel 1 is reported 0.
    EXPECT_EQ(again.joined(), "0:CAMA -1:CAMB");
    EXPECT_EQ(stage.context->getSearchResult(kA3, kAll).size(), 3u);
}

TEST(HalvoPlaybackContextAgainstThePlatform, SingleTypeBitLists) {
    ZoneGuard zone("Asia/Shanghai");
    const int64_t t = at(2024, 3, 12, 9, 0, 0, 8);
    SearchStage stage;
    ASSERT_TRUE(stage.start({{"recordings",
                              {{key(kA), {recording(t, t + 1, {"4", "0"}), recording(t + 2, t + 3, {"0", "1", "0"}),
                                          recording(t + 4, t + 5, {"7"}), recording(t + 6, t + 7, {"4", "0"})}}}}}))
        << stage.sim.error();
    struct Row {
        bool singleType;
        const char* types;
    } rows[] = {{true, "3 33 0 3 "}, {false, "4,0 0,1,0 7 4,0 "}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.singleType);
        Reports reports;
        stage.context->startVideoSearch({kA}, 4, kDay, row.singleType, reports.video());
        ASSERT_TRUE(reports.wait(1));
        std::string types;
        for (const RecordSegment& r : stage.context->getSearchResult(kA, kAll)) {
            for (size_t k = 0; k < r.types.size(); ++k) types += (k ? "," : "") + std::to_string(r.types[k]);
            types += " ";
        }
        EXPECT_EQ(types, row.types);
    }
}

TEST(HalvoPlaybackContextAgainstThePlatform, WhatTouchesTheDay) {
    ZoneGuard zone("Asia/Shanghai");
    const int64_t dayEnd = at(2024, 3, 12, 23, 59, 59, 8);
    struct Row {
        const char* name;
        int64_t start;
        int64_t end;
        bool kept;
    } rows[] = {
        {"23:00 the day before to 01:00", kDay - 3600, kDay + 3600, true},
        {"ends at 23:59:59 the day before", kDay - 3600, kDay - 1, false},
        {"starts after its end", kDay + 7200, kDay + 3600, false},
        {"runs into the next day", dayEnd - 60, dayEnd + 3600, true},
        {"starts on the next day", dayEnd + 1, dayEnd + 60, false},
    };
    // The platform's own answer, so that what it lists is exactly the rows.
    json videos = json::array();
    for (const Row& row : rows) {
        videos.push_back({{"startTime", std::to_string(row.start)}, {"endTime", std::to_string(row.end)},
                          {"videoType", {"0"}}, {"size", "1"}});
    }
    SearchStage stage;
    ASSERT_TRUE(stage.start(json::object(),
                            json::array({once(HalvoEventSearcherV2::kDayPath,
                                              {{"reply", {{"error_code", 0}, {"result", {{"videos", videos}}}}}})})))
        << stage.sim.error();
    Reports reports;
    stage.context->startVideoSearch({kA}, 4, kDay, false, reports.video());
    ASSERT_TRUE(reports.wait(1));
    const auto kept = stage.context->getSearchResult(kA, kAll);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool found = false;
        for (const RecordSegment& r : kept) found |= r.startTime == row.start && r.endTime == row.end;
        EXPECT_EQ(found, row.kept);
    }
    // The span is clipped to the day, and the last end too.
    EXPECT_EQ(stage.context->getRecordTimeRange(kA, kDay), std::make_pair(kDay, dayEnd));
    EXPECT_EQ(stage.context->getLastRecordEnd(kA, kDay, kAll), dayEnd);
}

// The span of a day covers the recordings that match the union of the day's
// type lists (a list of the union's length sharing a bit at its first
// difference) and the untyped ones; it starts from the first stored
// recording, whether that one matches or not.
TEST(HalvoPlaybackContextAgainstThePlatform, TheTimeRangeFollowsTheTypesOfTheDay) {
    ZoneGuard zone("Asia/Shanghai");
    auto hour = [](int h) { return at(2024, 3, 12, h, 0, 0, 8); };
    auto hourLong = [&](int h, std::vector<std::string> types) {
        return recording(hour(h), hour(h) + 3599, std::move(types));
    };
    struct Row {
        const char* name;
        json recordings;
        int64_t from;
        int64_t to;
    } rows[] = {
        {"a list shorter than the union's is left out",
         json::array({hourLong(8, {"1"}), hourLong(10, {"2", "4"}), hourLong(12, {"0"}), hourLong(14, {"4", "0"}),
                      hourLong(20, {"8"})}),
         hour(8), hour(14) + 3599},
        {"the first recording opens the span though it is left out",
         json::array({hourLong(20, {"8"}), hourLong(10, {"2", "4"})}), hour(10), hour(20) + 3599},
        {"lists of one length all match", json::array({hourLong(8, {"1"}), hourLong(18, {"2"})}), hour(8),
         hour(18) + 3599},
        {"an untyped recording counts", json::array({hourLong(9, {"1", "1"}), hourLong(6, {"0"})}), hour(6),
         hour(9) + 3599},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SearchStage stage;
        ASSERT_TRUE(stage.start({{"recordings", {{key(kA), row.recordings}}}})) << stage.sim.error();
        Reports reports;
        stage.context->startVideoSearch({kA}, 4, kDay, false, reports.video());
        ASSERT_TRUE(reports.wait(1));
        ASSERT_EQ(reports.joined(), "0:CAMA");
        EXPECT_EQ(stage.context->getRecordTimeRange(kA, kDay), std::make_pair(row.from, row.to));
    }
}

TEST(HalvoPlaybackContextAgainstThePlatform, RecordTypeFilters) {
    ZoneGuard zone("Asia/Shanghai");
    // One recording of every class, in reverse order of start.
    const int types[] = {1, 2, 26, 11, 27, 56, 5, 6, 7, 4, 66, 0};
    const int n = static_cast<int>(sizeof types / sizeof types[0]);
    json ids = json::array();
    json list = json::array();
    const int64_t t = at(2024, 3, 12, 10, 0, 0, 8);
    for (int i = 0; i < n; ++i) list.push_back(recording(t + 100 * (n - i), t + 100 * (n - i) + 50, {std::to_string(types[i])}));
    SearchStage stage;
    ASSERT_TRUE(stage.start({{"recordings", {{key(kA3), list}}}})) << stage.sim.error();
    Reports reports;
    stage.context->startVideoSearch({kA3}, 5, kDay, false, reports.video());
    ASSERT_TRUE(reports.wait(1));
    struct Row {
        int groups;
        int subTypes;
        const char* types;
    } rows[] = {
        {0x20, 0x8, "5,"},
        {127, 127, "0,66,4,7,6,5,56,27,11,26,2,1,"},
        {0x1, 0, "1,"},
        {0x2, 0, "0,2,"},
        {0x4, 0, "26,"},
        {0x10, 0x1 | 0x4, "56,11,"},
        {0x10, 0x2, "27,"},
        {0x20, 0x10 | 0x20 | 0x40, "4,7,6,"},
        {0x40, 0, "66,"},
        {0x20, 0, ""},
        {0, 127, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.groups) + "/" + std::to_string(row.subTypes));
        std::string got;
        int64_t last = -1;
        for (const RecordSegment& r : stage.context->getSearchResult(kA3, {row.groups, row.subTypes})) {
            got += std::to_string(r.types.front()) + ",";
            EXPECT_GT(r.startTime, last);
            last = r.startTime;
        }
        EXPECT_EQ(got, row.types);
    }
}

TEST(HalvoPlaybackContextAgainstThePlatform, YearMarksAndUserIds) {
    ZoneGuard zone("Asia/Shanghai");
    SearchStage stage;
    const json reply2024 = {{"reply",
                             {{"error_code", 0},
                              {"result", {{{"errorCode", 0}, {"dates", {"0312", "0401"}}},
                                          {{"errorCode", -3}, {"dates", {"0505"}}}}}}}};
    ASSERT_TRUE(stage.start({{"recordings", {{key(kA), {recording(at(2023, 7, 1, 9, 0, 0, 8), at(2023, 7, 1, 9, 1, 0, 8))}}}},
                             {"v2_user_ids", {{key(kA), 17}, {key(kB), "17"}}}},
                            json::array({{{"match", {{"path", HalvoEventSearcher::kYearPath},
                                                     {"body_contains", "2024"}}},
                                          {"times", 1},
                                          {"reply", reply2024["reply"]}},
                                         // Asked again, 2024 has recordings on 1 April only.
                                         {{"match", {{"path", HalvoEventSearcher::kYearPath},
                                                     {"body_contains", "2024"}}},
                                          {"reply", {{"error_code", 0},
                                                     {"result", {{{"errorCode", 0}, {"dates", {"0401"}}}}}}}},
                                         // The second day search of CAMA answers a null "userId".
                                         {{"match", {{"path", HalvoEventSearcherV2::kDayPath},
                                                     {"body_contains", "CAMA"}}},
                                          {"skip", 1},
                                          {"patch", {{"result.userId", nullptr}}}}})))
        << stage.sim.error();
    Reports reports;
    stage.context->startYearSearch({kA}, "2023", reports.year());
    ASSERT_TRUE(reports.wait(1));
    stage.context->startYearSearch({kA}, "2024", reports.year());
    ASSERT_TRUE(reports.wait(2));
    EXPECT_EQ(reports.joined(), "0 0");
    EXPECT_TRUE(stage.context->hasRecordOnDay(at(2024, 3, 12, 0, 0, 0, 8)));
    EXPECT_TRUE(stage.context->hasRecordOnDay(at(2024, 4, 1, 0, 0, 0, 8)));
    EXPECT_FALSE(stage.context->hasRecordOnDay(at(2024, 5, 5, 0, 0, 0, 8)));
    EXPECT_TRUE(stage.context->hasRecordOnDay(at(2023, 7, 1, 0, 0, 0, 8)));
    EXPECT_EQ(stage.context->runningSearches(), 0u);
    // A year searched again keeps only the days its new answer lists; the
    // other years stay.
    stage.context->startYearSearch({kA}, "2024", reports.year());
    ASSERT_TRUE(reports.wait(3));
    EXPECT_EQ(reports.joined(), "0 0 0");
    EXPECT_FALSE(stage.context->hasRecordOnDay(at(2024, 3, 12, 0, 0, 0, 8)));
    EXPECT_TRUE(stage.context->hasRecordOnDay(at(2024, 4, 1, 0, 0, 0, 8)));
    EXPECT_TRUE(stage.context->hasRecordOnDay(at(2023, 7, 1, 0, 0, 0, 8)));
    stage.context->clearRecordDays();
    EXPECT_FALSE(stage.context->hasRecordOnDay(at(2024, 4, 1, 0, 0, 0, 8)));

    for (const HalvoPlaybackID& id : {kA, kB}) {
        SCOPED_TRACE(id.videoDevId);
        Reports day;
        stage.context->startVideoSearch({id}, 4, kDay, false, day.video());
        ASSERT_TRUE(day.wait(1));
        EXPECT_EQ(stage.context->getSearchUserId(id), 17);
    }
    EXPECT_EQ(stage.context->getSearchUserId({"CAMZ", "", -1}), 0);
    // A "userId" that is no string or number leaves the stored text empty.
    Reports again;
    stage.context->startVideoSearch({kA}, 4, kDay, false, again.video());
    ASSERT_TRUE(again.wait(1));
    EXPECT_EQ(stage.context->getSearchUserId(kA), 0);
}

TEST(HalvoPlaybackContextAgainstThePlatform, UnreadableRepliesEndTheSearch) {
    ZoneGuard zone("Asia/Shanghai");
    auto reply = [](json result) { return json{{"reply", {{"error_code", 0}, {"result", std::move(result)}}}}; };
    struct Row {
        const char* name;
        int kind;  // 4, 5, or 0 for the year search
        json rule;
        const char* reports;
    } rows[] = {
        {"v2 without result", 4, {{"reply", {{"error_code", 0}}}}, "-600004:CAMA"},
        {"v2 videos not a list", 4, reply({{"videos", "x"}}), "-600004:CAMA"},
        {"v2 a start time as a number", 4, reply({{"videos", {{{"startTime", 1}}}}}), "-600004:CAMA"},
        {"v2 platform code", 4, {{"error_code", -80001}}, "-80001:CAMA"},
        {"v2 not JSON", 4, {{"fault", "non_json"}}, "-10100:CAMA"},
        {"v3 without total", 5, reply({{"videos", json::array()}}), "-600004:CAMA"},
        {"v3 total a text", 5, reply({{"videos", json::array()}, {"total", "0"}}), "-600004:CAMA"},
        {"v3 without errorCode", 5, reply({{"videos", {{{"videoDevId", "CAMA"}}}}, {"total", 0}}), "-600004:CAMA"},
        {"v3 errorCode a text", 5, reply({{"videos", {{{"errorCode", "0"}}}}, {"total", 0}}), "-600004:CAMA"},
        {"year result an object", 0, reply(json::object()), "-600004"},
        {"year without errorCode", 0, reply({{{"dates", {"0101"}}}}), "-600004"},
        {"year without dates", 0, reply({{{"errorCode", 0}}}), "-600004"},
        {"year a date a number", 0, reply({{{"errorCode", 0}, {"dates", {101}}}}), "-600004"},
    };
    // One platform for every row: each row searches a source of its own,
    // which its rule matches.
    auto sourceOf = [](size_t i) { return "ROW" + std::to_string(100 + i); };
    json rules = json::array();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const char* path = rows[i].kind == 4   ? HalvoEventSearcherV2::kDayPath
                           : rows[i].kind == 5 ? HalvoEventSearcherV3::kDayPath
                                               : HalvoEventSearcher::kYearPath;
        json rule = rows[i].rule;
        rule["match"] = {{"path", path}, {"body_contains", sourceOf(i)}};
        rules.push_back(std::move(rule));
    }
    SearchStage stage;
    ASSERT_TRUE(stage.start(json::object(), rules)) << stage.sim.error();
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const HalvoPlaybackID source{sourceOf(i), "NVR1", -1};
        Reports reports;
        if (row.kind) {
            stage.context->startVideoSearch({source, kB}, row.kind, kDay, false, reports.video());
        } else {
            stage.context->startYearSearch({source}, "2024", reports.year());
        }
        ASSERT_TRUE(reports.wait(1));
        std::string expected = row.reports;
        if (row.kind) expected = expected.substr(0, expected.find(':') + 1) + source.videoDevId;
        EXPECT_EQ(reports.joined(), expected);
        EXPECT_TRUE(stage.context->getSearchResult(source, kAll).empty());
        EXPECT_FALSE(stage.context->hasRecordOnDay(kDay));
        // A failed search leaves the registry as well.
        EXPECT_EQ(stage.context->runningSearches(), 0u);
    }
}

TEST(HalvoPlaybackContextAgainstThePlatform, CancelAndTheTimeRangeGetter) {
    ZoneGuard zone("Asia/Shanghai");
    SearchStage stage;
    ASSERT_TRUE(stage.start(json::object(), json::array({{{"match", {{"path", HalvoEventSearcherV2::kDayPath},
                                                                     {"body_contains", "CAMB"}}},
                                                          {"delay_ms", 120000}}})))
        << stage.sim.error();
    // Both are reached through the search service the pages hold.
    kbusiness::playback::PlaybackService<HalvoPlaybackID, unsigned>& service = *stage.context;
    service.cancelSearch(12345);  // not registered: nothing happens
    Reports held;
    const unsigned id = stage.context->startVideoSearch({kB}, 4, kDay, false, held.video());
    EXPECT_EQ(stage.context->runningSearches(), 1u);
    service.cancelSearch(id);
    EXPECT_EQ(stage.context->runningSearches(), 0u);

    // Without recordings the span is the rest of the day from `day`, and
    // asking stores nothing.
    const int64_t dayEnd = at(2024, 3, 12, 23, 59, 59, 8);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(service.getRecordTimeRange(kA, kDay + 600), std::make_pair(kDay + 600, dayEnd));
    }
    EXPECT_TRUE(stage.context->getSearchResult(kA, kAll).empty());
    EXPECT_EQ(stage.context->getLastRecordEnd(kA, kDay, kAll), 0);

    // A later search is answered; the cancelled one never reports.
    Reports later;
    stage.context->startVideoSearch({kA}, 4, kDay, false, later.video());
    ASSERT_TRUE(later.wait(1));
    EXPECT_TRUE(held.items().empty());
}

// The operator picks the 11th, then the 12th before the 11th is answered:
// the 11th's late answer still reports, but the stored recordings stay the
// 12th's.
TEST(HalvoPlaybackContextAgainstThePlatform, ALateAnswerForAnotherDayStoresNothing) {
    ZoneGuard zone("Asia/Shanghai");
    halvo::test::TempDir dir;
    const std::string go = dir.file("go");
    const int64_t eleventh = at(2024, 3, 11, 0, 0, 0, 8);
    SearchStage stage;
    json recordings = minutes(3);
    for (const json& r : minutes(2, at(2024, 3, 11, 8, 0, 0, 8))) recordings.push_back(r);
    ASSERT_TRUE(stage.start({{"recordings", {{key(kA), recordings}}}},
                            json::array({{{"match", {{"path", HalvoEventSearcherV2::kDayPath},
                                                     {"body_contains", "20240311"}}},
                                          {"hold_until", go}}})))
        << stage.sim.error();
    Reports first;
    stage.context->startVideoSearch({kA}, 4, eleventh, false, first.video());
    // Asked, and its answer held, before the next day is searched.
    ASSERT_EQ(stage.sim.entriesOf(HalvoEventSearcherV2::kDayPath, 1).size(), 1u);
    Reports second;
    stage.context->startVideoSearch({kA}, 4, kDay, false, second.video());
    ASSERT_TRUE(second.wait(1));
    ASSERT_EQ(stage.context->getSearchResult(kA, kAll).size(), 3u);

    std::ofstream(go).put('1');
    ASSERT_TRUE(first.wait(1));
    EXPECT_EQ(first.joined(), "0:CAMA");
    const auto found = stage.context->getSearchResult(kA, kAll);
    EXPECT_EQ(found.size(), 3u) << spans(found);
    for (const RecordSegment& r : found) EXPECT_GE(r.startTime, kDay) << spans(found);
}

TEST(HalvoPlaybackContextAgainstThePlatform, LocalDaysAcrossServerDays) {
    struct Row {
        const char* zone;
        int offset;  // of the zone, for building the day
        std::vector<std::string> searchDays;
        int64_t serverMidnight;  // one inside the local day, or at its start
    } rows[] = {
        {"Asia/Shanghai", 8, {"20240312"}, at(2024, 3, 12, 0, 0, 0, 8)},
        {"Asia/Tokyo", 9, {"20240311", "20240312"}, at(2024, 3, 12, 0, 0, 0, 8)},
        {"Europe/Berlin", 1, {"20240312", "20240313"}, at(2024, 3, 13, 0, 0, 0, 8)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.zone);
        ZoneGuard zone(row.zone);
        const int64_t day = at(2024, 3, 12, 0, 0, 0, row.offset);
        const int64_t dayEnd = at(2024, 3, 12, 23, 59, 59, row.offset);
        // 20:00 local to 01:00 the next local day, and one of the day before.
        const int64_t evening = at(2024, 3, 12, 20, 0, 0, row.offset);
        const int64_t before = at(2024, 3, 11, 20, 0, 0, row.offset);
        SearchStage stage;
        const int64_t across = row.serverMidnight - 1800;
        // Two recordings start at the same second across the server's
        // midnight: each is still listed once.
        ASSERT_TRUE(stage.start({{"recordings", {{key(kA3), {recording(before, before + 60), recording(across, across + 3600),
                                                             recording(across, across + 1800),
                                                             recording(evening, evening + 5 * 3600)}}}}}))
            << stage.sim.error();
        Reports reports;
        stage.context->startVideoSearch({kA3}, 5, day, false, reports.video());
        ASSERT_TRUE(reports.wait(1));
        EXPECT_EQ(reports.joined(), "0:CAMA");
        std::vector<std::string> searched;
        for (const json& body : stage.bodies(HalvoEventSearcherV3::kDayPath)) searched.push_back(body.value("searchDay", ""));
        std::sort(searched.begin(), searched.end());
        EXPECT_EQ(searched, row.searchDays);
        // Each listed once, though both server days list the one across
        // the server's midnight.
        const auto found = stage.context->getSearchResult(kA3, kAll);
        ASSERT_EQ(found.size(), 3u) << spans(found);
        EXPECT_EQ(found[0].startTime, across);
        EXPECT_EQ(found[1].startTime, across);
        EXPECT_NE(found[0].endTime, found[1].endTime);
        EXPECT_EQ(found[2].startTime, evening);
        EXPECT_EQ(stage.context->getRecordTimeRange(kA3, day), std::make_pair(std::max(across, day), dayEnd));
        EXPECT_EQ(stage.context->getLastRecordEnd(kA3, day, kAll), dayEnd);
    }
}

// Days whose clocks change at or next to midnight: every second belongs to
// exactly one day, whichever second of the day is asked about.
TEST(HalvoPlaybackContextLocalDays, ClockChangesAtMidnightLeaveNoSecondOut) {
    struct Row {
        const char* what;
        const char* zone;  // rules written out, so no zone files are needed
        std::vector<int64_t> asked;
        int64_t start;
        int64_t end;
    } rows[] = {
        {"clocks go back at midnight: a 25-hour day", "EET-2EEST,M4.5.5/0,M10.5.4/24",
         {at(2023, 10, 26, 12, 0, 0, 3), at(2023, 10, 26, 23, 30, 0, 2)}, at(2023, 10, 26, 0, 0, 0, 3),
         at(2023, 10, 27, 0, 0, 0, 2) - 1},
        {"clocks go back after midnight: 00:00 comes twice", "CST5CDT,M3.2.0/0,M11.1.0/1",
         {at(2023, 11, 5, 0, 30, 0, -4), at(2023, 11, 5, 0, 30, 0, -5), at(2023, 11, 5, 12, 0, 0, -5)},
         at(2023, 11, 5, 0, 0, 0, -4), at(2023, 11, 6, 0, 0, 0, -5) - 1},
        {"the day before 00:00 comes twice", "CST5CDT,M3.2.0/0,M11.1.0/1", {at(2023, 11, 4, 12, 0, 0, -4)},
         at(2023, 11, 4, 0, 0, 0, -4), at(2023, 11, 5, 0, 0, 0, -4) - 1},
        {"clocks skip midnight: the day starts at 01:00", "<-04>4<-03>,M9.1.6/24,M4.1.6/24",
         {at(2023, 9, 3, 12, 0, 0, -3)}, at(2023, 9, 3, 1, 0, 0, -3), at(2023, 9, 4, 0, 0, 0, -3) - 1},
        {"the day before midnight is skipped", "<-04>4<-03>,M9.1.6/24,M4.1.6/24", {at(2023, 9, 2, 12, 0, 0, -4)},
         at(2023, 9, 2, 0, 0, 0, -4), at(2023, 9, 3, 1, 0, 0, -3) - 1},
        {"a plain winter day", "CET-1CEST,M3.5.0,M10.5.0/3", {at(2024, 3, 12, 0, 0, 0, 1)}, at(2024, 3, 12, 0, 0, 0, 1),
         at(2024, 3, 13, 0, 0, 0, 1) - 1},
        {"a plain summer day", "CET-1CEST,M3.5.0,M10.5.0/3", {at(2024, 7, 12, 23, 59, 59, 2)},
         at(2024, 7, 12, 0, 0, 0, 2), at(2024, 7, 13, 0, 0, 0, 2) - 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ZoneGuard zone(row.zone);
        for (int64_t asked : row.asked) {
            EXPECT_EQ(HalvoPlaybackContext::localDayBounds(asked), std::make_pair(row.start, row.end)) << asked;
        }
    }
}

TEST(HalvoPlaybackContextAgainstThePlatform, RecordingInTheRepeatedHourIsFound) {
    ZoneGuard zone("EET-2EEST,M4.5.5/0,M10.5.4/24");
    const int64_t day = at(2023, 10, 26, 0, 0, 0, 3);
    // 23:30 for the second time, after the clocks went back.
    const int64_t late = at(2023, 10, 26, 23, 30, 0, 2);
    SearchStage stage;
    ASSERT_TRUE(stage.start({{"recordings", {{key(kA3), {recording(late, late + 60)}}}}})) << stage.sim.error();
    Reports reports;
    stage.context->startVideoSearch({kA3}, 5, day, false, reports.video());
    ASSERT_TRUE(reports.wait(1));
    const auto found = stage.context->getSearchResult(kA3, kAll);
    ASSERT_EQ(found.size(), 1u) << spans(found);
    EXPECT_EQ(found[0].startTime, late);
    EXPECT_EQ(stage.context->getRecordTimeRange(kA3, day), std::make_pair(late, late + 60));
    EXPECT_EQ(stage.context->getLastRecordEnd(kA3, day, kAll), late + 60);
}

TEST(HalvoPlaybackContextAgainstThePlatform, GeneratedRecordingDays) {
    const halvo::test::CommandResult made =
        halvo::test::runCommand({"/usr/bin/python3", halvo::test::Simulator::simDir() + "/server/gen_scenario.py",
                                 "--seed", std::to_string(halvo::test::testSeed()), "--recordings"});
    const json table = json::parse(made.out, nullptr, false);
    ASSERT_TRUE(table.is_object()) << made.err;
    const HalvoPlaybackID source{"GENCAM1", "GENNVR1", -1};
    auto countOf = [&](int type, int64_t from, int64_t to) {
        size_t n = 0;
        for (const json& r : table[key(source)]) {
            n += r["end"].get<int64_t>() >= from && r["start"].get<int64_t>() <= to &&
                 (type < 0 || std::stoi(r["types"][0].get<std::string>()) == type);
        }
        return n;
    };
    struct Row {
        const char* zone;
        int offset;
        int day;
        int kind;
        size_t requests;
    } rows[] = {
        {"Asia/Shanghai", 8, 12, 4, 2},   // 120 recordings: two version-2 pages
        {"Asia/Shanghai", 8, 13, 5, 2},   // 600: two version-3 pages
        {"Asia/Shanghai", 8, 14, 4, 1},
        {"Europe/Berlin", 1, 14, 5, 2},   // two server days, one page each
        {"Etc/UTC", 0, 14, 4, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.zone) + " " + std::to_string(row.day));
        ZoneGuard zone(row.zone);
        const int64_t day = at(2024, 3, row.day, 0, 0, 0, row.offset);
        const int64_t dayEnd = at(2024, 3, row.day, 23, 59, 59, row.offset);
        SearchStage stage;
        ASSERT_TRUE(stage.start({{"recordings", table}})) << stage.sim.error();
        Reports reports;
        stage.context->startVideoSearch({source}, row.kind, day, false, reports.video());
        ASSERT_TRUE(reports.wait(1));
        EXPECT_EQ(reports.joined(), "0:GENCAM1");
        const char* path = row.kind == 5 ? HalvoEventSearcherV3::kDayPath : HalvoEventSearcherV2::kDayPath;
        EXPECT_EQ(stage.bodies(path).size(), row.requests);
        EXPECT_EQ(stage.context->getSearchResult(source, kAll).size(), countOf(-1, day, dayEnd));
        EXPECT_EQ(stage.context->getSearchResult(source, {0x1, 0}).size(), countOf(1, day, dayEnd));
        EXPECT_EQ(stage.context->getSearchResult(source, {0x40, 0}).size(), countOf(66, day, dayEnd));
        EXPECT_EQ(stage.context->getSearchResult(source, {0x20, 0x8}).size(), countOf(5, day, dayEnd));
        const auto range = stage.context->getRecordTimeRange(source, day);
        EXPECT_GE(range.first, day);
        EXPECT_LE(range.second, dayEnd);
        if (row.day == 14) {
            // A segment across this local midnight is listed with its own times.
            const auto all = stage.context->getSearchResult(source, kAll);
            ASSERT_FALSE(all.empty());
            EXPECT_LT(all.front().startTime, day);
        }
    }
}

TEST(HalvoPlaybackIDTest, EqualAndHashed) {
    const HalvoPlaybackIDHash hash;
    EXPECT_NE(hash({"X", "X", 1}), hash({"Y", "Y", 1}));
    EXPECT_NE(hash({"A", "B", 1}), hash({"B", "A", 1}));
    EXPECT_NE(hash({"A", "B", 1}), hash({"A", "B", -1}));
    EXPECT_EQ(hash({"A", "B", 1}), hash({"A", "B", 1}));
    EXPECT_NE((HalvoPlaybackID{"A", "B", 1}), (HalvoPlaybackID{"A", "B", 2}));
}

}  // namespace
