/*
 * Runs the PGD decoder from a container in a stream to the entry it hands out, and checks results,
 * messages, stream position and heap use. Containers are built as strings, mostly placed behind a
 * short prefix and wrapped in a stream; create_on or create_here makes the decoder, and its ops
 * table gives names, times and the entry's bytes. Failures are produced by making stream calls or
 * allocations fail one after another. A decoder is destroyed while its stream still exists,
 * because destruction seeks in that stream. Tests reuse one error record across cases, which
 * creation through the helpers clears first.
 */
#include "formats/pgd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "formats/pgd_lz.h"
#include "base/heap.h"
#include "support/allocation_failure.h"
#include "support/bmp_writer.h"
#include "support/bytes_stream.h"
#include "support/fault_stream.h"
#include "support/fault_sweep.h"
#include "support/owners.h"
#include "support/pgd_writer.h"
#include "support/sparse_stream.h"
#include "support/test_picture.h"
#include "support/tga_writer.h"

namespace {

// The messages as the user sees them.
const char M_SIZE_QUERY[] = "ストリームからのサイズ、 位置取得エラー(PGDデコーダオブジェクト作成)";
// Expected texts are compared whole, so wording, spacing and character encoding must agree with
// what the decoder reports. Several differ only in the step they name, which is what lets the
// failure tests tell the steps apart.
const char M_CREATE_SEEK_BACK[] = "ストリーム位置復元エラー(PGDデコーダオブジェクト作成)";
const char M_DESTROY_SEEK[] = "ストリームの位置復元に失敗(PGDデコーダ削除)";
const char M_SEEK_START[] = "ストリーム位置初期化エラー(PGD対応判定)";
const char M_HEADER_READ[] = "ヘッダが読み込めない(PGD対応判定)";
const char M_TELL[] = "ストリーム位置の取得に失敗(PGD対応判定)";
const char M_PACK_READ[] = "C_xx情報が読み込めない(PGD対応判定)";
const char M_SEEK_PLAIN[] = "ストリーム位置の復元に失敗(PGD対応判定)";
const char M_BMP_IO[] = "BITMAP対応判定時の致命的エラー(PGD対応判定)";
const char M_TGA_IO[] = "TARGA対応判定時の致命的エラー(PGD対応判定)";
const char M_PLAIN_READ[] = "データ読み込みに失敗(PGD対応判定)";
const char M_SEEK_BACK[] = "ストリーム位置復元エラー(PGD対応判定)";
const char M_PACKED_READ[] = "データ読み込みエラー(PGD対応判定)";
const char M_BAD_INDEX[] = "指定されたファイル番号は無効です(PGDデータ展開)";
const char M_ENTRY_STREAM[] = "出力ストリームの作成エラー(PGDデータ展開)";

// Rebuilds the decoder's out-of-memory text from purpose and size, so a test that expects it also
// pins how many bytes were asked for. The cast matches %lu; snprintf cuts the text to fit the 256
// bytes, terminator included.
std::string out_of_memory(const char* purpose, u64 size) {
    char text[256];
    std::snprintf(text, sizeof text, "メモリの確保に失敗(用途: %s, size:%lu[Byte])", purpose,
                  static_cast<unsigned long>(size));
    return text;
}

// Declared first in a test, it is destroyed last and also after a failed ASSERT, so no later
// allocation meets an armed failure.
struct InjectionOff {
    ~InjectionOff() { heap_test_fail_nth(0); }
};

// The container sits behind a few bytes of something else, so a position that is not
// restored, or restored to 0, shows.
constexpr u64 PREFIX = 5;
std::string in_stream(const std::string& container) { return std::string(PREFIX, 'p') + container; }

// An array and not a pointer, because the allocation test uses sizeof NAME as the size of the
// decoder's name copy: 11 characters and the terminator, 12 bytes.
const char NAME[] = "ev\\cg01.pgd";

// The outcome has three forms: a decoder, which the caller must destroy; no decoder and an empty
// message, meaning the data is no PGD; no decoder and a message, meaning a stream or memory
// failure.
struct Attempt {
    PgdDecoder* decoder = nullptr;
    std::string message;
    u64 position_after = 0;
};
// Creates a decoder on stream where it stands and reports what the user would see.
Attempt create_here(Stream* stream, ErrorRecord* err, u32 size_low = U32_ALL, u32 size_high = U32_ALL) {
    // The record is shared by many attempts, so a message left from the one before would otherwise
    // be taken for this one's.
    error_clear(err);
    Attempt a;
    // With both size halves at U32_ALL the container reaches from the current position to the
    // stream's end; other values state its size. No file time is passed here.
    a.decoder = pgd_decoder_create(NAME, stream, size_low, size_high, nullptr, err);
    if (error_is_set(err)) a.message = error_message(err);
    return a;
}
// The same on stream positioned at PREFIX.
Attempt create_on(Stream* stream, ErrorRecord* err, u32 size_low = U32_ALL, u32 size_high = U32_ALL) {
    // This seek goes through the given stream, so on a fault stream it counts as a call. Tests
    // that number the calls have to include it or use create_here.
    EXPECT_TRUE(stream_seek64(stream, PREFIX, STREAM_SEEK_BEGIN));
    return create_here(stream, err, size_low, size_high);
}

// The single entry's bytes, read through open_entry as the extraction loop does.
std::string entry_bytes(PgdDecoder* d, ErrorRecord* err) {
    Stream* s = nullptr;
    void* marker = nullptr;
    u32 low = 0, high = 0;
    // On success the caller owns both the stream and the marker, and releases them below.
    EXPECT_EQ(d->ops.open_entry(d, 0, &s, &marker, &low, &high, 0, err), 1);
    EXPECT_NE(marker, nullptr);
    EXPECT_EQ(high, 0u);
    // The size comes in two halves; with high at 0, low alone is the full size.
    std::string bytes(low, '\0');
    // EXPECT does not leave the function, so a failed open gets this far and must not be read
    // from.
    if (s) {
        EXPECT_EQ(s->read(s, bytes.data(), low), low);
    }
    stream_destroy(s);
    heap_free(marker);
    return bytes;
}

std::string bmp_fixture(u32 w, u32 h, u32 seed) {
    // Uses the image the C_11 tests expect as an ordinary BMP: 54 bytes of headers and four bytes
    // per pixel, so 5 x 3 pixels give 54 + 60 = 114 bytes.
    return pgd_c11_expected_bmp(w, h, pgd_test_image_bgra(w, h, seed));
}

std::string tga_fixture(bool footer) {
    TgaRecipe recipe;
    recipe.width = 5;
    recipe.height = 3;
    recipe.image_id = "pgd";
    recipe.footer = footer;
    return tga_file(recipe).bytes;
}

// C_00 with its packed bytes altered by f.
template <typename F>
std::string c00_with(const std::string& image, F f, u32 trailing = 0) {
    PgdPackedLayout layout;
    layout.unpacked_size = static_cast<u32>(image.size());
    layout.packed = pgd_lz_pack_string(image, PGD_LZ_WINDOW_C00);
    layout.trailing = trailing;
    // Called after the valid values are in place and before the file is built, so f needs to
    // change just the field its case is about, and whatever it sets wins.
    f(layout);
    return pgd_packed_file({}, layout);
}

struct Case {
    const char* what;
    std::string container;
    std::string entry;  // "" = not a PGD
};

std::vector<Case> recognition_cases() {
    const std::string bmp = bmp_fixture(5, 3, 1);
    // 54 + 64 x 40 x 4 = 10294 bytes.
    const std::string big_image = bmp_fixture(64, 40, 2);  // > 3000 bytes of history
    const std::string pixels_1x1 = "\x10\x20\x30\x40";
    const std::string pixels = pgd_test_image_bgra(37, 29, 3);
    std::string garbled = pgd_lz_pack_string(big_image, PGD_LZ_WINDOW_C00);
    // Every item of the first group a reference: the first one has no history to copy from.
    garbled[0] = static_cast<char>(0xFF);

    PgdHeaderFields short_header;
    // One less than the 28 bytes of the header itself, and so the nearest length that must be
    // refused; the row with 0xFFFF covers the other end of the accepted range.
    short_header.header_length = 27;
    PgdHeaderFields long_header;
    long_header.header_length = 0xFFFF;
    PgdHeaderFields bad_magic;
    bad_magic.magic = "GF";

    const std::string rle8 = bmp_file(test_picture(9, 7, 12), BmpForm::rle8);
    const std::string bits4 = bmp_file(test_picture(9, 7, 12), BmpForm::bits4);
    const std::string tga = tga_fixture(false);
    const std::string tga_with_footer = tga_fixture(true);

    // Limits are tested in pairs: 16 surplus bytes are accepted and 17 are not, whether they
    // follow a plain image, follow the packed block or are left unread inside it. An unpacked size
    // of 0xFFFFFFFF - 27 is the first that overflows, as the 28 header bytes bring it to exactly
    // 2^32. The 1 x 1 bitmap is written out by hand, with its length of 58 given because it
    // contains zero bytes; 0x3A is that total and 0x36 the 54 bytes before the pixel.
    return {
        {"plain BMP", pgd_plain_file({}, bmp, 0), bmp},
        {"plain BMP with 16 trailing bytes", pgd_plain_file({}, bmp, 16), bmp},
        {"plain BMP with 17 trailing bytes", pgd_plain_file({}, bmp, 17), ""},
        {"plain 4-bit BMP", pgd_plain_file({}, bits4, 3), bits4},
        {"plain RLE8 BMP", pgd_plain_file({}, rle8, 0), rle8},
        {"plain TGA", pgd_plain_file({}, tga, 0), tga},
        {"plain TGA with 16 trailing bytes", pgd_plain_file({}, tga, 16), tga},
        {"plain TGA with 17 trailing bytes", pgd_plain_file({}, tga, 17), ""},
        {"TGA with footer", pgd_plain_file({}, tga_with_footer, 0), tga_with_footer},
        {"BMP cut short", pgd_plain_file({}, bmp.substr(0, bmp.size() - 1), 0), ""},
        {"C_00", pgd_c00_file({}, big_image, 0), big_image},
        {"C_00 with 16 bytes after the packed block", pgd_c00_file({}, big_image, 16), big_image},
        {"C_00 with 17 bytes after the packed block", pgd_c00_file({}, big_image, 17), ""},
        {"C_00 with 16 unread packed bytes",
         c00_with(big_image, [](PgdPackedLayout& l) { l.packed += std::string(16, 'u'); }), big_image},
        {"C_00 with 17 unread packed bytes",
         c00_with(big_image, [](PgdPackedLayout& l) { l.packed += std::string(17, 'u'); }), ""},
        {"C_00 whose data stops early",
         c00_with(big_image, [](PgdPackedLayout& l) { l.unpacked_size += 1; }), ""},
        {"C_00 with garbled data", c00_with(big_image, [&](PgdPackedLayout& l) { l.packed = garbled; }), ""},
        {"C_00 with packed size 12",
         c00_with(big_image, [](PgdPackedLayout& l) { l.packed_size_field = 12; }), ""},
        {"C_00 with packed size beyond the data",
         c00_with(big_image, [](PgdPackedLayout& l) { l.packed_size_field = l.packed.size() + 13; }), ""},
        {"C_00 with unpacked size 0", c00_with(big_image, [](PgdPackedLayout& l) { l.unpacked_size = 0; }), ""},
        {"C_00 with unpacked size beyond 4 GiB",
         c00_with(big_image, [](PgdPackedLayout& l) { l.unpacked_size = 0xFFFFFFFFu - 27; }), ""},
        {"unknown pack tag",
         c00_with(big_image, [](PgdPackedLayout& l) { l.tag = "22_C"; }), ""},
        {"C_11 1 x 1", pgd_c11_file({}, 1, 1, pixels_1x1, 0),
         std::string("BM\x3A\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x20\0\0\0\0\0\x04\0\0\0"
                     "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x10\x20\x30\x40",
                     58)},
        {"C_11 37 x 29", pgd_c11_file({}, 37, 29, pixels, 0), pgd_c11_expected_bmp(37, 29, pixels)},
        {"C_11 with 16 trailing bytes", pgd_c11_file({}, 37, 29, pixels, 16), pgd_c11_expected_bmp(37, 29, pixels)},
        {"header length 28..65535", pgd_c11_file(long_header, 37, 29, pixels, 0),
         pgd_c11_expected_bmp(37, 29, pixels)},
        {"header length 27", pgd_c11_file(short_header, 37, 29, pixels, 0), ""},
        {"bad magic", pgd_c11_file(bad_magic, 37, 29, pixels, 0), ""},
        {"header only", pgd_header({}), ""},
        {"27 bytes", pgd_header({}).substr(0, 27), ""},
        {"nothing", "", ""},
    };
}

TEST(PgdRecognise, AcceptsTheFormsAndRejectsTheRest) {
    RecordPtr err(error_record_create(1024));
    // Counted once the error record exists and compared after each case's stream is gone, so a
    // block left by any case shows at the end.
    const i64 live = heap_test_live_blocks();
    for (const Case& c : recognition_cases()) {
        SCOPED_TRACE(c.what);
        StreamPtr s(bytes_stream_create(in_stream(c.container)));
        Attempt a = create_on(s.get(), err.get());
        // Being no PGD is an ordinary answer and sets no error; this holds for accepted and
        // rejected cases alike.
        EXPECT_EQ(a.message, "");
        u64 position = 0;
        EXPECT_TRUE(stream_tell64(s.get(), &position));
        EXPECT_EQ(position, PREFIX);
        if (c.entry.empty()) {
            EXPECT_EQ(a.decoder, nullptr);
            continue;
        }
        // The checks below read through the decoder, so the test has to stop here if there is
        // none.
        ASSERT_NE(a.decoder, nullptr);
        EXPECT_EQ(a.decoder->entry_count, 1u);
        EXPECT_EQ(a.decoder->ops.get_entry_count(a.decoder), 1u);
        // The payload is the container's first 28 bytes followed by the finished image, so the
        // entry's bytes start at offset 28 of it.
        EXPECT_EQ(a.decoder->payload_size, c.entry.size() + PGD_HEADER_SIZE);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(a.decoder->payload), PGD_HEADER_SIZE),
                  c.container.substr(0, PGD_HEADER_SIZE));
        EXPECT_TRUE(entry_bytes(a.decoder, err.get()) == c.entry);
        EXPECT_EQ(pgd_decoder_destroy(a.decoder, err.get()), 1);
        EXPECT_TRUE(stream_tell64(s.get(), &position));
        // Holds after destruction too, since that seeks the stream back once more.
        EXPECT_EQ(position, PREFIX);
    }
    EXPECT_EQ(error_is_set(err.get()), 0);
    EXPECT_EQ(heap_test_live_blocks(), live);
}

// C_11 planes: 0 blue, 1 green, 2 red, 3 alpha; rows bottom-up in the BMP.
TEST(PgdRecognise, C11PlanesBecomeBottomUpPixels) {
    RecordPtr err(error_record_create(1024));
    // Top row: pixels 1, 2; bottom row: 3, 4. Pixel p has bytes p0, p1, p2, p3 (planes 0-3).
    std::string top_down;
    for (int p = 1; p <= 4; ++p)
        for (int plane = 0; plane < 4; ++plane) top_down.push_back(static_cast<char>(p * 16 + plane));
    StreamPtr s(bytes_stream_create(in_stream(pgd_c11_file({}, 2, 2, top_down, 0))));
    Attempt a = create_on(s.get(), err.get());
    ASSERT_NE(a.decoder, nullptr);
    const std::string bmp = entry_bytes(a.decoder, err.get());
    // 54 header bytes and 2 x 2 x 4 pixel bytes. An ASSERT, because substr(54) throws on a shorter
    // string.
    ASSERT_EQ(bmp.size(), 54u + 16u);
    // The bottom row, pixels 3 and 4, comes first and the top row follows; within a pixel the
    // planes keep their order.
    EXPECT_EQ(bmp.substr(54), std::string("\x30\x31\x32\x33\x40\x41\x42\x43\x10\x11\x12\x13\x20\x21\x22\x23"));
    EXPECT_EQ(pgd_decoder_destroy(a.decoder, err.get()), 1);
}

// Sizes from the header are checked before anything is allocated for them.
TEST(PgdRecognise, ImpossibleSizesAreRejectedWithoutLargeAllocations) {
    RecordPtr err(error_record_create(1024));
    // The pack itself is sound and yields 64 bytes, which is 4 x 4 pixels of four bytes. What
    // makes each row impossible is therefore in the stated sizes.
    const std::string planes = pgd_lz_pack_string(std::string(64, 'a'), PGD_LZ_WINDOW_C11);
    struct Row {
        const char* what;
        u32 width, height, unpacked_size;
    };
    // Each row goes just past one limit. 0x10000 x 0x10000 and 0x8000 x 0x8000 x 4 are both 2^32.
    // 0x3FFFFFF0 x 4 is 0xFFFFFFC0, which still fits until 82 is added, the 28 bytes of PGD header
    // and 54 of BMP headers. 4 x 4 x 4 = 64 is one more than 63. In the last row 0x8000 x 0x7FFF x
    // 4 = 0xFFFE0000 passes all of these and fails only against what so small a pack can produce.
    const std::vector<Row> rows = {
        {"width 0", 0, 4, 64},
        {"height 0", 4, 0, 64},
        {"width x height beyond 32 bits", 0x10000, 0x10000, 0xFFFFFF00u},
        {"width x height x 4 beyond 32 bits", 0x8000, 0x8000, 0xFFFFFF00u},
        {"pixel bytes + 82 beyond 32 bits", 0x3FFFFFF0, 1, 0xFFFFFFC0u},
        {"pixel bytes beyond the unpacked size", 4, 4, 63},
        {"pixel bytes beyond what the packed bytes can yield", 0x8000, 0x7FFF, 0xFFFFFF00u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PgdHeaderFields fields;
        fields.width = row.width;
        fields.height = row.height;
        PgdPackedLayout layout;
        layout.tag = "11_C";
        layout.unpacked_size = row.unpacked_size;
        layout.packed = planes;
        StreamPtr s(bytes_stream_create(in_stream(pgd_packed_file(fields, layout))));
        // Taken after the stream exists, so its own allocations are not in the difference.
        const u64 before = heap_test_alloc_count();
        Attempt a = create_on(s.get(), err.get());
        EXPECT_EQ(a.decoder, nullptr);
        EXPECT_EQ(a.message, "");
        // Record and name only: not even the packed bytes are read.
        EXPECT_EQ(heap_test_alloc_count() - before, 2u);
    }
}

TEST(PgdRecognise, ContainersOf4GiBOrMoreAreNoPgd) {
    RecordPtr err(error_record_create(1024));
    const std::string bmp = bmp_fixture(2, 2, 5);
    // The low halves of these sizes are 0 and 28, so a check that looked at the low half alone
    // would take them for small containers. PREFIX is added because the container starts behind
    // it.
    for (const u64 size : {u64{0x100000000ull}, u64{0x100000000ull + 28}}) {
        StreamPtr s(sparse_stream_create(in_stream(pgd_plain_file({}, bmp, 0)), size + PREFIX));
        Attempt a = create_on(s.get(), err.get());
        EXPECT_EQ(a.decoder, nullptr);
        EXPECT_EQ(a.message, "");
    }
    // The same bytes as a container sized to its contents are a PGD.
    StreamPtr s(sparse_stream_create(in_stream(pgd_plain_file({}, bmp, 0)), 0x100000000ull + PREFIX));
    // The stated size replaces the one derived from the stream: 28 + 70 = 98 bytes for the 2 x 2
    // bitmap, with a high half of 0.
    Attempt a = create_on(s.get(), err.get(), static_cast<u32>(PGD_HEADER_SIZE + bmp.size()), 0);
    ASSERT_NE(a.decoder, nullptr);
    EXPECT_EQ(pgd_decoder_destroy(a.decoder, err.get()), 1);
}

// Makes every counted stream call fail in turn. Each failure must end creation with its
// message and the stream back at the container's start; the distinct messages, in order,
// show which steps ran. For data that is no PGD the last call is the seek of the record's
// destruction, whose failure is reported as well.
std::vector<std::string> messages_of_each_failing_call(const std::string& container) {
    RecordPtr err(error_record_create(1024));
    StreamPtr inner(bytes_stream_create(in_stream(container)));
    // A first run without failures finds how many calls creation makes. Both helpers are given
    // PREFIX, and the callback uses create_here, so no positioning seek of the test's own is mixed
    // in with the decoder's calls.
    const u32 calls = count_stream_calls(
        inner.get(), PREFIX, [&](Stream* probe) { return create_here(probe, err.get()).decoder; },
        [&](PgdDecoder* d) {
            // Rejected data gives no decoder and is a valid run to count as well.
            if (d) pgd_decoder_destroy(d, err.get());
        });
    std::vector<std::string> messages;
    for_each_stream_failure(inner.get(), PREFIX, calls, [&](Stream* faulty, u32 n) {
        Attempt a = create_here(faulty, err.get());
        EXPECT_EQ(a.decoder, nullptr) << "call " << n;
        EXPECT_NE(a.message, "") << "call " << n;
        // Asks the fault stream for the position of the stream beneath it, so the check does not
        // itself go through a call that is set to fail.
        EXPECT_EQ(fault_stream_inner_position(faulty), PREFIX) << "call " << n;
        if (a.decoder) pgd_decoder_destroy(a.decoder, err.get());
        // A step can make several calls with the same message, and these collapse into one. Only
        // neighbours are compared, so a message that came back after a different one would be
        // listed again and break the expected order.
        if (messages.empty() || messages.back() != a.message) messages.push_back(a.message);
    });
    return messages;
}

TEST(PgdRecognise, EveryStreamFailureHasItsMessage) {
    const std::string bmp = bmp_fixture(5, 3, 1);
    const std::string image = bmp_fixture(40, 30, 6);
    struct Row {
        const char* what;
        std::string container;
        std::vector<std::string> messages;
    };
    // Each list is the path through recognition. A pack that is accepted goes from M_PACKED_READ
    // straight to M_SEEK_BACK. One that fails to unpack goes on to M_SEEK_PLAIN and the image
    // checks, and one whose header fails the conditions gets there without reading packed data.
    // BMP is tried before TGA, so M_TGA_IO is absent for a plain BMP. Bad magic ends before
    // M_TELL.
    const std::vector<Row> rows = {
        {"C_00", pgd_c00_file({}, image, 3),
         {M_SIZE_QUERY, M_SEEK_START, M_HEADER_READ, M_TELL, M_PACK_READ, M_PACKED_READ, M_SEEK_BACK,
          M_CREATE_SEEK_BACK}},
        {"C_11", pgd_c11_file({}, 3, 3, std::string(36, 'c'), 0),
         {M_SIZE_QUERY, M_SEEK_START, M_HEADER_READ, M_TELL, M_PACK_READ, M_PACKED_READ, M_SEEK_BACK,
          M_CREATE_SEEK_BACK}},
        {"plain BMP", pgd_plain_file({}, bmp, 2),
         {M_SIZE_QUERY, M_SEEK_START, M_HEADER_READ, M_TELL, M_PACK_READ, M_SEEK_PLAIN, M_BMP_IO, M_PLAIN_READ,
          M_SEEK_BACK, M_CREATE_SEEK_BACK}},
        {"plain TGA", pgd_plain_file({}, tga_fixture(false), 16),
         {M_SIZE_QUERY, M_SEEK_START, M_HEADER_READ, M_TELL, M_PACK_READ, M_SEEK_PLAIN, M_BMP_IO, M_TGA_IO,
          M_PLAIN_READ, M_SEEK_BACK, M_CREATE_SEEK_BACK}},
        {"C_00 that does not unpack, tried as plain",
         c00_with(image, [](PgdPackedLayout& l) { l.unpacked_size += 1; }),
         {M_SIZE_QUERY, M_SEEK_START, M_HEADER_READ, M_TELL, M_PACK_READ, M_PACKED_READ, M_SEEK_PLAIN, M_BMP_IO,
          M_TGA_IO, M_SEEK_BACK, M_CREATE_SEEK_BACK, M_DESTROY_SEEK}},
        {"pack tag failing the conditions, tried as plain",
         c00_with(image, [](PgdPackedLayout& l) { l.packed_size_field = 12; }),
         {M_SIZE_QUERY, M_SEEK_START, M_HEADER_READ, M_TELL, M_PACK_READ, M_SEEK_PLAIN, M_BMP_IO, M_TGA_IO,
          M_SEEK_BACK, M_CREATE_SEEK_BACK, M_DESTROY_SEEK}},
        {"17 bytes after the packed block: plain form not tried", pgd_c00_file({}, image, 17),
         {M_SIZE_QUERY, M_SEEK_START, M_HEADER_READ, M_TELL, M_PACK_READ, M_SEEK_BACK, M_CREATE_SEEK_BACK, M_DESTROY_SEEK}},
        {"bad magic", pgd_plain_file({"GX"}, bmp, 0),
         {M_SIZE_QUERY, M_SEEK_START, M_HEADER_READ, M_SEEK_BACK, M_CREATE_SEEK_BACK, M_DESTROY_SEEK}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Comparing whole lists catches a step that is missing, added or out of order, not just a
        // wrong text.
        EXPECT_EQ(messages_of_each_failing_call(row.container), row.messages);
    }
}

// Every allocation of creation fails in turn: each gives its message (purpose and size),
// nothing leaks, and the stream is back at the start.
TEST(PgdRecognise, EveryAllocationFailureHasItsMessage) {
    InjectionOff off;
    const std::string bmp = bmp_fixture(5, 3, 1);
    const std::string image = bmp_fixture(40, 30, 6);
    const std::string c00 = pgd_c00_file({}, image, 0);
    // 3 x 5 pixels of four bytes make the 60 plane bytes that return in the expected sizes below.
    const std::string c11 = pgd_c11_file({}, 3, 5, std::string(60, 'c'), 0);
    const std::string record = out_of_memory("PGDデコーダオブジェクト領域(PGDデコーダオブジェクト作成)", sizeof(PgdDecoder));
    const std::string name = out_of_memory("ファイル名領域(PGDデコーダオブジェクト作成)", sizeof NAME);
    const char* packed = "データ読み込みバッファ(PGD対応判定)";
    const char* unpacked = "データ展開先バッファ(PGD対応判定)";
    struct Row {
        const char* what;
        std::string container;
        std::vector<std::string> messages;
    };
    // Messages stand in the order of allocation. The 40 taken off are the 28-byte header and the
    // 12-byte pack header, leaving the packed bytes. Unpacked C_00 data goes directly behind room
    // for the 28-byte header. C_11 needs 60 + 82 = 142 bytes for the payload, then 60 more for the
    // planes before they are turned into pixels. The TGA's 5 trailing bytes are not part of its
    // buffer.
    const std::vector<Row> rows = {
        {"C_00", c00,
         {record, name, out_of_memory(packed, c00.size() - 40), out_of_memory(unpacked, image.size() + 28)}},
        {"C_11", c11,
         {record, name, out_of_memory(packed, c11.size() - 40), out_of_memory(unpacked, 60 + 82),
          out_of_memory("データ展開先一時バッファ(PGD対応判定)", 60)}},
        {"plain BMP", pgd_plain_file({}, bmp, 0),
         {record, name, out_of_memory("データ読み込み領域(PGD対応判定)", bmp.size() + 28)}},
        {"plain TGA", pgd_plain_file({}, tga_fixture(false), 5),
         {record, name, out_of_memory("データ読み込み領域(PGD対応判定)", tga_fixture(false).size() + 28)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RecordPtr err(error_record_create(1024));
        StreamPtr s(bytes_stream_create(in_stream(row.container)));
        std::vector<std::string> messages;
        const i64 live = heap_test_live_blocks();
        for_each_allocation_failure([&](const AllocationFailure& failure) {
            Attempt a = create_on(s.get(), err.get());
            // Tells a run in which creation met the failure from one it got through untouched;
            // only the former has a message to collect.
            const bool hit = failure.hit();
            u64 position = 0;
            EXPECT_TRUE(stream_tell64(s.get(), &position));
            EXPECT_EQ(position, PREFIX);
            if (hit) {
                EXPECT_EQ(a.decoder, nullptr);
                messages.push_back(a.message);
            }
            // An untouched run returns a live decoder, which must go before the block count is
            // compared.
            if (a.decoder) pgd_decoder_destroy(a.decoder, err.get());
            EXPECT_EQ(heap_test_live_blocks(), live);
        });
        EXPECT_EQ(messages, row.messages);
    }
}

// The packer's densest output (one byte repeated: a literal, then 255-byte references)
// comes within one group of the format's bound, and a stated size beyond the bound is a pack
// that cannot come out to it: tried as a plain image without asking for its memory.
TEST(PgdRecognise, StatedSizesBeyondWhatThePackCanYieldAreNotUnpacked) {
    RecordPtr err(error_record_create(1024));
    struct Row {
        const char* what;
        const char* tag;
        u32 window;
    };
    const std::vector<Row> rows = {{"C_00", "00_C", PGD_LZ_WINDOW_C00}, {"C_11", "11_C", PGD_LZ_WINDOW_C11}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // 64 x 1000 pixels of four bytes: 256,000 equal bytes.
        const u32 width = 64, height = 1000, size = width * height * 4;
        // 256,000 zero bytes, the content that packs tightest, so the pack's size leads to a bound
        // just above the true output.
        const std::string packed = pgd_lz_pack_string(std::string(size, '\0'), row.window);
        const u64 bound = pgd_lz_max_output(static_cast<u32>(packed.size()));
        EXPECT_GE(bound, size);
        EXPECT_LT(bound - size, PGD_LZ_DENSEST_GROUP_OUTPUT);

        // Builds the same header and packed bytes each time; only the stated unpacked size and the
        // number of rows vary.
        auto container = [&](u32 stated, u32 rows_stated) {
            PgdHeaderFields fields;
            fields.width = width;
            fields.height = rows_stated;
            PgdPackedLayout layout;
            layout.tag = row.tag;
            layout.unpacked_size = stated;
            layout.packed = packed;
            return in_stream(pgd_packed_file(fields, layout));
        };
        const bool c11 = row.window == PGD_LZ_WINDOW_C11;
        // C_11 asks for width x height x 4 bytes; C_00 for the stated size.
        const u32 rows_beyond = static_cast<u32>(bound / (4 * width)) + 1;
        const std::string fitting = container(size, height);
        // For C_11 the unpacked size is stated very large so that the check of pixel bytes against
        // it passes and the pack's bound is what decides. C_00 goes past the bound by a single
        // byte.
        const std::string beyond = c11 ? container(0xFFFFFF00u, rows_beyond) : container(static_cast<u32>(bound) + 1, height);

        StreamPtr good(bytes_stream_create(fitting));
        Attempt a = create_on(good.get(), err.get());
        ASSERT_NE(a.decoder, nullptr);
        // 28 + 256,000 for C_00; C_11 stores bare planes, so the BMP headers made for them are
        // added.
        EXPECT_EQ(a.decoder->payload_size, PGD_HEADER_SIZE + size + (c11 ? PGD_C11_BMP_HEADERS : 0));
        EXPECT_EQ(pgd_decoder_destroy(a.decoder, err.get()), 1);

        StreamPtr bad(bytes_stream_create(beyond));
        // The accepted container has just asked for buffers of over 256,000 bytes, which would
        // otherwise still count as the largest request.
        heap_test_reset_largest_request();
        const u64 before = heap_test_alloc_count();
        a = create_on(bad.get(), err.get());
        EXPECT_EQ(a.decoder, nullptr);
        EXPECT_EQ(a.message, "");
        EXPECT_EQ(heap_test_alloc_count() - before, 2u);  // record and name
        EXPECT_LT(heap_test_largest_request(), 1024u);
    }
}

TEST(PgdDecoder, DestroyReportsAFailedSeekBack) {
    RecordPtr err(error_record_create(1024));
    StreamPtr inner(bytes_stream_create(in_stream(pgd_plain_file({}, bmp_fixture(2, 2, 1), 0))));
    // Failing call 0 means that none fails; this stream only counts.
    StreamPtr probe(fault_stream_create(inner.get(), 0));
    Attempt ok = create_on(probe.get(), err.get());
    ASSERT_NE(ok.decoder, nullptr);
    // Read before the decoder is destroyed, so the number covers create_on's seek and creation,
    // and the next call is the first one of destruction.
    const u32 calls = fault_stream_calls(probe.get());
    EXPECT_EQ(pgd_decoder_destroy(ok.decoder, err.get()), 1);

    // The second run repeats the same calls on the same data, so creation succeeds and call number
    // calls + 1 is the seek back.
    StreamPtr faulty(fault_stream_create(inner.get(), calls + 1));
    Attempt a = create_on(faulty.get(), err.get());
    ASSERT_NE(a.decoder, nullptr);
    EXPECT_EQ(pgd_decoder_destroy(a.decoder, err.get()), 0);
    EXPECT_STREQ(error_message(err.get()), M_DESTROY_SEEK);
    // A null decoder is refused with 0 and not treated as already destroyed.
    EXPECT_EQ(pgd_decoder_destroy(nullptr, err.get()), 0);
}

TEST(PgdDecoder, EntryNames) {
    struct Row {
        const char* name;
        i32 x, y;
        const char* expected;
    };
    // With both offsets 0 the name keeps its dots and only has / turned into \. If either is set,
    // dots after the last separator become _ and both offsets are appended, so ev.d keeps its dot
    // while cg.01.pgd becomes cg_01_pgd. INT32_MIN gives the longest text an offset can have.
    const std::vector<Row> rows = {
        {"ev\\cg01.pgd", 100, -20, "ev\\cg01_pgdx100y-20"},
        {"ev/cg01.pgd", 0, 0, "ev\\cg01.pgd"},
        {"ev.d/cg.01.pgd", 0, 1, "ev.d\\cg_01_pgdx0y1"},
        {"cg01", -5, 0, "cg01x-5y0"},
        {"ev\\a.ソ.pgd", 1, 2, "ev\\a_ソ_pgdx1y2"},  // ソ ends in 0x5C: no separator
        {"x.pgd", INT32_MIN, INT32_MIN, "x_pgdx-2147483648y-2147483648"},
        {"", 3, 4, "nonamex3y4"},
    };
    RecordPtr err(error_record_create(1024));
    const i64 live = heap_test_live_blocks();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        PgdHeaderFields fields;
        fields.offset_x = row.x;
        fields.offset_y = row.y;
        // No prefix here: the container starts at the stream's position 0.
        StreamPtr s(bytes_stream_create(pgd_plain_file(fields, bmp_fixture(2, 2, 1), 0)));
        FileTime time{0x11223344, 0x55667788};
        PgdDecoder* d = pgd_decoder_create(row.name, s.get(), U32_ALL, U32_ALL, &time, err.get());
        ASSERT_NE(d, nullptr);
        char* name = d->ops.get_entry_name(d, 0);
        EXPECT_STREQ(name, row.expected);
        heap_free(name);
        // U32_ALL asks for the container's own name, which comes back as it was given, with its /
        // and without offsets; an empty one becomes noname. Both names belong to the caller.
        char* own = d->ops.get_entry_name(d, U32_ALL);
        EXPECT_STREQ(own, row.name[0] ? row.name : "noname");
        heap_free(own);
        // There is a single entry, so index 1 is the first invalid one.
        EXPECT_EQ(d->ops.get_entry_name(d, 1), nullptr);
        FileTime got{};
        EXPECT_EQ(d->ops.get_entry_time(d, &got, 0), 1);
        EXPECT_EQ(got.low, time.low);
        EXPECT_EQ(got.high, time.high);
        EXPECT_EQ(d->ops.get_entry_time(d, &got, U32_ALL), 1);
        EXPECT_EQ(d->ops.get_entry_time(d, &got, 1), 0);
        EXPECT_EQ(pgd_decoder_destroy(d, err.get()), 1);
    }
    EXPECT_EQ(heap_test_live_blocks(), live);
}

TEST(PgdDecoder, OpenEntryFailures) {
    InjectionOff off;
    RecordPtr err(error_record_create(1024));
    StreamPtr s(bytes_stream_create(pgd_plain_file({}, bmp_fixture(2, 2, 1), 0)));
    PgdDecoder* d = pgd_decoder_create(NAME, s.get(), U32_ALL, U32_ALL, nullptr, err.get());
    ASSERT_NE(d, nullptr);
    FileTime time{};
    // The decoder was created without a file time, so there is none to give even for a valid
    // index.
    EXPECT_EQ(d->ops.get_entry_time(d, &time, 0), 0);
    const i64 live = heap_test_live_blocks();

    // Values that are neither null nor usable, so that the checks below show the failed call
    // overwrote them.
    Stream* entry = reinterpret_cast<Stream*>(1);
    void* marker = reinterpret_cast<void*>(1);
    u32 low = 9, high = 9;
    EXPECT_EQ(d->ops.open_entry(d, 1, &entry, &marker, &low, &high, 0, err.get()), 0);
    EXPECT_STREQ(error_message(err.get()), M_BAD_INDEX);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(marker, nullptr);
    EXPECT_EQ(low, 0u);

    // The order shows the steps: the one-byte marker is allocated first, then the entry's stream.
    const std::vector<std::string> expected = {out_of_memory("ダミー領域(PGDデータ展開)", 1), M_ENTRY_STREAM};
    std::vector<std::string> messages;
    for_each_allocation_failure([&](const AllocationFailure& failure) {
        error_clear(err.get());
        // The same decoder is opened again and again, so a failed open must leave it usable for
        // the next.
        const int ok = d->ops.open_entry(d, 0, &entry, &marker, &low, &high, 0, err.get());
        if (failure.hit()) {
            EXPECT_EQ(ok, 0);
            // Both outputs are null even when only the stream failed; the marker obtained before
            // it has to be released by open_entry, which the block count below confirms.
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(marker, nullptr);
            messages.push_back(error_message(err.get()));
        }
        stream_destroy(entry);
        heap_free(marker);
        EXPECT_EQ(heap_test_live_blocks(), live);
    });
    EXPECT_EQ(messages, expected);
    // A missing output pointer and a missing decoder are both refused with 0.
    EXPECT_EQ(d->ops.open_entry(d, 0, nullptr, &marker, &low, &high, 0, err.get()), 0);
    EXPECT_EQ(d->ops.open_entry(nullptr, 0, &entry, &marker, &low, &high, 0, err.get()), 0);
    EXPECT_EQ(pgd_decoder_destroy(d, err.get()), 1);
}

// Damaged containers of every kind: recognition either accepts or rejects, and whatever
// it accepts can be read through. The sanitizers watch every access.
TEST(PgdRecognise, SurvivesDamagedContainers) {
    RecordPtr err(error_record_create(1024));
    const std::vector<std::string> seeds = {
        pgd_c00_file({}, bmp_fixture(50, 30, 7), 0),
        pgd_c11_file({}, 21, 13, pgd_test_image_bgra(21, 13, 8), 0),
        pgd_plain_file({}, bmp_fixture(6, 6, 9), 4),
        pgd_plain_file({}, tga_fixture(true), 0),
    };
    // A fixed seed makes a failing round, whose number is printed, come up again on the next run.
    std::mt19937 rng(99);
    int accepted = 0;
    int rejected = 0;
    const i64 live = heap_test_live_blocks();
    for (int round = 0; round < 600; ++round) {
        // The four seeds take turns, 150 rounds each, so every container form gets its share of
        // damage.
        std::string bytes = seeds[round % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // The modulo needs a non-empty string, which the minimum length restored after each
            // edit provides.
            const size_t at = rng() % bytes.size();
            switch (rng() % 4) {
                case 0: bytes[at] = static_cast<char>(rng()); break;
                case 1: bytes.resize(at); break;
                case 2: bytes.insert(at, std::string(rng() % 20, static_cast<char>(rng()))); break;
                default: bytes[28 + rng() % 12] = static_cast<char>(rng()); break;  // pack header
            }
            // The last case writes at offsets 28 to 39, which a cut or shortened container might
            // not have; 41 bytes keep those offsets valid for the next edit and leave one byte
            // behind the two headers.
            if (bytes.size() < 41) bytes.resize(41, 'z');
        }
        StreamPtr s(bytes_stream_create(in_stream(bytes)));
        Attempt a = create_on(s.get(), err.get());
        // Damage to the data must never look like a stream or memory failure.
        ASSERT_EQ(a.message, "") << "round " << round;
        ++(a.decoder ? accepted : rejected);
        if (a.decoder) {
            // Reads the entire entry, so a size larger than the memory behind it would be noticed
            // by the sanitizers.
            EXPECT_EQ(entry_bytes(a.decoder, err.get()).size(), a.decoder->payload_size - PGD_HEADER_SIZE);
            EXPECT_EQ(pgd_decoder_destroy(a.decoder, err.get()), 1);
        }
    }
    // Both limits guard the test itself: if nearly all rounds fell on one side, the other path
    // would hardly have been exercised.
    EXPECT_GT(accepted, 20);
    EXPECT_GT(rejected, 20);
    EXPECT_EQ(heap_test_live_blocks(), live);
}

}  // namespace
