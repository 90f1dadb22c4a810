/*
 * Drives the static Log class and reads back what reached the log file, standard output and
 * standard error. Log's settings are shared by the whole process, so the tests set what they need
 * and put the usual values back: console output, timestamps on, level 1. Console and debugger
 * lines are caught by StreamCapture, which points the stream's descriptor at a temporary file
 * until finish is called. The exit test runs itself again in a fresh process, because it needs a
 * real process end.
 */
#include "util/log/log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/debug_output/debug_output.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_dir.h"

namespace {

using kutil::Log;

// Called while the logger still has the file open, so the tests rely on a line being in the file
// once print returns. A missing file reads as empty.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Captures what the logger writes to standard output (or another stream).
class StreamCapture {
public:
    // The first flush sends text that is already buffered to the real stream, so it does not end
    // up in the capture. Swapping the descriptor, not the FILE, also catches output written
    // straight to the descriptor.
    explicit StreamCapture(FILE* stream = stdout) : stream_(stream), fd_(fileno(stream)) {
        std::fflush(stream_);
        saved_ = dup(fd_);
        file_ = std::tmpfile();
        dup2(fileno(file_), fd_);
    }
    // Call it once for each capture: it gives the stream back and closes both the saved descriptor
    // and the temporary file. The flush has to come before the descriptor is swapped back, or
    // buffered text would go to the real stream.
    std::string finish() {
        std::fflush(stream_);
        dup2(saved_, fd_);
        close(saved_);
        // The redirected descriptor shares its file offset with file_, so after the writes the
        // position is at the end.
        std::rewind(file_);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        std::fclose(file_);
        return out;
    }

private:
    FILE* stream_;
    int fd_;
    int saved_;
    FILE* file_;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        Log::setOutputs(Log::OutputFile);
        Log::setTimestamp(true);
        Log::setLevel(1);
        Log::setFile(dir_.file("a.log"));
    }
    // Switching to the console keeps later tests from writing into this test's folder.
    void TearDown() override {
        Log::setOutputs(Log::OutputConsole);
        Log::setTimestamp(true);
        Log::setLevel(1);
    }
    halvo::test::TempDir dir_;
};

// The tag part may be empty, but it is followed by a colon and a blank. Requiring the tag right
// after the time also rejects a level letter in the form "E/T", unless it were taken as part of
// the tag.
const std::regex kFileLine(
    R"(^\d{4,}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\.\d{3} [^:]*: .*$)");

TEST_F(LogTest, FileLinesCarryTimestampTagAndTextOnly) {
    Log::print(2, "SQLite", "open %s failed: %d", "dev.db", -5);
    Log::print(4, "", "empty tag");
    std::string text = readFile(dir_.file("a.log"));
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    ASSERT_EQ(all.size(), 2u);
    for (const auto& l : all) EXPECT_TRUE(std::regex_match(l, kFileLine)) << l;
    EXPECT_NE(all[0].find(" SQLite: open dev.db failed: -5"), std::string::npos);
    // An empty tag leaves the colon and the blank alone.
    EXPECT_NE(all[1].find(" : empty tag"), std::string::npos);
    EXPECT_EQ(text.find('\33'), std::string::npos) << "no colour codes in the file";
}

// The level decides for every output at once: a dropped line reaches
// neither the console, nor the file, nor the debugger channel.
TEST_F(LogTest, LevelsBelowTheMinimumAreDropped) {
    struct Case {
        int minimum;
        int level;
        bool written;
    } cases[] = {{1, 1, true}, {1, 0, false}, {4, 3, false}, {4, 4, true}, {3, 4, true}};
    // The switch belongs to the whole process, so its value is kept and restored at the end.
    const bool wasOn = platform::debugOutputEnabled();
    platform::setDebugOutputEnabled(true);
    Log::setOutputs(Log::OutputConsole | Log::OutputFile | Log::OutputDebugger);
    for (const auto& c : cases) {
        // Setting the file again truncates it, so a line from an earlier round cannot count for
        // this one.
        Log::setFile(dir_.file("lv.log"));
        Log::setLevel(c.minimum);
        StreamCapture console(stdout);
        StreamCapture debugger(stderr);
        Log::print(c.level, "T", "x");
        // Both captures end before the first EXPECT, since GoogleTest reports failures on standard
        // output and the report would be captured too.
        const std::string debuggerText = debugger.finish();
        const std::string consoleText = console.finish();
        const std::string trace = "min " + std::to_string(c.minimum) + " level " +
                                  std::to_string(c.level);
        EXPECT_EQ(!readFile(dir_.file("lv.log")).empty(), c.written) << trace;
        EXPECT_EQ(consoleText.find("T: x") != std::string::npos, c.written) << trace;
        EXPECT_EQ(debuggerText.find("T: x") != std::string::npos, c.written) << trace;
        // A dropped line must leave nothing at all, not even a timestamp or a colour code.
        if (!c.written) {
            EXPECT_EQ(consoleText, "") << trace;
            EXPECT_EQ(debuggerText, "") << trace;
        }
    }
    platform::setDebugOutputEnabled(wasOn);
}

TEST_F(LogTest, TimestampOffStartsTheFileLineWithTheTag) {
    Log::setTimestamp(false);
    Log::print(3, "AIO", "[%p] closed", static_cast<void*>(nullptr));
    // rfind with position 0 tests for a prefix. The comparison stops at the bracket because C
    // libraries spell a null %p differently.
    EXPECT_EQ(readFile(dir_.file("a.log")).rfind("AIO: [", 0), 0u);
}

TEST_F(LogTest, UnopenableFileIsSilentUntilAGoodPath) {
    Log::setOutputs(Log::OutputConsole | Log::OutputFile);
    Log::setFile(dir_.file("no/such/dir/x.log"));
    StreamCapture console;
    Log::print(4, "T", "lost");
    EXPECT_NE(console.finish().find("E/T: lost"), std::string::npos)
        << "the console goes on without the file";
    // setFile does not create missing folders.
    EXPECT_FALSE(std::ifstream(dir_.file("no/such/dir/x.log")).good());
    Log::setFile(dir_.file("b.log"));
    Log::print(4, "T", "kept");
    const std::string b = readFile(dir_.file("b.log"));
    EXPECT_NE(b.find("T: kept"), std::string::npos);
    // A line logged while no file was open is gone; it is not held back for the next file.
    EXPECT_EQ(b.find("lost"), std::string::npos);
}

TEST_F(LogTest, SetFileTwiceTruncatesTheSecondAndClosesTheFirst) {
    Log::print(4, "T", "first");
    {
        // Gives the second file some content beforehand, so that truncating can be told from
        // appending.
        std::ofstream old(dir_.file("b.log"));
        old << "stale content\n";
    }
    Log::setFile(dir_.file("b.log"));
    Log::print(4, "T", "second");
    EXPECT_EQ(readFile(dir_.file("a.log")).find("second"), std::string::npos);
    std::string b = readFile(dir_.file("b.log"));
    EXPECT_EQ(b.find("stale"), std::string::npos);
    EXPECT_NE(b.find("second"), std::string::npos);
}

TEST_F(LogTest, LongLinesAreWrittenWhole) {
    // Far longer than a typical fixed line buffer, and the "|end" behind it shows that the tail
    // was not cut off.
    std::string big(100000, 'x');
    Log::print(4, "T", "%s|end", big.c_str());
    std::string text = readFile(dir_.file("a.log"));
    EXPECT_NE(text.find(big + "|end\n"), std::string::npos);
}

TEST_F(LogTest, LinesOfManyThreadsNeverInterleave) {
    constexpr int kThreads = 8, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread repeats its own letter behind its own number, so thread 2 writes "2:"
            // and 200 times "c". A line mixed from two threads breaks either the shape or the
            // match of number and letter.
            std::string body(200, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) Log::print(4, "T", "%d:%s", t, body.c_str());
        });
    }
    for (auto& th : threads) th.join();
    std::istringstream lines(readFile(dir_.file("a.log")));
    std::string line;
    int count = 0;
    const std::regex shape(R"(^\S+ \S+ T: (\d):([a-h]{200})$)");
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 80);
        char expect = static_cast<char>('a' + std::stoi(m[1]));
        EXPECT_EQ(m[2].str(), std::string(200, expect));
        ++count;
    }
    // 8 * 2000 = 16000 lines: none may be lost either.
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogConsoleTest, ConsoleLineHasColourLetterTagAndReset) {
    Log::setOutputs(Log::OutputConsole);
    // The lowest level used below is 0, which the usual minimum of 1 would drop.
    Log::setLevel(0);
    Log::setTimestamp(false);
    StreamCapture cap;
    Log::print(4, "NetWork", "bad %s", "url");
    Log::print(0, "", "v");
    // Levels past the table have no letter or colour of their own: they are
    // shown as '?' in white instead of reading past it.
    Log::print(5, "A", "five");
    Log::print(INT_MAX, "B", "max");
    std::string out = cap.finish();
    Log::setTimestamp(true);
    Log::setLevel(1);
    EXPECT_EQ(out, "\33[31mE/NetWork: bad url\33[0m\n\33[37mV/: v\33[0m\n"
                   "\33[37m?/A: five\33[0m\n\33[37m?/B: max\33[0m\n");
}

TEST(LogConsoleTest, ConsoleTimestampStandsBeforeTheColourSwitch) {
    Log::setOutputs(Log::OutputConsole);
    // Timestamp and level are not set here: the test counts on the values the other tests restore.
    StreamCapture cap;
    Log::print(2, "I", "hello");
    std::string out = cap.finish();
    EXPECT_TRUE(std::regex_match(
        out, std::regex("\\d{4,}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\.\\d{3} "
                        "\33\\[32mI/I: hello\33\\[0m\n")))
        << out;
}

// The debugger channel is standard error behind the debug switch: the year
// zero-filled to four digits, then letter, tag and text, without colours.
TEST(LogDebuggerTest, DebuggerLinesGoToStandardErrorOnlyWhenSwitchedOn) {
    Log::setOutputs(Log::OutputDebugger);
    Log::setLevel(0);
    const bool wasOn = platform::debugOutputEnabled();
    // The whole output has to match the pattern, so the empty pattern of the last case accepts
    // nothing but silence.
    struct Case {
        bool switchOn;
        bool timestamp;
        const char* pattern;
    } cases[] = {
        {true, true, "\\d{4,}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\.\\d{3} W/AIO: x 5\n"},
        {true, false, "W/AIO: x 5\n"},
        {false, true, ""},
    };
    for (const auto& c : cases) {
        platform::setDebugOutputEnabled(c.switchOn);
        Log::setTimestamp(c.timestamp);
        StreamCapture cap(stderr);
        Log::print(3, "AIO", "x %d", 5);
        const std::string out = cap.finish();
        EXPECT_TRUE(std::regex_match(out, std::regex(c.pattern)))
            << "switch " << c.switchOn << " timestamp " << c.timestamp << ": " << out;
    }
    platform::setDebugOutputEnabled(wasOn);
    Log::setOutputs(Log::OutputConsole);
    Log::setTimestamp(true);
    Log::setLevel(1);
}

// Logs from its destructor, as an object does that was built before the
// logger and so is destroyed after it at exit.
struct LogsWhenDestroyed {
    ~LogsWhenDestroyed() { Log::print(4, "Late", "written at exit"); }
};

TEST(LogExitTest, LinesLoggedWhileTheProcessExitsReachTheFile) {
    // The variable is set just in the child process, which takes this branch; the parent starts it
    // below and reads the file after it has ended.
    if (const char* path = std::getenv("HALVO_LOG_EXIT_FILE")) {
        // A fresh process: this object comes before the logger's first use.
        static LogsWhenDestroyed late;
        Log::setOutputs(Log::OutputFile);
        Log::setFile(path);
        Log::print(4, "T", "before exit");
        // std::exit runs the destructors of static objects in reverse order of construction.
        // `late` was built first, so it logs after statics built on the logger's first use are
        // gone.
        std::exit(0);
    }
    halvo::test::TempDir dir;
    const std::string path = dir.file("exit.log");
    const auto run = halvo::test::rerunCurrentTest({"HALVO_LOG_EXIT_FILE=" + path});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string text = readFile(path);
    EXPECT_NE(text.find("T: before exit\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Late: written at exit\n"), std::string::npos) << text;
}

}  // namespace
