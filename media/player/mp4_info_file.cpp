/*
 * Saves the state of an MP4 recording to a small binary file next to the media file and reads it
 * back, so that a writer can go on from the last save. writeInfoFile serialises the committed
 * samples and replaces the file in one rename; restoreFromInfoFile checks the whole file before it
 * changes a member. The free functions use just the leading task section, through the same
 * readTask. That section is little-endian and the context section after it big-endian, at offsets
 * that the writer and the readers each spell out, so a layout change must be made in both.
 */
#include "media/player/mp4_info_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "media/codec/adts_header.h"
#include "media/player/mp4_mux_context.h"
#include "util/log/log.h"

namespace kmedia::player {

using kutil::Log;
using kutil::container::ByteBuffer;

namespace {

constexpr const char* kTag = "MP4Mux";
// Taken off the completion time when it is saved and put back on restore, so both must use the
// same value.
constexpr int64_t kCompleteMarginMs = 4000;
constexpr int32_t kMaxChannels = 64;

// Reads a whole file of at most `limit` bytes; false when it cannot be read
// or is larger.
bool readFileBounded(const std::string& path, size_t limit, std::vector<uint8_t>* out) {
    if (path.empty()) return false;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    struct stat st {};
    // The size is bounded before the buffer is allocated, so an oversized file costs no memory. An
    // empty file passes here and is turned down by readTask.
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) {
        fclose(f);
        return false;
    }
    out->resize(static_cast<size_t>(st.st_size));
    const size_t got = out->empty() ? 0 : fread(out->data(), 1, out->size(), f);
    const bool ok = got == out->size() && !ferror(f);
    fclose(f);
    return ok;
}

// Bounds-checked reads over the file's bytes.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    // Written as a subtraction so that a huge n cannot wrap a sum: with 100 bytes, has(96, 4)
    // holds and has(97, 4) does not. The first test keeps the subtraction from going below zero.
    bool has(size_t at, size_t n) const { return at <= bytes_.size() && n <= bytes_.size() - at; }
    // le and be check no bounds, so the range must have been tested with has() before. The bytes
    // 01 02 give 0x0201 here and 0x0102 in be.
    uint64_t le(size_t at, int n) const {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes_[at + static_cast<size_t>(i)];
        return v;
    }
    uint64_t be(size_t at, int n) const {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | bytes_[at + static_cast<size_t>(i)];
        return v;
    }
    bool tag(size_t at, const char* name, size_t n) const {
        return has(at, n) && std::memcmp(bytes_.data() + at, name, n) == 0;
    }
    const uint8_t* at(size_t at) const { return bytes_.data() + at; }
    size_t size() const { return bytes_.size(); }

private:
    const std::vector<uint8_t>& bytes_;
};

// The task section, as every reader sees it.
struct TaskFields {
    uint32_t pathBytes = 0;
    std::string path;
    int64_t valueA = 0;
    int64_t valueB = 0;
    int64_t completeTime = 0;
    int32_t splitIndex = 0;
    uint32_t flushedSize = 0;
    uint32_t gopSampleCount = 0;
    int64_t gopTime = 0;
    uint32_t contextBytes = 0;
};

// Magic, version, path bound, and the two section sizes against the file's length.
bool readTask(const Reader& r, TaskFields* t) {
    using namespace mp4info;
    if (!r.has(0, 31) || std::memcmp(r.at(0), kMagic, kMagicBytes) != 0) return false;
    if (r.le(15, 4) != kVersion || !r.tag(23, "task", 4)) return false;
    t->pathBytes = static_cast<uint32_t>(r.le(27, 4));
    if (t->pathBytes > kMaxPathBytes) return false;
    if (r.le(19, 4) != kTaskSectionFixed + t->pathBytes) return false;
    const size_t u = t->pathBytes;
    // Covers the path, the fixed fields after it and the context section's size and tag, so the
    // reads below need no further check.
    if (!r.has(0, 83 + u) || !r.tag(79 + u, "ctxt", 4)) return false;
    t->contextBytes = static_cast<uint32_t>(r.le(75 + u, 4));
    // The context section must end exactly where the file ends, so a cut-off file and one with
    // extra bytes both fail. Its size counts from offset 75 + u, its own four bytes included.
    if (75 + u + t->contextBytes != r.size()) return false;
    t->path.assign(reinterpret_cast<const char*>(r.at(31)), u);
    t->valueA = static_cast<int64_t>(r.le(31 + u, 8));
    t->valueB = static_cast<int64_t>(r.le(39 + u, 8));
    t->completeTime = static_cast<int64_t>(r.le(47 + u, 8));
    t->splitIndex = static_cast<int32_t>(r.le(55 + u, 4));
    t->flushedSize = static_cast<uint32_t>(r.le(59 + u, 4));
    t->gopSampleCount = static_cast<uint32_t>(r.le(63 + u, 4));
    t->gopTime = static_cast<int64_t>(r.le(67 + u, 8));
    return true;
}

// The largest information file a context of `capacity` records can write.
size_t infoFileLimit(int64_t capacity) {
    return static_cast<size_t>(mp4info::kFixedBytes) + mp4info::kMaxPathBytes +
           codec::ParameterSets::kVpsCapacity + codec::ParameterSets::kSpsCapacity +
           codec::ParameterSets::kPpsCapacity + static_cast<size_t>(mp4info::kRecordBytes) * 2u * static_cast<size_t>(capacity);
}

bool readTaskOf(const std::string& mediaPath, TaskFields* t) {
    std::vector<uint8_t> bytes;
    // No writer is at hand here, so the file is bounded by the default capacity;
    // restoreFromInfoFile uses capacity_.
    if (!readFileBounded(infoFilePath(mediaPath), infoFileLimit(MP4MuxContext::kDefaultCapacity), &bytes)) return false;
    return readTask(Reader(bytes), t);
}

}  // namespace

// The suffix follows the full name without a separator: /a/b.mp4 gives /a/b.mp4info.bin. An empty
// path stays empty, which readFileBounded then refuses.
std::string infoFilePath(const std::string& mediaPath) {
    if (mediaPath.empty()) return {};
    return mediaPath + "info.bin";
}

// mediaPath only locates the information file; the file that must open is the one named inside it.
bool checkInfoFile(const std::string& mediaPath) {
    TaskFields t;
    if (!readTaskOf(mediaPath, &t) || t.path.empty()) return false;
    FILE* media = fopen(t.path.c_str(), "rb");
    if (!media) return false;
    fclose(media);
    return true;
}

bool infoFileFitsMedia(const std::string& mediaPath) {
    TaskFields t;
    if (!readTaskOf(mediaPath, &t) || t.path.empty()) return false;
    struct stat st {};
    // A longer media file passes, as only the part described by the information file has to be
    // there. With a flushed size of 5000, 5000 bytes fit and 4999 do not.
    return ::stat(t.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_size) >= t.flushedSize;
}

// Unlike checkInfoFile, this accepts an empty stored path and does not look at the media file.
// Null outputs are skipped, and on failure none is written.
bool readInfoUri(const std::string& mediaPath, std::string* storedPath, int32_t* splitIndex) {
    TaskFields t;
    if (!readTaskOf(mediaPath, &t)) return false;
    if (storedPath) *storedPath = t.path;
    if (splitIndex) *splitIndex = t.splitIndex;
    return true;
}

bool readInfoTimes(const std::string& mediaPath, int64_t* valueA, int64_t* valueB, int64_t* completeTime) {
    TaskFields t;
    if (!readTaskOf(mediaPath, &t)) return false;
    if (valueA) *valueA = t.valueA;
    if (valueB) *valueB = t.valueB;
    if (completeTime) *completeTime = t.completeTime;
    return true;
}

// ---------------------------------------------------------------------------
// Writing and restoring, members of the writer

std::vector<uint8_t> MP4MuxContext::serialiseInfo() const {
    using namespace mp4info;
    const codec::ParameterSets& p = parameterSets_;
    const uint32_t u = static_cast<uint32_t>(uri_.size());
    const uint32_t pBytes = static_cast<uint32_t>(p.vpsLength + p.spsLength + p.ppsLength);
    // Only committed samples are saved; sampleCount may be higher.
    const uint32_t nv = static_cast<uint32_t>(tracks_[0].committedCount);
    const uint32_t na = static_cast<uint32_t>(tracks_[1].committedCount);
    const uint32_t records = static_cast<uint32_t>(kRecordBytes) * (nv + na);
    // 161 is the fixed part before the frame section, 45 that section's own headers. With a
    // 20-byte path, 60 bytes of parameter sets and 5 records of 29 bytes, the total is 161 + 20 +
    // 60 + 45 + 145 = 431. The context size below is then 86 + 60 + 45 + 145 = 336, and 75 + 20 +
    // 336 = 431 meets the check in readTask.
    const uint32_t total = 161 + u + pBytes + 45 + records;
    std::vector<uint8_t> out(total);
    ByteBuffer b(out.data(), static_cast<int32_t>(total), ByteBuffer::WriteMode);
    // After a restore no new key frame may have come yet; the larger value keeps the next save
    // from falling behind the restored time.
    const int64_t keyTime = lastKeyTime_ > resumeTime_ ? lastKeyTime_ : resumeTime_;

    b.write(kMagic, kMagicBytes);
    b.writeUInt32(kVersion, 4, false);
    b.writeUInt32(kTaskSectionFixed + u, 4, false);
    b.write("task", 4);
    b.writeUInt32(u, 4, false);
    b.write(uri_.data(), static_cast<int32_t>(u));
    b.writeInt64(valueA_, 8, false);
    b.writeInt64(valueB_, 8, false);
    // With a key time of 20000 and a GOP time of 2000 this stores 14000; the restore adds 2000 and
    // 4000 and is back at 20000.
    b.writeInt64(mp4util::sub(mp4util::sub(keyTime, gopTime_), kCompleteMarginMs), 8, false);
    b.writeUInt32(static_cast<uint32_t>(splitIndex_), 4, false);
    b.writeUInt32(flushedSize_, 4, false);
    b.writeUInt32(static_cast<uint32_t>(gopSampleCount_), 4, false);
    b.writeInt64(gopTime_, 8, false);

    // The last little-endian field: what follows is written in the buffer's default order, which
    // restoreFromInfoFile reads as big-endian.
    b.writeUInt32(86 + pBytes + 45 + records, 4, false);
    b.write("ctxt", 4);
    b.writeInt32(tracks_[0].codec);
    b.writeInt32(tracks_[1].codec);
    b.writeInt32(channels_);
    b.writeInt32(sampleRateIndex_);
    b.writeUInt32(nv);
    b.writeUInt32(na);
    b.writeUInt32(fileOffset_);
    b.writeInt64(creationTime_);
    b.writeUInt32(90000);
    b.writeUInt32(tracks_[1].codec != -1 ? static_cast<uint32_t>(codec::aacSampleRate(sampleRateIndex_)) : 0);
    b.writeUInt32(mdatHeaderPosition_);
    b.writeUInt8(durationCapEnabled_ ? 1 : 0);
    b.writeInt32(durationCapSeconds_);

    b.writeUInt32(25 + pBytes);
    b.write("videoInfo", 9);
    b.writeInt32(p.vpsLength);
    b.write(p.vps, p.vpsLength);
    b.writeInt32(p.spsLength);
    b.write(p.sps, p.spsLength);
    b.writeInt32(p.ppsLength);
    b.write(p.pps, p.ppsLength);

    // 45 is 4 + 9 for this header plus 16 for each of the two track lists, which are written even
    // for a track without samples.
    b.writeUInt32(45 + records);
    b.write("frameInfo", 9);
    const char* names[2] = {"vide", "audi"};
    for (int32_t track = 0; track < 2; ++track) {
        const Track& t = tracks_[track];
        const uint32_t n = static_cast<uint32_t>(t.committedCount);
        b.writeUInt32(16 + static_cast<uint32_t>(kRecordBytes) * n);
        b.write(names[track], 4);
        b.writeUInt32(static_cast<uint32_t>(t.clockRate));
        b.writeUInt32(n);
        for (uint32_t i = 0; i < n; ++i) {
            // The remainder needs a ring that is not empty; writeInfoFile checks that before it
            // calls this method.
            const MP4SampleRecord& r = t.ring[i % t.ring.size()];
            b.writeUInt32(r.size);
            b.writeInt64(r.pts);
            b.writeInt64(r.dts);
            b.writeUInt32(r.fileOffset);
            b.writeUInt8(r.key);
            b.writeUInt32(r.reserved);
        }
    }
    return out;
}

bool MP4MuxContext::writeInfoFile() {
    if (infoPath_.empty()) return false;
    // A committed count above sampleCount, or one without a ring, would make serialiseInfo read
    // samples that do not exist.
    for (const Track& t : tracks_)
        if (t.committedCount > t.sampleCount || (t.committedCount > 0 && t.ring.empty())) return false;
    const std::vector<uint8_t> bytes = serialiseInfo();
    const int64_t keyTime = lastKeyTime_ > resumeTime_ ? lastKeyTime_ : resumeTime_;
    Log::print(Log::Debug, kTag,
               "write info gop uttime:%lld, start offset:%u, complete time:%lld, goptime:%lld uri:%s",
               static_cast<long long>(lastKeyTime_), flushedSize_, static_cast<long long>(keyTime),
               static_cast<long long>(gopTime_), uri_.c_str());
    // Written aside and renamed over the old one, so that a crash leaves
    // either the previous file or the new one, never half of one.
    const std::string temporary = infoPath_ + ".tmp";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f) return false;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fflush(f);
    // The data must reach the disk before the rename, or a crash could leave the final name on a
    // file without its content. A short fwrite shows up in ferror.
    bool ok = !ferror(f) && fsync(fileno(f)) == 0;
    // fclose stands first so that the file is closed even after an earlier failure.
    ok = fclose(f) == 0 && ok;
    if (ok) ok = ::rename(temporary.c_str(), infoPath_.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

// -1 leaves out the check against the media file's size.
bool MP4MuxContext::restoreFromInfoFile(const std::string& infoPath) { return restoreFromInfoFile(infoPath, -1); }

bool MP4MuxContext::restoreFromInfoFile(const std::string& infoPath, int64_t mediaBytes) {
    std::vector<uint8_t> bytes;
    if (!readFileBounded(infoPath, infoFileLimit(capacity_), &bytes)) return false;
    const Reader r(bytes);
    TaskFields task;
    if (!readTask(r, &task)) return false;
    const size_t u = task.pathBytes;
    // The smallest valid file, with empty parameter sets and no records; it covers the
    // fixed-offset reads down to videoInfoBytes at 136 + u.
    if (!r.has(0, 161 + u + 45)) return false;
    const int32_t videoCodec = static_cast<int32_t>(r.be(83 + u, 4));
    const int32_t audioCodec = static_cast<int32_t>(r.be(87 + u, 4));
    const int32_t channels = static_cast<int32_t>(r.be(91 + u, 4));
    const int32_t rateIndex = static_cast<int32_t>(r.be(95 + u, 4));
    const uint32_t nv = static_cast<uint32_t>(r.be(99 + u, 4));
    const uint32_t na = static_cast<uint32_t>(r.be(103 + u, 4));
    const uint32_t offset = static_cast<uint32_t>(r.be(107 + u, 4));
    const int64_t creation = static_cast<int64_t>(r.be(111 + u, 8));
    const uint32_t mdatAt = static_cast<uint32_t>(r.be(127 + u, 4));
    // Bounded before they size the record lists and index the rings below.
    if (nv > static_cast<uint32_t>(capacity_) || na > static_cast<uint32_t>(capacity_)) return false;
    if (task.gopSampleCount > static_cast<uint32_t>(capacity_)) return false;
    if (channels < 0 || channels > kMaxChannels) return false;
    if (mdatAt + 8 > task.flushedSize) return false;
    if (mediaBytes >= 0 && mediaBytes < static_cast<int64_t>(task.flushedSize)) return false;

    // Parameter sets, each within its bound, filling exactly the section.
    const uint32_t videoInfoBytes = static_cast<uint32_t>(r.be(136 + u, 4));
    if (!r.tag(140 + u, "videoInfo", 9) || videoInfoBytes < 25) return false;
    const int32_t bounds[3] = {codec::ParameterSets::kVpsCapacity, codec::ParameterSets::kSpsCapacity,
                               codec::ParameterSets::kPpsCapacity};
    int32_t lengths[3];
    size_t starts[3];
    size_t at = 149 + u;
    for (int32_t i = 0; i < 3; ++i) {
        if (!r.has(at, 4)) return false;
        lengths[i] = static_cast<int32_t>(r.be(at, 4));
        // The sign is tested before the cast to size_t, which would turn a negative length into a
        // huge one.
        if (lengths[i] < 0 || lengths[i] > bounds[i] || !r.has(at + 4, static_cast<size_t>(lengths[i]))) return false;
        starts[i] = at + 4;
        at += 4 + static_cast<size_t>(lengths[i]);
    }
    const uint32_t pBytes = static_cast<uint32_t>(lengths[0] + lengths[1] + lengths[2]);
    const uint64_t records = static_cast<uint64_t>(mp4info::kRecordBytes) * (nv + na);
    if (videoInfoBytes != 25 + pBytes) return false;
    if (task.contextBytes != 86 + pBytes + 45 + records) return false;
    if (bytes.size() != 161 + u + pBytes + 45 + records) return false;
    const size_t frames = 161 + u + pBytes;
    if (r.be(frames, 4) != 45 + records || !r.tag(frames + 4, "frameInfo", 9)) return false;

    // Both record lists: names, counts, clock rates and records that lie in
    // the stored part of the media file.
    const char* names[2] = {"vide", "audi"};
    const uint32_t counts[2] = {nv, na};
    uint32_t rates[2];
    size_t lists[2];
    at = frames + 13;
    for (int32_t track = 0; track < 2; ++track) {
        const uint32_t n = counts[track];
        // The record loop has no bounds check of its own: two lists of the lengths tested here end
        // exactly at the file size checked above.
        if (!r.has(at, 16) || r.be(at, 4) != 16 + static_cast<uint64_t>(mp4info::kRecordBytes) * n) return false;
        if (!r.tag(at + 4, names[track], 4) || r.be(at + 12, 4) != n) return false;
        rates[track] = static_cast<uint32_t>(r.be(at + 8, 4));
        if (rates[track] == 0 || rates[track] > 0x7FFFFFFF) return false;
        lists[track] = at + 16;
        for (uint32_t i = 0; i < n; ++i) {
            const size_t rec = lists[track] + static_cast<size_t>(mp4info::kRecordBytes) * i;
            // Held in 64 bits so that offset plus size cannot wrap: 0xFFFFFFF0 + 0x20 stays above
            // any flushed size.
            const uint64_t size = r.be(rec, 4);
            const uint64_t fileAt = r.be(rec + 20, 4);
            if (fileAt < mdatAt + 8u || fileAt + size > task.flushedSize || r.at(rec + 24)[0] > 1) return false;
        }
        at = lists[track] + static_cast<size_t>(mp4info::kRecordBytes) * n;
    }

    // Everything checked: take it over.
    uri_ = task.path;
    valueA_ = task.valueA;
    valueB_ = task.valueB;
    resumeTime_ = task.completeTime;
    splitIndex_ = task.splitIndex;
    flushedSize_ = task.flushedSize;
    gopSampleCount_ = static_cast<int32_t>(task.gopSampleCount);
    gopTime_ = task.gopTime;
    // An audio-only recording has no GOPs; its stored samples count as begun.
    if (gopSampleCount_ > 0 || (nv == 0 && na > 0)) started_ = keyFrameWritten_ = true;
    // Undoes the subtraction made in serialiseInfo; it reads gopTime_, so it must come after that
    // assignment.
    resumeTime_ = mp4util::add(resumeTime_, mp4util::add(gopTime_, kCompleteMarginMs));

    tracks_[0].codec = videoCodec;
    tracks_[1].codec = audioCodec;
    channels_ = channels;
    sampleRateIndex_ = rateIndex;
    fileOffset_ = offset;
    creationTime_ = creation;
    mdatHeaderPosition_ = mdatAt;
    codec::ParameterSets& p = parameterSets_;
    uint8_t* slots[3] = {p.vps, p.sps, p.pps};
    int32_t* slotLengths[3] = {&p.vpsLength, &p.spsLength, &p.ppsLength};
    for (int32_t i = 0; i < 3; ++i) {
        // Cleared over the whole slot, so that no bytes of a longer earlier set remain behind a
        // shorter one.
        std::memset(slots[i], 0, static_cast<size_t>(bounds[i]));
        std::memcpy(slots[i], r.at(starts[i]), static_cast<size_t>(lengths[i]));
        *slotLengths[i] = lengths[i];
    }
    for (int32_t track = 0; track < 2; ++track) {
        Track& t = tracks_[track];
        t.clockRate = static_cast<int32_t>(rates[track]);
        t.sampleCount = t.committedCount = static_cast<int32_t>(counts[track]);
        for (uint32_t i = 0; i < counts[track]; ++i) {
            const size_t rec = lists[track] + static_cast<size_t>(mp4info::kRecordBytes) * i;
            MP4SampleRecord& s = t.ring[i];
            s.size = static_cast<uint32_t>(r.be(rec, 4));
            s.pts = static_cast<int64_t>(r.be(rec + 4, 8));
            s.dts = static_cast<int64_t>(r.be(rec + 12, 8));
            s.fileOffset = static_cast<uint32_t>(r.be(rec + 20, 4));
            s.key = r.at(rec + 24)[0];
            s.reserved = 0;
        }
        // The frames taken after the resume continue the stored time line,
        // one frame interval after its last sample.
        t.joinPending = counts[track] > 0;
        if (t.joinPending) {
            const MP4SampleRecord& last = t.ring[counts[track] - 1];
            // Stored times 9000 and 12000 give a step of 3000 and a join at 15000. With a single
            // sample, or a last time not above the one before it, the step is 0 and the join falls
            // on the last time itself.
            const int64_t step = counts[track] >= 2 ? mp4util::sub(last.pts, t.ring[counts[track] - 2].pts) : 0;
            t.joinPts = mp4util::add(last.pts, step > 0 ? step : 0);
        }
    }
    // 2 for video alone, 1 for audio alone, 3 for both; with neither, no tables are allocated and
    // the restore still succeeds.
    const int32_t kind = (videoCodec != -1 ? 2 : 0) + (audioCodec != -1 ? 1 : 0);
    if (kind > 0) allocateTables(kind);
    return true;
}

}  // namespace kmedia::player
