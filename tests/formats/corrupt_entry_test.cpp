// A corrupted entry costs only that entry: the archive's other entries are still written,
// and the corrupted one ends as a plain copy, as one log line of its own, or (a damaged
// archive or picture) as both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/expander.h"
#include "base/heap.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/bytes_stream.h"
#include "support/expected_tree.h"
#include "support/output_context.h"
#include "support/owners.h"
#include "support/pac_writer.h"
#include "support/pgd_writer.h"
#include "support/png_writer.h"
#include "support/test_picture.h"

namespace {

std::string cut(std::string bytes, size_t n) {
    bytes.resize(bytes.size() - n);
    return bytes;
}

// An RLE8 bitmap whose first run is longer than a row.
std::string bad_rle_bitmap() {
    BmpPaletteImage image;
    image.width = 4;
    image.height = 2;
    image.bit_count = 8;
    image.rle = true;
    image.indices = {0, 1, 1, 0, 1, 0, 0, 1};
    image.palette = {0x000000, 0xFFFFFF};
    image.clr_used = 2;
    std::string file = bmp_palette_file(image);
    const size_t pixels = 14 + 40 + 4 * 2;
    file[pixels] = '\x7F';  // count 127 in a row of 4
    return file;
}

// A C_00 image whose packed data turns into references that reach before the output.
std::string bad_lz_pgd() {
    std::string file = pgd_c00_file(PgdHeaderFields{}, bmp_file(test_picture(4, 4, 8), BmpForm::rgb24), 0);
    for (size_t i = 41; i < file.size(); ++i) file[i] = '\xFF';
    return file;
}

// A C_00 header that states unpacked_size bytes for 20,000 packed bytes (which can yield
// at most 1,632,000).
std::string pgd_stating(u32 unpacked_size) {
    PgdPackedLayout layout;
    layout.unpacked_size = unpacked_size;
    layout.packed = std::string(20000, '\0');
    return pgd_packed_file(PgdHeaderFields{}, layout);
}

struct Row {
    const char* label;
    std::string name;
    std::string bytes;
    ExpectedTree outputs;  // what the corrupted entry leaves below the base
    std::string logged;    // detail of its one log line, "" = none
    u64 heap_limit = 0;    // larger requests fail as out of memory
};

TEST(CorruptEntry, CostsOnlyThatEntry) {
    const std::string png = png_write(PngRecipe{});
    const std::string wave = make_wave();
    const std::string inner = make_pac({{"ok.txt", "inner ok"}, {"bad.bmp", bad_rle_bitmap()}});
    const std::vector<Row> rows = {
        {"bitmap with broken run-length data", "bad.bmp", bad_rle_bitmap(),
         {}, "arc.pac/bad.bmp"},
        // A damaged archive or picture is copied as it stands, and its line says so.
        {"nested archive cut short", "bad.pac", cut(inner, 10),
         {{"out\\bad.pac", cut(inner, 10)}}, "arc.pac/bad.pac"},
        {"PGD whose packed data does not unpack", "bad.pgd", bad_lz_pgd(),
         {{"out\\bad.pgd", bad_lz_pgd()}}, "arc.pac/bad.pgd"},
        {"PGD stating more than its packed bytes can yield", "bad.pgd", pgd_stating(0xFFFFFF00u),
         {{"out\\bad.pgd", pgd_stating(0xFFFFFF00u)}}, "arc.pac/bad.pgd"},
        {"PGD asking for more memory than there is", "bad.pgd", pgd_stating(1600000), {},
         "arc.pac/bad.pgd", u64{1} << 20},
        {"BGM whose WAVE payload is cut short", "bad.bgm", make_bgm(cut(wave, 5)),
         {{"out\\bad.bgm", make_bgm(cut(wave, 5))}}, ""},
        {"PNG without its end", "bad.bin", cut(png, 12), {{"out\\bad.bin", cut(png, 12)}}, ""},
        {"nested archive holding a broken bitmap", "sub.pac", inner,
         {{"out\\sub_pac\\ok.txt", "inner ok"}},
         "arc.pac/sub.pac/bad.bmp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string archive = make_pac({{"first.txt", "first"},
                                              {"cg.bin", png},
                                              {row.name, row.bytes},
                                              {"se\\hit.dat", wave},
                                              {"last.txt", "last"}});
        ExpectedTree expected = {{"out\\first.txt", "first"},
                                 {"out\\cg.png", png},
                                 {"out\\se\\hit.wav", wave},
                                 {"out\\last.txt", "last"}};
        expected.insert(row.outputs.begin(), row.outputs.end());

        OutputContext out;
        ASSERT_TRUE(out.ready());
        StreamPtr input(bytes_stream_create(archive));
        ASSERT_TRUE(error_push_file_name(out.err, "arc.pac"));
        Expander* e = pac_expander_create("arc.pac", input.get(), U32_ALL, U32_ALL, nullptr, out.err);
        ASSERT_NE(e, nullptr);
        heap_test_limit_request(row.heap_limit);
        const int result = e->extract_all(e, &out.paths, out.sink, out.err);
        heap_test_limit_request(0);
        e->destroy(e, out.err);
        EXPECT_EQ(result, 1);

        EXPECT_EQ(tree_difference(expected, out.tree()), "");
        if (row.logged.empty()) {
            EXPECT_TRUE(out.recorder.log.empty()) << out.recorder.log[0].text();
        } else {
            ASSERT_EQ(out.recorder.log.size(), 1u);
            EXPECT_EQ(out.recorder.log[0].detail, row.logged);
        }
        EXPECT_EQ(out.recorder.entries_done, out.recorder.entry_total);
    }
}

}  // namespace
