// The engine's outputs: making a data out from a URI, attaching it to one
// program or to every data id, linking a program's streams to it (the
// streams as they are, or the uncompressed frames of a raw source), the
// frames a played program hands its recording, the pictures a source hands
// a raw-frame recording, the drain and the stop of
// the outputs, and what the outputs report back.

#include <algorithm>
#include <utility>
#include <vector>

#include "media/avprocess/video_scale.h"
#include "media/common/frame_queue.h"
#include "media/player/data_out_file.h"
#include "media/player/engine.h"
#include "media/player/output_cache.h"
#include "util/log/log.h"

namespace kmedia::player {

namespace {
constexpr const char* kTag = "Engine";
constexpr int32_t kTalkDataId = 0xE0001;
constexpr int32_t kOutputComplete = kStageEncode | kStageDataOut;

void* self(const Engine* engine) { return const_cast<Engine*>(engine); }

// An output entry serves a request for (dataId, programId).
bool outputMatches(const ProgramKey& entry, int32_t dataId, int32_t programId) {
    if (entry.dataId == kAllDataIds || dataId == kAllDataIds) return true;
    return entry.dataId == dataId && (programId == -1 || entry.programId == -1 || entry.programId == programId);
}
bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// A-law files hold the sound only, JPEG picture files the pictures only,
// and an elementary-stream file the kind its extension names.
bool carriesVideo(const DataOut& out) {
    if (out.format() == DataOut::kFormatALaw) return false;
    return out.format() != DataOut::kFormatES || !endsWith(out.uri(), ".a");
}

bool carriesAudio(const DataOut& out) {
    if (out.format() == DataOut::kFormatJPEG) return false;
    return out.format() != DataOut::kFormatES || !endsWith(out.uri(), ".v");
}

// The code a recording ends with when its stop answered `answer`: the
// output's own status when the stop failed (too short and removed, a full
// disk, its writer's error), else 0.
int32_t stopCode(const DataOut& out, int32_t answer) { return answer != 0 ? out.muxStatus() : 0; }
// What an output must do to a program's streams to give it the target.
struct OutputChanges {
    bool video = false;   // another video codec
    bool scales = false;  // another picture size
    bool audio = false;   // another audio codec, rate or channel count
    bool audioEncoded = false;  // there is sound to re-encode
};

OutputChanges outputChanges(const MediaInfo& source, const MediaInfo& target) {
    OutputChanges c;
    c.video = source.videoCodec != codec::kNone && target.videoCodec != codec::kNone &&
              source.videoCodec != target.videoCodec;
    // Only pictures can be scaled.
    c.scales = target.width != 0 && target.height != 0 && source.videoCodec != codec::kNone &&
               target.videoCodec != codec::kNone;
    c.audio = (source.audioCodec != codec::kNone && target.audioCodec != codec::kNone &&
               source.audioCodec != target.audioCodec) ||
              (target.sampleRate > 0 && target.sampleRate != source.sampleRate) ||
              (target.channels > 0 && target.channels != source.channels);
    c.audioEncoded = c.audio && source.audioCodec != codec::kNone && target.audioCodec != codec::kNone;
    return c;
}
}  // namespace

std::shared_ptr<DataOut> Engine::createDataOutByUri(const std::string& uri, int32_t fileFormat) {
    if (uri.find("file://") != std::string::npos) return std::make_shared<DataOutFile>(uri, fileFormat);
    kutil::Log::print(kutil::Log::Error, kTag, "[%p] unsupport dataout uri:%s", self(this), uri.c_str());
    return nullptr;
}

Engine::Error Engine::setupAllDataOut(std::shared_ptr<DataOut> dataOut, MediaID key) {
    DataOutProgram* output = getDataOutProgram({kAllDataIds, key.programID});
    if (output->dataOut) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] already set dataout dataID:%d, programID:%d", self(this),
                          key.dataID, key.programID);
        return kFailed;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Setup all dataout %p, data out program:%p", self(this),
                      static_cast<void*>(dataOut.get()), static_cast<void*>(output));
    output->dataOut = dataOut;
    dataOut->setOutputBuffer(output->systemBuffer());
    dataOut->setIds(key.dataID, key.programID);
    dataOut->setWakeEvent(wakeEvent_);
    dataOut->setListener(this);
    if (listener_) listener_->onRecordStatus({true, 0, dataOut->uri()}, key);
    return kContinue;
}

Engine::Error Engine::setupDataOut(std::shared_ptr<DataOut> dataOut, int32_t forceEncode, MediaID key) {
    MediaInstance* instance = getInstance(key.dataID);
    if (instance->stopping) return kDefer;
    const int32_t programId = key.pRenderHandle != 0 ? instance->programIdOfHandle(key.pRenderHandle) : key.programID;
    MediaProgram* program = instance->getProgram(programId, true);
    DataOutProgram* output = getDataOutProgram({key.dataID, programId});
    if (output->dataOut) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] already set dataout dataID:%d, programID:%d", self(this),
                          key.dataID, programId);
        return kFailed;
    }
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Setup dataout %p, DataOut program:%p", self(this),
                      static_cast<void*>(dataOut.get()), static_cast<void*>(output));
    output->dataOut = dataOut;
    dataOut->setWakeEvent(wakeEvent_);
    dataOut->setIds(key.dataID, programId);
    dataOut->setListener(this);
    // The source's own bytes are written as they are when the output wants
    // the source's container and no re-encoding was asked for.
    bool transcode = instance->playMode != 3;
    if (instance->source && instance->source->containerFormat == dataOut->format() && forceEncode == 0) {
        transcode = false;
    }
    // An output already writing its file through its own multiplexer packs
    // frames: handed the bytes, it would drop that multiplexer and nobody
    // would drain the source's buffer, so nothing reached the file.
    if (!dataOut->takesSourceBytes()) transcode = true;
    instance->transcode = transcode;
    if (transcode) {
        dataOut->setOutputBuffer(output->systemBuffer());
        const MediaInfo& info = program->mediaInfo;
        if (info.videoCodec != codec::kNone || info.audioCodec != codec::kNone) {
            // A failed link has removed the output and reported it.
            if (key.dataID == kTalkDataId) {
                setupTalkEncode(*instance, *program);
            } else if (!linkDataOut(*instance, *program, *output)) {
                return kContinue;
            }
        }
    } else {
        instance->demuxEnabled = 0;
        if (instance->source) instance->source->demuxEnabled = false;
        dataOut->setMuxEnabled(false);
        if (!instance->buffer) {
            instance->buffer = std::make_shared<kutil::container::SystemBuffer>();
            instance->buffer->allocate(MediaInstance::kBufferBytes);
            if (instance->source) instance->source->setDataBuffer(instance->buffer);
        }
        dataOut->setOutputBuffer(instance->buffer);
        // The output's writer drains the buffer on its own thread from
        // start() on; the source fills it under the writer's lock. The lock
        // is taken per call on the buffer, never around a stop, which waits
        // for the writer.
        std::weak_ptr<DataOut> weakOut = dataOut;
        instance->bufferGuard = [weakOut]() -> std::shared_ptr<void> {
            auto out = weakOut.lock();
            return out ? out->holdOutput() : nullptr;
        };
        if (instance->source) instance->source->setDataBufferGuard(instance->bufferGuard);
        dataOut->start();
    }
    if (listener_) {
        listener_->onRecordStatus({true, 0, dataOut->uri()}, {key.dataID, programId, key.pRenderHandle});
    }
    return kContinue;
}

MediaInfo Engine::resolveOutputParams(const MediaProgram& program) const {
    const int32_t* target = spliceConfig_.values;
    const MediaInfo& source = program.mediaInfo;
    MediaInfo out{target[0], target[1], target[2], target[3], target[4],
                  target[5], target[6], target[7], target[8]};
    if (out.videoCodec == -2) out.videoCodec = source.videoCodec;
    if (out.videoCodec == -3) out.videoCodec = source.videoCodec == codec::kMJPEG ? codec::kH264 : source.videoCodec;
    if (out.audioCodec == -2) {
        out.audioCodec = source.audioCodec;
        out.sampleRate = source.sampleRate;
        out.channels = source.channels;
        out.bitsPerSample = source.bitsPerSample;
    }
    // With one program heard, the others record no sound.
    if (audioFocusSet_ && program.renderHandle != audioFocus_.pRenderHandle) out.audioCodec = codec::kNone;
    return out;
}

bool Engine::linkDataOut(MediaInstance& instance, MediaProgram& program, DataOutProgram& output) {
    if (!output.dataOut) return true;
    DataOut& dataOut = *output.dataOut;
    MediaInfo target = resolveOutputParams(program);
    const MediaInfo& source = program.mediaInfo;
    if (!carriesVideo(dataOut)) target.videoCodec = codec::kNone;
    if (!carriesAudio(dataOut)) target.audioCodec = codec::kNone;
    dataOut.applyMediaInfo(target);
    output.linkedSource = source;
    const OutputChanges changes = outputChanges(source, target);
    if (changes.scales && !setupOutputScaling(output, target)) {
        failOutput(instance, output, kErrorProcess);
        return false;
    }
    if (changes.video || changes.scales || changes.audio) {
        setupTranscode(instance, program, output, target, changes.video || changes.scales, changes.audioEncoded);
    } else if (source.videoCodec == codec::kRawVideo) {
        dataOut.setRawSource(-1, output.frameQueue(false));
    } else {
        std::shared_ptr<kutil::container::ESBufferQueue> programVideo;
        std::shared_ptr<kutil::container::ESBufferQueue> programAudio;
        if (instance.mode == kModePlay) {
            programVideo = program.esQueue(0);
            programAudio = program.esQueue(1);
            // The recording's queues take the played frames' blocks by
            // reference, so they must count them in the pools those blocks
            // come from. A record set up before the program knew its streams
            // found no pools to share yet; it shares them now, before its
            // queues exist, or it would keep and free blocks of a pool it
            // does not own and leave the play's pool full.
            if (output.externalPool) {
                if (!output.memPool1) output.memPool1 = program.videoPool;
                if (!output.memPool2) output.memPool2 = program.audioPool;
            }
        }
        // Only the kinds the program carries: a queue that never fills would
        // hold the multiplexer's interleaving back.
        auto video = source.videoCodec != codec::kNone && target.videoCodec != codec::kNone
                         ? output.esQueue(false, false)
                         : nullptr;
        auto audio = target.audioCodec != codec::kNone ? output.esQueue(true, false) : nullptr;
        if (video && programVideo) video->setClockRate(programVideo->clockRate());
        if (audio && programAudio) audio->setClockRate(programAudio->clockRate());
        if (program.outputCache) program.outputCache->attachRecordOutputs(video, audio);
        dataOut.setInputQueues(-1, video, audio);
    }
    dataOut.setIds(output.dataId, output.programId);
    dataOut.setWakeEvent(wakeEvent_);
    dataOut.start();
    output.linked = true;
    return true;
}

bool Engine::setupOutputScaling(DataOutProgram& output, const MediaInfo& target) {
    // The decoded pictures go through a scaler on their way to the encoder
    // (setupTranscode takes the scaler's output as the encoder's input).
    ProcessContext* context = setupProcessContext({output.dataId, output.programId});
    if (!context) return false;
    context->pathKind = 1;
    context->videoInputCount = 1;
    if (!context->manager(ProcessContext::kVideo) &&
        context->addProcessor(std::make_shared<avprocess::VideoScale>(target.width, target.height)) < 0) {
        return false;
    }
    auto decoded = output.frameQueue(false);
    // A new picture wakes the engine, whose pass wakes the chain.
    decoded->setReadEvent(wakeEvent_);
    if (context->inputs(ProcessContext::kVideo).empty()) context->setInputs(ProcessContext::kVideo, {decoded});
    auto scaled = context->outputQueue(ProcessContext::kVideo, true);
    if (!scaled) return false;
    context->activatePending(ProcessContext::kVideo);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d][%d] scale dataout to %dx%d", self(this), output.dataId,
                      output.programId, target.width, target.height);
    return true;
}

void Engine::linkWaitingDataOut(MediaInstance& instance, MediaProgram& program) {
    // Without this the recording would never start, and its drain at the
    // end would never finish. Talk outputs go through the encode stage.
    if (instance.mode != kModePlay || !instance.transcode || instance.dataId == kTalkDataId) return;
    DataOutProgram* output = findDataOutProgram({instance.dataId, program.programId});
    if (output && output->dataOut && !output->linked) linkDataOut(instance, program, *output);
}

void Engine::setupTalkEncode(MediaInstance& instance, MediaProgram& program) {
    const MediaInfo target = resolveOutputParams(program);
    DataOutProgram* output = getDataOutProgram({kTalkDataId, program.programId});
    if (!output->dataOut) return;  // set up again when the output arrives
    if (!output->encode) {
        output->encode = std::make_unique<Encode>(this);
        output->encode->setWakeEvent(wakeEvent_);
        output->encode->setIds(kTalkDataId, program.programId);
    }
    output->encode->setParams(target);
    auto microphone = output->rawAudioQueue();
    auto encoded = output->esQueue(true, true);
    // Echo cancelling, noise control or voice change asked for before the
    // talk started: the encoder takes what they make of the microphone.
    std::shared_ptr<FrameQueue> toEncode = microphone;
    if (ProcessContext* context = findProcessContext({kTalkDataId, program.programId})) {
        if (auto processed = context->outputQueue(ProcessContext::kAudio, false)) {
            if (target.sampleRate > 0) context->setOutputSampleRate(target.sampleRate);
            context->activatePending(ProcessContext::kAudio);
            toEncode = processed;
        }
    }
    output->encode->setInputQueues(nullptr, toEncode);
    output->encode->setOutputQueues(nullptr, encoded);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Setup EncodeEngine:%p", self(this),
                      static_cast<void*>(output->encode.get()));
    DataOut& dataOut = *output->dataOut;
    dataOut.setInputQueues(-1, nullptr, encoded);
    dataOut.setIds(kTalkDataId, program.programId);
    dataOut.applyMediaInfo(target);
    dataOut.start();
    if (instance.source) instance.source->setFrameQueues(nullptr, microphone);
}

void Engine::installFramePacing(ProcessContext& context, DataOutProgram& output,
                                const std::shared_ptr<FrameQueue>& encoderInput, int32_t frameRate) {
    output.recordFrameInfo = std::make_shared<DataOutProgram::RecordFrameInfo>();
    output.recordFrameInfo->frameRate = frameRate;
    // A copy waiting for the encoder wakes the engine, whose pass runs it.
    if (encoderInput) encoderInput->setReadEvent(wakeEvent_);
    std::weak_ptr<FrameQueue> weakQueue = encoderInput;
    std::weak_ptr<DataOutProgram::RecordFrameInfo> weakRecord = output.recordFrameInfo;
    // Runs on the chain's thread, the only writer of the encoder's input.
    context.setFrameCallback(ProcessContext::kVideo, [weakQueue, weakRecord](Frame* frame) {
        std::shared_ptr<FrameQueue> queue = weakQueue.lock();
        std::shared_ptr<DataOutProgram::RecordFrameInfo> record = weakRecord.lock();
        if (!frame || !queue || !record) return;
        FrameQueue::Slot* slot = queue->writeSlot();
        if (!slot) {
            kutil::Log::print(kutil::Log::Verbose, kTag, "record queue full drop one frame!");
            return;
        }
        // The slot shares the picture's buffers; the chain makes new ones
        // for every picture.
        AVFrame* to = slot->avFrame();
        av_frame_unref(to);
        const AVFrame* from = frame->avFrame();
        if (from && from->data[0] && av_frame_ref(to, from) < 0) {
            kutil::Log::print(kutil::Log::Verbose, kTag, "record queue full drop one frame!");
            return;
        }
        const int avFormat = to->format;
        slot->copyProperties(*frame);
        if (from && from->data[0]) to->format = avFormat;
        if (record->frameRate > 0) {
            // Evenly spaced from one second on, whatever the source's stamps.
            const int64_t stamp = record->lastTimestamp < 0
                                      ? frame->clockRate
                                      : record->lastTimestamp + frame->clockRate / record->frameRate;
            to->pts = stamp;
            record->lastTimestamp = stamp;
        }
        queue->push();
        queue->notifyReadable();
    });
}

void Engine::setupTranscode(MediaInstance& instance, MediaProgram& program, DataOutProgram& output,
                            const MediaInfo& target, bool video, bool audio) {
    DataOut& dataOut = *output.dataOut;
    const MediaInfo& source = program.mediaInfo;
    EncodeParams params;
    MediaInfo decodeInfo;
    std::shared_ptr<FrameQueue> videoFrames;
    std::shared_ptr<FrameQueue> audioFrames;
    std::shared_ptr<kutil::container::ESBufferQueue> videoEncoded;
    std::shared_ptr<kutil::container::ESBufferQueue> audioEncoded;
    if (video) {
        videoEncoded = output.esQueue(false, true);
        videoFrames = output.frameQueue(false);
        params.videoCodec = target.videoCodec;
        params.frameRate = target.frameRate;
        params.quality = target.quality;
        decodeInfo.videoCodec = source.videoCodec;
    }
    if (audio) {
        audioEncoded = output.esQueue(true, true);
        audioFrames = output.frameQueue(true);
        params.audioCodec = target.audioCodec;
        params.sampleRate = target.sampleRate;
        params.channels = target.channels;
        params.bitsPerSample = target.bitsPerSample;
        decodeInfo.audioCodec = source.audioCodec;
        decodeInfo.sampleRate = source.sampleRate;
        decodeInfo.channels = source.channels;
        decodeInfo.bitsPerSample = source.bitsPerSample;
    }
    // What the output's processing makes of the decoded frames is what is
    // encoded.
    std::shared_ptr<FrameQueue> videoInput = videoFrames;
    std::shared_ptr<FrameQueue> audioInput = audioFrames;
    if (ProcessContext* context = findProcessContext({output.dataId, output.programId})) {
        if (instance.mode == kModePlay && source.videoCodec == codec::kRawVideo) {
            // The render reads the chain's output: the encoder gets copies.
            installFramePacing(*context, output, videoFrames, target.frameRate);
        } else {
            auto processedVideo = context->outputQueue(ProcessContext::kVideo, false);
            auto processedAudio = context->outputQueue(ProcessContext::kAudio, false);
            if (video && processedVideo) videoInput = processedVideo;
            if (audio && processedAudio) audioInput = processedAudio;
        }
    }
    if (!output.encode) {
        output.encode = std::make_unique<Encode>(this);
        output.encode->setWakeEvent(wakeEvent_);
        output.encode->setIds(output.dataId, output.programId);
    }
    output.encode->setParams(params);
    output.encode->setInputQueues(videoInput, audioInput);
    output.encode->setOutputQueues(videoEncoded, audioEncoded);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Setup EncodeEngine:%p", self(this),
                      static_cast<void*>(output.encode.get()));
    // The decoder reads the output's plain queues, which the source fills;
    // a kind that keeps its codec goes to the output as it came.
    auto videoOut = video ? videoEncoded
                          : (source.videoCodec != codec::kNone && target.videoCodec != codec::kNone
                                 ? output.esQueue(false, false)
                                 : nullptr);
    auto audioOut = audio ? audioEncoded : (target.audioCodec != codec::kNone ? output.esQueue(true, false) : nullptr);
    if (!program.decodeStage && source.videoCodec != codec::kRawVideo) {
        makeDecodeStage(instance, program);
        auto videoPlain = video ? output.esQueue(false, false) : nullptr;
        auto audioPlain = audio ? output.esQueue(true, false) : nullptr;
        if (videoPlain) videoEncoded->setClockRate(videoPlain->clockRate());
        if (audioPlain) audioEncoded->setClockRate(audioPlain->clockRate());
        program.decodeStage->applyMediaInfo(decodeInfo);
        program.decodeStage->setInputQueues(videoPlain, audioPlain);
        program.decodeStage->setOutputQueues(videoFrames, audioFrames);
    }
    // A frame taken by the encoder (or the processing) makes room for the
    // stage before it.
    for (const auto& queue : {videoFrames, audioFrames, videoInput, audioInput}) {
        if (queue) queue->setWriteEvent(wakeEvent_);
    }
    dataOut.setInputQueues(-1, videoOut, audioOut);
    if (Mux* mux = dataOut.mux()) {
        const int32_t targetVideo = spliceConfig_.values[0];
        mux->setKeepCodecs(targetVideo >= 0 || (targetVideo == -3 && source.videoCodec == codec::kMJPEG),
                           spliceConfig_.values[5] != -2);
        mux->setPicturesEncoded(video);
    }
}

void Engine::failOutput(MediaInstance& instance, DataOutProgram& output, int32_t error) {
    std::shared_ptr<DataOut> dataOut = std::move(output.dataOut);
    if (MediaProgram* program = instance.getProgram(output.programId, false)) {
        if (program->outputCache) program->outputCache->detachRecordOutputs();
    }
    const MediaID key{output.dataId, output.programId, instance.handleOfProgram(output.programId)};
    dataOutPrograms_.erase(output.key());
    if (dataOut) dataOut->stop(false);
    if (listener_) listener_->onRecordStatus({false, error, dataOut ? dataOut->uri() : std::string()}, key);
    if (instance.mode == kModePlay) return;
    if (instance.errorCode >= 0) instance.errorCode = error;
    stopInstance(instance);
}

void Engine::addTranscodeStream(MediaInstance& instance, MediaProgram& program) {
    DataOutProgram* output = findDataOutProgram({instance.dataId, program.programId});
    if (!output || !output->dataOut || !output->linked || output->dataId == kAllDataIds) return;
    DataOut& dataOut = *output->dataOut;
    const MediaInfo& source = program.mediaInfo;
    const MediaInfo before = output->linkedSource;
    const bool videoAdded = before.videoCodec == codec::kNone && source.videoCodec != codec::kNone;
    const bool audioAdded = before.audioCodec == codec::kNone && source.audioCodec != codec::kNone;
    if (!videoAdded && !audioAdded) return;
    if (videoAdded) output->linkedSource.videoCodec = source.videoCodec;
    if (audioAdded) {
        output->linkedSource.audioCodec = source.audioCodec;
        output->linkedSource.sampleRate = source.sampleRate;
        output->linkedSource.channels = source.channels;
        output->linkedSource.bitsPerSample = source.bitsPerSample;
    }
    MediaInfo target = resolveOutputParams(program);
    if (!carriesVideo(dataOut)) target.videoCodec = codec::kNone;
    if (!carriesAudio(dataOut)) target.audioCodec = codec::kNone;
    const OutputChanges changes = outputChanges(source, target);
    // A kind already re-encoded keeps its branch.
    const bool video = videoAdded && changes.video && !output->transcodeVideoEsQueue;
    const bool audio = audioAdded && changes.audioEncoded && !output->transcodeAudioEsQueue;
    if (!video && !audio) return;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d][%d] add transcode stream, video:%d, audio:%d", self(this),
                      output->dataId, output->programId, video ? 1 : 0, audio ? 1 : 0);
    if (!output->encode) {
        setupTranscode(instance, program, *output, target, video, audio);
    } else {
        // The new kind joins the running encode stage and its decoder.
        const bool isAudio = !video;
        auto plain = output->esQueue(isAudio, false);
        auto encoded = output->esQueue(isAudio, true);
        auto frames = output->frameQueue(isAudio);
        EncodeParams params = output->encode->params();
        if (isAudio) {
            params.audioCodec = target.audioCodec;
            params.sampleRate = target.sampleRate;
            params.channels = target.channels;
            params.bitsPerSample = target.bitsPerSample;
        } else {
            params.videoCodec = target.videoCodec;
            params.frameRate = target.frameRate;
            params.quality = target.quality;
        }
        output->encode->setParams(params);
        output->encode->setOutputQueue(isAudio, encoded);
        output->encode->setInputQueue(isAudio, frames);
        frames->setWriteEvent(wakeEvent_);
        encoded->setClockRate(plain->clockRate());
        if (program.decodeStage) {
            MediaInfo decodeInfo;
            if (output->transcodeVideoEsQueue) decodeInfo.videoCodec = source.videoCodec;
            if (output->transcodeAudioEsQueue) {
                decodeInfo.audioCodec = source.audioCodec;
                decodeInfo.sampleRate = source.sampleRate;
                decodeInfo.channels = source.channels;
                decodeInfo.bitsPerSample = source.bitsPerSample;
            }
            program.decodeStage->applyMediaInfo(decodeInfo);
            program.decodeStage->setCodec(isAudio, isAudio ? source.audioCodec : source.videoCodec);
            program.decodeStage->setInputQueue(isAudio, plain);
            program.decodeStage->setOutputQueue(isAudio, frames);
        }
        // A kind that is not re-encoded goes to the output as it came.
        auto videoOut = output->transcodeVideoEsQueue
                            ? output->transcodeVideoEsQueue
                            : (source.videoCodec != codec::kNone && target.videoCodec != codec::kNone
                                   ? output->esQueue(false, false)
                                   : nullptr);
        auto audioOut = output->transcodeAudioEsQueue
                            ? output->transcodeAudioEsQueue
                            : (target.audioCodec != codec::kNone ? output->esQueue(true, false) : nullptr);
        dataOut.setInputQueues(-1, videoOut, audioOut);
        if (Mux* mux = dataOut.mux(); mux && !isAudio) mux->setPicturesEncoded(true);
    }
    // The source fills the new kind's queue from now on.
    if (instance.source) {
        instance.source->setProgramQueues(
            program.programId, target.videoCodec != codec::kNone ? output->esQueue(false, false) : nullptr,
            target.audioCodec != codec::kNone ? output->esQueue(true, false) : nullptr);
    }
}

void Engine::setupSpliceEncode(MediaInstance& instance, MediaProgram& program) {
    ProcessContext* context = findProcessContext({instance.dataId, program.programId});
    if (!context) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p]setup media process first", self(this));
        return;
    }
    if (context->spliceMode != 1) return;
    const MediaInfo& info = program.mediaInfo;
    const int32_t targetAudio = spliceConfig_.values[5];
    auto videoEs = program.esQueue(0);
    auto audioEs = program.esQueue(1);
    makeDecodeStage(instance, program);
    // The first program with sound gives the spliced picture its sound: as
    // it came when it has the target's codec, else decoded for the encoder.
    // Any other program's sound is read and dropped.
    const bool sameAudio = info.audioCodec == targetAudio || targetAudio == -2;
    const bool becomesAudioSource = !context->spliceAudioSourcePresent && info.audioCodec != codec::kNone;
    Decode& decode = *program.decodeStage;
    decode.applyMediaInfo(info);
    decode.setAudioDisabled(context->spliceAudioSourcePresent || sameAudio);
    const bool passAudio = becomesAudioSource && sameAudio;
    auto videoFrames = program.frameQueue(false, false);
    auto audioFrames = passAudio ? nullptr : program.frameQueue(true, false);
    decode.setOutputQueues(videoFrames, audioFrames);
    decode.setInputQueues(videoEs, passAudio ? nullptr : audioEs);
    if (instance.source) instance.source->setProgramQueues(program.programId, videoEs, audioEs);
    if (becomesAudioSource) {
        context->spliceAudioSourcePresent = true;
        context->spliceAudioSource = {instance.dataId, program.programId};
    }

    // The splice starts once every picture it joins is known.
    std::vector<std::pair<ProgramKey, MediaProgram*>> pictures;
    for (auto& [dataId, other] : instances_) {
        for (auto& [programId, candidate] : other->programs) {
            if (candidate->mediaInfo.videoCodec == codec::kNone) continue;
            candidate->frameQueue(false, false);
            pictures.push_back({{dataId, programId}, candidate.get()});
        }
    }
    if (static_cast<int32_t>(pictures.size()) != context->videoInputCount) return;
    DataOutProgram* output = findDataOutProgram({instance.dataId, program.programId});
    if (!output || !output->dataOut) {
        kutil::Log::print(kutil::Log::Error, kTag, "[%p] setup dataout first", self(this));
        return;
    }
    std::sort(pictures.begin(), pictures.end(), [](const auto& a, const auto& b) {
        return a.first.dataId != b.first.dataId ? a.first.dataId < b.first.dataId
                                                : a.first.programId < b.first.programId;
    });
    ProcessContext::Queues inputs;
    for (auto& [key, picture] : pictures) {
        auto decoded = picture->frameQueue(false, false);
        // A new picture wakes the engine, whose pass wakes the chain. The
        // chain runs on a pool thread: a picture it takes makes room for a
        // decoder that waits for it, which only the engine's pass drives.
        // Without that wake the engine may sleep through it, and a drain
        // whose last pictures sit in the decoder never ends.
        decoded->setReadEvent(wakeEvent_);
        decoded->setWriteEvent(wakeEvent_);
        inputs.push_back(std::move(decoded));
    }
    context->pathKind = 1;
    context->setInputs(ProcessContext::kVideo, std::move(inputs));
    auto spliced = context->outputQueue(ProcessContext::kVideo, true);
    context->activatePending(ProcessContext::kVideo);
    if (!spliced) return;
    // The encoder taking a picture makes room for the chain. A spliced
    // picture, put there from the pool thread, is work for the encoder,
    // which only the engine's pass feeds; the wake for the room the splice
    // made in its inputs comes before it, too early to cover it.
    spliced->setWriteEvent(wakeEvent_);
    spliced->setReadEvent(wakeEvent_);

    if (!output->encode) {
        output->encode = std::make_unique<Encode>(this);
        output->encode->setWakeEvent(wakeEvent_);
        output->encode->setIds(output->dataId, output->programId);
    }
    EncodeParams params;
    const int32_t* target = spliceConfig_.values;
    params.videoCodec = target[0] == -2 || target[0] == -3 ? codec::kH264 : target[0];
    params.frameRate = target[3];
    params.quality = target[4];
    auto videoOut = output->esQueue(false, true);
    std::shared_ptr<FrameQueue> audioIn;
    std::shared_ptr<kutil::container::ESBufferQueue> audioOut;
    std::shared_ptr<kutil::container::ESBufferQueue> dataOutAudio;
    MediaInstance* soundInstance = context->spliceAudioSourcePresent ? findInstance(context->spliceAudioSource.dataId)
                                                                      : nullptr;
    MediaProgram* sound =
        soundInstance ? soundInstance->getProgram(context->spliceAudioSource.programId, false) : nullptr;
    if (sound) {
        const MediaInfo& soundInfo = sound->mediaInfo;
        if (targetAudio == -2 || targetAudio == soundInfo.audioCodec) {
            dataOutAudio = sound->esQueue(1);
        } else {
            params.audioCodec = targetAudio;
            params.sampleRate = target[6];
            params.channels = target[7];
            params.bitsPerSample = target[8];
            audioIn = sound->frameQueue(true, false);
            audioOut = output->esQueue(true, true);
            audioOut->setClockRate(sound->esQueue(1)->clockRate());
            if (audioIn) audioIn->setWriteEvent(wakeEvent_);
            dataOutAudio = audioOut;
        }
    }
    output->encode->setParams(params);
    output->encode->setInputQueues(spliced, audioIn);
    output->encode->setOutputQueues(videoOut, audioOut);
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] setup encode:%p", self(this),
                      static_cast<void*>(output->encode.get()));
    DataOut& dataOut = *output->dataOut;
    dataOut.setInputQueues(-1, videoOut, dataOutAudio);
    if (Mux* mux = dataOut.mux()) mux->setPicturesEncoded(true);
    MediaInfo outInfo{params.videoCodec, target[1], target[2], target[3], target[4], codec::kNone, 0, 0, 0};
    if (dataOutAudio) {
        const MediaInfo& soundInfo = sound->mediaInfo;
        const bool passed = dataOutAudio != audioOut;
        outInfo.audioCodec = passed ? soundInfo.audioCodec : targetAudio;
        outInfo.sampleRate = passed ? soundInfo.sampleRate : target[6];
        outInfo.channels = passed ? soundInfo.channels : target[7];
        outInfo.bitsPerSample = passed ? soundInfo.bitsPerSample : target[8];
    }
    dataOut.applyMediaInfo(outInfo);
    dataOut.setIds(output->dataId, output->programId);
    dataOut.setWakeEvent(wakeEvent_);
    dataOut.start();
    output->linked = true;
}

void Engine::setupDataOutProgram(MediaInstance& instance, MediaProgram& program, int32_t changeType) {
    if (changeType == 2) {
        addTranscodeStream(instance, program);
        return;
    }
    if (changeType != 1) return;
    if (instance.dataId == kTalkDataId) {
        setupTalkEncode(instance, program);
        return;
    }
    DataOutProgram* output = getDataOutProgram({instance.dataId, program.programId});
    if (output->dataId == kAllDataIds) {
        setupSpliceEncode(instance, program);
        return;
    }
    if (!linkDataOut(instance, program, *output) || !instance.source) return;
    // A kind the output does not take is not queued: nobody would empty it,
    // and a full queue holds the source back.
    const DataOut* out = output->dataOut.get();
    const bool video = !out || carriesVideo(*out);
    const bool audio = !out || (carriesAudio(*out) && resolveOutputParams(program).audioCodec != codec::kNone);
    instance.source->setProgramQueues(program.programId, video ? output->esQueue(false, false) : nullptr,
                                      audio ? output->esQueue(true, false) : nullptr);
    if (output->dataOut && instance.source->firstPts() == 0) output->dataOut->setMuxStartTime(0);
}

// A played program's compressed frames, as its decoder takes them, go to
// its output cache or straight to its recording.
void Engine::onInputFrame(int32_t dataId, int32_t programId, int mediaType, const Decode::InputFrame* frame) {
    if (!frame) return;
    MediaInstance* instance = findInstance(dataId);
    if (!instance || instance->mode != kModePlay) return;
    MediaProgram* program = instance->getProgram(programId, false);
    const bool audio = mediaType != 0;
    if (program && program->outputCache) {
        program->outputCache->push(audio ? 1 : 0, frame);
        return;
    }
    DataOutProgram* output = findDataOutProgram({dataId, programId});
    if (!output || !output->dataOut) return;
    auto queue = audio ? output->audioEsQueue : output->videoEsQueue;
    if (queue) queue->push(frame);
}

// An uncompressed picture a source hands over goes to the raw-frame
// recording of its program, when there is one.
void Engine::recordRawFrame(int32_t dataId, int32_t programId, const Frame& frame) {
    // Only a recording of the source's own pictures takes them as they are.
    if (spliceConfig_.values[0] != -2) return;
    DataOutProgram* output = findDataOutProgram({dataId, programId});
    if (!output || !output->dataOut || output->dataOut->format() != DataOut::kFormatRawFrames ||
        !output->videoFrameQueue) {
        return;
    }
    FrameQueue& queue = *output->videoFrameQueue;
    FrameQueue::Slot* slot = queue.writeSlot();
    if (!slot) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "[%p]record raw queue full drop one frame", self(this));
        return;
    }
    // The slot shares the picture's buffers; the source may reuse its frame
    // at once.
    AVFrame* to = slot->avFrame();
    av_frame_unref(to);
    const AVFrame* from = frame.avFrame();
    if (from && from->data[0] && av_frame_ref(to, from) < 0) {
        kutil::Log::print(kutil::Log::Verbose, kTag, "[%p]record raw queue full drop one frame", self(this));
        return;
    }
    const int avFormat = to->format;
    slot->copyProperties(frame);
    if (from && from->data[0]) to->format = avFormat;
    queue.push();
    queue.notifyReadable();
}

bool Engine::drainEncode(MediaInstance& instance) {
    bool pending = false;
    for (auto& [key, output] : dataOutPrograms_) {
        if (!outputMatches(key, instance.dataId, -1) || (output->flags & kStageEncode)) continue;
        if (output->encode) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] send drain to encode [%d][%d]", self(this),
                              instance.dataId, -1);
            // The end comes as onEncodeFinished.
            if (output->encode->requestDrain() == -2) {
                pending = true;
                continue;
            }
        }
        output->flags |= kStageEncode;
    }
    if (pending) return false;
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Encode ready[%d][%d]", self(this), instance.dataId, -1);
    instance.stateFlags |= kStageEncode;
    return true;
}

bool Engine::drainDataOut(MediaInstance& instance) {
    bool pending = false;
    for (auto& [key, output] : dataOutPrograms_) {
        if (!outputMatches(key, instance.dataId, -1)) continue;
        if (output->flags & kStageDataOut) continue;
        if (output->dataOut) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] send drain to dataout [%d][%d]", self(this),
                              instance.dataId, -1);
            // The output answers with onDataOutFinished once its file is complete.
            if (!output->dataOut->draining()) output->dataOut->drain();
            pending = true;
            continue;
        }
        output->flags |= kStageDataOut;
        for (auto& [id, other] : instances_) {
            if (key.dataId == kAllDataIds || id == key.dataId) other->stateFlags |= kOutputComplete;
        }
    }
    if (dataOutPrograms_.empty()) {
        instance.stateFlags |= kOutputComplete;
    } else {
        checkEncodeDataOutFinished(instance);
    }
    if (!pending) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] Data out ready[%d][%d]", self(this), instance.dataId, -1);
    }
    return !pending;
}

void Engine::checkEncodeDataOutFinished(MediaInstance& instance) {
    for (auto& [key, output] : dataOutPrograms_) {
        if (key.dataId != kAllDataIds && key.dataId != instance.dataId) continue;
        if (output->flags != kOutputComplete) return;
    }
    if ((instance.stateFlags & kOutputComplete) == kOutputComplete) return;
    instance.stateFlags |= kOutputComplete;
    kutil::Log::print(kutil::Log::Debug, kTag, "[[%p] [%d]Encode & DataOut Finished", self(this), instance.dataId);
}

void Engine::onAudioLevel(int32_t dataId, int32_t programId, float level) {
    if (listener_) listener_->onEncodeVolume(level, {dataId, programId, handleOf(dataId, programId)});
}

void Engine::onEncodeFinished(int32_t dataId, int32_t programId, int32_t /*code*/) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d][%d]Encode Finished", self(this), dataId, programId);
    DataOutProgram* output = nullptr;
    for (auto& [key, entry] : dataOutPrograms_) {
        if (outputMatches(key, dataId, programId)) {
            output = entry.get();
            break;
        }
    }
    if (!output) return;
    output->flags |= kStageEncode;
    std::vector<MediaInstance*> matching;
    for (auto& [id, instance] : instances_) {
        if (dataId == kAllDataIds || id == dataId) matching.push_back(instance.get());
    }
    for (MediaInstance* instance : matching) {
        if (instance->draining) {
            if (drainDataOut(*instance)) checkTasksFinished(*instance);
        } else if (instance->stopping) {
            checkEncodeDataOutFinished(*instance);
        }
    }
}

void Engine::stopEncodeAndDataOut(MediaInstance& instance) {
    for (auto& [key, output] : dataOutPrograms_) {
        if (key.dataId != kAllDataIds && key.dataId != instance.dataId) continue;
        output->flags |= kStageEncode;
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] Encoder stopped", self(this), instance.dataId);
        if (output->flags & kStageDataOut) continue;
        if (output->dataOut) {
            kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] send stop to Dataout:%d", self(this),
                              instance.dataId, key.programId);
            const int32_t answer = output->dataOut->stop(false);
            if (answer == -1) continue;  // onDataOutFinished follows
            if (output->endCode == 0) output->endCode = stopCode(*output->dataOut, answer);
        }
        output->flags |= kStageDataOut;
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d] Dataout stopped:%d", self(this), instance.dataId,
                          key.programId);
    }
    checkEncodeDataOutFinished(instance);
}

void Engine::endRecording(DataOutProgram& output, int32_t endCode, const MediaID& ids) {
    // An output that ended by itself is torn down all the same; its own
    // code says why it ended, whatever the second stop answers, also when
    // the user's stop comes before the engine's own.
    int32_t status = stopCode(*output.dataOut, output.dataOut->stop(false));
    if (endCode < 0) {
        status = endCode;
    } else if (output.endCode < 0) {
        status = output.endCode;
    }
    if (listener_) listener_->onRecordStatus({false, status, output.dataOut->uri()}, ids);
    dataOutPrograms_.erase(output.key());
}

void Engine::removeProgramOutput(MediaInstance& instance, int32_t programId) {
    // The program's own entry only: an output of every data id records the
    // other programs too.
    auto it = dataOutPrograms_.find({instance.dataId, programId});
    if (it == dataOutPrograms_.end()) return;
    DataOutProgram& output = *it->second;
    if (!output.dataOut) {
        dataOutPrograms_.erase(it);
        return;
    }
    MediaProgram* program = instance.getProgram(programId, false);
    if (program && program->outputCache) program->outputCache->detachRecordOutputs();
    endRecording(output, output.endCode, {instance.dataId, programId, instance.handleOfProgram(programId)});
}

void Engine::flushProgramOutputs(MediaInstance& instance, MediaProgram& program) {
    if (program.outputCache) program.outputCache->clear();
    DataOutProgram* output = findDataOutProgram({instance.dataId, program.programId});
    if (output && output->dataOut) output->dataOut->resetProgressMark();
}

// DataOut::StatusListener.

void Engine::onDataOutFinished(int32_t dataId, int32_t programId, int32_t code) {
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] [%d][%d]DataOut Finished", self(this), dataId, programId);
    DataOutProgram* output = nullptr;
    for (auto& [key, entry] : dataOutPrograms_) {
        if (outputMatches(key, dataId, programId)) {
            output = entry.get();
            break;
        }
    }
    if (!output) {
        kutil::Log::print(kutil::Log::Debug, kTag, "[%p] can not found dataout program", self(this));
        return;
    }
    // The first failure is the recording's end code, whichever way the
    // output is torn down after it.
    if (code < 0 && output->endCode == 0) output->endCode = code;
    auto ending = [code](MediaInstance& instance) {
        if (code < 0 && instance.errorCode >= 0) instance.errorCode = code;
    };
    if (dataId == kAllDataIds) {
        output->flags |= kStageDataOut;
        std::vector<MediaInstance*> all;
        for (auto& [id, instance] : instances_) all.push_back(instance.get());
        for (MediaInstance* instance : all) {
            if (!instance->draining && !instance->stopping) {
                instance->errorCode = code;
                stopInstance(*instance);
                continue;
            }
            ending(*instance);
            checkEncodeDataOutFinished(*instance);
            if (instance->draining) checkTasksFinished(*instance);
        }
        return;
    }
    MediaInstance* instance = findInstance(dataId);
    if (!instance) return;
    if (instance->draining || instance->stopping) {
        ending(*instance);
        output->flags |= kStageDataOut;
        checkEncodeDataOutFinished(*instance);
        if (instance->draining) checkTasksFinished(*instance);
        return;
    }
    if (instance->mode == kModePlay) {
        // The picture plays on; only the recording ends. The stop runs after
        // the messages already waiting, among which a stop and a new
        // recording of the same window may be: it ends this output only,
        // and reports the code it ended with.
        const int64_t handle = instance->handleOfProgram(programId);
        const ProgramKey key = output->key();
        std::weak_ptr<DataOut> failed = output->dataOut;
        std::weak_ptr<Engine> weak = weak_from_this();
        enqueue(PlayerMsg::create(kStopRecord, [weak, handle, dataId, key, failed, code] {
            auto engine = weak.lock();
            if (!engine) return kContinue;
            DataOutProgram* current = engine->findDataOutProgram(key);
            if (!current || current->dataOut != failed.lock()) return kContinue;
            return engine->handleStopRecord(handle, dataId, code);
        }));
        return;
    }
    instance->errorCode = code;
    stopInstance(*instance);
}

void Engine::onDataOutProgress(int32_t dataId, int32_t programId, int64_t durationMs) {
    if (!listener_) return;
    if (dataId != kAllDataIds) {
        listener_->onRecordProgress(durationMs, {dataId, programId, handleOf(dataId, programId)});
        return;
    }
    for (auto& [id, instance] : instances_) listener_->onRecordProgress(durationMs, {id, -1, 0});
}

void Engine::onFileCompleted(int32_t dataId, int32_t programId, const std::string& completedUri,
                             const std::string& /*nextUri*/) {
    if (!listener_) return;
    const int64_t handle = dataId == kAllDataIds ? 0 : handleOf(dataId, programId);
    listener_->onRecordFile(completedUri, {dataId, programId, handle});
}

void Engine::onDataOutState(int32_t dataId, int32_t state) {
    if (listener_) listener_->onSourceState(state, {dataId, -1, 0});
}

int64_t Engine::handleOf(int32_t dataId, int32_t programId) {
    MediaInstance* instance = findInstance(dataId);
    return instance ? instance->handleOfProgram(programId) : 0;
}

}  // namespace kmedia::player
