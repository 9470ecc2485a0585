#include "formats/entry_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/progress_sink.h"
#include "formats/expander.h"
#include "formats/pac.h"
#include "formats/pgd_lz.h"
#include "base/heap.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/bytes_stream.h"
#include "support/output_context.h"
#include "support/owners.h"
#include "support/pac_writer.h"
#include "support/pgd_writer.h"
#include "support/test_picture.h"

namespace {

struct Row {
    std::string label;
    std::string bytes;
    bool alpha_known = true;  // false: 32-bit pixels whose alpha only the rows tell
};

TestPicture noisy_picture(u32 width, u32 height, u32 seed, bool alpha) {
    TestPicture picture = test_picture(width, height, 2);
    u64 state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (u32& pixel : picture.pixels) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        pixel = static_cast<u32>(state >> 32);
        if (!alpha) pixel |= 0xFF000000u;
    }
    return picture;
}

std::string bgra_of(const TestPicture& picture) {
    std::string bytes;
    for (const u32 pixel : picture.pixels)
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(pixel >> (8 * k)));
    return bytes;
}

// Entries of every kind the workers convert, large enough that their buffers dominate.
std::vector<Row> entry_rows() {
    std::vector<Row> rows;
    rows.push_back({"1 KiB of data", pgd_test_random_bytes(1024, 1)});
    rows.push_back({"3 MiB of data", pgd_test_random_bytes(3u << 20, 2)});
    const TestPicture picture = noisy_picture(701, 500, 3, true);
    for (const BmpForm form : ALL_BMP_FORMS) {
        const u32 colours = bmp_form_max_colours(form);
        rows.push_back({std::string("BMP ") + bmp_form_name(form),
                        bmp_file(colours ? test_picture(701, 500, colours) : picture, form)});
    }
    rows.push_back({"BMP rgb32 opaque", bmp_file(noisy_picture(701, 500, 4, false), BmpForm::rgb32), false});
    rows.push_back({"BMP of 40 x 30 (read at once)", bmp_file(noisy_picture(40, 30, 5, true), BmpForm::rgb32)});
    rows.push_back({"PGD C_11", pgd_c11_file(PgdHeaderFields{}, 701, 500, bgra_of(picture), 0)});
    rows.push_back({"PGD C_00 of a 24-bit BMP", pgd_c00_file(PgdHeaderFields{}, bmp_file(picture, BmpForm::rgb24), 0)});
    rows.push_back({"PGD C_00 of a 16-bit BMP", pgd_c00_file(PgdHeaderFields{}, bmp_file(picture, BmpForm::bitfields565), 0)});
    rows.push_back({"PGD C_00 of data", pgd_c00_file(PgdHeaderFields{}, pgd_test_random_bytes(300000, 6), 0)});
    rows.push_back({"PGD plain BMP", pgd_plain_file(PgdHeaderFields{}, bmp_file(picture, BmpForm::rgb32), 0)});
    // A record count and a first offset past the index, and records that make no archive.
    std::string marked(1u << 20, '\0');
    const u32 count = 20000;
    const u32 data_start = PAC_HEADER_SIZE + PAC_RECORD_SIZE * count;
    marked[0] = static_cast<char>(count & 0xFF);
    marked[1] = static_cast<char>(count >> 8);
    for (int k = 0; k < 4; ++k)
        marked[PAC_HEADER_SIZE + PAC_OFFSET_OFFSET + k] = static_cast<char>(data_start >> (8 * k));
    rows.push_back({"data with an archive's marks", marked});
    rows.push_back({"BGM of a WAVE", make_bgm(make_wave(pgd_test_random_bytes(1u << 20, 7)), std::string(12, '\0'))});
    return rows;
}

// Converts data as the one entry of an archive on this thread; the most the heap held
// beyond what it held before.
u64 converted_peak(const std::string& archive, int image_format, u32* files_written) {
    OutputContext out;
    EXPECT_TRUE(out.ready());
    out.recorder.image_format = image_format;
    StreamPtr input(bytes_stream_create(archive));
    EXPECT_TRUE(error_push_file_name(out.err, "arc.pac"));
    const u64 before = heap_test_bytes_in_use();
    heap_test_reset_peak_bytes();
    Expander* expander = pac_expander_create("arc.pac", input.get(), U32_ALL, U32_ALL, nullptr, out.err);
    EXPECT_NE(expander, nullptr) << out.message();
    if (expander) {
        expander->extract_all(expander, &out.paths, out.sink, out.err);
        expander->destroy(expander, out.err);
    }
    const u64 peak = heap_test_peak_bytes() - before;
    *files_written = out.sink->files_written;
    return peak;
}

TEST(EntryMemory, BoundsWhatConvertingTheEntryTakesInEveryImageFormat) {
    for (const Row& row : entry_rows()) {
        const std::string archive = make_pac({{"e.bin", row.bytes}});
        StreamPtr entry = bytes_stream_at(row.bytes, archive.substr(0, archive.find(row.bytes)));
        const u64 need = entry_memory_need(entry.get(), static_cast<u32>(row.bytes.size()), 0);
        u64 position = 1;
        EXPECT_TRUE(stream_tell64(entry.get(), &position));
        EXPECT_EQ(position, archive.find(row.bytes)) << row.label << ": the stream is put back";
        u64 most = 0;
        for (const int format : {IMAGE_FORMAT_ALL_BMP, IMAGE_FORMAT_ALL_PNG, IMAGE_FORMAT_PNG_FOR_ALPHA}) {
            u32 written = 0;
            const u64 peak = converted_peak(archive, format, &written);
            EXPECT_EQ(written, 1u) << row.label << ", format " << format;
            EXPECT_LE(peak, need) << row.label << ", format " << format;
            if (peak > most) most = peak;
        }
        // Not so far above it that pictures wait for room they never use.
        if (row.alpha_known) {
            EXPECT_LE(need, most + most / 8 + ENTRY_MEMORY_FIXED) << row.label << ": " << most;
        }
    }
}

// A C_00 or C_11 container of 20 packed bytes stating the given sizes.
std::string pgd_stating(const char* tag, u32 unpacked_size, u32 width, u32 height) {
    PgdHeaderFields fields;
    fields.width = width;
    fields.height = height;
    PgdPackedLayout layout;
    layout.tag = tag;
    layout.unpacked_size = unpacked_size;
    layout.packed = std::string(20, '\0');
    return pgd_packed_file(fields, layout);
}

// Headers are believed only as far as the entry can make them true: a bomb reserves little
// (it would otherwise wait for the whole bound and hold up the entries behind it), while a
// picture packed at the format's densest really is that large.
TEST(EntryMemory, HeadersPromisingMoreThanTheEntryHoldsReserveLittle) {
    std::string truncated = bmp_file(noisy_picture(1000, 1000, 8, true), BmpForm::rgb32);
    truncated.resize(100000);
    PgdPackedLayout dense;
    dense.packed = pgd_lz_pack_string(std::string(16u << 20, '\0'), PGD_LZ_WINDOW_C00);
    dense.unpacked_size = 16u << 20;
    struct Bomb {
        const char* label;
        std::string bytes;
        u64 at_least;
        u64 at_most;
    };
    const Bomb bombs[] = {
        {"RLE8 of 2 x 1 stating 30000 x 30000", bmp_run_length_bomb(30000, 30000), 0, 1u << 20},
        {"32-bit BMP cut to 100,000 bytes", truncated, 0, 1u << 20},
        {"PGD C_00 stating 4 GiB", pgd_stating("00_C", 0xFFFFFFFFu - 28, 0, 0), 0, 1u << 20},
        {"PGD C_11 stating 32767 x 32767", pgd_stating("11_C", 0xFFFFFF00u, 32767, 32767), 0, 1u << 20},
        {"PGD C_00 at the densest, 16 MiB", pgd_packed_file(PgdHeaderFields{}, dense), 16u << 20, 20u << 20},
    };
    for (const Bomb& bomb : bombs) {
        StreamPtr entry(bytes_stream_create(bomb.bytes));
        const u64 need = entry_memory_need(entry.get(), U32_ALL, U32_ALL);
        EXPECT_GE(need, bomb.at_least) << bomb.label;
        EXPECT_LE(need, bomb.at_most) << bomb.label;
    }
}

// Every cut of an entry's head, and heads with bytes changed, are read within their bounds
// (the sanitizer builds check it) and still cost at least the fixed part.
TEST(EntryMemory, CutAndChangedHeadsAreReadSafely) {
    const TestPicture picture = noisy_picture(64, 48, 9, true);
    const std::string samples[] = {
        bmp_file(picture, BmpForm::rgb32),
        pgd_c11_file(PgdHeaderFields{}, 64, 48, bgra_of(picture), 0),
        pgd_c00_file(PgdHeaderFields{}, bmp_file(picture, BmpForm::rgb24), 0),
        pgd_plain_file(PgdHeaderFields{}, bmp_file(test_picture(64, 48, 16), BmpForm::rle8), 0),
    };
    u64 state = 12345;
    for (const std::string& sample : samples) {
        ASSERT_GT(sample.size(), 1200u);
        for (size_t cut = 0; cut <= 1200 && cut <= sample.size(); ++cut) {
            StreamPtr entry(bytes_stream_create(sample.substr(0, cut)));
            EXPECT_GE(entry_memory_need(entry.get(), U32_ALL, U32_ALL), ENTRY_MEMORY_FIXED);
        }
        for (u32 round = 0; round < 300; ++round) {
            std::string changed = sample;
            for (u32 k = 0; k < 4; ++k) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                changed[(state >> 33) % (changed.size() < 1100 ? changed.size() : 1100)] = static_cast<char>(state >> 17);
            }
            StreamPtr entry(bytes_stream_create(changed));
            EXPECT_GE(entry_memory_need(entry.get(), U32_ALL, U32_ALL), ENTRY_MEMORY_FIXED);
        }
    }
}

}  // namespace
