/*
 * Pins down the single-threaded behaviour of SystemBuffer, a ring buffer of bytes. Table tests use
 * prepare() to put the read index at a chosen place, so that data lies across the end of the
 * storage, then compare results, error codes and a State snapshot. Randomized tests run the same
 * calls against simple models: a std::deque for reading and writing, plain string searches for the
 * two find methods. Their seeds are printed and traced, so a failing run can be repeated. Further
 * tests cover missing storage, failed allocation and the wrapping of the 32-bit totals.
 */
#include "util/container/system_buffer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fixed_seed.h"

namespace {

using kutil::errorCode;
using kutil::ErrorHolder;
using kutil::container::SystemBuffer;

// Handed to errorCode as the value for "no error", so accepted calls can share the expected column
// with refusals. It works only while no refusal code has this value.
constexpr int32_t kOk = -1;  // "no error" in the tables below

int32_t codeOf(const ErrorHolder& e) { return errorCode(e, kOk); }

// All readable bytes, in order, through peek.
std::string contents(const SystemBuffer& b) {
    std::string out(static_cast<size_t>(b.readableSize()), '\0');
    // peek refuses a length of 0 with kBadArgument, so an empty buffer must not reach it.
    if (!out.empty()) {
        EXPECT_EQ(b.peek(0, b.readableSize(), out.data()), nullptr);
    }
    return out;
}

// A buffer of `capacity` bytes whose read index sits at `readPos`, holding `fill`.
void prepare(SystemBuffer& b, int32_t capacity, int32_t readPos, const std::string& fill) {
    // The indices are moved by committing and consuming `readPos` bytes that were never written,
    // so both `readPos` and the length of `fill` may be at most capacity - 1. The totals do not
    // start at 0 afterwards: with readPos 12 and "abcdef", writtenTotal is 18 and readTotal 12. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(b.allocate(capacity));
    ASSERT_EQ(b.commitWrite(readPos), nullptr);
    ASSERT_EQ(b.consume(readPos), nullptr);
    ASSERT_EQ(b.writeString(fill), nullptr);
}

// Snapshot of the storage address, indices and totals. `data` is compared as an address, so
// swapped storage shows even if the bytes are equal; the bytes themselves are not covered, which
// is why tests compare contents() as well.
struct State {
    const char* data;
    int32_t capacity, readPos, writePos, writtenTotal, readTotal;
    bool operator==(const State& o) const {
        return data == o.data && capacity == o.capacity && readPos == o.readPos &&
               writePos == o.writePos && writtenTotal == o.writtenTotal && readTotal == o.readTotal;
    }
};

State stateOf(const SystemBuffer& b) {
    // The order must follow the declaration of State: five of the values are int32_t, and two
    // swapped ones would still compile.
    return {b.data(), b.capacity(), b.readPos(), b.writePos(), b.writtenTotal(), b.readTotal()};
}

// Capacity 8 holds 7 bytes. Equal read and write indices stand for an empty buffer, so a write
// that filled the last byte would make a full one look empty.
TEST(SystemBufferTest, OneByteStaysFree) {
    SystemBuffer b;
    ASSERT_TRUE(b.allocate(8));
    EXPECT_EQ(b.writableSize(), 7);
    EXPECT_EQ(b.write("1234567", 7), nullptr);
    EXPECT_EQ(b.readableSize(), 7);
    EXPECT_EQ(b.writableSize(), 0);
    EXPECT_EQ(codeOf(b.write("8", 1)), SystemBuffer::kNotEnough);
    EXPECT_EQ(contents(b), "1234567");
}

TEST(SystemBufferTest, WriteWrapsInTwoRunsAndPeekReassembles) {
    SystemBuffer b;
    ASSERT_TRUE(b.allocate(8));
    ASSERT_EQ(b.write("abcdef", 6), nullptr);
    ASSERT_EQ(b.consume(5), nullptr);
    // Read index 5 and write index 6 leave a run of 2 bytes (6 and 7), while the whole room is 7 -
    // 1 = 6. The next write fills exactly that room and so has to split.
    EXPECT_EQ(b.contiguousWritable(), 2);
    ASSERT_EQ(b.write("ghijkl", 6), nullptr);
    // Two bytes at the end of the storage, four at its start.
    EXPECT_EQ(std::string(b.data() + 6, 2), "gh");
    EXPECT_EQ(std::string(b.data(), 4), "ijkl");
    EXPECT_EQ(b.writePos(), 4);
    EXPECT_EQ(contents(b), "fghijkl");
    EXPECT_EQ(b.writtenTotal(), 12);
    EXPECT_EQ(b.readTotal(), 5);
    // In-place views of the two runs.
    EXPECT_EQ(b.contiguousReadable(0), 3);
    EXPECT_EQ(std::string(b.dataAt(0), 3), "fgh");
    EXPECT_EQ(b.contiguousReadable(3), 4);
    EXPECT_EQ(std::string(b.dataAt(3), 4), "ijkl");
    // Offset 7 is just past the 7 readable bytes: the run there is 0 long, not an error.
    EXPECT_EQ(b.contiguousReadable(7), 0);
    EXPECT_EQ(b.byteAt(2), 'h');
    EXPECT_EQ(b.byteAt(3), 'i');
}

TEST(SystemBufferTest, ContiguousWritableStopsAtEndOrBeforeTheFreeByte) {
    struct Case {
        const char* name;
        int32_t readPos, filled, expected;
    };
    // Capacity 8 throughout.
    const Case cases[] = {
        {"empty, read index 0: the last byte stays free", 0, 0, 7},
        {"read index 0: capacity - writePos - 1", 0, 3, 4},
        {"full, read index 0", 0, 7, 0},
        {"empty, read index 1: up to the end", 1, 0, 7},
        {"read index behind write index: up to the end", 5, 1, 2},
        {"write index wrapped to 0", 5, 3, 4},
        {"write index wrapped behind read: readPos - writePos - 1", 5, 4, 3},
        {"full, wrapped", 3, 7, 0},
    };
    // The run depends on where the indices lie, the total room only on the fill. With read index 5
    // and 1 byte, the write index is 6 and the run is 8 - 6 = 2; with 3 bytes it has wrapped to 0
    // and the run is 5 - 0 - 1 = 4. At read index 0 the free byte is the last one of the storage,
    // hence 8 - 3 - 1 = 4 for 3 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemBuffer b;
        prepare(b, 8, c.readPos, std::string(static_cast<size_t>(c.filled), 'x'));
        EXPECT_EQ(b.contiguousWritable(), c.expected);
        EXPECT_EQ(b.writableSize(), 7 - c.filled);
        EXPECT_EQ(b.writePointer(), b.data() + b.writePos());
    }
}

// Every refusal returns its code, changes nothing and copies nothing.
TEST(SystemBufferTest, RefusalsGiveTheirCodeAndChangeNothing) {
    using Op = std::function<ErrorHolder(SystemBuffer&)>;
    struct Case {
        const char* name;
        int32_t capacity;  // 0: no storage
        int32_t readable;  // bytes present before the call (capacity 16, read index 10)
        Op op;
        int32_t expected;
    };
    char dst[32];
    const char* src = "0123456789abcdefghij";
    // Capacity 16 with 3 readable bytes leaves room for 12, so 12 and 13 test both sides of the
    // limit. Calls of length 0 differ by method: write, commitWrite and consume accept them when
    // there is storage, peek does not. Without storage, write reports kNoStorage for 0 bytes but
    // kNotEnough for 1. In the overflow row, 2 + INT_MAX does not fit in int32_t; a wrapped
    // negative sum would pass a plain "end <= readable" check.
    const Case cases[] = {
        {"write from null", 16, 3, [](SystemBuffer& b) { return b.write(nullptr, 1); },
         SystemBuffer::kBadArgument},
        {"write of negative length", 16, 3, [&](SystemBuffer& b) { return b.write(src, -1); },
         SystemBuffer::kBadArgument},
        {"write beyond the room", 16, 3, [&](SystemBuffer& b) { return b.write(src, 13); },
         SystemBuffer::kNotEnough},
        {"write that just fits", 16, 3, [&](SystemBuffer& b) { return b.write(src, 12); }, kOk},
        {"write of 0 bytes", 16, 3, [&](SystemBuffer& b) { return b.write(src, 0); }, kOk},
        {"write without storage", 0, 0, [&](SystemBuffer& b) { return b.write(src, 1); },
         SystemBuffer::kNotEnough},
        {"write of 0 bytes without storage", 0, 0, [&](SystemBuffer& b) { return b.write(src, 0); },
         SystemBuffer::kNoStorage},
        {"commit of negative length", 16, 3, [](SystemBuffer& b) { return b.commitWrite(-1); },
         SystemBuffer::kBadArgument},
        {"commit beyond the room", 16, 3, [](SystemBuffer& b) { return b.commitWrite(13); },
         SystemBuffer::kNotEnough},
        {"commit of 0 bytes without storage", 0, 0,
         [](SystemBuffer& b) { return b.commitWrite(0); }, SystemBuffer::kNotEnough},
        {"consume of negative length", 16, 3, [](SystemBuffer& b) { return b.consume(-1); },
         SystemBuffer::kBadArgument},
        {"consume beyond readable", 16, 3, [](SystemBuffer& b) { return b.consume(4); },
         SystemBuffer::kNotEnough},
        {"consume of all", 16, 3, [](SystemBuffer& b) { return b.consume(3); }, kOk},
        {"consume of 0 bytes", 16, 3, [](SystemBuffer& b) { return b.consume(0); }, kOk},
        {"consume of 0 bytes without storage", 0, 0, [](SystemBuffer& b) { return b.consume(0); },
         SystemBuffer::kNotEnough},
        {"peek at negative offset", 16, 3, [&](SystemBuffer& b) { return b.peek(-1, 1, dst); },
         SystemBuffer::kBadArgument},
        {"peek of 0 bytes", 16, 3, [&](SystemBuffer& b) { return b.peek(0, 0, dst); },
         SystemBuffer::kBadArgument},
        {"peek into null", 16, 3, [](SystemBuffer& b) { return b.peek(0, 1, nullptr); },
         SystemBuffer::kBadArgument},
        {"peek without storage", 0, 0, [&](SystemBuffer& b) { return b.peek(0, 1, dst); },
         SystemBuffer::kNoStorage},
        {"peek of an empty buffer", 16, 0, [&](SystemBuffer& b) { return b.peek(0, 1, dst); },
         SystemBuffer::kNotEnough},
        {"peek past the end", 16, 3, [&](SystemBuffer& b) { return b.peek(1, 3, dst); },
         SystemBuffer::kNotEnough},
        {"peek at an offset past the end", 16, 3,
         [&](SystemBuffer& b) { return b.peek(4, 1, dst); }, SystemBuffer::kNotEnough},
        {"peek whose end overflows int32", 16, 3,
         [&](SystemBuffer& b) { return b.peek(2, INT_MAX, dst); }, SystemBuffer::kNotEnough},
        {"peek of the last byte", 16, 3, [&](SystemBuffer& b) { return b.peek(2, 1, dst); }, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemBuffer b;
        // Rows with capacity 0 skip prepare, whose allocate would refuse that size; the call then
        // meets a buffer that never had storage.
        if (c.capacity > 0)
            prepare(b, c.capacity, 10, std::string(src, static_cast<size_t>(c.readable)));
        State before = stateOf(b);
        std::string bytesBefore = contents(b);
        // '#' does not occur in `src`, so a copy into dst[0] cannot go unnoticed.
        std::memset(dst, '#', sizeof dst);
        // Attached only now, so they count this call alone.
        b.onWrite = kutil::threads::Semaphore::create();
        b.onRead = kutil::threads::Semaphore::create();
        EXPECT_EQ(codeOf(c.op(b)), c.expected);
        // Accepted rows are checked for their code alone, since some of them change the buffer as
        // they should.
        if (c.expected != kOk) {
            EXPECT_TRUE(stateOf(b) == before);
            EXPECT_EQ(contents(b), bytesBefore);
            EXPECT_EQ(dst[0], '#') << "a refused peek copied bytes";
            // A sleeper woken by a refusal finds nothing new and needs the
            // next real signal all the same.
            EXPECT_EQ(b.onWrite->signalCount(), 0u) << "a refusal woke the reader";
            EXPECT_EQ(b.onRead->signalCount(), 0u) << "a refusal woke the writer";
        }
    }
}

TEST(SystemBufferTest, InPlaceAccessOutsideTheReadableBytes) {
    SystemBuffer b;
    prepare(b, 16, 12, "abcdef");  // "abcd" at the end of the storage, "ef" at its start
    struct Case {
        int32_t offset;
        int32_t contiguous;
        bool pointer;
        char byte;
    };
    // The readable bytes have offsets 0 to 5, with the wrap between 3 and 4. Offset 6, the end of
    // the data, still gives a pointer, but with a run of 0 and a byte of 0. From 7 on, and below
    // 0, the pointer is null.
    const Case cases[] = {
        {-1, 0, false, 0}, {0, 4, true, 'a'}, {3, 1, true, 'd'}, {4, 2, true, 'e'},
        {5, 1, true, 'f'}, {6, 0, true, 0},   {7, 0, false, 0},  {INT_MAX, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(b.contiguousReadable(c.offset), c.contiguous);
        EXPECT_EQ(b.dataAt(c.offset) != nullptr, c.pointer);
        EXPECT_EQ(b.byteAt(c.offset), c.byte);
    }
    // An empty buffer gives null even at offset 0, although that is also its end offset. A caller
    // cannot take a non-null pointer there for granted.
    SystemBuffer empty;
    ASSERT_TRUE(empty.allocate(16));
    EXPECT_EQ(empty.dataAt(0), nullptr);
}

// With a capacity of 0, an index taken modulo the capacity would divide by zero. Both ways to get
// there are tried: a buffer that never had storage, and one released while it still held data,
// whose old indices must not show through.
TEST(SystemBufferTest, WithoutStorageNothingDividesOrDereferences) {
    for (int released = 0; released < 2; ++released) {
        SCOPED_TRACE(released ? "released" : "never allocated");
        auto b = SystemBuffer::create();
        if (released) {
            ASSERT_TRUE(b->allocate(8));
            ASSERT_EQ(b->write("abc", 3), nullptr);
            b->release();
        }
        EXPECT_EQ(b->data(), nullptr);
        EXPECT_EQ(b->capacity(), 0);
        EXPECT_EQ(b->readableSize(), 0);
        EXPECT_EQ(b->writableSize(), 0);
        EXPECT_EQ(b->contiguousWritable(), 0);
        EXPECT_EQ(b->writePointer(), nullptr);
        EXPECT_EQ(b->contiguousReadable(0), 0);
        EXPECT_EQ(b->byteAt(0), 0);
        EXPECT_EQ(b->dataAt(0), nullptr);
        EXPECT_EQ(b->find("a", 1), nullptr);
        EXPECT_EQ(b->findTailPrefix("a", 1, 1), nullptr);
        // This method returns nothing, so the only proof that it ignored the call is that index
        // and total stay at 0.
        b->commitWriteUnchecked(0);
        b->commitWriteUnchecked(5);
        EXPECT_EQ(b->writePos(), 0);
        EXPECT_EQ(b->writtenTotal(), 0);
    }
}

TEST(SystemBufferTest, AllocateReleaseAndReset) {
    SystemBuffer b;
    b.onWrite = kutil::threads::Semaphore::create();
    b.onRead = kutil::threads::Semaphore::create();
    ASSERT_TRUE(b.allocate(8));
    ASSERT_EQ(b.write("abcdef", 6), nullptr);
    ASSERT_EQ(b.consume(2), nullptr);
    const char* storage = b.data();

    // A size of 0 or less is refused and the old storage stays as it was.
    for (int32_t size : {0, -1, INT_MIN}) {
        // A refused size must be turned away before the old storage is freed; the data held so far
        // is still there afterwards.
        EXPECT_FALSE(b.allocate(size));
        EXPECT_EQ(b.data(), storage);
        EXPECT_EQ(contents(b), "cdef");
    }

    EXPECT_EQ(b.reset(), 0);
    EXPECT_EQ(b.data(), storage);
    EXPECT_EQ(b.capacity(), 8);
    // reset empties the buffer and zeroes indices and totals but keeps the same storage. The
    // parentheses around State{...} are needed, as the macro would otherwise split its arguments
    // at the commas.
    EXPECT_TRUE(stateOf(b) == (State{storage, 8, 0, 0, 0, 0}));

    // Gives the buffer content and a moved write index, so that the successful allocate below has
    // something to drop.
    ASSERT_EQ(b.write("xyz", 3), nullptr);
    ASSERT_TRUE(b.allocate(32));
    EXPECT_TRUE(stateOf(b) == (State{b.data(), 32, 0, 0, 0, 0}));
    EXPECT_EQ(b.writableSize(), 31);

    b.release();
    EXPECT_TRUE(stateOf(b) == (State{nullptr, 0, 0, 0, 0, 0}));
    // release gives up the storage only; the Semaphores stay attached and can serve the next
    // allocation.
    EXPECT_NE(b.onWrite, nullptr);
    EXPECT_NE(b.onRead, nullptr);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HALVO_SANITIZED 1
#endif

// The child's exit code carries the verdict, 0 only if every condition held. It caps its address
// space at 512 MiB and then asks for 1 GiB. Unlike a size of 0 or less, which leaves the old
// storage alone, a failed allocation also loses the 4096 bytes held before. The limit applies to a
// whole process, so it must not be set in the one that runs the other tests.
TEST(SystemBufferDeathTest, FailedAllocationLeavesNoStorage) {
#ifdef HALVO_SANITIZED
    GTEST_SKIP() << "sanitizers reserve address space, so an address-space limit cannot be set";
#else
    // In a child process: cap the address space so that malloc really fails.
    EXPECT_EXIT(
        {
            SystemBuffer b;
            bool first = b.allocate(4096);
            rlimit lim{};
            getrlimit(RLIMIT_AS, &lim);
            lim.rlim_cur = 512ull << 20;
            setrlimit(RLIMIT_AS, &lim);
            bool second = b.allocate(1 << 30);
            bool ok = first && !second && b.data() == nullptr && b.capacity() == 0 &&
                      b.writableSize() == 0;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

TEST(SystemBufferTest, TotalsWrapModulo32Bits) {
    SystemBuffer b;
    constexpr int32_t kCap = 1 << 20;
    ASSERT_TRUE(b.allocate(kCap));
    const int64_t target = (int64_t{1} << 32) + 12345;  // past 2^31 and then past 2^32
    int64_t moved = 0;
    bool sawNegative = false;
    while (moved < target) {
        // Each round moves the most the buffer can hold, and the last one only the rest, so
        // `moved` ends exactly on `target`: 4096 rounds of 1048575 bytes and one of 16441. No
        // bytes are written, as only the counters matter here.
        int32_t n = static_cast<int32_t>(std::min<int64_t>(kCap - 1, target - moved));
        ASSERT_EQ(b.commitWrite(n), nullptr);
        ASSERT_EQ(b.consume(n), nullptr);
        moved += n;
        sawNegative = sawNegative || b.writtenTotal() < 0;
        // The expected total is the low 32 bits of `moved` read as signed. After 2049 rounds,
        // 2148530175 bytes have passed and the total reads -2146437121.
        ASSERT_EQ(b.writtenTotal(), static_cast<int32_t>(static_cast<uint32_t>(moved)));
        ASSERT_EQ(b.readTotal(), b.writtenTotal());
    }
    EXPECT_TRUE(sawNegative) << "the totals should have passed INT32_MAX";
    EXPECT_EQ(b.writtenTotal(), 12345);
    EXPECT_EQ(b.readPos(), b.writePos());
    // The indices wrap at the capacity, not at 32 bits. As 2^32 is a multiple of 2^20, they end at
    // 12345 too.
    EXPECT_EQ(b.readPos(), static_cast<int32_t>(target % kCap));
}

TEST(SystemBufferTest, WriteStringKeepsEmbeddedZeros) {
    SystemBuffer b;
    ASSERT_TRUE(b.allocate(16));
    // The length 3 is passed explicitly, since a std::string built from the bare literal would
    // stop at the zero byte.
    ASSERT_EQ(b.writeString(std::string("a\0b", 3)), nullptr);
    EXPECT_EQ(contents(b), std::string("a\0b", 3));
    // 3 of the 15 usable bytes are taken, so 13 more is one too many.
    EXPECT_EQ(codeOf(b.writeString(std::string(13, 'x'))), SystemBuffer::kNotEnough);
}

// A random producer and consumer against a std::deque model: copies and direct
// writes of random sizes, peeks, in-place views and consumes, over many wraps.
TEST(SystemBufferTest, MatchesADequeModelOverManyWraps) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("SystemBuffer model seed: %u\n", seed);
    struct Case {
        int32_t capacity;
        int steps;
    };
    // Capacity 1 can hold nothing, as its one byte must stay free, so there every write of a byte
    // or more has to be refused. Capacity 2 holds a single byte and wraps on every second one.
    for (const Case& c :
         {Case{1, 2000}, Case{2, 20000}, Case{8, 50000}, Case{61, 50000}, Case{4096, 20000}}) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity));
        // A generator per capacity keeps the cases apart: changing the steps of one does not alter
        // the sequence of the next.
        std::mt19937 rng(seed ^ static_cast<uint32_t>(c.capacity));
        auto uniform = [&](int32_t lo, int32_t hi) {
            return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
        };
        auto bytes = [&](int32_t n) {
            std::string s(static_cast<size_t>(n), '\0');
            for (char& ch : s) ch = static_cast<char>(uniform(0, 255));
            return s;
        };
        SystemBuffer b;
        ASSERT_TRUE(b.allocate(c.capacity));
        std::deque<char> model;
        uint32_t written = 0, read = 0;
        int wraps = 0;
        const int32_t cap = c.capacity;
        for (int step = 0; step < c.steps; ++step) {
            const int32_t size = static_cast<int32_t>(model.size());
            const int32_t room = cap - 1 - size;
            const int32_t oldRead = b.readPos();
            switch (uniform(0, 6)) {
                case 0: {  // copy in, sometimes more than fits
                    // Asks for up to 3 bytes more than fit, so that refusals occur as well; cap +
                    // 1 bounds this for tiny buffers.
                    std::string s = bytes(uniform(0, std::min(cap + 1, room + 3)));
                    ErrorHolder e = b.write(s.data(), static_cast<int32_t>(s.size()));
                    if (static_cast<int32_t>(s.size()) > room) {
                        ASSERT_EQ(codeOf(e), SystemBuffer::kNotEnough);
                    } else {
                        ASSERT_EQ(e, nullptr);
                        model.insert(model.end(), s.begin(), s.end());
                        written += static_cast<uint32_t>(s.size());
                    }
                    break;
                }
                case 1: {  // direct write into the free run, then commit
                    int32_t run = b.contiguousWritable();
                    // The contiguous run may be shorter than the free room when that room wraps,
                    // but never longer.
                    ASSERT_LE(run, room);
                    int32_t n = uniform(0, run);
                    std::string s = bytes(n);
                    if (n > 0) std::memcpy(b.writePointer(), s.data(), s.size());
                    ASSERT_EQ(b.commitWrite(n), nullptr);
                    model.insert(model.end(), s.begin(), s.end());
                    written += static_cast<uint32_t>(n);
                    if (uniform(0, 3) == 0) {
                        // After n bytes, room - n are left, so this asks for one too many. The
                        // checks after the switch then show that the refused commit moved nothing.
                        ASSERT_EQ(codeOf(b.commitWrite(room - n + 1)), SystemBuffer::kNotEnough);
                    }
                    break;
                }
                case 2: {  // unchecked commit of a direct write
                    // Stays within the free run because the method reports no refusal, and a
                    // memcpy past the run would leave the storage or hit unread bytes.
                    int32_t n = uniform(0, b.contiguousWritable());
                    std::string s = bytes(n);
                    if (n > 0) std::memcpy(b.writePointer(), s.data(), s.size());
                    b.commitWriteUnchecked(n);
                    model.insert(model.end(), s.begin(), s.end());
                    written += static_cast<uint32_t>(n);
                    break;
                }
                case 3: {  // peek, sometimes too far
                    // An empty buffer has no valid offset, and uniform(0, -1) would break the
                    // distribution's rule that the lower bound is not above the upper. The byte
                    // access case skips its step for the same reason.
                    if (size == 0) {
                        char ch;
                        ASSERT_EQ(codeOf(b.peek(0, 1, &ch)), SystemBuffer::kNotEnough);
                        break;
                    }
                    int32_t off = uniform(0, size - 1);
                    // The upper bound reaches one byte past the data, so some peeks must be
                    // refused.
                    int32_t n = uniform(1, size - off + 1);
                    std::string got(static_cast<size_t>(n), '\0');
                    ErrorHolder e = b.peek(off, n, got.data());
                    if (off + n > size) {
                        ASSERT_EQ(codeOf(e), SystemBuffer::kNotEnough);
                    } else {
                        ASSERT_EQ(e, nullptr);
                        ASSERT_EQ(got, std::string(model.begin() + off, model.begin() + off + n));
                    }
                    break;
                }
                case 4: {  // consume, sometimes too much
                    int32_t n = uniform(0, size + 1);
                    ErrorHolder e = b.consume(n);
                    if (n > size) {
                        ASSERT_EQ(codeOf(e), SystemBuffer::kNotEnough);
                    } else {
                        ASSERT_EQ(e, nullptr);
                        model.erase(model.begin(), model.begin() + n);
                        read += static_cast<uint32_t>(n);
                    }
                    break;
                }
                case 5: {  // byte access
                    if (size == 0) break;
                    int32_t off = uniform(0, size - 1);
                    ASSERT_EQ(b.byteAt(off), model[static_cast<size_t>(off)]);
                    break;
                }
                case 6: {  // in-place run
                    // `size` itself is included: at the end of a non-empty buffer the pointer is
                    // valid and the run is 0.
                    int32_t off = uniform(0, size);
                    const char* p = b.dataAt(off);
                    int32_t run = b.contiguousReadable(off);
                    if (size == 0) {
                        ASSERT_EQ(p, nullptr);
                        break;
                    }
                    ASSERT_NE(p, nullptr);
                    // The run ends at the end of the data or of the storage.
                    ASSERT_TRUE(off + run == size || (p - b.data()) + run == cap);
                    ASSERT_EQ(std::string(p, static_cast<size_t>(run)),
                              std::string(model.begin() + off, model.begin() + off + run));
                    break;
                }
            }
            // Checked after every step, whether the call was accepted or refused, so a mistake is
            // reported at the step that made it.
            ASSERT_EQ(b.readableSize(), static_cast<int32_t>(model.size())) << "step " << step;
            ASSERT_EQ(b.writableSize(), cap - 1 - static_cast<int32_t>(model.size()));
            ASSERT_EQ(b.writtenTotal(), static_cast<int32_t>(written));
            ASSERT_EQ(b.readTotal(), static_cast<int32_t>(read));
            ASSERT_GE(b.readPos(), 0);
            ASSERT_LT(b.readPos(), cap);
            // One consume moves the index by at most cap - 1, so it can wrap only once per step,
            // and a smaller index means exactly one wrap. With capacity 1 the index stays at 0,
            // which is why the count is not checked there.
            if (b.readPos() < oldRead) ++wraps;
        }
        ASSERT_EQ(contents(b), std::string(model.begin(), model.end()));
        if (cap > 1) {
            EXPECT_GT(wraps, 50) << "the run should wrap many times";
        }
    }
}

// Plain reference searches over the model string.
int32_t naiveFind(const std::string& hay, const std::string& pat) {
    size_t at = hay.find(pat);
    return at == std::string::npos ? -1 : static_cast<int32_t>(at);
}

// Returns the lowest i for which hay[i, count) is a beginning of `pat`, that is, the longest match
// ending at `count`; a whole pattern counts too. For "abc\r\n\r", count 6 and "\r\n\r\n" it starts
// at 6 - 4 = 2, fails on "c\r\n\r" and returns 3. `count` must not exceed the length of `hay`.
int32_t naiveTailPrefix(const std::string& hay, const std::string& pat, int32_t count) {
    int32_t len = static_cast<int32_t>(pat.size());
    for (int32_t i = std::max(count - len, 0); i < count; ++i) {
        if (hay.compare(static_cast<size_t>(i), static_cast<size_t>(count - i), pat, 0,
                        static_cast<size_t>(count - i)) == 0)
            return i;
    }
    return -1;
}

// Turns "no offset" into -1, which cannot clash with a real offset and matches what the plain
// searches return.
int32_t offsetOf(const SystemBuffer::Offset& o) { return o ? *o : -1; }

TEST(SystemBufferTest, FindCases) {
    struct Case {
        const char* name;
        int32_t readPos;  // capacity 16
        std::string data, pattern;
        int32_t expected;
    };
    // In the straddling row the data starts at index 12, so the delimiter has its first byte at 15
    // and the other three at 0 to 2. In the partial match row the attempt at offset 0 fails on its
    // fourth byte, which is itself the start of the real match at 3; a search that skipped the
    // compared bytes would miss it.
    const Case cases[] = {
        {"at the start", 0, "\r\n\r\nbody", "\r\n\r\n", 0},
        {"at the last possible offset", 3, "head\r\n", "\r\n", 4},
        {"straddling the end of the storage", 12, "abc\r\n\r\nxy", "\r\n\r\n", 3},
        {"first byte alone before the wrap", 14, "xab", "ab", 1},
        {"after a partial match", 10, "\r\n\r\r\n\r\n", "\r\n\r\n", 3},
        {"not present", 12, "abcdef", "abd", -1},
        {"longer than the data", 0, "abc", "abcd", -1},
        {"only partly present at the end", 12, "xx\r\n\r", "\r\n\r\n", -1},
        {"single byte after the wrap", 14, "abcd", "d", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemBuffer b;
        prepare(b, 16, c.readPos, c.data);
        EXPECT_EQ(offsetOf(b.find(c.pattern.data(), static_cast<int32_t>(c.pattern.size()))),
                  c.expected);
    }
    SystemBuffer b;
    prepare(b, 16, 0, "abc");
    // A null pattern or a length of 0 or less finds nothing; it does not match at offset 0.
    EXPECT_EQ(b.find(nullptr, 1), nullptr);
    EXPECT_EQ(b.find("a", 0), nullptr);
    EXPECT_EQ(b.find("a", -1), nullptr);
}

TEST(SystemBufferTest, FindTailPrefixCases) {
    struct Case {
        const char* name;
        int32_t readPos;  // capacity 16
        std::string data;
        int32_t count;
        int32_t expected;
    };
    const std::string delim = "\r\n\r\n";
    // `count` limits the search to the first bytes of the readable data: for "ab\r\nzz" with 4
    // only "ab\r\n" is seen, and the match starts at 2. A count above the readable size is not cut
    // down to it but gives no result, as "ab\r" with 4 shows.
    const Case cases[] = {
        {"partial delimiter at the tail", 0, "abc\r\n\r", 6, 3},
        {"partial delimiter across the wrap", 13, "abc\r\n\r", 6, 3},
        {"whole delimiter at the tail", 0, "abc\r\n\r\n", 7, 3},
        {"one byte of it", 0, "abc\r", 4, 3},
        {"count shorter than the data", 0, "ab\r\nzz", 4, 2},
        {"nothing", 0, "abc\r\nx", 6, -1},
        {"count shorter than the pattern", 0, "\n\r", 2, 1},
        {"whole tail is the prefix", 0, "\r\n", 2, 0},
        {"count beyond the readable bytes", 0, "ab\r", 4, -1},
        {"count 0", 0, "ab\r", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemBuffer b;
        prepare(b, 16, c.readPos, c.data);
        EXPECT_EQ(offsetOf(b.findTailPrefix(delim.data(), 4, c.count)), c.expected);
    }
    SystemBuffer b;
    prepare(b, 16, 0, "abc\r");
    EXPECT_EQ(b.findTailPrefix(nullptr, 4, 4), nullptr);
    EXPECT_EQ(b.findTailPrefix(delim.data(), 0, 4), nullptr);
    EXPECT_EQ(b.findTailPrefix(delim.data(), 4, -1), nullptr);
}

// Both searches against the plain references on random data from a small
// alphabet (many partial matches), with patterns placed across the wrap.
TEST(SystemBufferTest, SearchesMatchPlainReferencesOnRandomData) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("SystemBuffer search seed: %u\n", seed);
    std::mt19937 rng(seed);
    auto uniform = [&](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
    constexpr int kTrials = 6000;
    int straddling = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const int32_t caps[] = {2, 16, 64, 257};
        // The capacity repeats every 4 trials and the alphabet every 3, so all combinations of the
        // two come up.
        const int32_t cap = caps[trial % 4];
        const std::string alphabet = trial % 3 == 0 ? "ab" : "abc\r\n";
        auto text = [&](int32_t n) {
            std::string s(static_cast<size_t>(n), '\0');
            for (char& ch : s)
                ch = alphabet[static_cast<size_t>(
                    uniform(0, static_cast<int32_t>(alphabet.size()) - 1))];
            return s;
        };
        const int32_t readPos = uniform(0, cap - 1);
        const std::string data = text(uniform(0, cap - 1));
        const int32_t size = static_cast<int32_t>(data.size());
        SystemBuffer b;
        prepare(b, cap, readPos, data);
        ASSERT_EQ(contents(b), data);

        // Patterns: a slice of the data (often across the wrap) or random text.
        std::string pattern;
        // About two thirds of the trials with data cut the pattern out of it, so a match surely
        // exists; random text alone would mostly test misses.
        if (size > 0 && uniform(0, 2) != 0) {
            int32_t len = uniform(1, std::min(size, 8));
            int32_t start = uniform(0, size - len);
            int32_t wrapAt = cap - readPos;  // first offset stored at the front
            if (wrapAt > 0 && wrapAt < size && uniform(0, 1)) {
                // Puts the start up to len - 1 places before the last byte of the storage, then
                // keeps the slice inside the data. With wrapAt 4 and len 3 the starts are 3, 2 and
                // 1: the first two cross the wrap, the last ends right at it.
                start = std::max(0, std::min(wrapAt - 1 - uniform(0, len - 1), size - len));
            }
            // Judged by the final position, so slices that cross by chance count as well.
            if (start < wrapAt && start + len > wrapAt) ++straddling;
            pattern = data.substr(static_cast<size_t>(start), static_cast<size_t>(len));
        } else {
            pattern = text(uniform(1, 6));
        }
        const int32_t len = static_cast<int32_t>(pattern.size());
        ASSERT_EQ(offsetOf(b.find(pattern.data(), len)), naiveFind(data, pattern))
            << "trial " << trial << " pattern " << pattern;
        if (size > 0) {
            // Kept between 1 and size, because the plain reference needs a count within the data;
            // larger and zero counts have their own table rows.
            int32_t count = uniform(1, size);
            ASSERT_EQ(offsetOf(b.findTailPrefix(pattern.data(), len, count)),
                      naiveTailPrefix(data, pattern, count))
                << "trial " << trial << " count " << count;
        }
    }
    // At least 301 of the 6000 trials must cross the wrap; otherwise the test could pass while
    // hardly trying the split comparison.
    EXPECT_GT(straddling, kTrials / 20) << "too few patterns crossed the end of the storage";
}

}  // namespace
