#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/player/demux.h"
#include "tests/media/codec/es_queue_frames.h"
#include "util/container/system_buffer.h"

namespace halvo::test {

// What a demux told its source, one line per call: "status s st e",
// "media s kind video audio rate channels bits", "seek offset", "event s e".
// A program that is added or changed gets the harness's queues at once, as
// the engine attaches a program's queues when its description arrives.
class DemuxHarness : public kmedia::player::Demux::StatusListener {
public:
    explicit DemuxHarness(kmedia::player::Demux* demux, int32_t ringBytes = 1 << 20) : demux_(demux) {
        input = std::make_shared<kutil::container::SystemBuffer>();
        input->allocate(ringBytes);
        demux_->setListener(this);
        demux_->setInput(input);
    }

    void onDemuxStatus(int32_t stream, int32_t status, int32_t error) override {
        reports.push_back("status " + std::to_string(stream) + " " + std::to_string(status) + " " +
                          std::to_string(error));
    }
    void onDemuxMediaInfo(int32_t stream, int32_t kind, const kmedia::player::MediaInfo* info) override {
        std::string line = "media " + std::to_string(stream) + " " + std::to_string(kind);
        if (info) {
            line += " " + std::to_string(info->videoCodec) + " " + std::to_string(info->audioCodec) + " " +
                    std::to_string(info->sampleRate) + " " + std::to_string(info->channels) + " " +
                    std::to_string(info->bitsPerSample);
        }
        reports.push_back(line);
        if (attachOnMedia && kind != kmedia::player::Demux::kProgramRemoved) demux_->setOutput(stream, video, audio);
    }
    void onDemuxSeekRequest(int64_t offset) override {
        reports.push_back("seek " + std::to_string(offset));
        pendingSeek = offset;
    }
    void onDemuxEvent(int32_t stream, int32_t event) override {
        reports.push_back("event " + std::to_string(stream) + " " + std::to_string(event));
    }

    // Takes the complete frames of both queues (a queue set to null is
    // an output that does not take that kind).
    void take() {
        if (video) {
            for (auto& f : takeFrames(*video)) videoFrames.push_back(std::move(f));
        }
        if (audio) {
            for (auto& f : takeFrames(*audio)) audioFrames.push_back(std::move(f));
        }
    }

    // Feeds `bytes` in pieces of `fragment`, processing after each, marks
    // the end of the input once everything is in, and processes until the
    // demux ends or fails. Returns the last result.
    int run(const std::string& bytes, size_t fragment, int64_t maxCalls = 50'000'000) {
        size_t fed = 0;
        bool ended = false;
        int r = kmedia::player::Demux::kIdle;
        for (int64_t call = 0; call < maxCalls; ++call) {
            r = demux_->process();
            results.push_back(r);
            take();
            if (r == kmedia::player::Demux::kEnded || r == kmedia::player::Demux::kFailed) break;
            if (r != kmedia::player::Demux::kIdle) continue;
            if (fed < bytes.size()) {
                const size_t n = std::min({fragment, bytes.size() - fed, static_cast<size_t>(input->writableSize())});
                input->write(bytes.data() + fed, static_cast<int32_t>(n));
                fed += n;
            } else if (!ended) {
                demux_->markInputEnd();
                ended = true;
            }
        }
        return r;
    }

    // Plays the file source over `file`: feeds it from `filePos` in pieces of
    // `fragment`, moves to the offset a seek request names (the input
    // emptied first), marks the end of the input once the file is read, and
    // processes until the demux ends or fails. Returns the last result.
    int play(const std::string& file, size_t fragment, int64_t maxCalls = 50'000'000) {
        int r = kmedia::player::Demux::kIdle;
        for (int64_t call = 0; call < maxCalls; ++call) {
            r = demux_->process();
            results.push_back(r);
            take();
            if (r == kmedia::player::Demux::kEnded || r == kmedia::player::Demux::kFailed) break;
            if (pendingSeek >= 0) {
                moveTo(pendingSeek);
                continue;
            }
            if (r != kmedia::player::Demux::kIdle) continue;
            const int64_t size = static_cast<int64_t>(file.size());
            if (filePos < size) {
                const int64_t n = std::min({static_cast<int64_t>(fragment), size - filePos,
                                            static_cast<int64_t>(input->writableSize())});
                input->write(file.data() + filePos, static_cast<int32_t>(n));
                filePos += n;
            } else if (!endMarked) {
                demux_->markInputEnd();
                endMarked = true;
            }
        }
        return r;
    }

    // The file source's seek: the input is emptied and feeding goes on from `offset`.
    void moveTo(int64_t offset) {
        input->reset();
        filePos = offset;
        pendingSeek = -1;
        endMarked = false;
    }

    // Writes bytes without processing.
    void feed(const std::string& bytes) { input->write(bytes.data(), static_cast<int32_t>(bytes.size())); }

    std::shared_ptr<kutil::container::SystemBuffer> input;
    std::shared_ptr<kutil::container::ESBufferQueue> video{makeEsQueue(4096, 32u << 20)};
    std::shared_ptr<kutil::container::ESBufferQueue> audio{makeEsQueue(4096, 8u << 20)};
    std::vector<QueuedFrame> videoFrames;
    std::vector<QueuedFrame> audioFrames;
    std::vector<std::string> reports;
    std::vector<int> results;
    bool attachOnMedia = true;
    int64_t filePos = 0;       // where play() reads the file next
    int64_t pendingSeek = -1;  // the offset of a seek request not yet followed
    bool endMarked = false;

private:
    kmedia::player::Demux* demux_;
};

}  // namespace halvo::test
