#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "util/container/system_buffer.h"

namespace kmedia::demux {

// What a reader's step told a probe.
enum class ProbeStep { kGoOn, kNeedInput, kDone, kFailed };

// Runs a reader over the file a UTF-8 path names (a leading "file://" is
// taken off): `step` works on the buffer the file's bytes are read into,
// `endOfInput` is called once the file is read whole. True when `step`
// answered kDone; the file's size goes to `fileSize`.
bool probeFileWith(const std::string& path, int32_t bufferBytes, int64_t* fileSize,
                   const std::function<ProbeStep(kutil::container::SystemBuffer*)>& step,
                   const std::function<void()>& endOfInput);

}  // namespace kmedia::demux
