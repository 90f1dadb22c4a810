#pragma once

// A business player whose talk output speaks to a scripted session, and a
// delegate that answers the talk's questions from fields the test sets.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/media/talk_capability_info.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/media/player/data_out_net_device_support.h"

namespace halvo::test::biz {

class TalkDelegate : public RecordingDelegate {
public:
    void fillTalkCapability(const DeviceMediaID&, int32_t channel, kbusiness::media::TalkCapabilityInfo& out) override {
        ++talkQueries;
        talkChannel = channel;
        out = talk;
    }
    kbusiness::media::TalkCapabilityInfo talk;
    int talkQueries = 0;
    int32_t talkChannel = -1;
};

// Every talk output the player makes sends into `session`.
template <typename Base>
class ScriptedTalk : public Base {
public:
    using Base::Base;
    kmedia::player::DataOutNetDevice::SessionFactory TalkSessionFactory() override {
        return halvo::test::fakeSessions(session);
    }
    std::shared_ptr<halvo::test::FakeSessionState> session = halvo::test::makeFakeSessionState();
};

using TalkBizPlayer = ScriptedTalk<TestBizPlayer>;

}  // namespace halvo::test::biz
