/*
 * Formats log lines and sends them to the outputs chosen by a bit mask. print wraps its arguments
 * in a va_list for printv, which drops lines below the minimum level and calls one writer per
 * selected output. Each writer builds the whole line in its own LineBuffer before sending it out,
 * so formatting happens outside the locks. The settings are atomics on the single instance and may
 * change while other threads log, whereas file_ is used and replaced only under fileMutex_.
 */
#include "util/log/log.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/debug_output/debug_output.h"
#include "util/time/date_time.h"

namespace kutil {
namespace {

struct LevelStyle {
    char letter;
    // ANSI foreground colour code; only the console output uses it.
    int colour;
};

// Indexed by the level number, so the order must match Log::Level.
constexpr LevelStyle kLevels[] = {{'V', 37}, {'D', 34}, {'I', 32}, {'W', 33}, {'E', 31}};

// The program only logs levels 0-4; anything else is shown as '?', white.
LevelStyle styleOf(int level) {
    if (level >= 0 && level <= 4) return kLevels[level];
    return {'?', 37};
}

// Builds a line in a stack buffer, moving to the heap only when it is long.
class LineBuffer {
public:
    void append(const char* data, size_t n) {
        reserve(size_ + n);
        std::memcpy(ptr_ + size_, data, n);
        size_ += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void appendf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        appendv(format, args);
        va_end(args);
    }
    void appendv(const char* format, va_list args) {
        if (!format) return;
        // vsnprintf consumes the list it is given. Working on copies leaves `args` intact for the
        // second pass below and for the next output, since printv hands the same list to each
        // writer.
        va_list copy;
        va_copy(copy, args);
        int room = static_cast<int>(cap_ - size_);
        int n = std::vsnprintf(ptr_ + size_, static_cast<size_t>(room), format, copy);
        va_end(copy);
        // size_ has not moved, so whatever a failed conversion wrote is not part of the line.
        if (n < 0) return;
        // n excludes the terminating zero, so n == room is already cut short: with size_ 500 of
        // 512, 11 characters fit, while 12 make the buffer grow to 1024 and the text is formatted
        // again.
        if (n >= room) {
            reserve(size_ + static_cast<size_t>(n) + 1);
            va_copy(copy, args);
            std::vsnprintf(ptr_ + size_, cap_ - size_, format, copy);
            va_end(copy);
        }
        size_ += static_cast<size_t>(n);
    }
    const char* data() const { return ptr_; }
    size_t size() const { return size_; }
    ~LineBuffer() {
        if (ptr_ != stack_) std::free(ptr_);
    }

private:
    // Keeps size_ below cap_, so appendv has at least one byte of room. Capacity at least doubles,
    // which keeps repeated appends from copying each time.
    void reserve(size_t need) {
        if (need + 1 <= cap_) return;
        size_t cap = cap_ * 2 > need + 1 ? cap_ * 2 : need + 1;
        // realloc accepts only heap blocks, so the first move off the stack array uses malloc and
        // copies the text by hand.
        char* p = static_cast<char*>(ptr_ == stack_ ? std::malloc(cap) : std::realloc(ptr_, cap));
        // Thrown before ptr_ changes, so the destructor still frees the old block; printv swallows
        // the exception.
        if (!p) throw std::bad_alloc();
        if (ptr_ == stack_) std::memcpy(p, stack_, size_);
        ptr_ = p;
        cap_ = cap;
    }
    char stack_[512];
    char* ptr_ = stack_;
    size_t cap_ = sizeof stack_;
    size_t size_ = 0;
};

// The two formats differ only for years of fewer than four digits.
void appendTimestamp(LineBuffer& line, bool padYear) {
    const DateTime t = getLocalDateTime();
    line.appendf(padYear ? "%04d-%02d-%02d %02d:%02d:%02d.%03d.%03d "
                         : "%d-%02d-%02d %02d:%02d:%02d.%03d.%03d ",
                 t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond, t.microsecond);
}

}  // namespace

Log::~Log() {
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

Log& Log::instance() {
    // Never destroyed: objects built before the logger's first use are
    // destroyed at exit after any static logger would be, and a thread left
    // behind past its owner's stop deadline may log later still. Each file
    // line is flushed as it is written, so the file holds every line when
    // the process ends and the system closes it.
    static Log* const log = new Log();
    return *log;
}

void Log::print(int level, const std::string& tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    printv(level, tag, format, args);
    va_end(args);
}

void Log::printv(int level, const std::string& tag, const char* format, va_list args) {
    Log& log = instance();
    if (level < log.minLevel_.load(std::memory_order_relaxed)) return;
    // Read once, so that a line follows a single mask even when another thread changes the outputs
    // meanwhile.
    const unsigned out = log.outputs_.load(std::memory_order_relaxed);
    // A logging failure (even running out of memory) must not reach callers.
    try {
        if (out & OutputConsole) log.printToConsole(level, tag, format, args);
        if (out & OutputFile) log.printToFile(level, tag, format, args);
        if (out & OutputDebugger) log.printToDebugger(level, tag, format, args);
    } catch (...) {
    }
}

void Log::printToConsole(int level, const std::string& tag, const char* format, va_list args) {
    LineBuffer line;
    if (timestamp_.load(std::memory_order_relaxed) & 1) appendTimestamp(line, false);
    const LevelStyle style = styleOf(level);
    line.appendf("\33[%dm%c/%s: ", style.colour, style.letter, tag.c_str());
    line.appendv(format, args);
    // The colour is reset before the line ends, so it does not carry over to later terminal text.
    line.append("\33[0m\n");
    std::lock_guard<std::mutex> lock(consoleMutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void Log::printToFile(int, const std::string& tag, const char* format, va_list args) {
    {
        // An early look that saves formatting when no file is open. The lock is released while the
        // line is built, so setFile may swap or lose the file in between, and file_ has to be
        // tested again before the write.
        std::lock_guard<std::mutex> lock(fileMutex_);
        if (!file_) return;
    }
    LineBuffer line;
    if (timestamp_.load(std::memory_order_relaxed) & 1) appendTimestamp(line, false);
    line.append(tag);
    line.append(": ");
    line.appendv(format, args);
    line.append("\n");
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

void Log::printToDebugger(int level, const std::string& tag, const char* format, va_list args) {
    if (!platform::debugOutputEnabled()) return;
    LineBuffer line;
    if (timestamp_.load(std::memory_order_relaxed) & 1) appendTimestamp(line, true);
    const LevelStyle style = styleOf(level);
    line.appendf("%c/%s: ", style.letter, tag.c_str());
    line.appendv(format, args);
    line.append("\n");
    // LineBuffer's append adds no terminating zero; the string copy supplies the one that c_str()
    // needs.
    platform::debugOutput(std::string(line.data(), line.size()).c_str());
}

Log& Log::setTimestamp(bool on) {
    Log& log = instance();
    if (on) {
        log.timestamp_.fetch_or(1u);
    } else {
        log.timestamp_.fetch_and(~1u);
    }
    return log;
}

Log& Log::setLevel(int minimum) {
    Log& log = instance();
    log.minLevel_.store(minimum);
    return log;
}

void Log::setFile(const std::string& path) {
    Log& log = instance();
    log.outputs_.fetch_or(OutputFile);
    std::lock_guard<std::mutex> lock(log.fileMutex_);
    // Closing and reopening under the lock keeps a writer from using a closed FILE. The 'e' in the
    // mode closes the descriptor on exec, so child programs do not inherit it.
    if (log.file_) std::fclose(log.file_);
    log.file_ = std::fopen(path.c_str(), "wbe");
}

Log& Log::setOutputs(unsigned flags) {
    Log& log = instance();
    // Replaces the whole mask, unlike setFile and enableDebuggerOutput, which add one bit. Leaving
    // out OutputFile stops file lines but keeps the file open, so setting the bit again continues
    // in the same file.
    log.outputs_.store(flags);
    return log;
}

Log& Log::enableDebuggerOutput() {
    Log& log = instance();
    log.outputs_.fetch_or(OutputDebugger);
    return log;
}

int Log::level() { return instance().minLevel_.load(); }

unsigned Log::outputs() { return instance().outputs_.load(); }

}  // namespace kutil
