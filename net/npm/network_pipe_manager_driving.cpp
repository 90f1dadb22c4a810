// The pipe manager's pass over its pipes (reports, states, deletion,
// expiry, the relay-to-P2P switch) and the messages about many pipes. All
// on the "pipeManager" thread.

#include <climits>
#include <string>

#include "net/npm/network_pipe_manager.h"
#include "net/npm/npm_error.h"
#include "net/npm/pipe_log.h"
#include "net/npm/pre_relay_pipe.h"
#include "net/npm/ver0_pipe.h"
#include "net/npm/ver1_stun_pipe.h"
#include "util/log/log.h"

namespace knet::npm {

namespace {

constexpr const char* kTag = "npm";
// Caps the reports one pipe may have handled in a single step. With 25 queued, 20 are handled now
// and 5 wait for a later pass, so a busy pipe cannot hold up the others.
constexpr int kMaxReportsPerPipe = 20;

PipeResult failure(int32_t pipeId, int32_t errorCode) {
    PipeResult r;
    r.pipeId = pipeId;
    r.errorCode = errorCode;
    return r;
}

}  // namespace

// Steps each pipe by index, because a step may remove or append pipes. The local shared_ptr keeps
// the stepped pipe alive even when the step takes it off the list. With A, B, C and i = 1,
// deleting B puts C at 1 and i stays. Appended pipes are stepped in the same pass, since the size
// is read again on each turn.
void NetworkPipeManager::drivePipes() {
    // Use and connection may have changed between passes without a recount, so the first reader in
    // this pass has to compare every pipe again.
    stunCountsValid_ = false;
    for (int i = 0; i < pipes.size();) {
        std::shared_ptr<Pipe> pipe = pipes.at(i);
        const int sizeBefore = pipes.size();
        stepPipe(pipe);
        if (pipes.size() != sizeBefore) stunCountsValid_ = false;
        // A deleted pipe (or one evicted before it) moves the next pipe to i.
        if (i < pipes.size() && pipes.at(i) == pipe) ++i;
    }
}

// Use is tested before connection: a pipe in use counts as using whether or not it is connected.
// Pipes of other types get kNotCounted and add to no column.
int8_t NetworkPipeManager::stunCountSlotOf(const Pipe& p) {
    if (p.pipeType != Ver1StunPipe::kPipeType) return kNotCounted;
    if (p.inUse) return kCountedUsing;
    return p.connectedType == kStunBit ? kCountedIdleConnected : kCountedIdle;
}

// Takes the pipe out of the column it was last counted in and adds it to the new one;
// stunCountedAs remembers which. An idle pipe taken into use changes idleCount from 1 to 0 and
// usingCount from 0 to 1. An unchanged slot returns before a row is looked up, so uncounted pipes
// create no row here.
void NetworkPipeManager::moveStunCount(Pipe& p, int8_t slot) {
    if (slot == p.stunCountedAs) return;
    StunCounts& c = stunCounts_[static_cast<size_t>(stunCountRowOf(p))];
    auto field = [&c](int8_t s) -> int& {
        return s == kCountedUsing ? c.usingCount : s == kCountedIdle ? c.idleCount : c.idleConnectedCount;
    };
    // kNotCounted must not reach field(), which maps every slot other than using and idle to
    // idleConnectedCount.
    if (p.stunCountedAs != kNotCounted) --field(p.stunCountedAs);
    if (slot != kNotCounted) ++field(slot);
    p.stunCountedAs = slot;
}

// Works in two stages. The rows are thrown away only when the list's members changed; after that
// each pipe is moved to its present slot, which costs little for those whose slot is the same.
void NetworkPipeManager::syncStunCounts() {
    if (stunCountsMembers_ != pipes.membersVersion()) {
        // Keys view the pipes' own identifiers: none may outlive its pipe.
        stunCountRows_.clear();
        stunCountRows_.reserve(static_cast<size_t>(pipes.size()));
        stunCounts_.clear();
        for (int i = 0; i < pipes.size(); ++i) {
            // Must go together with clearing the rows. A pipe that still remembered its old slot
            // would decrement a column of a new row that never counted it, and an old index would
            // point at another device's row.
            pipes.at(i)->stunCountedAs = kNotCounted;
            pipes.at(i)->stunCountsIndex = -1;
        }
        stunCountsMembers_ = pipes.membersVersion();
    }
    for (int i = 0; i < pipes.size(); ++i) {
        Pipe& p = *pipes.at(i);
        moveStunCount(p, stunCountSlotOf(p));
    }
    stunCountsValid_ = true;
}

// Brings the counts up to date on demand and returns the row of the pipe's device. The reference
// points into stunCounts_, so a later rebuild or added row can invalidate it; checkRunningPipe
// takes a copy for that reason.
const NetworkPipeManager::StunCounts& NetworkPipeManager::stunCountsOf(const Pipe& pipe) {
    if (!stunCountsValid_ || stunCountsMembers_ != pipes.membersVersion()) syncStunCounts();
    return stunCounts_[static_cast<size_t>(stunCountRowOf(pipe))];
}

// Pipes with the same device key share one row, and each caches its index to save the lookup. The
// first device gets row 0, the next new one row 1. A device without counted pipes gets a new row
// too.
int32_t NetworkPipeManager::stunCountRowOf(const Pipe& p) {
    // Every listed pipe's row was forgotten when the members last changed.
    if (p.stunCountsIndex >= 0) return p.stunCountsIndex;
    // The size is read before emplace_back, so the stored index is exactly the position the new
    // row takes.
    auto [it, added] = stunCountRows_.try_emplace(p.deviceKeyRef(), static_cast<int32_t>(stunCounts_.size()));
    if (added) stunCounts_.emplace_back();
    p.stunCountsIndex = it->second;
    return it->second;
}

// Adjusts the counts for one pipe instead of comparing them all. Stale counts are left alone:
// cached rows may no longer fit, and the next stunCountsOf does a full sync anyway.
void NetworkPipeManager::recountStunPipesOf(Pipe& pipe) {
    if (!stunCountsValid_ || stunCountsMembers_ != pipes.membersVersion() ||
        pipe.pipeType != Ver1StunPipe::kPipeType) {
        return;
    }
    moveStunCount(pipe, stunCountSlotOf(pipe));
}

// Handles the queued reports first, then acts once on the state: 0 starts the pipe, 1 waits for
// pending kinds, 2 checks the running pipe, 3 restarts or deletes it. A state set inside the
// switch is acted on in the next step, not in this one.
void NetworkPipeManager::stepPipe(const std::shared_ptr<Pipe>& p) {
    // Within a pass only the stepped pipe changes its use and connection
    // (and the list its members): the counts of the others stay valid.
    struct Seen {
        bool inUse;
        int32_t connectedType;
        bool operator!=(const Seen& o) const { return inUse != o.inUse || connectedType != o.connectedType; }
    };
    auto seen = [&p] { return Seen{p->inUse, p->connectedType}; };
    Seen before = seen();
    auto recount = [&] {
        if (seen() != before) recountStunPipesOf(*p);
        before = seen();
    };
    for (int n = 0; n < kMaxReportsPerPipe && p->resultQueue->size() > 0; ++n) {
        handlePipeResult(p->resultQueue->pop(), p);
    }
    // Needed before the switch, because checkRunningPipe may read the device's counts. It also
    // renews the snapshot, so the second recount reacts only to what the switch changed.
    recount();
    // While the manager stops, a pipe that a late message created stops too.
    const int32_t run = runState_;
    if ((run == kStopRequested || run == kStoppingPipes) && !p->deleting) p->stopAll();
    switch (p->state) {
    case 0:
        startPipe(p);
        break;
    case 1:
        if (p->pendingTypes == 0) {
            p->setState(2);
        } else if (p->resultQueue->size() == 0) {
            // A kind started while a report was handled (a failed punch
            // falling back to the relay) leaves the pipe waiting: the
            // report's "at once" is spent, and the next report wakes a pass.
            p->maxWait = INT64_MAX;
        }
        break;
    case 2:
        checkRunningPipe(p);
        break;
    case 3:
        if (!p->deleting) {
            // A pipe that ended without being marked for deletion keeps its place in the list. It
            // is closed first and then goes through the same start as a new one.
            p->close();
            startPipe(p);
        } else {
            deletePipe(p);
        }
        break;
    default:
        break;
    }
    recount();
}

// Starts the attempts and chooses the next state from pendingTypes, the kinds still awaited. While
// any is pending the pipe stays in state 1; with none it moves straight on to 2, also when the
// setup failed.
void NetworkPipeManager::startPipe(const std::shared_ptr<Pipe>& p) {
    p->connect();
    p->setState(1);
    if (p->pendingTypes != 0) return;
    if (p->pipeType < 0 && p->connectedType == 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Pipe %d type %d setup failed when init, tryType: %d\n",
                          p->pipeId.load(), p->pipeType, p->tryType);
        recordPipeLog("PipeLog_SF", "setup failed, pipe id:" + std::to_string(p->pipeId.load()) +
                                        ", type:" + std::to_string(p->pipeType) +
                                        ", try type:" + std::to_string(p->tryType));
        // No kind is pending, so no report will come to tell the caller of the failure; it has to
        // be told here.
        notifyCaller(p, failure(p->pipeId, error::kNoPipe), p->detectArgs, p->deviceInfo.parentId, false);
    }
    p->setState(2);
}

// Tells the caller, removes the pipe and then sees whether the device has another one. The
// parameter must not refer to the list's own element, since it is still used after removeAt;
// drivePipes passes its own copy.
void NetworkPipeManager::deletePipe(const std::shared_ptr<Pipe>& p) {
    // Told once: a success told before goes to the broken callback, a
    // failure told before is not repeated.
    if (p->deliveryState != 1) {
        // The last argument picks the broken callback and is true only when deliveryState is 2, a
        // success already told.
        notifyCaller(p, failure(p->pipeId, error::kPipeDeleted), p->detectArgs, p->deviceInfo.parentId,
                     p->deliveryState == 2);
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "Pipe %d has been deleted\n", p->pipeId.load());
    stunCountsValid_ = false;
    for (int i = 0; i < pipes.size(); ++i) {
        if (pipes.at(i) == p) {
            pipes.removeAt(i);
            break;
        }
    }
    // The device's last P2P pipe ends its punch activity.
    const std::string& devId = p->deviceInfo.devId;
    const std::string& parentId = p->deviceInfo.parentId;
    const bool lastVer0 =
        dynamic_cast<Ver0Pipe*>(p.get()) && (p->tryType & kStunBit) && !pipes.findVer0(devId, parentId);
    // These searches have to run after the removal, or the pipe could find itself and the finish
    // event would not be sent. If another reusable pipe of the device remains, the event waits for
    // that one's deletion.
    const bool lastStun = dynamic_cast<Ver1StunPipe*>(p.get()) && !pipes.findReusable(devId, parentId, 1, true);
    if (lastVer0 || lastStun) sendFinishEvent(p->deviceKey());
}

// Lets the pipe check itself, then follows the returned flags for decisions that depend on other
// pipes: expiry needs the device's counts, reconnecting and switching need its relay pipes.
void NetworkPipeManager::checkRunningPipe(const std::shared_ptr<Pipe>& p) {
    const bool wasInUse = p->inUse;
    const int32_t wasConnected = p->connectedType;
    const int flags = p->check();
    auto stun = std::dynamic_pointer_cast<Ver1StunPipe>(p);
    // Recounts at once rather than leaving it to stepPipe, because the expiry decision just below
    // reads these counts.
    if (p->inUse != wasInUse || p->connectedType != wasConnected) recountStunPipesOf(*p);
    if (flags & Pipe::kCheckMayExpire) {
        const StunCounts counts = stun ? stunCountsOf(*p) : StunCounts{};
        if (p->mayExpire(counts.usingCount, counts.idleCount, counts.idleConnectedCount)) {
            p->checkExpiry();
        } else {
            // Idle time does not add up while expiry is refused; the timer is cleared each time.
            p->clearIdleTimer();
        }
    }
    if (!stun) return;
    const bool mayRunSwitch = (flags & Pipe::kCheckSwitch) && (strategyHolds(1) || strategyHolds(2));
    // Leaves early to spare the search through the relay pipes when neither decision needs its
    // answer.
    if (!(flags & Pipe::kCheckReconnect) && !mayRunSwitch) return;
    const bool busy = relayCandidates(*stun).busy();
    if (flags & Pipe::kCheckReconnect) p->nextReconnectDelay(busy);
    if (mayRunSwitch && stun->shouldSwitchToP2P(busy)) {
        kutil::Log::print(kutil::Log::Debug, kTag, "try to switch to p2p when p2p %d is valid\n", p->pipeId.load());
        switchRelayToP2P(p);
    }
}

// Turns one report into at most one delivery to the caller. A report of an unknown type is told as
// kBadReport and moves the pipe to state 2.
void NetworkPipeManager::handlePipeResult(const std::shared_ptr<kutil::container::Message>& report,
                                          const std::shared_ptr<Pipe>& p) {
    auto msg = std::dynamic_pointer_cast<PipeResultMsg>(report);
    if (!msg) {
        notifyCaller(p, failure(p->pipeId, error::kBadReport), p->detectArgs, p->deviceInfo.parentId, false);
        p->setState(2);
        kutil::Log::print(kutil::Log::Error, kTag,
                          "Error, pipe %d type %d recv empty result from p2p, may not happen normally\n",
                          p->pipeId.load(), p->pipeType);
        return;
    }
    // Breaks, additional information and reuse completions carry their handling.
    if (msg->resultKind == PipeResultMsg::kBroken || msg->resultKind == PipeResultMsg::kAdditionalInfos ||
        msg->resultKind == PipeResultMsg::kReleased) {
        // Runs whatever state the pipe is in, ahead of the test below that drops results nobody
        // waits for.
        msg->invoke();
        return;
    }
    if (msg->resultKind != PipeResultMsg::kResult) return;
    const int32_t before = p->pendingTypes;
    if (p->state != 1 || before <= 0) return;  // nothing waits for it any more
    // Sent before onResult judges the result, so a failed punch, or one the caller never hears of,
    // sends the event too.
    if (msg->serviceType == 2 && isP2PPipe(*p)) sendPunchEvent(*p);
    const auto code = p->onResult(msg);
    if (!code || *code != error::kDeliver) return;
    // The kinds this report completed: pending before, no longer pending now, and among those
    // tried. If STUN and relay were pending and only relay still is, the result is STUN. That is
    // why the pending set is saved before onResult runs.
    const int32_t finished = before & ~p->pendingTypes & p->tryType;
    PipeResult r;
    r.pipeId = p->pipeId;
    r.errorCode = msg->errorCode;
    r.subErrorCode = msg->subErrorCode;
    r.recvBuffer = msg->recvBuffer;
    r.sendBuffer = msg->sendBuffer;
    r.logInfo = msg->logInfo;
    auto deliver = [&](int32_t bit) {
        r.p2pType = bit;
        notifyCaller(p, r, p->detectArgs, p->deviceInfo.parentId, false);
    };
    // One branch runs at most. Should several kinds finish together, the order is local,
    // multicast, STUN, relay, private.
    if (finished & kLocalBit) {
        deliver(kLocalBit);
    } else if (finished & kMulticastBit) {
        deliver(kMulticastBit);
    } else if (finished & kStunBit) {
        if (p->inUse) {
            deliver(kStunBit);
        } else if ((strategyHolds(1) || strategyHolds(2)) && msg->errorCode == 0) {
            // Built ahead of requests: relay callers of the device move here.
            switchRelayToP2P(p);
            // Called whether or not the switch handed the pipe to a session; the function makes
            // its own test for reusability.
            onStunPipeBuilt(p);
        }
    } else if (finished & kRelayBit) {
        // An idle relay pipe has no caller to tell, so its result ends here.
        if (p->inUse) {
            r.preRelay = p->pipeType == PreRelayPipe::kPipeType;
            r.logInfo = p->lastLogInfo();
            deliver(kRelayBit);
        }
    } else if (finished & kPrivateBit) {
        deliver(kPrivateBit);
    }
}

// Keeps a second STUN pipe at hand once the first is built. The three lists together hold the
// device's pipes of this type: a total of 1 leads to a clone, 2 does not, so the clone's own
// success does not start a third.
void NetworkPipeManager::onStunPipeBuilt(const std::shared_ptr<Pipe>& p) {
    auto stun = std::dynamic_pointer_cast<Ver1StunPipe>(p);
    if (!stun || !stun->isReusable()) return;
    std::vector<int> a, b, c;
    pipes.classify(a, b, c, p->deviceInfo.devId, p->deviceInfo.parentId, p->pipeType);
    if (a.size() + b.size() + c.size() > 1) return;
    if (auto clone = appendStunClone(*stun)) {
        kutil::Log::print(kutil::Log::Debug, kTag,
                          "stun ver1 pipe build success, build another stun ver1 pipe, old id:%d, new id:%d\n",
                          p->pipeId.load(), clone->pipeId.load());
    }
}

// Sorts the device's relay pipes that carry switchable stream types into three groups. A pipe that
// is not a Ver1StunPipe yields empty groups.
NetworkPipeManager::RelayCandidates NetworkPipeManager::relayCandidates(const Pipe& stunPipe) {
    RelayCandidates out;
    const auto* stun = dynamic_cast<const Ver1StunPipe*>(&stunPipe);
    if (!stun) return out;
    std::vector<int> a, b, c;
    pipes.classifyRelay(a, b, c, stun->switchStreamTypes(), stunPipe.deviceInfo.devId, stunPipe.deviceInfo.parentId);
    // Indexes are turned into shared pointers right away, since they go stale as soon as the list
    // changes.
    for (int i : a) out.usingConnected.push_back(pipes.at(i));
    for (int i : b) out.usingPending.push_back(pipes.at(i));
    for (int i : c) out.idle.push_back(pipes.at(i));
    return out;
}

// Hands the STUN pipe to at most one relay session, then stops the device's idle normal relays.
// The idle ones are stopped even if no session was moved.
void NetworkPipeManager::switchRelayToP2P(const std::shared_ptr<Pipe>& p) {
    auto stun = std::dynamic_pointer_cast<Ver1StunPipe>(p);
    if (!stun) return;
    const RelayCandidates candidates = relayCandidates(*stun);
    // Connected relays come before pending ones, so a session already running over the relay is
    // the first to be moved.
    std::vector<std::shared_ptr<Pipe>> inUse = candidates.usingConnected;
    inUse.insert(inUse.end(), candidates.usingPending.begin(), candidates.usingPending.end());
    for (const auto& relay : inUse) {
        // A session that did not ask for STUN stays on its relay.
        if (!(relay->tryType & kStunBit)) continue;
        reuseStunPipe(stun);
        stun->adoptRelayConnection(relay->connectionParams[relay->connectionIndex(kRelayBit)].get());
        // The session it is handed to hears of it from now on (its break,
        // its connection's information), with that session's time-out: a
        // pipe built ahead, or beside another request, has no caller's
        // callbacks of its own.
        stun->updateUserParam(relay->detectArgs.userParam);
        // The caller gets a success with the STUN pipe's id, but through the relay's detectArgs,
        // which hold the callbacks of the session being moved.
        notifyCaller(stun, connectedResult(*stun, stun->pipeId, kStunBit), relay->detectArgs,
                     stun->deviceInfo.parentId, false);
        kutil::Log::print(kutil::Log::Debug, kTag, "Try to switch relay %d to p2p %d\n", relay->pipeId.load(),
                          stun->pipeId.load());
        // The STUN pipe now belongs to this session; going on would hand the same pipe to a second
        // one.
        break;
    }
    for (const auto& relay : candidates.idle) {
        if (relay->pipeType == PreRelayPipe::kPipeType) continue;  // kept for later requests
        relay->stopAll();
        kutil::Log::print(kutil::Log::Debug, kTag, "The unused normal relay pipe %d stoped by self after p2p is ok\n",
                          relay->pipeId.load());
    }
}

// The type is set before resume, so a resumed pipe already works with the new value.
void NetworkPipeManager::giveNatTypeToStunPipes(bool resume) {
    for (int i = 0; i < pipes.size(); ++i) {
        auto stun = std::dynamic_pointer_cast<Ver1StunPipe>(pipes.at(i));
        if (!stun) continue;
        stun->setNatType(natType);
        if (resume) stun->resume();
    }
}

// Type 0 discards the NAT result, restarts detection and resumes every pipe; type 1 suspends them
// all. Other values change nothing.
void NetworkPipeManager::handleNetworkChange(const NPMNetworkChangeMsg& message) {
    if (message.changeType == 0) {
        p2pContext.notifyNetworkChange();
        natType = lastNatResult = kNatTypeUnknown;
        natDetector->reset(true);
        lastNatTime = kNatNeverDetected;  // a new detection starts in this pass
        for (int i = 0; i < pipes.size(); ++i) {
            const auto& p = pipes.at(i);
            // Done before resume, so the pipe does not resume with request times from the old
            // network.
            if (auto stun = std::dynamic_pointer_cast<Ver1StunPipe>(p)) stun->resetRequestTimes();
            p->resume();
            recordPipeLog("PipeLog", "network changed");
        }
    } else if (message.changeType == 1) {
        for (int i = 0; i < pipes.size(); ++i) pipes.at(i)->suspend();
    }
}

// Either direction clears the suspended flag. Going to the background suspends the pipes at once
// and sets a deadline; returning removes the deadline and resumes them.
void NetworkPipeManager::handleBackgroundChange(const NPMBackgroundChangeMsg& message) {
    suspended = false;
    if (message.background) {
        kutil::Log::print(kutil::Log::Debug, kTag, "change to background\n");
        // 30 seconds from now in milliseconds: 1000000 becomes 1030000. The saturating sum cannot
        // wrap into a deadline in the past.
        backgroundDeadline = saturatingAdd(clock_.wallMs(), 30000);
        for (int i = 0; i < pipes.size(); ++i) pipes.at(i)->suspend();
        recordPipeLog("PipeLog", "change to backgroud");
    } else {
        kutil::Log::print(kutil::Log::Debug, kTag, "change to foreground\n");
        backgroundDeadline = INT64_MAX;
        for (int i = 0; i < pipes.size(); ++i) pipes.at(i)->resume();
        recordPipeLog("PipeLog", "change to forground");
    }
}

// First stops pipes as the mode asks, then builds new ones from the list in every mode. Mode 0
// stops all of them, mode 1 those it built earlier whose device is no longer listed; other modes
// stop none.
void NetworkPipeManager::handleNotify(const NPMNotifyMsg& message) {
    const int before = pipes.size();
    const int32_t mode = message.mode;
    if (mode == 0) {
        kutil::Log::print(kutil::Log::Debug, kTag, "Delete all %d Pipes in delete mode\n", before);
        for (int i = 0; i < pipes.size(); ++i) pipes.at(i)->stopAll();
    } else if (mode == 1) {
        int stopped = 0;
        for (int i = 0; i < pipes.size(); ++i) {
            const auto& p = pipes.at(i);
            // Pipes built for a caller or under another mode are not touched by an update.
            if (p->buildMode != 1) continue;
            bool listed = false;
            for (const auto& d : message.devParams) {
                if (d && deviceKeyOf(d->deviceRecord.devId, d->deviceRecord.parentId) == p->deviceKey()) listed = true;
            }
            if (!listed) {
                p->stopAll();
                ++stopped;
            }
        }
        kutil::Log::print(kutil::Log::Debug, kTag, "Delete %d Pipes in update mode\n", stopped);
    }
    // Asked again before each entry and each channel, because every pipe created may use up the
    // room. Mode 2 builds regardless of the limit.
    auto mayBuild = [&] { return !pipes.isReusedFull() || mode == 2; };
    for (const auto& entry : message.devParams) {
        if (!mayBuild()) break;
        // Exclusive entries are skipped in every mode; the prebuild mark is required except in
        // mode 2.
        if (!entry || entry->exclusive || (!entry->prebuild && mode != 2)) continue;
        const NPMDevParam& d = *entry;
        const NPMDeviceRecord& device = d.deviceRecord;
        if ((d.tryType & kStunBit) && strategyHolds(0) && d.stunReusable && !isVersionBelow(device.stunVersion, "1.1") &&
            !pipes.findReusable(device.devId, device.parentId, Ver1StunPipe::kPipeType, true)) {
            // The recorded mode is what lets a later mode 1 message recognise the pipe as its own.
            if (auto p = createPipe(-1, Ver1StunPipe::kPipeType, d)) p->buildMode = mode;
        }
        if ((d.tryType & kRelayBit) && strategyHolds(1) && !isVersionBelow(device.relayVersion, "1.3") && d.preRelay &&
            !d.preRelayChannels.empty()) {
            // One pipe for each channel that has none yet, its arguments narrowed to that channel.
            // With channels 1 and 2 listed and 1 already served, only 2 gets a pipe.
            for (const PreRelayChannel& c : d.preRelayChannels) {
                if (!mayBuild()) break;
                if (pipes.findPreRelay(device.devId, device.parentId, c.channel)) continue;
                auto p = createPipe(-1, PreRelayPipe::kPipeType, d);
                if (!p) continue;
                NetworkStartDetectArgs args;
                args.devId = device.devId;
                args.resolution = c.resolution;
                args.streamType = c.streamType;
                args.privacyAuth = c.privacyAuth;
                args.channels = {c.channel};
                p->updateDetectArgs(args);
                p->buildMode = mode;
            }
        }
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "Add %d Pipes when notify\n", pipes.size() - before);
}

// Creates a reusable STUN pipe if the device has none, or uses a connected idle one to take over a
// relay session. One that is found but not connected and idle is left as it is.
void NetworkPipeManager::handleBuild(const NPMBuildMsg& message) {
    const NPMDeviceRecord& device = message.devParam.deviceRecord;
    auto found = pipes.findReusable(device.devId, device.parentId, Ver1StunPipe::kPipeType, true);
    if (!found) {
        createPipe(-1, Ver1StunPipe::kPipeType, message.devParam);
        kutil::Log::print(kutil::Log::Debug, kTag, "Build additional reused pipe\n");
    } else if (found->isConnectedIdle()) {
        switchRelayToP2P(found);
    }
}

void NetworkPipeManager::handleUpdateStunType(const NPMUpdateStunTypeMsg& message) {
    // A copy, because the message is const and the filter below erases from the set. With types 1,
    // 2, 3 and a policy of only 2, just 2 remains. The filter applies to removals as well as
    // additions.
    std::set<int32_t> types = message.streamTypes;
    if (message.switchSet) {
        // Only what the policy lets switch.
        for (auto it = types.begin(); it != types.end();) {
            it = switchStreamTypes.count(*it) ? std::next(it) : types.erase(it);
        }
    }
    const std::string key = deviceKeyOf(message.firstId, message.secondId);
    for (int i = 0; i < pipes.size(); ++i) {
        auto stun = std::dynamic_pointer_cast<Ver1StunPipe>(pipes.at(i));
        if (!stun || stun->deviceKey() != key) continue;
        if (message.switchSet) {
            stun->updateSwitchStreamTypes(types, message.add);
        } else {
            stun->updateStunStreamTypes(types, message.add);
        }
    }
}

// Treats the message as the complete list of shares: a pipe whose device is missing from it loses
// its share. If a device is listed twice, the first entry counts.
void NetworkPipeManager::handleUpdateShares(const NPMNotifyMsg& message) {
    for (int i = 0; i < pipes.size(); ++i) {
        const auto& p = pipes.at(i);
        const NPMDevParam* match = nullptr;
        for (const auto& d : message.devParams) {
            if (d && deviceKeyOf(d->deviceRecord.devId, d->deviceRecord.parentId) == p->deviceKey()) {
                match = d.get();
                break;
            }
        }
        if (match) {
            p->updateShare(match->share != 0, match->shareFirst, match->shareSecond);
        } else {
            p->updateShare(false, "", "");
        }
    }
}

}  // namespace knet::npm
