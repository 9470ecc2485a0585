#include "paths/output_naming.h"

#include "report/error_record.h"
#include "content/output_report.h"

#include "base/heap.h"
#include "base/text.h"
#include "paths/path_manager.h"
#include "platform/platform.h"
#include "support/allocation_failure.h"
#include "support/native_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

#define HYO "\x95\x5C"  // cp932 character with trail byte 0x5C ('\')
#define PO "\x83\x7C"   // cp932 character with trail byte 0x7C ('|')

using Tree = std::vector<std::string>;

// A PathManager whose base is a fresh folder "out\" inside a temporary folder, so that
// anything written beside the base shows up in the temporary folder.
struct Output {
    std::string root = test_temp_dir();
    std::string base = root + "out\\";
    PathManager pm{};
    Output(const char* rel = "convert") {
        EXPECT_FALSE(root.empty());
        EXPECT_EQ(path_manager_init(&pm), 1);
        EXPECT_EQ(path_manager_set_base(&pm, base.c_str()), 1);
        EXPECT_EQ(path_manager_push_relative_dir(&pm, rel), 1);
    }
    ~Output() { path_manager_destroy(&pm); }

    // The output taken for name, relative to the base ("(null)" for none), then written
    // with content and published, or (null content) discarded.
    std::string take(const char* name, const char* extension, const char* content) {
        ErrorRecord* err = error_record_create(0);
        OutputFile* file = output_reserve(&pm, name, extension, {MessageId::file_no_name, MessageId::file_create_failed}, nullptr, err, nullptr);
        error_record_destroy(err);
        if (!file) return "(null)";
        std::string full = output_file_path(file);
        if (content) {
            Stream* stream = output_file_stream(file);
            const u32 n = static_cast<u32>(text_length(content));
            EXPECT_EQ(n == 0 || stream->write(stream, content, n) == n, true);
            EXPECT_TRUE(output_file_publish(file, nullptr, nullptr));
        } else {
            output_file_discard(file);
        }
        EXPECT_EQ(full.compare(0, base.size(), base), 0) << full;
        return full.compare(0, base.size(), base) == 0 ? full.substr(base.size()) : full;
    }
    std::string make(const char* name, const char* extension) { return take(name, extension, nullptr); }
    std::string make_and_write(const char* name, const char* extension) {
        return take(name, extension, "x");
    }
};

TEST(OutputNaming, FreshFolderGivesTheNameAndCreatesItsFolders) {
    Output out("data\\sys.pac");
    EXPECT_EQ(out.make("bg\\title.pgd", ".png"), "data\\sys_pac\\bg\\title.png");
    // Nothing is left of a discarded output but its folders.
    EXPECT_EQ(test_tree(out.base), (Tree{"data\\", "data\\sys_pac\\", "data\\sys_pac\\bg\\"}));
    EXPECT_EQ(out.make("voice", ".wav"), "data\\sys_pac\\voice.wav");
    EXPECT_EQ(out.make("a.b.ogg", nullptr), "data\\sys_pac\\a.b.ogg");
    EXPECT_EQ(out.make("a.b.ogg", ""), "data\\sys_pac\\a.b");
    EXPECT_EQ(out.make("..\\..\\x.bmp", nullptr), "data\\sys_pac\\x.bmp");
}

TEST(OutputNaming, TakenNamesGetUnderscoresThenNumberedFolders) {
    Output out;
    std::vector<std::string> made;
    for (int i = 0; i < 12; ++i) made.push_back(out.make_and_write("se\\a.ogg", nullptr));
    EXPECT_EQ(made[0], "convert\\se\\a.ogg");
    EXPECT_EQ(made[1], "convert\\se\\_a.ogg");
    EXPECT_EQ(made[2], "convert\\se\\__a.ogg");
    EXPECT_EQ(made[9], "convert\\se\\_________a.ogg");
    EXPECT_EQ(made[10], "convert01\\se\\a.ogg");
    EXPECT_EQ(made[11], "convert01\\se\\_a.ogg");
    // Nothing was overwritten: every file is still there.
    EXPECT_EQ(test_tree(out.base).size(), 12u + 4u);
    // A folder counts as taken as well.
    EXPECT_EQ(out.make_and_write("se", nullptr), "convert\\_se");
}

TEST(OutputNaming, OutcomeTellsFirstChoiceRenamedAndSkipped) {
    Output out;
    ASSERT_TRUE(test_write_file(out.base + "convert\\taken.ogg", "old"));
    struct Row {
        int skip_existing;
        const char* name;
        const char* path;     // relative to the base; "(null)" for none
        const char* outcome;  // "first choice", "renamed", "skipped"
    };
    const Row rows[] = {
        {0, "fresh.ogg", "convert\\fresh.ogg", "first choice"},
        {0, "taken.ogg", "convert\\_taken.ogg", "renamed"},
        {1, "taken.ogg", "(null)", "skipped"},
        {1, "new.ogg", "convert\\new.ogg", "first choice"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        out.pm.skip_existing = row.skip_existing;
        OutputProblem problem;
        OutputFile* file = output_file_reserve(&out.pm, row.name, nullptr, &problem);
        const std::string path = file ? std::string(output_file_path(file)).substr(out.base.size()) : "(null)";
        const char* outcome = file ? (output_file_renamed(file) ? "renamed" : "first choice")
                                   : (problem.kind == OutputProblemKind::skipped ? "skipped" : "failed");
        output_file_discard(file);
        output_problem_clear(&problem);
        EXPECT_EQ(path, row.path);
        EXPECT_STREQ(outcome, row.outcome);
    }
    // Skipping created nothing: the old file is untouched and no underscore name exists.
    EXPECT_EQ(test_read_file(out.base + "convert\\taken.ogg"), "old");
    EXPECT_EQ(test_tree(out.base), (Tree{"convert\\", "convert\\taken.ogg"}));
}

TEST(OutputNaming, SkipExistingNeverRenamesAFirstChoiceThatCannotBeCreated) {
    Output out;
    // A file where the folder convert\\se\\ would go: the first choice cannot be made.
    ASSERT_TRUE(test_write_file(out.base + "convert\\se", "in the way"));
    out.pm.skip_existing = 1;
    OutputProblem problem;
    EXPECT_EQ(output_file_reserve(&out.pm, "se\\a.ogg", nullptr, &problem), nullptr);
    EXPECT_EQ(problem.kind, OutputProblemKind::no_name);
    output_problem_clear(&problem);
    EXPECT_EQ(test_tree(out.base), (Tree{"convert\\", "convert\\se"}));
}

TEST(OutputNaming, FileWhereAFolderMustGoLeadsToTheNextNumberedFolder) {
    Output out;
    ASSERT_TRUE(test_write_file(out.base + "convert\\bg", "file, not folder"));
    ASSERT_TRUE(test_write_file(out.base + "convert01\\bg", "file, not folder"));
    EXPECT_EQ(out.make("bg\\t.pgd", ".png"), "convert02\\bg\\t.png");
    EXPECT_EQ(test_read_file(out.base + "convert\\bg"), "file, not folder");
}

TEST(OutputNaming, LinkStandingAtTheNameIsNeverWrittenThrough) {
    Output out;
    ASSERT_TRUE(test_write_file(out.base + "convert\\keep", "mine"));
    // A dangling link would make the probe create its target outside the output tree.
    if (!test_make_file_link(out.base + "convert\\a.png", out.root + "outside.png") ||
        !test_make_file_link(out.base + "convert\\b.png", out.base + "convert\\keep"))
        GTEST_SKIP() << "no symbolic links here";
    EXPECT_EQ(out.make("a.png", nullptr), "convert\\_a.png");
    EXPECT_EQ(out.make("b.png", nullptr), "convert\\_b.png");
    EXPECT_EQ(test_tree(out.root), (Tree{"out\\", "out\\convert\\", "out\\convert\\a.png",
                                         "out\\convert\\b.png", "out\\convert\\keep"}));
    EXPECT_EQ(test_read_file(out.base + "convert\\keep"), "mine");
}

struct HostileRow {
    const char* extra;  // pushed as extra directory first, or null
    const char* name;
    const char* extension;
    const char* expected;  // below the relative directory
};

// Names inside game files decide where files are written: every platform must make the same
// plain names of them, inside the output folder, and never a device or a stream.
TEST(OutputNaming, HostileNamesBecomePlainNamesInsideTheOutputFolder) {
    const HostileRow rows[] = {
        {nullptr, "a:b", nullptr, "a_b"},
        {nullptr, "C:\\evil.txt", nullptr, "C_\\evil.txt"},
        {nullptr, "NUL.png", nullptr, "NUL_.png"},
        {nullptr, "nul", ".png", "nul_.png"},
        {nullptr, "com1.txt", ".png", "com1_.png"},
        {nullptr, "CON.bin", ".png", "CON_.png"},
        {nullptr, "Lpt9", nullptr, "Lpt9_"},
        {nullptr, "aux\\con\\prn.x.y", nullptr, "aux_\\con_\\prn_.x.y"},
        {nullptr, "NUL .txt", nullptr, "NUL _.txt"},
        {nullptr, "COM0.txt", nullptr, "COM0.txt"},
        {nullptr, "CONSOLE.txt", nullptr, "CONSOLE.txt"},
        {nullptr, "x*y?.png", nullptr, "x_y_.png"},
        {nullptr, "a<b>c\"d|e", nullptr, "a_b_c_d_e"},
        {nullptr, "trail. ", nullptr, "trail__"},
        {nullptr, "dir. \\f", ".wav", "dir__\\f.wav"},
        {nullptr, "...\\f", nullptr, "___\\f"},
        {nullptr, "  ", nullptr, "__"},
        {nullptr, "\x01\x1f.bin", nullptr, "__.bin"},
        {nullptr, "..\\..\\evil", nullptr, "evil"},
        {nullptr, "..\\..\\..\\..\\..\\..\\etc\\x", nullptr, "etc\\x"},
        // Bytes inside double-byte characters are never replaced or taken for separators.
        {nullptr, HYO ".png", nullptr, HYO ".png"},
        {nullptr, HYO "\\" PO ".png", nullptr, HYO "\\" PO ".png"},
        {nullptr, PO PO "|", nullptr, PO PO "_"},
        {nullptr, HYO "..\\x", nullptr, HYO "__\\x"},
        // The extra directory of a nested archive is made plain the same way.
        {"x:y\\NUL", "f.png", nullptr, "x_y\\NUL_\\f.png"},
        {"sub.pac", "com2", nullptr, "sub_pac\\com2_"},
        {"dir \\..\\..\\..\\up", "f", nullptr, "up\\f"},
    };
    Output out;
    Tree expected_tree = {"convert\\"};
    for (size_t i = 0; i < std::size(rows); ++i) {
        const HostileRow& row = rows[i];
        SCOPED_TRACE(row.name);
        const std::string rel = "r" + std::to_string(i);
        path_manager_clear_relative_dirs(&out.pm);
        path_manager_clear_extra_dirs(&out.pm);
        ASSERT_EQ(path_manager_push_relative_dir(&out.pm, rel.c_str()), 1);
        if (row.extra) {
            ASSERT_EQ(path_manager_push_extra_dir(&out.pm, row.extra), 1);
        }
        const std::string made = out.make_and_write(row.name, row.extension);
        EXPECT_EQ(made, rel + "\\" + row.expected);
        EXPECT_EQ(test_read_file(out.base + made), "x");
        // The expected tree: the file and every folder above it.
        std::string path = made;
        expected_tree.push_back(path);
        for (i32 sep = sjis_find_last(path.c_str(), '\\'); sep >= 0;
             sep = sjis_find_last(path.c_str(), '\\')) {
            path.resize(static_cast<size_t>(sep));
            expected_tree.push_back(path + "\\");
        }
    }
    std::sort(expected_tree.begin(), expected_tree.end());
    expected_tree.erase(std::unique(expected_tree.begin(), expected_tree.end()), expected_tree.end());
    // Exactly these entries, and nothing beside the output folder.
    Tree tree = test_tree(out.base);
    tree.push_back("convert\\");  // pushed first, never written into
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(tree, expected_tree);
    EXPECT_EQ(test_tree(out.root).size(), expected_tree.size());
}

TEST(OutputNaming, PortableComponentsMeasureWhatTheyWrite) {
    for (const char* text : {"", "NUL", "a\\CON\\b.c", "x:\\\\y. ", HYO "|\\", "\x81"}) {
        const size_t n = make_portable_components(text, nullptr);
        std::vector<char> out(n + 2, '#');
        EXPECT_EQ(make_portable_components(text, out.data()), n);
        EXPECT_EQ(out[n], '\0');
        EXPECT_EQ(out[n + 1], '#');
    }
}

TEST(OutputNaming, MissingPartsGiveNoPath) {
    Output out;
    EXPECT_EQ(output_file_reserve(nullptr, "a", nullptr, nullptr), nullptr);
    EXPECT_EQ(output_file_reserve(&out.pm, nullptr, nullptr, nullptr), nullptr);
    path_manager_clear_relative_dirs(&out.pm);
    EXPECT_EQ(out.make("a", nullptr), "(null)");
    ASSERT_EQ(path_manager_push_relative_dir(&out.pm, ""), 1);
    EXPECT_EQ(out.make("a", nullptr), "(null)");  // would number the base
    path_manager_clear_relative_dirs(&out.pm);
    // A lone lead byte takes the folder's separator for its second byte: no folder name.
    ASSERT_EQ(path_manager_push_relative_dir(&out.pm, "\x83"), 1);
    EXPECT_EQ(out.make("a", nullptr), "(null)");
    PathManager no_base{};
    ASSERT_EQ(path_manager_init(&no_base), 1);
    ASSERT_EQ(path_manager_push_relative_dir(&no_base, "convert"), 1);
    EXPECT_EQ(output_file_reserve(&no_base, "a", nullptr, nullptr), nullptr);
    path_manager_destroy(&no_base);
    EXPECT_EQ(test_tree(out.root), Tree{});
    // A folder of no name would put the file into the base itself.
    path_manager_clear_relative_dirs(&out.pm);
    ASSERT_EQ(path_manager_push_relative_dir(&out.pm, "\\"), 1);
    EXPECT_EQ(out.make("a", nullptr), "(null)");
    for (const std::string& entry : test_tree(out.root)) EXPECT_EQ(entry.back(), '\\') << entry;
}

// Every allocation failing once: no leak, never an existing file replaced and nothing left
// behind. The job's record of names is dropped before each attempt (a change of base), so
// every attempt starts from the first candidate.
TEST(OutputNaming, AllocationFailures) {
    Output out;
    const std::string folder = out.base + "convert\\bg\\";
    ASSERT_TRUE(test_write_file(folder + "t.png", "old"));
    const i64 live = heap_test_live_blocks();
    const u64 failures = for_each_allocation_failure([&](const AllocationFailure& f) {
        path_manager_set_base(&out.pm, out.base.c_str());
        const std::string made = out.make("bg\\t.pgd", ".png");
        if (!f.hit()) {
            EXPECT_EQ(made, "convert\\bg\\_t.png");
        }
        EXPECT_NE(made, "convert\\bg\\t.png");
        path_manager_set_base(&out.pm, out.base.c_str());
        EXPECT_EQ(heap_test_live_blocks(), live);
        EXPECT_EQ(test_tree(out.base), (Tree{"convert\\", "convert\\bg\\", "convert\\bg\\t.png"}));
    });
    EXPECT_GE(failures, 6u);
    EXPECT_EQ(test_read_file(folder + "t.png"), "old");
}

}  // namespace
