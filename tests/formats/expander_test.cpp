/*
 * Extracts archives and single-entry containers built in memory, then compares the written files,
 * the log and the progress counts with what is expected. A factory function turns a stream into an
 * Expander, or returns null if the data is not its format; extract_all then writes the entries and
 * opens nested containers on the way. An OutputContext supplies the paths, the sink and the error
 * record, and its recorder keeps what the sink was told. The input stream has to outlive the
 * expander, which is destroyed explicitly after extraction. Besides the normal case, the tests
 * cover foreign data, an abort, a failing stream call and archives nested too deeply.
 */
#include "formats/expander.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/bytes_stream.h"
#include "support/expected_tree.h"
#include "support/fault_stream.h"
#include "support/output_context.h"
#include "support/owners.h"
#include "support/pac_writer.h"
#include "support/pgd_writer.h"
#include "support/png_writer.h"
#include "support/sample_game.h"
#include "support/test_picture.h"

namespace {

using Tree = std::map<std::string, std::string>;

std::string repeat(const std::string& text, u32 n) {
    std::string out;
    for (u32 i = 0; i < n; ++i) out += text;
    return out;
}

// The archive most tests use: plain and content-typed entries, a nested archive with a
// sub-folder entry, and BGM, PGD and bitmap entries written beside the plain ones.
struct SampleArchive {
    std::string bytes;
    ExpectedTree expected;  // relative to the base, with image format 0 (BMP)
    // Counts the entries of the nested containers too, so it is larger than the number of files
    // written.
    u32 entry_total = 0;
};

SampleArchive sample_archive() {
    const std::string png = png_write(PngRecipe{});
    const std::string wave = make_wave();
    const TestPicture picture = test_picture(4, 4, 16);
    const std::string bmp = bmp_file(picture, BmpForm::rgb24);
    // Bitmap outputs are compared with the expected picture, not with the bytes that went into the
    // archive.
    const TestPicture shown = bmp_expected(picture, BmpForm::rgb24);
    const std::string inner = make_pac({{"b.txt", "bravo"}, {"deep\\c.dat", wave}});
    SampleArchive s;
    s.bytes = make_pac({
        {"a.txt", "alpha"},
        {"cg.bin", png},
        {"inner.pac", inner},
        {"se.bgm", make_bgm(wave)},
        {"pic.bmp", bmp},
        {"t.pgd", pgd_plain_file(PgdHeaderFields{}, bmp, 0)},
        {"z.txt", "zulu"},
    });
    s.expected = {
        {"out\\a.txt", "alpha"},        {"out\\cg.png", png},
        {"out\\inner_pac\\b.txt", "bravo"}, {"out\\inner_pac\\deep\\c.wav", wave},
        {"out\\se.wav", wave},          {"out\\pic.bmp", shown},
        {"out\\t.bmp", shown},          {"out\\z.txt", "zulu"},
    };
    // Seven entries in the archive itself, two in inner.pac and one each in se.bgm and t.pgd, 11
    // in all. The three container entries write no file of their own, which leaves the 8 expected
    // outputs.
    s.entry_total = 7 + 2 + 1 + 1;
    return s;
}

// Extracts data as the archive "arc.pac" the way the worker does for an input file.
int extract(OutputContext& out, Stream* input, ExpanderCreateFn create = pac_expander_create) {
    // The name stays on the error record after the function returns, and a test relies on that to
    // check that extraction removed only the names it had added. Failed preparations return -1,
    // which differs from the 1 the tests expect of extract_all.
    if (!error_push_file_name(out.err, "arc.pac")) return -1;
    Expander* expander = create("arc.pac", input, U32_ALL, U32_ALL, nullptr, out.err);
    if (!expander) return -1;
    const int result = expander->extract_all(expander, &out.paths, out.sink, out.err);
    expander->destroy(expander, out.err);
    return result;
}

// A refused stream must come back at its starting position with no error set, since a caller may
// offer the same data to one factory after another.
TEST(Expander, FactoriesLeaveOtherDataAlone) {
    const std::string samples[] = {"", "not a container at all", std::string(2000, '\x01'),
                                   make_pac({{"a", "b"}}, PacOptions{.spare_bytes = 17})};
    const ExpanderCreateFn factories[] = {pac_expander_create, bgm_expander_create,
                                          pgd_expander_create};
    for (ExpanderCreateFn create : factories) {
        for (const std::string& data : samples) {
            ErrorRecord* err = error_record_create(0);
            StreamPtr input(bytes_stream_create("xx" + data));
            // Two bytes in front make the starting position 2, so a factory that merely rewinds to
            // 0 is caught.
            ASSERT_TRUE(stream_seek64(input.get(), 2, STREAM_SEEK_BEGIN));
            EXPECT_EQ(create("a", input.get(), U32_ALL, U32_ALL, nullptr, err), nullptr);
            EXPECT_FALSE(error_is_set(err));
            u64 position = 0;
            ASSERT_TRUE(stream_tell64(input.get(), &position));
            EXPECT_EQ(position, 2u);
            EXPECT_EQ(create(nullptr, input.get(), U32_ALL, U32_ALL, nullptr, err), nullptr);
            EXPECT_EQ(create("a", nullptr, U32_ALL, U32_ALL, nullptr, err), nullptr);
            error_record_destroy(err);
        }
    }
}

TEST(Expander, ArchiveEntriesLandBesideNestedArchiveFolders) {
    const SampleArchive sample = sample_archive();
    OutputContext out;
    ASSERT_TRUE(out.ready());
    StreamPtr input(bytes_stream_create(sample.bytes));
    EXPECT_EQ(extract(out, input.get()), 1);
    EXPECT_EQ(tree_difference(sample.expected, out.tree()), "");
    // The text after << is evaluated only if the check fails, and then the log has a first line,
    // so indexing it here is valid.
    EXPECT_TRUE(out.recorder.log.empty()) << out.recorder.log[0].text();
    EXPECT_EQ(out.recorder.entry_total, sample.entry_total);
    EXPECT_EQ(out.recorder.entries_done, sample.entry_total);
    EXPECT_EQ(out.recorder.files_written, sample.expected.size());
    // There is one pause point for each entry at each level, including entries that turn out to be
    // containers.
    EXPECT_EQ(out.recorder.pause_points, sample.entry_total);
    // The stacks are back where they were: only the archive's own name is left.
    EXPECT_STREQ(error_file_name(out.err), "arc.pac");
    EXPECT_STREQ(path_manager_extra_dir(&out.paths), "");
    // Starts at 1 so that the 0 below has to come from the stream.
    u64 position = 1;
    ASSERT_TRUE(stream_tell64(input.get(), &position));
    EXPECT_EQ(position, 0u);
}

// A lone container takes its output name from the file it came from, with the extension of its
// payload: arc.pac gives arc.wav, arc.ogg or arc.bmp. A PGD with an offset of 100 and -20 carries
// it in the name instead, as arc_pacx100y-20.bmp. The "stray" bytes after the Ogg data must be
// kept.
TEST(Expander, StandaloneContainersHaveOneEntryNamedAfterThem) {
    const std::string wave = make_wave();
    const std::string ogg = make_ogg({"one", "two"});
    const TestPicture picture = test_picture(3, 2, 4);
    const std::string bmp = bmp_file(picture, BmpForm::rgb24);
    const TestPicture shown = bmp_expected(picture, BmpForm::rgb24);
    PgdHeaderFields moved;
    moved.offset_x = 100;
    moved.offset_y = -20;
    struct Row {
        ExpanderCreateFn create;
        std::string data;
        ExpectedTree expected;
    };
    const std::vector<Row> rows = {
        {bgm_expander_create, make_bgm(wave), {{"out\\arc.wav", wave}}},
        {bgm_expander_create, make_bgm(ogg + "stray"), {{"out\\arc.ogg", ogg + "stray"}}},
        {pgd_expander_create, pgd_plain_file(PgdHeaderFields{}, bmp, 16), {{"out\\arc.bmp", shown}}},
        {pgd_expander_create, pgd_c00_file(moved, bmp, 0), {{"out\\arc_pacx100y-20.bmp", shown}}},
    };
    for (const Row& row : rows) {
        OutputContext out;
        ASSERT_TRUE(out.ready());
        StreamPtr input(bytes_stream_create(row.data));
        EXPECT_EQ(extract(out, input.get(), row.create), 1);
        EXPECT_EQ(tree_difference(row.expected, out.tree()), "");
        EXPECT_EQ(out.recorder.entry_total, 1u);
        EXPECT_EQ(out.recorder.entries_done, 1u);
        EXPECT_TRUE(out.recorder.log.empty());
    }
}

TEST(Expander, AbortStopsBeforeTheNextEntryAtEveryLevel) {
    const SampleArchive sample = sample_archive();
    // Pause points: 1 a.txt, 2 cg.bin, 3 inner.pac, 4 b.txt (inside inner.pac), 5 deep\c.dat,
    // 6 se.bgm, 7 its BGM entry, 8 pic.bmp, ...
    struct Row {
        u32 abort_at;
        ExpectedTree written;
        u32 entry_total;   // only the containers opened so far announce their entries
        u32 pause_points;  // after a nested stop, the outer loop stops at its own next entry
    };
    // In the third row the stop comes at b.txt, the first entry of inner.pac. By then 7 + 2 = 9
    // entries are announced, and the outer loop reaches pause point 5 before it stops too. One
    // point later b.txt has been written, and the outer loop stops at point 6.
    const std::vector<Row> rows = {
        {1, {}, 7, 1},
        {3, {{"out\\a.txt", "alpha"}, {"out\\cg.png", sample.expected.at("out\\cg.png").bytes}}, 7, 3},
        {4, {{"out\\a.txt", "alpha"}, {"out\\cg.png", sample.expected.at("out\\cg.png").bytes}}, 9, 5},
        {5,
         {{"out\\a.txt", "alpha"},
          {"out\\cg.png", sample.expected.at("out\\cg.png").bytes},
          {"out\\inner_pac\\b.txt", "bravo"}},
         9, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.abort_at);
        OutputContext out;
        ASSERT_TRUE(out.ready());
        // The flag stays set once raised, which is how the outer loop sees the stop after the
        // nested one has ended.
        out.recorder.on_pause_point = [&row](RecordingSink& r, u32 point) {
            if (point == row.abort_at) r.abort = true;
        };
        StreamPtr input(bytes_stream_create(sample.bytes));
        // An abort is not a failure: extraction still returns 1 and logs nothing.
        EXPECT_EQ(extract(out, input.get()), 1);
        EXPECT_EQ(tree_difference(row.written, out.tree()), "");
        EXPECT_EQ(out.recorder.entry_total, row.entry_total);
        // The entries not reached are counted as done, so the bar ends full.
        EXPECT_EQ(out.recorder.entries_done, row.entry_total);
        EXPECT_EQ(out.recorder.pause_points, row.pause_points);
        EXPECT_TRUE(out.recorder.log.empty());
    }
}

// A stream call failing anywhere during extraction costs at most the one entry it happened
// in (for a nested archive: its contents): one log line names it, everything else is
// written exactly as without the failure.
TEST(Expander, AFailureCostsOnlyItsOwnEntry) {
    const SampleArchive sample = sample_archive();
    // Which entry each output comes from, as its error-file-name chain (a BGM or PGD
    // container's own entry carries the container's name).
    const std::map<std::string, std::string> owner = {
        {"out\\a.txt", "arc.pac/a.txt"},          {"out\\cg.png", "arc.pac/cg.bin"},
        {"out\\inner_pac\\b.txt", "arc.pac/inner.pac/b.txt"},
        {"out\\inner_pac\\deep\\c.wav", "arc.pac/inner.pac/deep\\c.dat"},
        {"out\\se.wav", "arc.pac/se.bgm/se.bgm"},        {"out\\pic.bmp", "arc.pac/pic.bmp"},
        {"out\\t.bmp", "arc.pac/t.pgd/t.pgd"},          {"out\\z.txt", "arc.pac/z.txt"},
    };
    // The number of stream calls needed to create the expander, measured once on a stream that
    // never fails (position 0). Adding k to it places each failure after creation, so creation
    // succeeds in every round.
    u32 creation_calls = 0;
    {
        StreamPtr inner(bytes_stream_create(sample.bytes));
        StreamPtr input(fault_stream_create(inner.get(), 0));
        ErrorRecord* err = error_record_create(0);
        Expander* e = pac_expander_create("arc.pac", input.get(), U32_ALL, U32_ALL, nullptr, err);
        ASSERT_NE(e, nullptr);
        creation_calls = fault_stream_calls(input.get());
        e->destroy(e, err);
        error_record_destroy(err);
    }
    u32 failures = 0;
    // Has no upper bound: each round fails one call later, until the chosen call lies beyond the
    // last one extraction makes. That final round runs undisturbed and must give the full expected
    // tree.
    for (u32 k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << "failing call " << creation_calls + k);
        OutputContext out;
        ASSERT_TRUE(out.ready());
        StreamPtr inner(bytes_stream_create(sample.bytes));
        StreamPtr input(fault_stream_create(inner.get(), creation_calls + k));
        ASSERT_TRUE(error_push_file_name(out.err, "arc.pac"));
        Expander* e = pac_expander_create("arc.pac", input.get(), U32_ALL, U32_ALL, nullptr, out.err);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->extract_all(e, &out.paths, out.sink, out.err), 1);
        // Read before destroy, so that stream calls made while destroying cannot pass for calls
        // made by extraction.
        const bool reached = fault_stream_calls(input.get()) >= creation_calls + k;
        e->destroy(e, out.err);
        if (!reached) {
            EXPECT_EQ(tree_difference(sample.expected, out.tree()), "");
            break;
        }
        ++failures;
        // An empty log is allowed, but then no output is excused and each must match exactly.
        ASSERT_LE(out.recorder.log.size(), 1u);
        const std::string failed = out.recorder.log.empty() ? "" : out.recorder.log[0].detail;
        const Tree tree = out.tree();
        for (const auto& [path, file] : sample.expected) {
            const std::string& chain = owner.at(path);
            // The logged chain is matched as a prefix, so "arc.pac/inner.pac" excuses both files
            // of the nested archive, while "arc.pac/a.txt" excuses only that one. The test for an
            // empty string is needed because an empty prefix matches every chain and would skip
            // all comparisons.
            if (!failed.empty() && chain.compare(0, failed.size(), failed) == 0) continue;
            auto found = tree.find(path);
            ASSERT_NE(found, tree.end()) << path;
            EXPECT_EQ(file_difference(path, file, found->second), "");
        }
        // The failed entry, and the entries of a nested archive that were given up with it, still
        // count as done.
        EXPECT_EQ(out.recorder.entries_done, out.recorder.entry_total);
    }
    // Guards against a loop that ends early and so proves nothing.
    EXPECT_GT(failures, 20u);
}

// The outermost archive counts as the first level but adds no folder, hence limit - 1 folders.
// With a limit of 3 the leaf would land in out\n_pac\n_pac\leaf.txt.
TEST(Expander, NestingStopsAtTheDepthLimitAndStillWritesTheEntry) {
    const u32 limit = CONTAINER_MAX_DEPTH;
    {
        // Exactly at the limit: every level is opened.
        OutputContext out;
        ASSERT_TRUE(out.ready());
        StreamPtr input(bytes_stream_create(nested_pacs(limit, "leaf")));
        EXPECT_EQ(extract(out, input.get()), 1);
        EXPECT_EQ(out.tree(), (Tree{{"out\\" + repeat("n_pac\\", limit - 1) + "leaf.txt", "leaf"}}));
        EXPECT_TRUE(out.recorder.log.empty());
    }
    {
        // One more: the archive at the last level is written as it is, with one log line.
        const std::string bytes = nested_pacs(limit + 1, "leaf");
        // Each level puts this many bytes in front of the archive inside it. Skipping them limit
        // times therefore leaves exactly the innermost archive, the one that must be written
        // unopened.
        const size_t head = nested_pac_level_size();
        OutputContext out;
        ASSERT_TRUE(out.ready());
        StreamPtr input(bytes_stream_create(bytes));
        EXPECT_EQ(extract(out, input.get()), 1);
        EXPECT_EQ(out.tree(), (Tree{{"out\\" + repeat("n_pac\\", limit - 1) + "n.pac",
                                     bytes.substr(head * limit)}}));
        ASSERT_EQ(out.recorder.log.size(), 1u);
        // The chain names the entry that was not opened: with a limit of 3 it would be
        // arc.pac/n.pac/n.pac/n.pac.
        EXPECT_EQ(out.recorder.log[0],
                  (LogLine{"アーカイブの入れ子が深すぎます(PAC展開)",
                           "arc.pac" + repeat("/n.pac", limit), true}));
        // Each opened archive announces its single entry; the unopened one announces none, so the
        // total stays at the limit.
        EXPECT_EQ(out.recorder.entry_total, limit);
        EXPECT_EQ(out.recorder.entries_done, limit);
        EXPECT_EQ(out.recorder.files_written, 1u);
    }
}

}  // namespace
