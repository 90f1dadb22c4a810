// The recording download's own steps: which interrupted download it
// continues and over which range, and how a cancel before recording ends.
// Info files are written here from their layout, independently of the
// recorder that writes them in the program.

#include "business/transfer/download_dev_video_delegate.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "business/transfer/transfer_error.h"
#include "media/player/mp4_info_file.h"
#include "tests/business/transfer/dev_media_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace halvo::test;
using namespace kbusiness::transfer;

constexpr int64_t kStartMs = 1'700'000'000'000LL;
constexpr int64_t kEndMs = kStartMs + 60'000;

// At most 8 bytes, least significant first.
void putLe(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The bytes of an info file that names `storedPath`, holds the three values
// and says `flushedBytes` of the media file are stored; the context section
// is left empty.
std::string infoBytes(const std::string& storedPath, int64_t first, int64_t second, int64_t third,
                      const char* magic = "quorvex.mp4info", uint32_t flushedBytes = 0) {
    std::string b(magic, 15);
    putLe(b, 1, 4);                       // version
    putLe(b, 56 + storedPath.size(), 4);  // task section size
    b += "task";
    putLe(b, storedPath.size(), 4);
    b += storedPath;
    putLe(b, static_cast<uint64_t>(first), 8);
    putLe(b, static_cast<uint64_t>(second), 8);
    putLe(b, static_cast<uint64_t>(third), 8);
    putLe(b, 0, 4);  // split index
    putLe(b, flushedBytes, 4);
    putLe(b, 0, 4);  // GOP samples
    putLe(b, 0, 8);  // GOP time
    putLe(b, 8, 4);
    b += "ctxt";
    return b;
}

unsigned byteAt(const std::string& b, size_t at) { return at < b.size() ? static_cast<unsigned char>(b[at]) : 0; }

// `b` with the byte at `at` set to `value`.
std::string withByte(std::string b, size_t at, unsigned value) {
    if (at < b.size()) b[at] = static_cast<char>(value);
    return b;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// An info file for `mediaPath`, as infoBytes makes it.
void writeInfo(const std::string& mediaPath, const std::string& storedPath, int64_t first, int64_t second,
               int64_t third, const char* magic = "quorvex.mp4info") {
    writeFile(kmedia::player::infoFilePath(mediaPath), infoBytes(storedPath, first, second, third, magic));
}

void touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "x"; }

// touch, with both times set to `seconds` since 1970.
void touchAt(const std::string& path, time_t seconds) {
    touch(path);
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The files of one download of clip.mp4 in `dir`: the target, the first
// temporary file and its second segment.
struct DownloadFiles {
    explicit DownloadFiles(const TempDir& dir)
        : target(dir.path() + "/clip.mp4"),
          first(target + "_1699999999000.tmp"),
          segment(target + "_1699999999000-2.tmp") {}
    std::string target, first, segment;
};

class BareVideoDelegate : public DownloadDevVideoDelegate {
public:
    int openSource() override { return 0; }
};

std::shared_ptr<BareVideoDelegate> delegateFor(const std::string& target, int32_t recordMode) {
    DeviceMediaParams p;
    p.startTime = kStartMs;
    p.targetPath = target;
    auto request = std::make_shared<DownloadDevVideoRequest>();
    request->paramsDelegate = std::make_shared<FixedParamsDelegate>("k", "g", p);
    request->recordMode = recordMode;
    request->endTime = kEndMs;
    auto delegate = std::make_shared<BareVideoDelegate>();
    delegate->request = request;
    EXPECT_EQ(delegate->copyParams(), 0);
    return delegate;
}

TEST(DownloadDevVideoDelegate, SegmentNamesTurnBackIntoTheFirstTemporaryFile) {
    struct Case {
        const char* path;
        const char* first;
    } cases[] = {
        {"/d/clip.mp4_17.tmp", "/d/clip.mp4_17.tmp"},    {"/d/clip.mp4_17-2.tmp", "/d/clip.mp4_17.tmp"},
        {"/d/clip.mp4_17-12.tmp", "/d/clip.mp4_17.tmp"}, {"/d/clip-2xtmp", "/d/clip-2xtmp"},
        {"/d/clip.mp4_17-.tmp", "/d/clip.mp4_17-.tmp"},  {"/d/clip-2.tmp.bak", "/d/clip-2.tmp.bak"},
        {"-2.tmp", ".tmp"},                               {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(firstSegmentPath(c.path), c.first) << c.path;
}

// A download that starts as a first one: the whole range, into a new
// temporary file beside the target.
void expectFreshStart(const DownloadDevVideoDelegate& delegate, const DownloadFiles& files) {
    EXPECT_EQ(delegate.startMs, kStartMs);
    EXPECT_EQ(delegate.endMs, kEndMs);
    ASSERT_EQ(delegate.tempPath.rfind("file://" + files.target + "_", 0), 0u) << delegate.tempPath;
    EXPECT_NE(delegate.tempPath, "file://" + files.first);
    EXPECT_TRUE(exists(delegate.tempPath.substr(7)));
}

struct ResumeCase {
    const char* name;
    int32_t recordMode;
    // Files made before the download prepares: the first temporary file,
    // its segment, and what its info file names (empty: no info file).
    bool first, segment;
    std::string infoNames;  // "T", "T-2", "other" or ""
    const char* magic;
    int64_t stoppedAt;
    bool resumes;
};

TEST(DownloadDevVideoDelegate, PrepareTargetContinuesOnlyWhatItsInfoFileNames) {
    const int64_t stoppedAt = kStartMs + 30'000;
    const ResumeCase cases[] = {
        {"never downloaded", 1, false, false, "", "quorvex.mp4info", stoppedAt, false},
        {"stopped in the second segment", 1, false, true, "T-2", "quorvex.mp4info", stoppedAt, true},
        {"stopped in the first file", 1, true, false, "T", "quorvex.mp4info", stoppedAt, true},
        {"the named media file was deleted", 1, true, false, "T-3", "quorvex.mp4info", stoppedAt, false},
        {"info file of another download", 1, true, false, "other", "quorvex.mp4info", stoppedAt, false},
        {"damaged magic", 1, true, false, "T", "quorvex.mp4infX", stoppedAt, false},
        {"stop point after the end", 1, true, false, "T", "quorvex.mp4info", kEndMs + 1, false},
        {"plain download never looks", 0, true, false, "T", "quorvex.mp4info", stoppedAt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const DownloadFiles files(dir);
        const std::string& target = files.target;
        const std::string& first = files.first;
        const std::string& segment = files.segment;
        const std::string other = dir.path() + "/other.tmp";
        if (c.first) touch(first);
        if (c.segment) touch(segment);
        touch(other);
        const std::map<std::string, std::string> named = {
            {"T", first}, {"T-2", segment}, {"T-3", target + "_1699999999000-3.tmp"}, {"other", other}};
        if (!c.infoNames.empty()) writeInfo(first, named.at(c.infoNames), kStartMs, kEndMs, c.stoppedAt, c.magic);

        auto delegate = delegateFor(target, c.recordMode);
        delegate->prepareTarget();
        if (c.resumes) {
            EXPECT_TRUE(delegate->resumable);
            EXPECT_EQ(delegate->tempPath, first);
            EXPECT_EQ(delegate->startMs, c.stoppedAt);
            EXPECT_EQ(delegate->endMs, kEndMs);
        } else {
            if (c.recordMode == 1) {
                EXPECT_FALSE(delegate->resumable);
            }
            expectFreshStart(*delegate, files);
        }
    }
}

// An interrupted download whose info file is there but cannot be trusted is
// deleted, info file and media file, and the download starts as a first one
// does; a trusted one, or a temporary file without an info file, is kept.
TEST(DownloadDevVideoDelegate, AnUntrustedInterruptedDownloadIsDeletedAndStartsOver) {
    const int64_t stoppedAt = kStartMs + 30'000;
    struct Case {
        const char* name;
        bool inSegment;  // the download stopped in its second segment
        // The info file's bytes from the sound ones, which name the file
        // the download stopped in and say 1 byte of it is stored (the
        // media file holds 1 byte); null: no info file.
        std::function<std::string(std::string)> info;
        bool resumes;
        bool kept;  // the temporary files and the info file stay
    };
    const auto sound = [](std::string b) { return b; };
    const Case cases[] = {
        {"a sound info file", false, sound, true, true},
        {"a sound info file of the second segment", true, sound, true, true},
        {"no info file", false, nullptr, false, true},
        {"an empty info file", false, [](std::string) { return std::string(); }, false, false},
        {"an info file cut inside its header", false, [](std::string b) { return b.substr(0, 20); }, false, false},
        {"an info file cut inside its task section", false, [](std::string b) { return b.substr(0, b.size() - 20); },
         false, false},
        {"a wrong magic", false, [](std::string b) { return withByte(b, 0, 'Q'); }, false, false},
        {"a wrong version", false, [](std::string b) { return withByte(b, 15, 2); }, false, false},
        {"a wrong task-section size", false, [](std::string b) { return withByte(b, 19, byteAt(b, 19) + 1); }, false,
         false},
        {"a wrong length of the stored path", false, [](std::string b) { return withByte(b, 27, byteAt(b, 27) - 1); },
         false, false},
        {"bytes after the end", false, [](std::string b) { return b + "tail"; }, false, false},
        // The flushed size follows the stored path.
        {"a media file shorter than the info file says", false,
         [](std::string b) { return withByte(b, 59 + byteAt(b, 27), 2); }, false, false},
        {"a damaged info file of the second segment", true, [](std::string b) { return b.substr(0, 40); }, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const DownloadFiles files(dir);
        const std::string& target = files.target;
        const std::string& first = files.first;
        const std::string& segment = files.segment;
        const std::string media = c.inSegment ? segment : first;
        const std::string info = kmedia::player::infoFilePath(first);
        const std::string unrelated = dir.path() + "/other.mp4_1699999999000.tmp";
        // The other files of this download: further segments, and the copy
        // its info file is written through.
        const std::vector<std::string> ownFiles = {target + "_1699999999000-1.tmp", target + "_1699999999000-12.tmp",
                                                   info + ".tmp"};
        // Files of other downloads in the folder, some named much like this
        // one's. All are older than the media file, so the search still
        // takes that one (a coarse clock would otherwise tie them, and ties
        // go by name).
        const std::vector<std::string> othersFiles = {
            unrelated,
            dir.path() + "/other.mp4_1699999999000-2.tmp",
            target + "_1699999998000-2.tmp",
            target + "_1699999999000(1)-2.tmp",
            target + "_16999999990001-2.tmp",
            target + "_1699999999000-2.tmp.bak",
            target + "_1699999999000-x.tmp",
            target + "_1699999999000-.tmp",
            target + "_1699999999000-2xtmp",
            target + "_1699999999000[0-9]-2.tmp",
        };
        for (const std::string& path : othersFiles) touchAt(path, 1'600'000'000);
        for (const std::string& path : ownFiles) touchAt(path, 1'650'000'000);
        touch(media);
        if (c.info) writeFile(info, c.info(infoBytes(media, kStartMs, kEndMs, stoppedAt, "quorvex.mp4info", 1)));

        auto delegate = delegateFor(target, 1);
        delegate->prepareTarget();
        EXPECT_EQ(delegate->resumable, c.resumes);
        EXPECT_EQ(exists(media), c.kept);
        EXPECT_EQ(exists(info), c.kept && c.info);
        for (const std::string& path : ownFiles) EXPECT_EQ(exists(path), c.kept) << path;
        for (const std::string& path : othersFiles) EXPECT_TRUE(exists(path)) << path;
        EXPECT_EQ(delegate->endMs, kEndMs);
        if (c.resumes) {
            EXPECT_EQ(delegate->tempPath, first);
            EXPECT_EQ(delegate->startMs, stoppedAt);
        } else {
            expectFreshStart(*delegate, files);
        }
    }
}

// The interrupted download of another target whose name starts like this
// one's is that target's: it is neither continued into this target nor,
// when its info file cannot be trusted, deleted.
TEST(DownloadDevVideoDelegate, AnotherTargetsInterruptedDownloadIsLeftAlone) {
    const int64_t stoppedAt = kStartMs + 30'000;
    struct Case {
        const char* name;
        const char* otherTarget;
        std::function<std::string(std::string)> info;
    };
    const auto sound = [](std::string b) { return b; };
    const auto damaged = [](std::string b) { return withByte(b, 0, 'Q'); };
    const Case cases[] = {
        {"a longer name, sound info file", "clip_2.mp4", sound},
        {"another extension, sound info file", "clip.ts", sound},
        {"a longer name, damaged info file", "clip_2.mp4", damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const DownloadFiles files(dir);
        const std::string otherTemp = dir.path() + "/" + c.otherTarget + "_1699999999000.tmp";
        const std::string otherInfo = kmedia::player::infoFilePath(otherTemp);
        touch(otherTemp);
        writeFile(otherInfo, c.info(infoBytes(otherTemp, kStartMs, kEndMs, stoppedAt, "quorvex.mp4info", 1)));

        auto delegate = delegateFor(files.target, 1);
        delegate->prepareTarget();
        EXPECT_FALSE(delegate->resumable);
        expectFreshStart(*delegate, files);
        EXPECT_TRUE(exists(otherTemp));
        EXPECT_TRUE(exists(otherInfo));
    }
}

// A poster that runs at once, and the finishes a delegate reports.
struct DirectRun {
    std::vector<Finish> finishes;
    void attach(DownloadDevVideoDelegate& delegate) {
        delegate.poster = [](std::function<void()> work) { work(); };
        TransferProcessListener listener;
        listener.finish = [this](knet::gateway::Error e1, knet::gateway::Error e2, const std::string& path) {
            finishes.push_back({e1.code, e2.code, path});
        };
        delegate.listeners.push_back(listener);
    }
};

class AnswerLater : public GetUserIdDelegate {
public:
    void getUserId(Callback callback) override { kept = std::move(callback); }
    Callback kept;
};

TEST(DownloadDevVideoDelegate, ACancelBeforeRecordingIsNoSuccess) {
    TempDir dir;
    {
        SCOPED_TRACE("stop, then startRecording");
        auto delegate = delegateFor(dir.path() + "/a.mp4", 0);
        DirectRun run;
        run.attach(*delegate);
        delegate->prepareTarget();
        delegate->stop();
        EXPECT_EQ(delegate->startRecording(), 0);
        ASSERT_EQ(run.finishes.size(), 1u);
        EXPECT_EQ(run.finishes[0].code, error::kCannotStart);
        EXPECT_EQ(run.finishes[0].realCode, error::kCannotStart);
    }
    {
        SCOPED_TRACE("stop while the user id is asked");
        auto delegate = delegateFor(dir.path() + "/b.mp4", 1);
        auto ids = std::make_shared<AnswerLater>();
        std::static_pointer_cast<DownloadDevVideoRequest>(delegate->request)->userIdDelegate = ids;
        DirectRun run;
        run.attach(*delegate);
        delegate->prepareTarget();
        EXPECT_EQ(delegate->startWithUserId(), 0);
        delegate->stop();
        ASSERT_TRUE(ids->kept);
        ids->kept(0, "client-7");
        ASSERT_EQ(run.finishes.size(), 1u);
        EXPECT_EQ(run.finishes[0].code, error::kCannotStart);
        EXPECT_EQ(run.finishes[0].realCode, error::kCannotStart);
    }
    {
        SCOPED_TRACE("the user id is refused: its code twice");
        auto delegate = delegateFor(dir.path() + "/c.mp4", 1);
        auto ids = std::make_shared<AnswerLater>();
        std::static_pointer_cast<DownloadDevVideoRequest>(delegate->request)->userIdDelegate = ids;
        DirectRun run;
        run.attach(*delegate);
        EXPECT_EQ(delegate->startWithUserId(), 0);
        ids->kept(-80001, "");
        ASSERT_EQ(run.finishes.size(), 1u);
        EXPECT_EQ(run.finishes[0].code, -80001);
        EXPECT_EQ(run.finishes[0].realCode, -80001);
    }
    {
        SCOPED_TRACE("no user-id delegate");
        auto delegate = delegateFor(dir.path() + "/d.mp4", 1);
        EXPECT_EQ(delegate->startWithUserId(), error::kWrongRequest);
    }
    // None of them recorded: no empty temporary file stays beside the targets.
    EXPECT_EQ(halvo::test::namesIn(dir.path()), std::vector<std::string>{});
}

}  // namespace
