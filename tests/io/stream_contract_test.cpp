// The behaviour every Stream shares, checked by one table against FileStream and
// MemoryStream alike.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "io/file_stream.h"
#include "io/memory_stream.h"
#include "support/temp_dir.h"

namespace {

// The stream types under test, and below them the bits with which a case says which of them it
// applies to.
enum class Kind { file, memory };
constexpr unsigned FILE_ONLY = 1;
constexpr unsigned MEMORY_ONLY = 2;
constexpr unsigned BOTH = FILE_ONLY | MEMORY_ONLY;

// A stream over content, and what the content is after the stream is destroyed.
class Subject {
public:
    // Virtual because subjects are deleted through a pointer to this base.
    virtual ~Subject() = default;
    // The caller owns the returned stream and must destroy it before the subject; null means that
    // the setup failed.
    virtual Stream* open(const std::string& content, u32 access) = 0;
    virtual std::string content_after() = 0;
};

class FileSubject : public Subject {
public:
    Stream* open(const std::string& content, u32 access) override {
        // Every file case reuses this one name and overwrites the content, so only one file
        // subject can be in use at a time.
        path_ = test_temp_dir() + "contract.bin";
        if (!test_write_file(path_, content)) return nullptr;
        Stream* s = file_stream_create();
        // The stream object exists before the file is opened, so a failed open has to destroy it
        // here or it would leak.
        if (s && !s->open(s, path_.c_str(), access, STREAM_OPEN_EXISTING)) {
            stream_destroy(s);
            return nullptr;
        }
        return s;
    }
    std::string content_after() override { return test_read_file(path_); }

private:
    std::string path_;
};

class MemorySubject : public Subject {
public:
    Stream* open(const std::string& content, u32 access) override {
        // The stream works directly on this vector's storage. The vector must therefore not be
        // resized or destroyed while the stream lives. For empty content data() may be null, which
        // is accepted for a size of 0.
        block_.assign(content.begin(), content.end());
        return memory_stream_create(block_.data(), static_cast<u32>(block_.size()), 0, access);
    }
    std::string content_after() override { return std::string(block_.begin(), block_.end()); }

private:
    std::vector<char> block_;
};

std::unique_ptr<Subject> make_subject(Kind kind) {
    if (kind == Kind::file) return std::make_unique<FileSubject>();
    return std::make_unique<MemorySubject>();
}

// The _null forms make the same call with a null buffer or null out-arguments.
enum class Op { read, read_null, write, write_null, seek, tell, tell_null, size, size_null, flush };

// Means "do not check" as a step's position, and is also what run_step returns when tell or size
// fails, so that a failure cannot pass for a real position.
constexpr u64 ANY = ~0ull;

// One call and what it must report. The table fills the fields in this order: {Op::read, 4, 0, 0,
// 4, "abcd", 4} reads 4 bytes with high and origin unused, expects a count of 4 and the bytes
// "abcd", and then a position of 4. Fields left out keep their defaults, so a step that ends after
// result does not check the position.
struct Step {
    Op op;
    u32 n = 0;            // read/write count, or the seek offset's low part
    u32 high = 0;         // the seek offset's high part
    int origin = 0;
    u64 result = 0;       // count, flag, or the position / size reported
    const char* data = "";  // bytes read, or bytes to write
    u64 position = ANY;   // position afterwards (checked with tell)
};

// One row of the table: a fresh stream over content, opened with access, on which the steps run in
// order. Each step starts from the position the one before left behind.
struct Case {
    const char* name;
    // Bit mask of FILE_ONLY and MEMORY_ONLY; the test skips rows that lack the bit of its stream.
    unsigned kinds;
    const char* content;
    u32 access;
    std::vector<Step> steps;
    const char* content_after = nullptr;  // null: unchanged
};

const u32 R = STREAM_READ;
const u32 W = STREAM_WRITE;
const u32 RW = STREAM_READ | STREAM_WRITE;
// The high half of a small negative offset. With a low half of 0xFFFFFFFD it forms -3, with
// MINUS_ONE as the low half too it forms -1.
const u32 MINUS_ONE = 0xFFFFFFFFu;

// Negative offsets are easiest to follow in the second case: -3 from the end of 10 bytes gives 7,
// then -1 from there gives 6. A failed seek must keep the position: from 3, an offset of -5 would
// reach -2, and -7 from the end of 6 would reach -1. The two streams differ at the end: a memory
// stream refuses to seek past it and cuts writes short, so 4 bytes written at 4 of 6 store only 2,
// while a file can be positioned beyond its end and grows.
const std::vector<Case>& cases() {
    // Built once on the first call and then shared, so the returned reference stays valid for
    // later calls.
    static const std::vector<Case> table = {
        {"reads in pieces, short at the end", BOTH, "abcdef", R,
         {{Op::read, 4, 0, 0, 4, "abcd", 4},
          {Op::read, 100, 0, 0, 2, "ef", 6},
          {Op::read, 1, 0, 0, 0, "", 6}}},
        {"seek from begin, current and end", BOTH, "0123456789", R,
         {{Op::seek, 3, 0, STREAM_SEEK_BEGIN, 1, "", 3},
          {Op::read, 2, 0, 0, 2, "34", 5},
          {Op::seek, 2, 0, STREAM_SEEK_CURRENT, 1, "", 7},
          {Op::seek, 0xFFFFFFFD, MINUS_ONE, STREAM_SEEK_END, 1, "", 7},
          {Op::seek, MINUS_ONE, MINUS_ONE, STREAM_SEEK_CURRENT, 1, "", 6},
          {Op::read, 1, 0, 0, 1, "6", 7},
          {Op::seek, 0, 0, STREAM_SEEK_END, 1, "", 10},
          {Op::tell, 0, 0, 0, 10}}},
        {"invalid origins fail and keep the position", BOTH, "abcdef", R,
         {{Op::seek, 2, 0, STREAM_SEEK_BEGIN, 1, "", 2},
          {Op::seek, 1, 0, 3, 0, "", 2},
          {Op::seek, 0, 0, -1, 0, "", 2},
          {Op::read, 1, 0, 0, 1, "c", 3}}},
        {"seek before the start fails", BOTH, "abc", R,
         {{Op::seek, MINUS_ONE, MINUS_ONE, STREAM_SEEK_CURRENT, 0, "", 0},
          {Op::seek, 0xFFFFFFFC, MINUS_ONE, STREAM_SEEK_END, 0, "", 0}}},
        {"seek to exactly the end, then one beyond", MEMORY_ONLY, "abc", R,
         {{Op::seek, 3, 0, STREAM_SEEK_BEGIN, 1, "", 3},
          {Op::seek, 4, 0, STREAM_SEEK_BEGIN, 0, "", 3},
          {Op::seek, 1, 0, STREAM_SEEK_CURRENT, 0, "", 3},
          {Op::seek, 0, 1, STREAM_SEEK_BEGIN, 0, "", 3}}},
        {"a file may be positioned beyond its end", FILE_ONLY, "abc", R,
         {{Op::seek, 10, 0, STREAM_SEEK_BEGIN, 1, "", 10},
          {Op::read, 4, 0, 0, 0, "", 10},
          {Op::size, 0, 0, 0, 3}}},
        {"size and tell, also with null out-arguments", BOTH, "abcdef", R,
         {{Op::size, 0, 0, 0, 6},
          {Op::size_null, 0, 0, 0, 1},
          {Op::read, 2, 0, 0, 2, "ab", 2},
          {Op::tell, 0, 0, 0, 2},
          {Op::tell_null, 0, 0, 0, 1}}},
        {"an empty stream", BOTH, "", R,
         {{Op::size, 0, 0, 0, 0},
          {Op::read, 10, 0, 0, 0, "", 0},
          {Op::seek, 0, 0, STREAM_SEEK_END, 1, "", 0}}},
        {"null buffers and zero counts move nothing", BOTH, "abc", RW,
         {{Op::read_null, 3, 0, 0, 0, "", 0},
          {Op::write_null, 3, 0, 0, 0, "", 0},
          {Op::read, 0, 0, 0, 0, "", 0},
          {Op::write, 0, 0, 0, 0, "", 0}}},
        {"read-only refuses writes", BOTH, "abc", R,
         {{Op::write, 2, 0, 0, 0, "XY", 0},
          {Op::flush, 0, 0, 0, 1},
          {Op::read, 3, 0, 0, 3, "abc", 3}}},
        {"write-only refuses reads", BOTH, "abcdef", W,
         {{Op::read, 3, 0, 0, 0, "", 0},
          {Op::write, 2, 0, 0, 2, "XY", 2},
          {Op::flush, 0, 0, 0, 1}},
         "XYcdef"},
        {"access 0 means read", BOTH, "abc", 0,
         {{Op::read, 3, 0, 0, 3, "abc", 3},
          {Op::write, 1, 0, 0, 0, "X", 3}}},
        {"other access bits are ignored", BOTH, "abc", 4 | W,
         {{Op::read, 3, 0, 0, 0, "", 0},
          {Op::write, 1, 0, 0, 1, "X", 1}},
         "Xbc"},
        {"read and write share the position", BOTH, "abcdef", RW,
         {{Op::seek, 2, 0, STREAM_SEEK_BEGIN, 1, "", 2},
          {Op::write, 2, 0, 0, 2, "XY", 4},
          {Op::seek, 1, 0, STREAM_SEEK_BEGIN, 1, "", 1},
          {Op::read, 4, 0, 0, 4, "bXYe", 5}},
         "abXYef"},
        {"a memory stream never grows", MEMORY_ONLY, "abcdef", W,
         {{Op::seek, 4, 0, STREAM_SEEK_BEGIN, 1, "", 4},
          {Op::write, 4, 0, 0, 2, "WXYZ", 6},
          {Op::write, 1, 0, 0, 0, "Q", 6},
          {Op::size, 0, 0, 0, 6}},
         "abcdWX"},
        {"a file grows at its end", FILE_ONLY, "abcdef", W,
         {{Op::seek, 4, 0, STREAM_SEEK_BEGIN, 1, "", 4},
          {Op::write, 4, 0, 0, 4, "WXYZ", 8},
          {Op::size, 0, 0, 0, 8}},
         "abcdWXYZ"},
        {"tell follows every read", BOTH, "abcdef", R,
         {{Op::read, 1, 0, 0, 1, "a", 1},
          {Op::tell, 0, 0, 0, 1},
          {Op::read, 2, 0, 0, 2, "bc", 3},
          {Op::tell, 0, 0, 0, 3},
          {Op::read, 0, 0, 0, 0, "", 3},
          {Op::tell, 0, 0, 0, 3}}},
        {"a short read at the end advances by the count read", BOTH, "abcdef", R,
         {{Op::seek, 4, 0, STREAM_SEEK_BEGIN, 1, "", 4},
          {Op::read, 10, 0, 0, 2, "ef", 6},
          {Op::seek, 0xFFFFFFFD, MINUS_ONE, STREAM_SEEK_CURRENT, 1, "", 3},
          {Op::read, 1, 0, 0, 1, "d", 4}}},
        {"seeking to where the stream is, then reading", BOTH, "abcdef", R,
         {{Op::read, 2, 0, 0, 2, "ab", 2},
          {Op::seek, 2, 0, STREAM_SEEK_BEGIN, 1, "", 2},
          {Op::seek, 0, 0, STREAM_SEEK_CURRENT, 1, "", 2},
          {Op::read, 1, 0, 0, 1, "c", 3},
          {Op::seek, 3, 0, STREAM_SEEK_BEGIN, 1, "", 3},
          {Op::read, 1, 0, 0, 1, "d", 4},
          {Op::seek, 1, 0, STREAM_SEEK_BEGIN, 1, "", 1},
          {Op::read, 1, 0, 0, 1, "b", 2}}},
        {"a failed seek keeps a position away from the start", BOTH, "abcdef", R,
         {{Op::seek, 3, 0, STREAM_SEEK_BEGIN, 1, "", 3},
          {Op::seek, 0xFFFFFFFB, MINUS_ONE, STREAM_SEEK_CURRENT, 0, "", 3},
          {Op::seek, 0xFFFFFFF9, MINUS_ONE, STREAM_SEEK_END, 0, "", 3},
          {Op::seek, 0, 0, 3, 0, "", 3},
          {Op::read, 1, 0, 0, 1, "d", 4}}},
        {"the size of a read-only stream stays apart from its position", BOTH, "abcdef", R,
         {{Op::size, 0, 0, 0, 6},
          {Op::read, 6, 0, 0, 6, "abcdef", 6},
          {Op::size, 0, 0, 0, 6},
          {Op::seek, 0, 0, STREAM_SEEK_BEGIN, 1, "", 0},
          {Op::size, 0, 0, 0, 6}}},
        {"the size of a write stream follows its writes", FILE_ONLY, "abc", W,
         {{Op::size, 0, 0, 0, 3},
          {Op::seek, 0, 0, STREAM_SEEK_END, 1, "", 3},
          {Op::write, 2, 0, 0, 2, "de", 5},
          {Op::size, 0, 0, 0, 5},
          {Op::seek, 1, 0, STREAM_SEEK_BEGIN, 1, "", 1},
          {Op::size, 0, 0, 0, 5},
          {Op::write, 5, 0, 0, 5, "XYZWV", 6},
          {Op::size, 0, 0, 0, 6}},
         "aXYZWV"},
        {"reads and writes move one position and the size", FILE_ONLY, "abc", RW,
         {{Op::size, 0, 0, 0, 3},
          {Op::read, 3, 0, 0, 3, "abc", 3},
          {Op::size, 0, 0, 0, 3},
          {Op::write, 1, 0, 0, 1, "d", 4},
          {Op::size, 0, 0, 0, 4},
          {Op::read, 1, 0, 0, 0, "", 4},
          {Op::seek, 0xFFFFFFFE, MINUS_ONE, STREAM_SEEK_CURRENT, 1, "", 2},
          {Op::read, 5, 0, 0, 2, "cd", 4}},
         "abcd"},
    };
    return table;
}

// Runs one step; returns what it reported (count, flag, or position / size).
u64 run_step(Stream* s, const Step& step, std::string* bytes_read) {
    u32 low = 0;
    u32 high = 0;
    switch (step.op) {
        case Op::read: {
            std::string buffer(step.n + 1, '\0');
            const u32 n = s->read(s, buffer.data(), step.n);
            *bytes_read = buffer.substr(0, n);
            return n;
        }
        case Op::read_null: return s->read(s, nullptr, step.n);
        case Op::write: return s->write(s, step.data, step.n);
        case Op::write_null: return s->write(s, nullptr, step.n);
        case Op::seek: return static_cast<u64>(s->seek(s, step.n, step.high, step.origin));
        // The halves are joined into one 64-bit value. On failure the result is ANY, which none of
        // the table's results equal.
        case Op::tell: return s->tell(s, &low, &high) ? u64_from_pair(low, high) : ANY;
        // With nowhere to store the position, only the success flag can be checked.
        case Op::tell_null: return static_cast<u64>(s->tell(s, nullptr, nullptr));
        case Op::size: return s->size(s, &low, &high) ? u64_from_pair(low, high) : ANY;
        case Op::size_null: return static_cast<u64>(s->size(s, nullptr, nullptr));
        case Op::flush: return static_cast<u64>(s->flush(s));
    }
    // Not reached for the listed operations, as each case above returns.
    return ANY;
}

// Runs each test below once per Kind, so both streams must pass the same checks.
class StreamContract : public testing::TestWithParam<Kind> {};

TEST_P(StreamContract, Table) {
    const Kind kind = GetParam();
    const unsigned mask = kind == Kind::file ? FILE_ONLY : MEMORY_ONLY;
    for (const Case& c : cases()) {
        // Skips cases meant for the other stream only; BOTH contains either bit.
        if (!(c.kinds & mask)) continue;
        SCOPED_TRACE(c.name);
        // A new subject per case, so no content or position carries over from the case before.
        auto subject = make_subject(kind);
        Stream* s = subject->open(c.content, c.access);
        // Ends the test at once, since the steps below would call through a null pointer.
        ASSERT_NE(s, nullptr);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = c.steps[i];
            std::string bytes;
            // Checked with EXPECT, so after a mismatch the remaining steps still run and the
            // stream is still destroyed below.
            EXPECT_EQ(run_step(s, step, &bytes), step.result);
            // Only for reads is data an expected result; for writes it is the input and bytes
            // stays empty.
            if (step.op == Op::read) {
                EXPECT_EQ(bytes, step.data);
            }
            if (step.position != ANY) {
                u64 position = ANY;
                // The position is asked for separately after the step, so it also covers calls
                // that do not report it, such as a refused write.
                EXPECT_TRUE(stream_tell64(s, &position));
                EXPECT_EQ(position, step.position);
            }
        }
        // Destroying comes first, because content_after is meant for the state after the stream is
        // gone.
        stream_destroy(s);
        // The left side is a std::string, so this compares text and not addresses. A null
        // content_after falls back to the original content, which also proves that read-only cases
        // changed nothing.
        EXPECT_EQ(subject->content_after(), c.content_after ? c.content_after : c.content);
    }
}

// Calls each function of a real stream with null as the stream argument. The live stream is needed
// only to reach the functions; each must report failure instead of using the null.
TEST_P(StreamContract, NullStreamIsRefusedBySlot) {
    auto subject = make_subject(GetParam());
    Stream* s = subject->open("abc", STREAM_READ);
    ASSERT_NE(s, nullptr);
    char buffer[4];
    u32 low = 0;
    u32 high = 0;
    EXPECT_EQ(s->read(nullptr, buffer, 1), 0u);
    EXPECT_EQ(s->write(nullptr, buffer, 1), 0u);
    EXPECT_EQ(s->tell(nullptr, &low, &high), 0);
    EXPECT_EQ(s->seek(nullptr, 0, 0, 0), 0);
    EXPECT_EQ(s->size(nullptr, &low, &high), 0);
    EXPECT_EQ(s->flush(nullptr), 0);
    EXPECT_EQ(s->name(nullptr), nullptr);
    EXPECT_EQ(s->open(nullptr, "x", STREAM_READ, 0), 0);
    // There is no result to check for close and destroy here; the test only requires that they
    // return. The real stream is then destroyed properly.
    s->close(nullptr);
    s->destroy(nullptr);
    stream_destroy(s);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamContract, testing::Values(Kind::file, Kind::memory),
                         [](const testing::TestParamInfo<Kind>& info) {
                             // The text becomes the last part of the test name, as in
                             // Streams/StreamContract.Table/FileStream. GoogleTest requires these
                             // names to be unique and free of spaces.
                             return info.param == Kind::file ? "FileStream" : "MemoryStream";
                         });

}  // namespace
