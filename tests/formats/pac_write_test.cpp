// The PAC writer: a tree of records written as archives (read back by the decoder and
// compared with archives built independently), and each failure named with its file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "formats/pac.h"
#include "formats/pac_write.h"
#include "base/heap.h"
#include "io/memory_stream.h"
#include "base/text.h"
#include "support/bytes_stream.h"
#include "support/owners.h"
#include "support/pac_writer.h"

namespace {

// Files by path; open fails for a path it does not hold, changed for one of another size,
// and read fails once fail_after bytes of a file were read.
class FakeFiles final : public PacWriteFiles {
public:
    std::map<std::string, std::string> files;
    std::size_t fail_after = std::string::npos;
    int interrupt_after = -1;  // interrupted() says yes after this many calls; -1 never

    Open open(const PackRecord& record) override {
        // Opening a second file before the first is closed counts as a test failure, so the writer
        // has to hold one file at a time.
        EXPECT_EQ(current_, nullptr);
        const auto found = files.find(record.path);
        if (found == files.end()) return Open::failed;
        // The size stored in the record must still be the file's size. This also guarantees that
        // reads adding up to record.size stay inside the string.
        if (found->second.size() != record.size) return Open::changed;
        current_ = &found->second;
        done_ = 0;
        return Open::opened;
    }
    bool read(u8* buffer, u32 size) override {
        // A read that would pass the limit fails whole and copies nothing: with fail_after at 2, a
        // first read of 4 bytes fails at once. The default npos is never exceeded.
        if (done_ + size > fail_after) return false;
        current_->copy(reinterpret_cast<char*>(buffer), size, done_);
        done_ += size;
        return true;
    }
    void close() override { current_ = nullptr; }
    // Says yes once. Starting from 1, the first call answers no and leaves 0, the second answers
    // yes and leaves -1, and from then on the answer is no.
    bool interrupted() override { return interrupt_after >= 0 && interrupt_after-- == 0; }
    bool closed() const { return current_ == nullptr; }

private:
    const std::string* current_ = nullptr;
    std::size_t done_ = 0;
};

// Zeroes the field first, so a shorter name is padded with NULs as in the archive. The length is
// not checked: name may hold at most PAC_NAME_SIZE bytes, and at exactly that length none of them
// is a NUL.
void set_name(PackRecord* record, const std::string& name) {
    mem_fill(record->name, 0, PAC_NAME_SIZE);
    mem_move(record->name, name.data(), name.size());
}

// The data is copied into a heap block that belongs to the record and goes with pack_record_clear,
// so the string may be a temporary.
PackRecord bytes_record(const std::string& name, const std::string& data) {
    PackRecord record = pack_record_empty();
    set_name(&record, name);
    record.kind = PackSourceKind::bytes;
    record.size = data.size();
    record.bytes = static_cast<u8*>(heap_alloc(data.size()));
    mem_move(record.bytes, data.data(), data.size());
    return record;
}

PackRecord file_record(const std::string& name, const std::string& path, u64 size) {
    PackRecord record = pack_record_empty();
    set_name(&record, name);
    record.kind = PackSourceKind::file;
    record.size = size;
    record.path = text_duplicate(path.c_str());
    return record;
}

// Offset and size refer to the source stream passed to the writer; the record holds no bytes
// itself.
PackRecord original_record(const std::string& name, u64 offset, u64 size) {
    PackRecord record = pack_record_empty();
    set_name(&record, name);
    record.kind = PackSourceKind::original;
    record.offset = offset;
    record.size = size;
    return record;
}

// The record of an archive holding records, their sizes summed.
PackRecord archive_record(const std::string& name, std::vector<PackRecord> records) {
    PackRecord record = pack_record_empty();
    set_name(&record, name);
    record.kind = PackSourceKind::archive;
    record.archive = pack_archive_create(static_cast<u32>(records.size()));
    // The records are copied into the archive together with their pointers, so it takes over their
    // blocks. Callers clear just the outermost record afterwards, not the ones they passed in.
    for (std::size_t i = 0; i < records.size(); ++i) record.archive->records[i] = records[i];
    record.size = pack_archive_size(record.archive);
    return record;
}

struct Written {
    PacWriteResult result;
    std::string bytes;
    u64 written;
};

// Writes to an empty output and returns what arrived there, also after a failure, when the bytes
// may be incomplete. The source starts at position 0.
Written write(const PackRecord& record, const std::string& source_bytes, FakeFiles* files) {
    StreamPtr source(bytes_stream_create(source_bytes));
    StreamPtr output(bytes_stream_create(""));
    Written out{};
    out.result = pac_write_record(output.get(), source.get(), files, record, &out.written);
    out.bytes = bytes_stream_data(output.get());
    return out;
}

// Covers the source kinds file, bytes, original and nested archive in one tree, plus an empty
// record, and compares the output with what make_pac builds from the same contents.
TEST(PacWrite, TreeOfRecordsIsTheArchiveTheDecoderReadsBack) {
    const std::string source = "..original entry bytes..";
    FakeFiles files;
    files.files["game\\new.txt"] = std::string(0x90000, 'f');  // more than one copy block
    PackRecord inner =
        archive_record("inner.pac", {bytes_record("b.bin", "BBB"), original_record("o.bin", 2, 8)});
    PackRecord outer = archive_record("", {file_record("new.txt", "game\\new.txt", 0x90000),
                                           pack_record_empty(), inner, bytes_record("c", "C")});
    outer.archive->header[5] = 'h';  // the header's other bytes are kept

    const Written out = write(outer, source, &files);
    ASSERT_EQ(out.result.failure, PacWriteFailure::none);
    EXPECT_TRUE(files.closed());
    EXPECT_EQ(out.written, outer.size);
    std::string expected =
        make_pac({{"new.txt", files.files["game\\new.txt"]},
                  {"", ""},
                  {"inner.pac", make_pac({{"b.bin", "BBB"}, {"o.bin", source.substr(2, 8)}})},
                  {"c", "C"}});
    expected[5] = 'h';
    EXPECT_EQ(out.bytes, expected);

    // The decoder's raw records: the empty one stays, offsets from the archive's start.
    StreamPtr stream(bytes_stream_create(out.bytes));
    RecordPtr err(error_record_create(0));
    PacDecoder* decoder =
        pac_decoder_create("", stream.get(), U32_ALL, U32_ALL, nullptr, err.get());
    ASSERT_NE(decoder, nullptr);
    // The raw count keeps the empty record, whereas the entry count leaves it out.
    ASSERT_EQ(pac_raw_count(decoder), 4u);
    EXPECT_EQ(pac_get_entry_count(decoder), 3u);
    u8 header[PAC_HEADER_SIZE];
    std::vector<PacRawRecord> raw(4);
    ASSERT_TRUE(pac_read_raw(decoder, header, raw.data()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), PAC_HEADER_SIZE),
              expected.substr(0, PAC_HEADER_SIZE));
    const u32 data = PAC_HEADER_SIZE + 4 * PAC_RECORD_SIZE;
    const u32 sizes[] = {0x90000, 0, static_cast<u32>(inner.size), 1};
    // Each offset is the sum of the sizes before it. Data starts at 1022 + 4 * 40 = 1182, and the
    // file of 589824 bytes moves on to 591006. The empty record and inner.pac both get that
    // offset, because a size of 0 does not advance it; after the 1113 bytes of inner.pac, "c"
    // follows at 592119.
    u32 offset = data;
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(raw[i].size, sizes[i]) << i;
        EXPECT_EQ(raw[i].offset, offset) << i;
        offset += sizes[i];
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw[2].name)), "inner.pac");
    pac_decoder_destroy(decoder, err.get());
    pack_record_clear(&outer);
}

// A placed record's bytes are already in the output, so the writer has to arrive at exactly its
// offset and pass over them.
TEST(PacWrite, PlacedRecordIsSteppedOverWhereItWasWritten) {
    // An archive of one entry written to the output before the archive around it.
    const std::string entry = "placed!";
    PackRecord placed = pack_record_empty();
    set_name(&placed, "p");
    placed.kind = PackSourceKind::placed;
    placed.offset = PAC_HEADER_SIZE + PAC_RECORD_SIZE;
    placed.size = entry.size();
    PackRecord archive = archive_record("", {placed});
    FakeFiles files;
    for (const bool right_place : {true, false}) {
        StreamPtr output(bytes_stream_create(""));
        ASSERT_TRUE(stream_seek64(output.get(), placed.offset, STREAM_SEEK_BEGIN));
        ASSERT_TRUE(stream_write_exact(output.get(), entry.data(), static_cast<u32>(entry.size())));
        // Starting at 0, header and index end at 1062, where the entry lies. Starting at 1 they
        // end at 1063, which does not match the offset, and the writer reports write_output.
        ASSERT_TRUE(stream_seek64(output.get(), right_place ? 0 : 1, STREAM_SEEK_BEGIN));
        u64 written = 0;
        const PacWriteResult result =
            pac_write_record(output.get(), nullptr, &files, archive, &written);
        if (!right_place) {
            EXPECT_EQ(result.failure, PacWriteFailure::write_output);
            continue;
        }
        EXPECT_EQ(result.failure, PacWriteFailure::none);
        EXPECT_EQ(written, archive.size);
        EXPECT_EQ(bytes_stream_data(output.get()), make_pac({{"p", entry}}));
    }
    pack_record_clear(&archive);
}

// Failures on a disk file carry its path; the others leave the path null.
TEST(PacWrite, EachFailureIsNamedWithItsFile) {
    struct Case {
        const char* what;
        // A function rather than a finished record, so each case builds its own tree and clears it
        // at the end of its round.
        PackRecord (*record)();
        void (*setup)(FakeFiles*);
        PacWriteFailure failure;
        const char* path;
    };
    const Case cases[] = {
        {"no such file", [] { return archive_record("", {file_record("a", "d\\a", 4)}); },
         [](FakeFiles*) {}, PacWriteFailure::open_file, "d\\a"},
        {"file of another size", [] { return archive_record("", {file_record("a", "d\\a", 5)}); },
         [](FakeFiles* f) { f->files["d\\a"] = "abcd"; }, PacWriteFailure::file_changed, "d\\a"},
        {"file short of its bytes",
         [] { return archive_record("", {file_record("a", "d\\a", 4)}); },
         [](FakeFiles* f) {
             f->files["d\\a"] = "abcd";
             f->fail_after = 2;
         },
         PacWriteFailure::read_file, "d\\a"},
        {"original shorter than its record",
         [] { return archive_record("", {original_record("a", 4, 100)}); }, [](FakeFiles*) {},
         PacWriteFailure::read_original, nullptr},
        {"interrupt between copies",
         [] {
             return archive_record("", {original_record("a", 0, 2), original_record("b", 0, 2)});
         },
         [](FakeFiles* f) { f->interrupt_after = 1; }, PacWriteFailure::interrupted, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFiles files;
        c.setup(&files);
        PackRecord record = c.record();
        const Written out = write(record, "0123456789", &files);
        EXPECT_EQ(out.result.failure, c.failure);
        if (c.path)
            EXPECT_STREQ(out.result.path, c.path);
        else
            EXPECT_EQ(out.result.path, nullptr);
        // Checked after failures too: the writer must close its file on the way out.
        EXPECT_TRUE(files.closed());
        pack_record_clear(&record);
    }
}

TEST(PacWrite, OutputThatTakesNoMoreIsAWriteFailure) {
    PackRecord record = archive_record("", {bytes_record("a", std::string(64, 'a'))});
    FakeFiles files;
    // Short of the header, of the index, of the entry.
    for (const u32 room : {100u, PAC_HEADER_SIZE + 10, PAC_HEADER_SIZE + PAC_RECORD_SIZE + 10}) {
        // Declared before the stream, which works on this memory and is therefore destroyed first.
        std::vector<u8> block(room);
        StreamPtr output(memory_stream_create(block.data(), room, 0, STREAM_READ | STREAM_WRITE));
        ASSERT_NE(output, nullptr);
        u64 written = 0;
        EXPECT_EQ(pac_write_record(output.get(), nullptr, &files, record, &written).failure,
                  PacWriteFailure::write_output)
            << room;
    }
    pack_record_clear(&record);
}

}  // namespace
