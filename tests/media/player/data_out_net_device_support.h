#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/player/data_out_net_device.h"
#include "tests/media/codec/mux_queues.h"
#include "util/container/callback_message.h"
#include "util/container/es_buffer_queue.h"
#include "util/container/system_buffer.h"
#include "util/threads/semaphore.h"

namespace halvo::test {

// What a fake device session shares with its test: it outlives the output.
struct FakeSessionState {
    std::recursive_mutex mutex;  // held around every callback, as the real client's lock
    kmedia::transport::NetDeviceClient::Callback* callback = nullptr;
    std::shared_ptr<kutil::container::MsgQueue> queue;
    std::shared_ptr<knet::p2p::LockedBuffer> sendBuffer;
    int type = -1;
    int startAnswer = 0;
    int stopAnswer = 0;
    std::vector<bool> stops;  // the `immediately` of every stop
    std::atomic<int> callbacksRun{0};

    // Tells the session's end as the device session does: for an upload
    // (type 0) as a message of the output's client queue, else at once on
    // the calling thread.
    void end(int code) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (!callback) return;
        if (type != 0) {
            callback->onSessionResult(code);
            ++callbacksRun;
            return;
        }
        auto message = kutil::container::CallbackMessage::create();
        std::weak_ptr<FakeSessionState> weak = self;
        message->callback = [weak, code](std::shared_ptr<kutil::container::Message>) {
            auto state = weak.lock();
            if (!state) return;
            std::lock_guard<std::recursive_mutex> inner(state->mutex);
            if (state->callback) state->callback->onSessionResult(code);
        };
        queue->push(std::move(message));
    }
    // Moves what the output wrote into the send buffer to the end of `out`,
    // as the session does when it sends.
    void drainTo(std::string* out) {
        // The output's thread hands the buffer over under `mutex`.
        std::shared_ptr<knet::p2p::LockedBuffer> buffer;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            buffer = sendBuffer;
        }
        if (!buffer) return;
        buffer->locked([&](kutil::container::SystemBuffer& b) {
            drainOutput(b, out);
            return 0;
        });
    }

    // Drains until `out` holds `bytes` bytes, waiting for the writer's
    // signals; false when the deadline passes first.
    bool waitForBytes(size_t bytes, std::string* out, std::chrono::seconds deadline = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            uint64_t seen = 0;
            {
                std::lock_guard<std::mutex> lock(written->mutex);
                seen = written->notified;
            }
            drainTo(out);
            if (out->size() >= bytes) return true;
            std::unique_lock<std::mutex> lock(written->mutex);
            if (!written->cond.wait_until(lock, end, [&] { return written->notified != seen; })) return false;
        }
    }

    std::shared_ptr<kutil::threads::Semaphore> written{kutil::threads::Semaphore::create()};
    std::weak_ptr<FakeSessionState> self;
};

class FakeSession : public kmedia::player::DataOutNetDevice::Session {
public:
    explicit FakeSession(std::shared_ptr<FakeSessionState> state) : state_(std::move(state)) {}
    void setSendBuffer(std::shared_ptr<knet::p2p::LockedBuffer> buffer) override {
        std::lock_guard<std::recursive_mutex> lock(state_->mutex);
        if (buffer) buffer->locked([&](kutil::container::SystemBuffer& b) {
            b.onWrite = state_->written;
            return 0;
        });
        state_->sendBuffer = std::move(buffer);
    }
    int startSession() override { return state_->startAnswer; }
    int stopSession(bool immediately) override {
        std::lock_guard<std::recursive_mutex> lock(state_->mutex);
        state_->stops.push_back(immediately);
        return state_->stopAnswer;
    }
    void detach() override {
        std::lock_guard<std::recursive_mutex> lock(state_->mutex);
        state_->callback = nullptr;
    }

private:
    std::shared_ptr<FakeSessionState> state_;
};

inline std::shared_ptr<FakeSessionState> makeFakeSessionState() {
    auto state = std::make_shared<FakeSessionState>();
    state->self = state;
    return state;
}

// The factory seam: every session the output makes is the fake of `state`.
inline kmedia::player::DataOutNetDevice::SessionFactory fakeSessions(std::shared_ptr<FakeSessionState> state) {
    return [state](kmedia::transport::NetDeviceClient::Callback* callback, const kmedia::transport::SessionParam&,
                   int type, std::shared_ptr<kutil::container::MsgQueue> queue) {
        std::lock_guard<std::recursive_mutex> lock(state->mutex);
        state->callback = callback;
        state->type = type;
        state->queue = std::move(queue);
        return std::make_unique<FakeSession>(state);
    };
}

// What the output told the engine, with the thread it told it on.
struct OutputEvents : kmedia::player::DataOut::StatusListener {
    void onDataOutFinished(int32_t dataId, int32_t programId, int32_t code) override {
        std::lock_guard<std::mutex> lock(mutex);
        finished.push_back(code);
        ids = {dataId, programId};
        finishThreads.push_back(std::this_thread::get_id());
    }
    void onDataOutState(int32_t dataId, int32_t state) override {
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back({dataId, state});
    }
    std::vector<int32_t> finishedCodes() {
        std::lock_guard<std::mutex> lock(mutex);
        return finished;
    }

    std::mutex mutex;
    std::vector<int32_t> finished;
    std::pair<int32_t, int32_t> ids{0, 0};
    std::vector<std::thread::id> finishThreads;
    std::vector<std::pair<int32_t, int32_t>> states;
};

// An output toward a fake device with G.711 audio queued the way the encode
// stage leaves it.
struct DeviceOutputRig {
    // The fake session unless `factory` makes the output's session.
    DeviceOutputRig(int32_t format, int32_t sessionType,
                    kmedia::player::DataOutNetDevice::SessionFactory factory = {},
                    const kmedia::transport::SessionParam& param = {})
        : state(makeFakeSessionState()),
          output(std::make_shared<kmedia::player::DataOutNetDevice>(format, param, sessionType,
                                                                    factory ? factory : fakeSessions(state))) {
        auto buffer = std::make_shared<kutil::container::SystemBuffer>();
        buffer->allocate(385024);
        output->setListener(&events);
        output->setIds(9, 1);
        output->setWakeEvent(wake);
        output->setOutputBuffer(buffer);
        audio->setClockRate(90000);
        output->setInputQueues(0, nullptr, audio);
        kmedia::player::MediaInfo info;
        info.audioCodec = 210;
        info.sampleRate = 8000;
        info.channels = 1;
        info.bitsPerSample = 16;
        output->applyMediaInfo(info);
    }
    // Queues `count` G.711 units of `bytes` bytes, each of its own byte value.
    std::string queueAudio(int count, int bytes) {
        std::string all;
        for (int i = 0; i < count; ++i) {
            QueuedFrame f;
            f.data.assign(static_cast<size_t>(bytes), static_cast<char>(0x30 + i));
            f.header.pts = f.header.dts = 1800 + static_cast<int64_t>(i) * bytes * 90000 / 8000;
            f.header.setFrameType(0);
            putFrame(*audio, f);
            all += f.data;
        }
        return all;
    }

    // Queues `bytes` of G.711 as units of `unitBytes` bytes, timed at 8 kHz.
    void queueBytes(const std::string& bytes, size_t unitBytes) {
        for (size_t at = 0; at < bytes.size(); at += unitBytes) {
            QueuedFrame f;
            f.data = bytes.substr(at, unitBytes);
            f.header.pts = f.header.dts = 1800 + static_cast<int64_t>(at) * 90000 / 8000;
            f.header.setFrameType(0);
            putFrame(*audio, f);
        }
    }

    std::shared_ptr<FakeSessionState> state;
    OutputEvents events;
    std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
    std::shared_ptr<kutil::container::ESBufferQueue> audio = makeEsQueue(256);
    std::shared_ptr<kmedia::player::DataOutNetDevice> output;
};

}  // namespace halvo::test
