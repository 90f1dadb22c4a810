#include "net/npm/pipe_list.h"

#include <gtest/gtest.h>

#include "tests/net/npm/npm_test_support.h"
#include "tests/support/log_capture.h"

namespace halvo::test::npm {
namespace {

// A pipe of `type` for `dev`, last used at `usedUs`, in the given use.
struct Spec {
    int32_t type;
    const char* dev;
    int64_t usedUs;
    bool inUse;
    int32_t connected;
};

class PipeListTest : public ::testing::Test {
public:
    std::shared_ptr<TestPipe> add(PipeList& list, int32_t id, const Spec& s) {
        auto p = makePipe(id, s.type, clock, s.dev);
        p->lastUseTime = s.usedUs;
        p->inUse = s.inUse;
        p->connectedType = s.connected;
        std::string a, b;
        EXPECT_EQ(list.append(p, a, b), nullptr);
        return p;
    }
    std::vector<int32_t> ids(const PipeList& list) {
        std::vector<int32_t> out;
        for (int i = 0; i < list.size(); ++i) out.push_back(list.at(i)->pipeId);
        return out;
    }
    TestClock clock;
};

TEST_F(PipeListTest, EvictionOfTheLeastRecentlyUsedIdlePipe) {
    struct Row {
        const char* name;
        std::vector<Spec> held;
        Spec added;
        int32_t error;      // 0 success
        int32_t victimId;   // -1 none
        std::vector<int32_t> idsAfter;
    };
    const Row rows[] = {
        {"smaller lastUseTime goes", {{1, "D1", 500, false, 2}, {1, "D2", 200, false, 2}}, {1, "D3", 900, false, 0},
         0, 2, {1, 3}},
        {"a tie takes the first", {{1, "D1", 200, false, 2}, {2, "D2", 200, false, 0}}, {1, "D3", 900, false, 0},
         0, 1, {2, 3}},
        {"pipes in use stay", {{1, "D1", 100, true, 2}, {1, "D2", 300, false, 0}}, {1, "D3", 900, false, 0},
         0, 2, {1, 3}},
        {"the connected idle twin of the new pipe stays",
         {{1, "D1", 100, false, 2}, {1, "D2", 300, false, 0}}, {1, "D1", 900, false, 0}, 0, 2, {1, 3}},
        {"an unconnected pipe of the same device may go",
         {{1, "D1", 100, false, 0}, {1, "D2", 300, false, 0}}, {1, "D1", 900, false, 0}, 0, 1, {2, 3}},
        {"all in use", {{1, "D1", 100, true, 2}, {2, "D2", 300, true, 1}}, {1, "D3", 900, false, 0},
         error::kFailed, -1, {1, 2}},
        {"only twins and users", {{1, "D1", 100, false, 2}, {2, "D2", 300, true, 1}}, {1, "D1", 900, false, 0},
         error::kFailed, -1, {1, 2}},
        {"a one-shot pipe still appends", {{1, "D1", 100, true, 2}, {2, "D2", 300, true, 1}},
         {-3, "D3", 900, false, 0}, 0, -1, {1, 2, 3}},
        {"local pipes do not count", {{-3, "D1", 100, false, 0}, {1, "D2", 300, false, 0}},
         {2, "D3", 900, false, 0}, 0, -1, {1, 2, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        PipeList list(2);
        std::vector<std::shared_ptr<TestPipe>> held;
        int32_t id = 1;
        for (const Spec& s : row.held) held.push_back(add(list, id++, s));
        const int32_t reusedBefore = list.reusedCount();
        auto added = makePipe(id, row.added.type, clock, row.added.dev);
        added->lastUseTime = row.added.usedUs;
        std::string devId = "stale", parentId;
        auto e = list.append(added, devId, parentId);
        EXPECT_EQ(kutil::errorCode(e), row.error);
        EXPECT_EQ(ids(list), row.idsAfter);
        if (row.victimId > 0) {
            const auto& victim = held[row.victimId - 1];
            EXPECT_EQ(devId, victim->deviceInfo.devId);
            EXPECT_EQ(victim->stoppedMasks, std::vector<int32_t>{31});  // its connections stopped
            EXPECT_TRUE(victim->deleting);
            EXPECT_EQ(list.reusedCount(), 2);
        } else {
            EXPECT_EQ(devId, "");
        }
        if (row.error != 0) {
            EXPECT_NE(log.take().find("All reused pipes are using, append failed!"), std::string::npos);
            EXPECT_EQ(list.reusedCount(), reusedBefore);
        }
    }
}

// The evicted pipe's service leaves the P2P context.
TEST_F(PipeListTest, EvictedPipeStopsItsConnection) {
    auto factory = std::make_shared<halvo::test::p2p::ScriptedFactory>();
    knet::p2p::P2PContext context(factory);
    context.setClientId({"c", "", "", "", "", "", "", "", ""});
    PipeList list(1);
    auto victim = makePipe(1, 2, clock, "D1");
    NPMDevParam dev;
    dev.tryType = kLocalBit;
    dev.deviceRecord.devId = "D1";
    victim->init(ServerRecord{}, dev, &context);
    auto proto = std::make_shared<halvo::test::p2p::ScriptedLocal>();
    proto->script["firstStep"] = {knet::p2p::error::kInProgress};
    factory->local = proto;
    victim->connect();
    context.process();
    ASSERT_EQ(context.serviceCount(), 1u);
    std::string devId, parentId;
    ASSERT_EQ(list.append(victim, devId, parentId), nullptr);
    ASSERT_EQ(list.append(makePipe(2, 1, clock, "D2"), devId, parentId), nullptr);
    EXPECT_EQ(devId, "D1");
    context.process();
    EXPECT_EQ(context.serviceCount(), 0u);
}

TEST_F(PipeListTest, AppendAndRemoveBookkeeping) {
    PipeList list(5);
    std::string a, b;
    EXPECT_EQ(kutil::errorCode(list.append(nullptr, a, b)), error::kMissingArgument);
    add(list, 1, {-3, "D1", 0, false, 0});
    add(list, 2, {2, "D1", 0, false, 0});
    add(list, 3, {1, "D1", 0, false, 0});
    EXPECT_EQ(list.reusedCount(), 2);
    list.removeAt(0);  // local
    EXPECT_EQ(list.reusedCount(), 2);
    list.removeAt(0);  // pre-relay
    EXPECT_EQ(list.reusedCount(), 1);
    list.removeAt(5);
    list.removeAt(-1);
    EXPECT_EQ(ids(list), std::vector<int32_t>{3});
    EXPECT_FALSE(list.at(1));
    EXPECT_FALSE(list.at(-1));
    EXPECT_EQ(list.findById(3)->pipeId, 3);
    EXPECT_FALSE(list.findById(4));
    list.setCapacity(1);
    EXPECT_TRUE(list.isReusedFull());
}

TEST_F(PipeListTest, FindReusableOrder) {
    struct Row {
        const char* name;
        std::vector<Spec> held;
        bool anyState;
        int32_t found;  // -1 none
    };
    const Row rows[] = {
        {"connected idle wins over an earlier idle one", {{1, "D1", 0, false, 0}, {1, "D1", 0, false, 2}}, false, 2},
        {"else the earliest idle", {{1, "D1", 0, true, 2}, {1, "D1", 0, false, 0}, {1, "D1", 0, false, 0}}, false,
         2},
        {"in use is no fallback", {{1, "D1", 0, true, 0}}, false, -1},
        {"any state takes the first", {{1, "D1", 0, true, 0}, {1, "D1", 0, false, 2}}, true, 1},
        {"other device or type", {{1, "D2", 0, false, 2}, {2, "D1", 0, false, 1}}, true, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PipeList list(10);
        int32_t id = 1;
        for (const Spec& s : row.held) add(list, id++, s);
        auto p = list.findReusable("D1", "0", 1, row.anyState);
        EXPECT_EQ(p ? p->pipeId.load() : -1, row.found);
    }
    // Deleting pipes are not idle.
    PipeList list(10);
    add(list, 1, {1, "D1", 0, false, 0})->deleting = true;
    EXPECT_FALSE(list.findReusable("D1", "", 1, false));
}

TEST_F(PipeListTest, PreRelayAndVersionZeroLookups) {
    PipeList list(10);
    auto running = add(list, 1, {2, "D1", 0, false, 0});
    running->detectArgs.channels = {3};
    running->detectArgs.resolution = 1;
    running->detectArgs.streamType = 0;
    running->state = 2;
    auto other = add(list, 2, {2, "D1", 0, false, 1});
    other->detectArgs.channels = {4};
    auto ver0 = add(list, 3, {-2, "D1", 0, false, 0});
    ver0->tryType = kRelayBit | kStunBit;
    EXPECT_EQ(list.findPreRelay("D1", "", 4), other);
    EXPECT_FALSE(list.findPreRelay("D1", "", 5));
    EXPECT_EQ(list.findVer0("D1", "0"), ver0);
    ver0->tryType = kRelayBit;
    EXPECT_FALSE(list.findVer0("D1", "0"));

    NetworkStartDetectArgs request;
    request.devId = "D1";
    request.channels = {3};
    request.resolution = 1;
    clock.advanceMs(5);
    auto found = list.findPreRelayFor(request, "");
    ASSERT_EQ(found, running);
    EXPECT_EQ(running->resumes, 1);  // running without a connection: reconnect
    EXPECT_EQ(running->lastUseTime, *clock.us);
    struct Miss {
        const char* name;
        std::vector<int32_t> channels;
        int32_t resolution;
        int32_t streamType;
    };
    const Miss misses[] = {{"no channel", {}, 1, 0}, {"other channel", {4}, 1, 0}, {"other resolution", {3}, 0, 0},
                           {"other stream type", {3}, 1, 1}};
    for (const Miss& m : misses) {
        SCOPED_TRACE(m.name);
        NetworkStartDetectArgs r = request;
        r.channels = m.channels;
        r.resolution = m.resolution;
        r.streamType = m.streamType;
        EXPECT_FALSE(list.findPreRelayFor(r, ""));
    }
    running->inUse = true;
    EXPECT_FALSE(list.findPreRelayFor(request, ""));
}

TEST_F(PipeListTest, ClassifyByUse) {
    PipeList list(10);
    add(list, 1, {1, "D1", 0, true, 2});
    add(list, 2, {1, "D1", 0, false, 0});
    add(list, 3, {1, "D1", 0, false, 2});
    add(list, 4, {1, "D2", 0, false, 2});
    add(list, 5, {2, "D1", 0, false, 2});
    std::vector<int> usingList, idle, idleStun;
    list.classify(usingList, idle, idleStun, "D1", "", 1);
    EXPECT_EQ(usingList, std::vector<int>{0});
    EXPECT_EQ(idle, std::vector<int>{1});
    EXPECT_EQ(idleStun, std::vector<int>{2});
}

TEST_F(PipeListTest, ClassifyRelayTakesTheFirstStreamTypeWithPipes) {
    PipeList list(10);
    // Stream type 1 only: connected in use, pending in use, idle, and
    // pipes that hold no relay or are deleting.
    auto a = add(list, 1, {-1, "D1", 0, true, 1});
    auto b = add(list, 2, {-1, "D1", 0, true, 0});
    b->pendingTypes = kRelayBit;
    auto c = add(list, 3, {2, "D1", 0, false, 1});
    auto d = add(list, 4, {1, "D1", 0, true, 2});
    auto e = add(list, 5, {-1, "D1", 0, false, 1});
    e->deleting = true;
    auto f = add(list, 6, {-1, "D1", 0, true, 1});  // stream type 3
    for (auto& p : {a, b, c, d, e}) p->detectArgs.streamType = 1;
    f->detectArgs.streamType = 3;
    std::vector<int> connected, pending, idle;
    list.classifyRelay(connected, pending, idle, {0, 1, 3}, "D1", "");
    EXPECT_EQ(connected, std::vector<int>{0});
    EXPECT_EQ(pending, std::vector<int>{1});
    EXPECT_EQ(idle, std::vector<int>{2});
    // Nothing for stream types without relay pipes.
    std::vector<int> c2, p2, i2;
    list.classifyRelay(c2, p2, i2, {0, 2}, "D1", "");
    EXPECT_TRUE(c2.empty() && p2.empty() && i2.empty());
}

}  // namespace
}  // namespace halvo::test::npm
