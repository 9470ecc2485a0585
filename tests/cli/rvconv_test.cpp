// The rvconv program run as a process on a game folder: output trees, options, exit
// statuses, the log, the listing and the terminal behaviour.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "formats/expander.h"
#include "base/heap.h"
#include "platform/platform.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/file_tree.h"
#include "support/native_files.h"
#include "support/pac_writer.h"
#include "support/pgd_writer.h"
#include "support/png_reader.h"
#include "support/png_writer.h"
#include "support/process_runner.h"
#include "support/game_folder.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

namespace {

// Literals of this file are cp932 (the internal form); what rvconv prints and the names it
// creates are UTF-8.
std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::string native(const std::string& internal) { return test_native_path(internal); }

// The files (not folders) below folder, sorted, in internal form.
std::vector<std::string> files_below(const std::string& folder) {
    std::vector<std::string> files;
    for (const std::string& entry : test_tree(folder))
        if (entry.empty() || entry.back() != '\\') files.push_back(entry);
    return files;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

bool native_file_exists(const std::string& native_path) {
    struct stat info {};
    return stat(native_path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

class RvconvTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        game_ = new std::string(test_temp_dir() + "game\\");
        ASSERT_TRUE(write_game_folder(*game_, 1));
    }
    static void TearDownTestSuite() {
        delete game_;
        game_ = nullptr;
    }

    void SetUp() override {
        work_ = test_temp_dir();
        out_ = work_ + "out\\";
    }

    static std::string game(const std::string& relative = "") { return native(*game_ + relative); }
    std::string out_native() const { return native(out_); }

    // The core's messages are tested as they stand: the user's language is Japanese unless
    // the test says otherwise.
    ProcessResult rvconv(std::vector<std::string> arguments, ProcessOptions options = {}) {
        arguments.insert(arguments.begin(), RVCONV_EXE);
        if (options.folder.empty()) options.folder = native(work_);
        options.environment.insert(options.environment.begin(), {"LANGUAGE=", "LC_MESSAGES=", "LANG=", "LC_ALL=ja_JP.UTF-8"});
        return run_process(arguments, options);
    }

    static std::string* game_;
    std::string work_;
    std::string out_;
};
std::string* RvconvTest::game_ = nullptr;

const std::vector<std::string> SAMPLE_TREE_ALPHA = {
    "convert\\bgm\\ed.wav",
    "convert\\bgm\\op.ogg",
    "convert\\ev\\cg01_pgdx100y-20.png",
    "data\\bg_pac\\bg01.bmp",
    "data\\bg_pac\\bg02.bmp",
    "data\\bg_pac\\bg03.bmp",
    "data\\bg_pac\\voice_pac\\v0101.wav",
    "data\\bg_pac\\voice_pac\\v0102.wav",
    "data\\bg_pac\\voice_pac\\v0103.wav",
    "data\\bg_pac\\voice_pac\\v0104.wav",
    "data\\bg_pac\\voice_pac\\v0105.wav",
    "data\\bg_pac\\voice_pac\\v0106.wav",
    "data\\sys_pac\\scenario\\s001.dat",
    "data\\sys_pac\\scenario\\s002.dat",
    "data\\sys_pac\\scenario\\台本ソース.txt",
    "data\\sys_pac\\ui\\btn_config_pgdx40y468.png",
    "data\\sys_pac\\ui\\btn_load_pgdx40y356.png",
    "data\\sys_pac\\ui\\btn_save_pgdx40y412.png",
    "data\\sys_pac\\ui\\btn_start_pgdx40y300.png",
    "data\\sys_pac\\ui\\cursor.bmp",
    "data\\sys_pac\\ui\\font.tga",
    "data\\sys_pac\\ui\\logo.png",
    "data\\sys_pac\\ui\\marks.bmp",
    "data\\sys_pac\\ui\\表示枠.bmp",
};

TEST_F(RvconvTest, BatchConvertsTheGameFolderIntoTheExpectedTree) {
    const ProcessResult r = rvconv({"--format", "alpha", "-o", out_native(), "--batch", game()});
    // readme.txt is no game file: one log line, and the job still runs to its end. In a
    // --batch that is no failure.
    EXPECT_EQ(r.exit_status, 0) << r.error;
    EXPECT_EQ(lines_of(r.error),
              std::vector<std::string>{utf8(u8"対応していないファイルです(") + game("readme.txt") + ")"});
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(files_below(out_), sorted(SAMPLE_TREE_ALPHA));

    // What was written is what a viewer reads: an alpha button as RGBA PNG, a background
    // as a plain BMP of the drawn size, the run-length cursor expanded.
    const PngDecoded button = png_decode(test_read_file(out_ + "data\\sys_pac\\ui\\btn_start_pgdx40y300.png"));
    ASSERT_TRUE(button.ok) << button.error;
    EXPECT_EQ(button.width, 160u);
    EXPECT_EQ(button.height, 48u);
    EXPECT_EQ(button.picture.at(0, 0) >> 24, 0u) << "the corner is transparent";
    EXPECT_EQ(button.picture.at(80, 20) >> 24, 255u) << "the face is opaque";
    TestPicture background;
    BmpFileInfo info;
    ASSERT_TRUE(bmp_decode(test_read_file(out_ + "data\\bg_pac\\bg01.bmp"), &background, &info));
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    TestPicture cursor;
    ASSERT_TRUE(bmp_decode(test_read_file(out_ + "data\\sys_pac\\ui\\cursor.bmp"), &cursor, &info));
    EXPECT_EQ(info.compression, 0u);
    // Audio and plain data are copied byte for byte from the payloads.
    const std::string ed = test_read_file(*game_ + "bgm\\ed.bgm");
    EXPECT_EQ(test_read_file(out_ + "convert\\bgm\\ed.wav"), ed.substr(BGM_TEST_HEADER_SIZE));
}

// A log line of the job as rvconv prints it in Japanese: UTF-8, paths (the detail, and one
// the core appended to the message) in the platform's form.
std::string printed(const LogLine& line) {
    const CliLanguage saved = cli_language();
    cli_set_language(CliLanguage::japanese);
    TextBuffer out;
    const Message message = line.by_id();
    cli_append_log_line(&out, &message, line.has_detail ? line.detail.c_str() : nullptr);
    cli_set_language(saved);
    return out.text();
}

// The environment of an rvconv whose user reads English.
ProcessOptions english() {
    ProcessOptions options;
    options.environment = {"LC_ALL=en_US.UTF-8"};
    return options;
}

// The worker's own end-to-end fixture, through the command line: the expected tree for each
// --format, and the worker's log as rvconv prints it.
TEST_F(RvconvTest, BatchGivesTheWorkersExpectedTreeForEveryFormat) {
    const SampleGame fixture = write_sample_game(work_ + "fixture\\");
    ASSERT_FALSE(fixture.folder.empty());
    const char* formats[] = {"bmp", "png", "alpha"};
    for (int choice = 0; choice < 3; ++choice) {
        SCOPED_TRACE(formats[choice]);
        const std::string out = test_temp_dir();
        const ProcessResult r = rvconv({"--format", formats[choice], "-o", native(out), "--batch", native(fixture.folder)});
        std::vector<std::string> log;
        for (const LogLine& line : fixture.expected_log(choice, out)) log.push_back(printed(line));
        EXPECT_EQ(r.exit_status, log.empty() ? 0 : 1) << r.error;
        EXPECT_EQ(tree_difference(fixture.expected[choice], test_read_tree(out)), "");
        // The listing's order of the inputs is the system's, not the fixture's.
        EXPECT_EQ(sorted(lines_of(r.error)), sorted(log));
    }
}

TEST_F(RvconvTest, JapaneseEntryNamesBecomeUtf8FileNames) {
    const ProcessResult r = rvconv({"-o", out_native(), game("data/sys.pac")});
    EXPECT_EQ(r.exit_status, 0) << r.error;
    const std::string ui = out_native() + "/sys_pac/ui/";
    EXPECT_TRUE(native_file_exists(ui + utf8(u8"表示枠.bmp")));
    EXPECT_TRUE(native_file_exists(out_native() + "/sys_pac/scenario/" + utf8(u8"台本ソース.txt")));
}

// Relative, Japanese folder names whose cp932 form ends with the byte 0x5C (表, ソ).
TEST_F(RvconvTest, JapaneseFolderArgumentsAreResolvedAgainstTheCurrentFolder) {
    ASSERT_TRUE(write_game_folder(work_ + "ゲーム表", 1));
    const ProcessResult r = rvconv({"--format", "alpha", "-o", utf8(u8"出力ソ"), "--batch", utf8(u8"ゲーム表")});
    EXPECT_EQ(r.exit_status, 0) << r.error;
    EXPECT_EQ(lines_of(r.error), std::vector<std::string>{utf8(u8"対応していないファイルです(") +
                                                          native(work_) + utf8(u8"ゲーム表/readme.txt)")});
    EXPECT_EQ(files_below(work_ + "出力ソ\\"), sorted(SAMPLE_TREE_ALPHA));
}

TEST_F(RvconvTest, FormatChoosesTheImageFiles) {
    struct Row {
        const char* format;
        const char* alpha_button;  // C_11 with a real alpha channel
        const char* frame;         // plain 24-bit BMP in a PGD
        const char* cursor;        // 8-bit run-length BMP
    };
    const Row rows[] = {
        {"bmp", "btn_start_pgdx40y300.bmp", "表示枠.bmp", "cursor.bmp"},
        {"png", "btn_start_pgdx40y300.png", "表示枠.png", "cursor.png"},
        {"alpha", "btn_start_pgdx40y300.png", "表示枠.bmp", "cursor.bmp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        const std::string out = test_temp_dir();
        const ProcessResult r = rvconv({"--format", row.format, "-o", native(out), game("data/sys.pac")});
        EXPECT_EQ(r.exit_status, 0) << r.error;
        const std::vector<std::string> files = files_below(out + "sys_pac\\ui\\");
        for (const char* name : {row.alpha_button, row.frame, row.cursor})
            EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
    }
}

TEST_F(RvconvTest, LevelSetsThePngCompression) {
    std::string sizes[2];
    const char* levels[] = {"0", "9"};
    for (int i = 0; i < 2; ++i) {
        const std::string out = test_temp_dir();
        const ProcessResult r =
            rvconv({"--format", "png", "--level", levels[i], "-o", native(out), game("ev/cg01.pgd")});
        ASSERT_EQ(r.exit_status, 0) << r.error;
        sizes[i] = test_read_file(out + "convert\\cg01_pgdx100y-20.png");
    }
    const PngDecoded stored = png_decode(sizes[0]);
    const PngDecoded packed = png_decode(sizes[1]);
    ASSERT_TRUE(stored.ok && packed.ok);
    EXPECT_EQ(stored.picture, packed.picture);
    // Level 0 stores the rows: at least four bytes per pixel.
    EXPECT_GE(sizes[0].size(), 256u * 192 * 4);
    EXPECT_LT(sizes[1].size() * 4, sizes[0].size());
}

TEST_F(RvconvTest, NoRecursiveConvertsOnlyTheFolderItself) {
    const ProcessResult flat = rvconv({"--no-recursive", "-o", out_native(), "--batch", game()});
    EXPECT_EQ(flat.exit_status, 0) << "readme.txt alone is no game file, which a batch lists only";
    EXPECT_EQ(lines_of(flat.error).size(), 1u) << flat.error;
    EXPECT_EQ(files_below(out_), std::vector<std::string>{});
    const ProcessResult deep = rvconv({"-o", out_native(), "--batch", game()});
    EXPECT_EQ(deep.exit_status, 0);
    EXPECT_EQ(files_below(out_).size(), SAMPLE_TREE_ALPHA.size());
}

TEST_F(RvconvTest, FilesOfSeveralFoldersKeepTheirOwnNames) {
    // Two of one folder, one of another; the default output folder is the current one.
    const ProcessResult r = rvconv({game("bgm/op.bgm"), game("bgm/ed.bgm"), game("ev/cg01.pgd")});
    EXPECT_EQ(r.exit_status, 0) << r.error;
    EXPECT_EQ(files_below(work_), sorted({"convert\\cg01_pgdx100y-20.bmp", "convert\\ed.wav",
                                          "convert\\op.ogg"}));
}

TEST_F(RvconvTest, OutputFolderIsCreatedWhenMissing) {
    const ProcessResult r = rvconv({"-o", out_native() + "/a/b", game("ev/cg01.pgd")});
    EXPECT_EQ(r.exit_status, 0) << r.error;
    EXPECT_EQ(files_below(out_), std::vector<std::string>{"a\\b\\convert\\cg01_pgdx100y-20.bmp"});
}

TEST_F(RvconvTest, LogFileHoldsEveryLogLineOldestFirst) {
    ASSERT_TRUE(test_write_file(work_ + "notes.txt", "not a game file"));
    const std::string log = work_ + "run.log";
    const ProcessResult r =
        rvconv({"--log", native(log), "-o", out_native(), game("readme.txt"), native(work_ + "notes.txt")});
    EXPECT_EQ(r.exit_status, 1);
    const std::vector<std::string> expected = {
        utf8(u8"対応していないファイルです(") + game("readme.txt") + ")",
        utf8(u8"対応していないファイルです(") + native(work_ + "notes.txt") + ")",
    };
    EXPECT_EQ(lines_of(r.error), expected);
    EXPECT_EQ(test_read_file(log), expected[0] + "\n" + expected[1] + "\n");
}

TEST_F(RvconvTest, ExitStatusTellsHowTheJobEnded) {
    struct Row {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> outputs;  // below the output folder
    };
    const std::string missing = native(work_ + "missing.pac");
    const Row rows[] = {
        {{game("ev/cg01.pgd")}, 0, {"convert\\cg01_pgdx100y-20.bmp"}},
        {{game("readme.txt"), game("ev/cg01.pgd")}, 1, {"convert\\cg01_pgdx100y-20.bmp"}},
        // A FILE that cannot be opened is reported and the others are converted.
        {{game("ev/cg01.pgd"), missing, game("bgm/ed.bgm")}, 1, {"convert\\cg01_pgdx100y-20.bmp", "convert\\ed.wav"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.back());
        const std::string out = test_temp_dir();
        std::vector<std::string> arguments = {"-o", native(out)};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const ProcessResult r = rvconv(arguments);
        EXPECT_EQ(r.exit_status, row.status) << r.error;
        EXPECT_EQ(files_below(out), row.outputs);
    }
}

// Every game folder holds files that are no game files: in a --batch they are listed, one
// line each, and counted in the summary, but leave the status 0; a FILE named on the command
// line that is no game file, or a damaged game file in a batch, still makes it 1. The
// conversion and --list say it in the same words and end with the same status.
TEST_F(RvconvTest, NotGameFilesDecideTheStatusOnlyWhenNamed) {
    const std::string readme = "not a game file, skipped: " + game("readme.txt");
    const std::string folder = work_ + "batch\\";
    ASSERT_TRUE(test_write_file(folder + "game.exe", "MZ not a game file"));
    ASSERT_TRUE(test_write_file(folder + "ok.pac", make_pac({{"a.txt", "aaaa"}})));
    const std::string damaged = work_ + "damaged\\";
    ASSERT_TRUE(test_write_file(damaged + "cut.pac", make_pac({{"a.txt", "aaaa"}, {"b.txt", "bb"}}).substr(0, 1103)));
    ASSERT_TRUE(test_write_file(damaged + "game.exe", "MZ not a game file"));
    struct Row {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {{"--batch", game()}, 0, {readme}},
        {{"--batch", native(folder)}, 0, {"not a game file, skipped: " + native(folder + "game.exe")}},
        {{game("readme.txt")}, 1, {readme}},
        {{game("readme.txt"), game("ev/cg01.pgd")}, 1, {readme}},
        {{"--batch", native(damaged)},
         1,
         {"damaged PAC archive: entry 1 (at 1102, 4 bytes) lies outside its data area (1102 to 1103): " +
              native(damaged + "cut.pac"),
          "not a game file, skipped: " + native(damaged + "game.exe")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.back());
        for (const bool list : {false, true}) {
            SCOPED_TRACE(list ? "--list" : "conversion");
            std::vector<std::string> arguments = row.arguments;
            if (list) {
                arguments.insert(arguments.begin(), "--list");
            } else {
                arguments.insert(arguments.begin(), {"-q", "-o", native(test_temp_dir())});
            }
            const ProcessResult r = rvconv(arguments, english());
            EXPECT_EQ(r.exit_status, row.status) << r.error;
            EXPECT_EQ(sorted(lines_of(r.error)), row.lines);
        }
    }
    // Both summaries count them.
    const ProcessResult verbose = rvconv({"-v", "-q", "-o", out_native(), "--batch", game()}, english());
    EXPECT_NE(verbose.error.find("rvconv: files 6/6, entries 33, files written 24 (0 of them under another name), not game files 1"),
              std::string::npos)
        << verbose.error;
    const ProcessResult list = rvconv({"--list", "--batch", game()}, english());
    const std::string totals = lines_of(list.output).back();
    EXPECT_EQ(totals.rfind("files 6, containers 14, entries 33, files to write 24 (", 0), 0u) << totals;
    EXPECT_EQ(totals.substr(totals.size() - 25), " bytes), not game files 1") << totals;
}

TEST_F(RvconvTest, BadFilesAreReportedInOneLineEachAndTheOthersConverted) {
    const std::string missing = native(work_ + "missing.pac");
    const std::string fifo = native(work_ + "fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(plat_create_directory((work_ + "folder").c_str()));
    const ProcessResult r = rvconv({"-o", out_native(), missing, game("ev/cg01.pgd"), native(work_ + "folder"),
                                    fifo, game("bgm/ed.bgm")},
                                   english());
    EXPECT_EQ(r.exit_status, 1) << r.error;
    EXPECT_EQ(lines_of(r.error),
              (std::vector<std::string>{"rvconv: cannot open file: " + missing + " (no such file)",
                                        "rvconv: not a file, skipped: " + native(work_ + "folder") +
                                            " (convert a folder with --batch)",
                                        "rvconv: cannot open file: " + fifo}));
    EXPECT_EQ(files_below(out_), (std::vector<std::string>{"convert\\cg01_pgdx100y-20.bmp", "convert\\ed.wav"}));

    // Nothing left to convert: the same lines, and nothing written.
    const ProcessResult none = rvconv({"-o", native(work_ + "none"), missing}, english());
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_EQ(lines_of(none.error).size(), 1u) << none.error;
    EXPECT_EQ(plat_path_attributes((work_ + "none").c_str()), PLAT_ATTR_MISSING);
}

// A file of a --batch folder that cannot be opened is reported like a bad FILE.
TEST_F(RvconvTest, BatchGoesOnPastAFileThatCannotBeOpened) {
    const std::string folder = work_ + "in\\";
    ASSERT_TRUE(test_write_file(folder + "b.pgd", test_read_file(*game_ + "ev\\cg01.pgd")));
    const std::string fifo = native(folder + "a.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ProcessResult r = rvconv({"-o", out_native(), "--batch", native(folder)}, english());
    EXPECT_EQ(r.exit_status, 1) << r.error;
    // A FIFO is left out by the listing already, with its warning.
    EXPECT_EQ(lines_of(r.error), std::vector<std::string>{
                                     "rvconv: warning: skipped what is not a file (a FIFO, socket, device or dangling link): " + fifo});
    EXPECT_EQ(files_below(out_), std::vector<std::string>{"convert\\b_pgdx100y-20.bmp"});
}

// The output folder itself cannot be written: the job ends before it starts.
TEST_F(RvconvTest, UnwritableOutputFolderEndsTheJobEarly) {
    ASSERT_TRUE(test_write_file(work_ + "file", "x"));
    for (const std::string& out : {native(work_ + "file"), native(work_ + "file/below")}) {
        SCOPED_TRACE(out);
        const ProcessResult r = rvconv({"-o", out, game("ev/cg01.pgd")}, english());
        EXPECT_EQ(r.exit_status, 3) << r.error;
        ASSERT_EQ(lines_of(r.error).size(), 1u) << r.error;
        EXPECT_EQ(lines_of(r.error)[0], "rvconv: not a folder: '" + native(work_ + "file") + "'");
        EXPECT_EQ(test_tree(work_), std::vector<std::string>{"file"});
    }
}

TEST_F(RvconvTest, MessagesFollowTheUsersLanguage) {
    ASSERT_TRUE(plat_create_directory((work_ + "folder").c_str()));
    const std::string log = work_ + "run.log";
    struct Row {
        std::vector<std::string> environment;
        std::vector<std::string> lines;
    };
    const std::string folder = native(work_ + "folder");
    const std::string readme = game("readme.txt");
    const Row rows[] = {
        {{"LC_ALL=C"}, {"rvconv: not a file, skipped: " + folder + " (convert a folder with --batch)",
                        "not a game file, skipped: " + readme}},
        {{"LANGUAGE=ja", "LANG=de_DE.UTF-8"},
         {"rvconv: " + utf8(u8"ファイルではないので飛ばしました: ") + folder + utf8(u8"(フォルダは --batch で変換します)"),
          utf8(u8"対応していないファイルです(") + readme + ")"}},
        {{"LANGUAGE=ja", "LC_ALL=C"}, {"rvconv: not a file, skipped: " + folder + " (convert a folder with --batch)",
                                       "not a game file, skipped: " + readme}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.environment.front());
        ProcessOptions options;
        options.environment = row.environment;
        const ProcessResult r = rvconv({"--log", native(log), "-o", out_native(), folder, readme}, options);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(lines_of(r.error), row.lines);
        // The log file gets the same language as the terminal.
        EXPECT_EQ(lines_of(test_read_file(log)), row.lines);
    }
}

TEST_F(RvconvTest, SkipExistingRerunWritesNothingAndSaysSo) {
    const std::vector<std::string> inputs = {game("data/sys.pac"), game("bgm/op.bgm")};
    std::vector<std::string> first = {"-v", "-o", out_native()};
    first.insert(first.end(), inputs.begin(), inputs.end());
    const ProcessResult r1 = rvconv(first, english());
    ASSERT_EQ(r1.exit_status, 0) << r1.error;
    const std::vector<std::string> tree = test_tree(out_);
    // -v: one path per written file, as it opens from the current folder, and the summary.
    const std::vector<std::string> written = lines_of(r1.output);
    EXPECT_EQ(written.size(), files_below(out_).size());
    for (const std::string& path : written) EXPECT_TRUE(native_file_exists(path)) << path;
    EXPECT_EQ(lines_of(r1.error), std::vector<std::string>{"rvconv: files 2/2, entries 18, files written 13 (0 of them under another name)"});

    for (const char* flag : {"-n", "--skip-existing"}) {
        std::vector<std::string> again = {flag, "-v", "-o", out_native()};
        again.insert(again.end(), inputs.begin(), inputs.end());
        const ProcessResult r = rvconv(again, english());
        EXPECT_EQ(r.exit_status, 0) << r.error;
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(lines_of(r.error), std::vector<std::string>{
                                         "rvconv: files 2/2, entries 18, files written 0 (0 of them under another name), "
                                         "skipped as already there 13"});
        EXPECT_EQ(test_tree(out_), tree) << "nothing written or renamed";
    }
    // Without it every file gets another name, and the summary counts them.
    const ProcessResult r3 = rvconv(first, english());
    EXPECT_EQ(lines_of(r3.error), std::vector<std::string>{"rvconv: files 2/2, entries 18, files written 13 (13 of them under another name)"});
}

TEST_F(RvconvTest, VerbosePathsOpenFromTheCurrentFolder) {
    const ProcessResult r = rvconv({"-v", game("ev/cg01.pgd")}, english());
    EXPECT_EQ(r.exit_status, 0) << r.error;
    EXPECT_EQ(r.output, "convert/cg01_pgdx100y-20.bmp\n");
    const ProcessResult slash = rvconv({"-v", "-o", "a/", game("ev/cg01.pgd")}, english());
    EXPECT_EQ(slash.output, "a/convert/cg01_pgdx100y-20.bmp\n");
    // Through a folder that does not exist, "b/../c" does not open: the full path is shown.
    const ProcessResult climbing = rvconv({"-v", "-o", "b/../c", game("ev/cg01.pgd")}, english());
    EXPECT_EQ(climbing.output, native(work_ + "c") + "/convert/cg01_pgdx100y-20.bmp\n");
    for (const std::string& path : lines_of(climbing.output)) EXPECT_TRUE(native_file_exists(path)) << path;
}

TEST_F(RvconvTest, UsageErrorsConvertNothing) {
    const std::string file = game("ev/cg01.pgd");
    ASSERT_TRUE(test_write_file(work_ + "plain.txt", "x"));
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"-o", "OUT"},
        {"--format", "gif", file},
        {"--level", "10", file},
        {"--level", "-1", file},
        {"--level", "x", file},
        {"-j", "x", file},
        {"--jobs", "-1", file},
        {"--jobs=257", file},
        {"-j", "", file},
        {"--frobnicate", file},
        {file, "-o"},
        {"--batch", game(), file},
        {"--no-recursive", file},
        {"--list", "-o", "OUT", file},
        {"--list", "--reproducible", file},
        {"--batch", native(work_ + "no-such-folder")},
        {"--batch", native(work_ + "plain.txt")},
        {"--log", native(work_ + "no-such-folder/x.log"), file},
        {utf8(u8"caf\u00e9.pgd")},
    };
    for (const std::vector<std::string>& row : rows) {
        std::string shown;
        for (const std::string& a : row) shown += a + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> arguments = row;
        const ProcessResult r = rvconv(arguments, english());
        EXPECT_EQ(r.exit_status, 2);
        const std::vector<std::string> lines = lines_of(r.error);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("rvconv: ", 0), 0u) << lines[0];
        EXPECT_LE(lines.size(), 2u);
        if (lines.size() == 2) {
            EXPECT_EQ(lines[1], "Try 'rvconv --help' for more information.");
        }
        EXPECT_EQ(test_tree(work_), std::vector<std::string>{"plain.txt"}) << "nothing written";
    }
}

// Every -j gives the tree and the log of -j 1 (PNG files compared without their time and
// text chunks); the default is one thread per processor.
TEST_F(RvconvTest, JobsGiveTheTreeAndLogOfOneThread) {
    auto run = [&](const std::vector<std::string>& jobs, const std::string& out) {
        std::vector<std::string> arguments = {"--format", "alpha", "-o", native(out), "--batch", game()};
        arguments.insert(arguments.begin(), jobs.begin(), jobs.end());
        ProcessResult r = rvconv(arguments);
        EXPECT_EQ(r.exit_status, 0) << r.error;
        for (size_t at = r.error.find(native(out)); at != std::string::npos; at = r.error.find(native(out)))
            r.error.replace(at, native(out).size(), "OUT");
        return std::make_pair(test_read_tree_without_png_times(out), r.error);
    };
    const auto one = run({"-j", "1"}, work_ + "one\\");
    ASSERT_EQ(files_below(work_ + "one\\"), SAMPLE_TREE_ALPHA);
    const std::vector<std::vector<std::string>> rows = {{"-j", "2"}, {"-j8"}, {"--jobs=3"}, {"--jobs", "0"}, {}};
    u32 n = 0;
    for (const std::vector<std::string>& jobs : rows) {
        SCOPED_TRACE(jobs.empty() ? "default" : jobs[0] + (jobs.size() > 1 ? " " + jobs[1] : ""));
        const auto many = run(jobs, work_ + "many" + std::to_string(n++) + "\\");
        EXPECT_TRUE(many.first == one.first);
        EXPECT_EQ(many.second, one.second);
    }
}

// SOURCE_DATE_EPOCH and --reproducible (each input's modification time) make every PNG carry a
// fixed moment: two conversions give byte-equal trees whatever -j; a malformed value is a
// usage error, and the default stays the moment of writing.
TEST_F(RvconvTest, FixedMomentsGiveByteEqualTrees) {
    auto run = [&](const std::vector<std::string>& extra, const std::string& out, const char* epoch) {
        std::vector<std::string> arguments = {"-q", "--format", "png", "-o", native(out), "--batch", game()};
        arguments.insert(arguments.begin(), extra.begin(), extra.end());
        ProcessOptions options = english();
        options.environment.push_back(std::string("SOURCE_DATE_EPOCH=") + epoch);
        const ProcessResult r = rvconv(arguments, options);
        EXPECT_LT(r.exit_status, 2) << r.error;
        return test_read_tree(out);
    };
    u32 n = 0;
    auto out = [&] { return work_ + "out" + std::to_string(n++) + "\\"; };
    // --reproducible wins over the environment, which it does not read.
    const struct {
        const char* what;
        std::vector<std::string> option;
        const char* epoch;
    } rows[] = {{"SOURCE_DATE_EPOCH", {}, "1700000000"}, {"--reproducible", {"--reproducible"}, "x"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> one = row.option, eight = row.option;
        one.insert(one.end(), {"-j", "1"});
        eight.insert(eight.end(), {"-j", "8"});
        const auto first = run(one, out(), row.epoch);
        ASSERT_FALSE(first.empty());
        EXPECT_TRUE(run(eight, out(), row.epoch) == first);
        EXPECT_TRUE(run(one, out(), row.epoch) == first);
    }
    ASSERT_TRUE(test_set_modified_time(*game_ + "data\\bg.pac", 1600000000));
    const struct {
        std::vector<std::string> option;
        const char* text;
    } moments[] = {{{}, "14 Nov 2023 22:13:20 +0000"}, {{"--reproducible"}, "13 Sep 2020 12:26:40 +0000"}};
    for (const auto& m : moments) {
        const auto tree = run(m.option, out(), "1700000000");
        const PngDecoded d = png_decode(tree.at("data\\bg_pac\\bg01.png"));
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.texts.size(), 1u);
        EXPECT_EQ(d.texts[0].second, m.text);
    }

    const std::string bad = out();
    ProcessOptions options = english();
    options.environment.push_back("SOURCE_DATE_EPOCH=yesterday");
    const ProcessResult r = rvconv({"-o", native(bad), "--batch", game()}, options);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.error, "rvconv: SOURCE_DATE_EPOCH must be a whole number of seconds since 1970-01-01 UTC\n");
    EXPECT_TRUE(test_tree(bad).empty());
}

TEST_F(RvconvTest, FolderWithoutFilesIsReported) {
    const std::string empty = work_ + "empty\\sub\\";
    ASSERT_TRUE(plat_create_directory((work_ + "empty").c_str()));
    ASSERT_TRUE(plat_create_directory(empty.c_str()));
    const ProcessResult r = rvconv({"--batch", native(work_ + "empty")});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(lines_of(r.error), std::vector<std::string>{
                                     "rvconv: " + utf8(u8"ファイルが見つかりません(ディレクトリリスティング)(") +
                                     native(work_ + "empty") + ")"});
}

TEST_F(RvconvTest, NamesWithoutCodePage932FormAreWarnedAboutAndSkipped) {
    const std::string folder = work_ + "in\\";
    ASSERT_TRUE(test_write_file(folder + "cg01.pgd", test_read_file(*game_ + "ev\\cg01.pgd")));
    ASSERT_TRUE(test_create_native_file(folder, reinterpret_cast<const char*>(u8"caf\u00e9.pgd")));
    const ProcessResult r = rvconv({"-o", out_native(), "--batch", native(folder)}, english());
    test_remove_native_entry(folder, reinterpret_cast<const char*>(u8"caf\u00e9.pgd"));
    EXPECT_EQ(r.exit_status, 1);
    const std::vector<std::string> lines = lines_of(r.error);
    ASSERT_EQ(lines.size(), 1u) << r.error;
    EXPECT_NE(lines[0].find("rvconv: warning:"), std::string::npos);
    EXPECT_NE(lines[0].find(native(folder) + utf8(u8"caf\u00e9.pgd")), std::string::npos) << lines[0];
    EXPECT_EQ(files_below(out_), std::vector<std::string>{"convert\\cg01_pgdx100y-20.bmp"});
}

TEST_F(RvconvTest, ListShowsEveryEntryAndWritesNothing) {
    // Inputs named relative to the current folder are shown as given.
    ProcessOptions options = english();
    options.folder = game();
    const ProcessResult r = rvconv({"--list", "--format", "alpha", "data/sys.pac", "./bgm/op.bgm"}, options);
    EXPECT_EQ(r.exit_status, 0) << r.error;
    EXPECT_EQ(r.error, "");
    const std::string sys = test_read_file(*game_ + "data\\sys.pac");
    std::vector<std::string> lines = lines_of(r.output);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "kind       size  name  -> written as");
    const std::string totals = lines.back();
    lines.erase(lines.begin());
    lines.pop_back();
    EXPECT_EQ(lines[0], "pac " + std::string(10 - std::to_string(sys.size()).size(), ' ') +
                            std::to_string(sys.size()) + "  data/sys.pac");
    // Kind, name and output of every line, in order; nested entries' names indented below
    // their container, kind and size in their columns; the sizes of the entries that are no
    // containers add up to the total.
    std::vector<std::string> shown;
    u64 bytes = 0;
    for (const std::string& line : lines) {
        // kind, spaces, size ending in column 14, two spaces, indent, name
        const size_t kind_end = line.find(' ');
        ASSERT_GE(line.size(), 17u) << line;
        ASSERT_EQ(line.compare(14, 2, "  "), 0) << line;
        const std::string kind_text = line.substr(0, kind_end);
        const std::string size = line.substr(kind_end, 14 - kind_end);
        if (kind_text != "pac" && kind_text != "pgd" && kind_text != "bgm") bytes += std::stoull(size);
        const size_t name = line.find_first_not_of(' ', 16);
        shown.push_back(std::string(name - 16, ' ') + kind_text + " " + line.substr(name));
    }
    // The figures the conversion's summary gives: 12 entries of the archive, one in each of
    // its 5 pictures and one in the BGM.
    EXPECT_EQ(totals, "files 2, containers 7, entries 18, files to write 13 (" + std::to_string(bytes) + " bytes)");
    const std::vector<std::string> expected = {
        "pac data/sys.pac",
        "  pgd ui/btn_start.pgd",
        "    png ui/btn_start_pgdx40y300.png  -> sys_pac/ui/btn_start_pgdx40y300.png",
        "  pgd ui/btn_load.pgd",
        "    png ui/btn_load_pgdx40y356.png  -> sys_pac/ui/btn_load_pgdx40y356.png",
        "  pgd ui/btn_save.pgd",
        "    png ui/btn_save_pgdx40y412.png  -> sys_pac/ui/btn_save_pgdx40y412.png",
        "  pgd ui/btn_config.pgd",
        "    png ui/btn_config_pgdx40y468.png  -> sys_pac/ui/btn_config_pgdx40y468.png",
        "  pgd " + utf8(u8"ui/表示枠.pgd"),
        "    bmp " + utf8(u8"ui/表示枠.bmp  -> sys_pac/ui/表示枠.bmp"),
        "  bmp ui/cursor.bmp  -> sys_pac/ui/cursor.bmp",
        "  bmp ui/marks.bmp  -> sys_pac/ui/marks.bmp",
        "  png ui/logo.png  -> sys_pac/ui/logo.png",
        "  tga ui/font.tga  -> sys_pac/ui/font.tga",
        "  data scenario/s001.dat  -> sys_pac/scenario/s001.dat",
        "  data scenario/s002.dat  -> sys_pac/scenario/s002.dat",
        "  data " + utf8(u8"scenario/台本ソース.txt  -> sys_pac/scenario/台本ソース.txt"),
        "bgm ./bgm/op.bgm",
        "  ogg op.ogg  -> convert/op.ogg",
    };
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(test_tree(work_), std::vector<std::string>{}) << "nothing written";

    // What the listing names is what the conversion writes.
    const ProcessResult converted = rvconv({"--format", "alpha", "-o", out_native(), game("data/sys.pac"), game("bgm/op.bgm")});
    ASSERT_EQ(converted.exit_status, 0) << converted.error;
    std::vector<std::string> named;
    for (const std::string& line : shown) {
        const size_t arrow = line.find("  -> ");
        if (arrow == std::string::npos) continue;
        const std::string path = line.substr(arrow + 5);
        char* internal = plat_path_from_native(path.c_str());
        named.push_back(internal ? internal : "?");
        heap_free(internal);
    }
    EXPECT_EQ(sorted(named), files_below(out_));
}

TEST_F(RvconvTest, ListShowsNestedArchivesBelowTheirEntry) {
    const ProcessResult r = rvconv({"--list", game("data/bg.pac")});
    EXPECT_EQ(r.exit_status, 0) << r.error;
    const std::vector<std::string> lines = lines_of(r.output);
    const auto voice = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.find("voice.pac") != std::string::npos; });
    ASSERT_NE(voice, lines.end());
    EXPECT_EQ(*voice, "pac      80906    voice.pac");
    ASSERT_NE(voice + 1, lines.end());
    // Its entries below it, under the paths the conversion writes them to.
    EXPECT_EQ(*(voice + 1), "wav      13274      voice_pac/v0101.wav");
}

// The listing goes as deep as the conversion: archives of the last level are not opened.
TEST_F(RvconvTest, ListStopsAtTheNestingLimitOfTheConversion) {
    const u32 limit = CONTAINER_MAX_DEPTH;
    for (const u32 levels : {limit, limit + 1}) {
        SCOPED_TRACE(levels);
        ASSERT_TRUE(test_write_file(work_ + "deep.pac", nested_pacs(levels, "leaf")));
        const ProcessResult r = rvconv({"--list", native(work_ + "deep.pac")});
        std::vector<std::string> lines = lines_of(r.output);
        // Without the header and the totals.
        ASSERT_EQ(lines.size(), limit + 3) << r.output;
        lines.erase(lines.begin());
        lines.pop_back();
        // Kind and size stay in their columns at every depth; the name is indented.
        for (u32 i = 0; i <= limit; ++i) {
            const std::string& line = lines[i];
            EXPECT_EQ(line.substr(0, 5), i < limit ? "pac  " : "data ") << line;
            ASSERT_GE(line.size(), 17u + 2 * i) << line;
            EXPECT_NE(line[13], ' ') << line;
            EXPECT_EQ(line.substr(14, 2 + 2 * i), std::string(2 + 2 * i, ' ')) << line;
            EXPECT_NE(line[16 + 2 * i], ' ') << line;
        }
        EXPECT_EQ(r.exit_status, levels == limit ? 0 : 1);
        EXPECT_EQ(lines_of(r.error).size(), levels == limit ? 0u : 1u) << r.error;
    }
}

// Entry names that start with a separator, look like a share or climb with ".." are written
// inside the archive's folder; names of only dots and separators are numbered as unnamed
// records are. The conversion (on one thread and several), --list and --pack find the same
// names.
TEST_F(RvconvTest, EntryNamesStayInsideTheArchivesFolder) {
    const std::vector<PacEntryRecipe> entries = {
        {"/data/x.txt", "x"},      {"\\x\\y.txt", "y"},  {"\\\\srv\\share\\u.txt", "u"},
        {"..", "dots"},            {"a/..", "a dots"},   {"..\\", "dots sep"},
        {"../../up.txt", "up"},    {"a//b.txt", "b"},    {"d/", "folder name"},
    };
    ASSERT_TRUE(test_write_file(work_ + "t.pac", make_pac(entries)));
    const std::vector<std::string> expected = {
        "t_pac\\a\\b.txt",      "t_pac\\data\\x.txt",   "t_pac\\noname00003",  "t_pac\\noname00004",
        "t_pac\\noname00005",   "t_pac\\noname00008",   "t_pac\\srv\\share\\u.txt", "t_pac\\up.txt",
        "t_pac\\x\\y.txt",
    };
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const std::string out = work_ + "out" + jobs + "\\";
        const ProcessResult r = rvconv({"-q", "-j", jobs, "-o", native(out), native(work_ + "t.pac")}, english());
        EXPECT_EQ(r.exit_status, 0) << r.error;
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(files_below(out), expected);
        EXPECT_EQ(test_read_file(out + "t_pac\\srv\\share\\u.txt"), "u");
        EXPECT_EQ(test_read_file(out + "t_pac\\noname00004"), "a dots");
    }

    const ProcessResult list = rvconv({"--list", "--format", "png", native(work_ + "t.pac")}, english());
    EXPECT_EQ(list.exit_status, 0) << list.error;
    std::vector<std::string> named;
    const std::vector<std::string> list_lines = lines_of(list.output);
    for (size_t i = 1; i < list_lines.size(); ++i) {
        const size_t arrow = list_lines[i].find("  -> ");
        if (arrow == std::string::npos) continue;
        char* internal = plat_path_from_native(list_lines[i].substr(arrow + 5).c_str());
        named.push_back(internal ? internal : "?");
        heap_free(internal);
    }
    EXPECT_EQ(sorted(named), expected);

    // Every file belongs to its entry: one edit is found, everything else is kept.
    ASSERT_TRUE(test_write_file(work_ + "out1\\t_pac\\srv\\share\\u.txt", "edited"));
    const ProcessResult pack = rvconv({"--pack", native(work_ + "t.pac"), native(work_ + "out1\\t_pac"), "-o",
                                       native(work_ + "new.pac"), "--dry-run"},
                                      english());
    EXPECT_EQ(pack.exit_status, 0) << pack.error;
    EXPECT_EQ(pack.error, "");
    EXPECT_NE(pack.output.find("8 kept, 1 replaced, 0 added"), std::string::npos) << pack.output;
}

// A damaged picture or archive inside an archive is copied as it stands, with one line that
// says what is damaged; a damaged input says so in the conversion, --list and --pack alike.
TEST_F(RvconvTest, DamageIsReportedAsSuch) {
    const std::string image = std::string("BM") + std::string(300, 'i');
    std::string picture = pgd_c00_file(PgdHeaderFields{}, image, 0);
    put_u32le(picture, 28 + 4, static_cast<u32>(image.size() + 100));  // more than it unpacks to
    const std::string whole = make_pac({{"a.txt", "aaaa"}, {"b.txt", "bbbbbbbb"}});
    const std::string cut = whole.substr(0, whole.size() - 3);
    ASSERT_TRUE(test_write_file(work_ + "in.pac", make_pac({{"ok.txt", "fine"}, {"ev/bad.pgd", picture}, {"cut.pac", cut}})));
    ASSERT_TRUE(test_write_file(work_ + "cut.pac", cut));

    const ProcessResult r = rvconv({"-q", "-o", out_native(), native(work_ + "in.pac")}, english());
    EXPECT_EQ(r.exit_status, 1) << r.error;
    EXPECT_EQ(lines_of(r.error),
              (std::vector<std::string>{
                  "damaged PGD picture: its packed data does not unpack to the 402 bytes it states; copied unconverted: " +
                      native(work_ + "in.pac") + "/ev/bad.pgd",
                  "damaged PAC archive: entry 2 (at 1106, 8 bytes) lies outside its data area (1102 to 1111); copied "
                  "unconverted: " + native(work_ + "in.pac") + "/cut.pac"}));
    EXPECT_EQ(test_read_file(out_ + "in_pac\\ev\\bad.pgd"), picture);
    EXPECT_EQ(test_read_file(out_ + "in_pac\\cut.pac"), cut);
    EXPECT_EQ(test_read_file(out_ + "in_pac\\ok.txt"), "fine");

    const std::string damaged = "damaged PAC archive: entry 2 (at 1106, 8 bytes) lies outside its data area (1102 to 1111)";
    const ProcessResult input = rvconv({"-q", "-o", out_native(), native(work_ + "cut.pac")}, english());
    EXPECT_EQ(input.exit_status, 1);
    EXPECT_EQ(lines_of(input.error), std::vector<std::string>{damaged + ": " + native(work_ + "cut.pac")});
    EXPECT_EQ(plat_path_attributes((out_ + "cut_pac").c_str()), PLAT_ATTR_MISSING);

    const ProcessResult list = rvconv({"--list", native(work_ + "cut.pac"), native(work_ + "in.pac")}, english());
    EXPECT_EQ(list.exit_status, 1);
    const std::vector<std::string> list_lines = lines_of(list.error);
    ASSERT_EQ(list_lines.size(), 3u) << list.error;
    EXPECT_EQ(list_lines[0], damaged + ": " + native(work_ + "cut.pac"));
    EXPECT_EQ(list_lines[1].rfind("damaged PGD picture: ", 0), 0u) << list_lines[1];
    EXPECT_EQ(list_lines[2].rfind("damaged PAC archive: ", 0), 0u) << list_lines[2];

    const ProcessResult pack = rvconv({"--pack", native(work_ + "cut.pac"), out_native(), "-o", native(work_ + "new.pac")}, english());
    EXPECT_EQ(pack.exit_status, 1);
    EXPECT_EQ(lines_of(pack.error), std::vector<std::string>{"rvconv: cut.pac: " + damaged});
}

TEST_F(RvconvTest, ProgressIsShownOnlyOnATerminal) {
    struct Row {
        bool terminal;
        bool quiet;
        bool display;
    };
    const Row rows[] = {{false, false, false}, {true, true, false}, {true, false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.terminal) + std::to_string(row.quiet));
        const std::string out = test_temp_dir();
        std::vector<std::string> arguments = {"-o", native(out), "--batch", game()};
        if (row.quiet) arguments.insert(arguments.begin(), "-q");
        ProcessOptions options = english();
        options.error_on_terminal = row.terminal;
        options.environment.push_back("TERM=xterm");
        const ProcessResult r = rvconv(arguments, options);
        EXPECT_EQ(r.exit_status, 0);
        const bool escapes = r.error.find("\x1b[") != std::string::npos;
        EXPECT_EQ(escapes, row.display) << r.error;
        // A bar and a percentage of the input bytes, and the counts below it.
        EXPECT_EQ(r.error.find("] ") != std::string::npos && r.error.find("%") != std::string::npos, row.display);
        EXPECT_EQ(r.error.find("files 0/6  entries 0  written 0") != std::string::npos, row.display) << r.error;
        // The log line is there either way, and a summary closes the display.
        EXPECT_NE(r.error.find("not a game file, skipped"), std::string::npos);
        EXPECT_EQ(r.error.find("files written") != std::string::npos, row.display);
    }
}

// A job held long enough on a large archive to be interrupted in the middle.
class RvconvInterruptTest : public RvconvTest {
protected:
    static constexpr u32 ENTRIES = 4000;
    static constexpr u32 ENTRY_SIZE = 4096;

    void SetUp() override {
        RvconvTest::SetUp();
        std::vector<PacEntryRecipe> entries;
        for (u32 i = 0; i < ENTRIES; ++i) entries.push_back({"e" + std::to_string(i) + ".dat", content(i)});
        ASSERT_TRUE(test_write_file(work_ + "big.pac", make_pac(entries)));
    }
    static std::string content(u32 i) { return std::string(ENTRY_SIZE, static_cast<char>('a' + i % 26)); }

    // Starts rvconv on big.pac followed by another input and waits for its first output.
    // A process ended at once leaves its threads unjoined, which a thread checker would report.
    static std::string unjoined_threads_allowed() {
        const char* checker = std::getenv("TSAN_OPTIONS");
        return std::string("TSAN_OPTIONS=") + (checker ? checker : "") + ":report_thread_leaks=0";
    }

    void start(ChildProcess* child, const char* language = "LC_ALL=ja_JP.UTF-8", bool ended_at_once = false) {
        std::vector<std::string> settings{"LANGUAGE=", language};
        if (ended_at_once) settings.push_back(unjoined_threads_allowed());
        ASSERT_TRUE(child->start({RVCONV_EXE, "-o", out_native(), native(work_ + "big.pac"), game("ev/cg01.pgd")},
                                 ProcessOptions{native(work_), false, settings}));
        const std::string first = out_native() + "/big_pac/e0.dat";
        for (int i = 0; i < 2000 && !native_file_exists(first); ++i) usleep(5000);
        ASSERT_TRUE(native_file_exists(first));
    }
};

TEST_F(RvconvInterruptTest, CtrlCStopsAtTheNextEntryAndKeepsWhatWasWritten) {
    ChildProcess child;
    start(&child);
    child.interrupt();
    const ProcessResult r = child.wait();
    EXPECT_EQ(r.exit_status, 130) << r.error;
    EXPECT_NE(r.error.find(utf8(u8"ユーザによる中断が発生しました")), std::string::npos) << r.error;
    const std::vector<std::string> files = files_below(out_);
    EXPECT_LT(files.size(), ENTRIES);
    EXPECT_GT(files.size(), 0u);
    for (const std::string& file : files) {
        ASSERT_EQ(file.rfind("big_pac\\e", 0), 0u) << file << ": the next input is not started";
        const u32 i = static_cast<u32>(std::stoul(file.substr(9)));
        EXPECT_EQ(test_read_file(out_ + file), content(i)) << file;
    }
}

TEST_F(RvconvInterruptTest, SecondCtrlCEndsAtOnce) {
    ChildProcess child;
    start(&child, "LC_ALL=C", true);
    child.interrupt();
    child.interrupt();
    const ProcessResult r = child.wait();
    EXPECT_EQ(r.exit_status, 130);
    const std::vector<std::string> files = files_below(out_);
    EXPECT_LT(files.size(), ENTRIES);
    // Whatever stands under a final name is complete.
    for (const std::string& file : files) {
        ASSERT_EQ(file.rfind("big_pac\\e", 0), 0u) << file;
        EXPECT_EQ(test_read_file(out_ + file), content(static_cast<u32>(std::stoul(file.substr(9))))) << file;
    }
    // When the second Ctrl-C came before the job had stopped, its line says so and names the
    // file left unfinished, if one was being written and is gone (the note itself:
    // ReporterNote).
    const std::vector<std::string> lines = lines_of(r.error);
    ASSERT_FALSE(lines.empty());
    const std::string unfinished = "rvconv: stopped at once; this file was not finished and nothing of it was kept: ";
    const std::string prefix = out_native() + "big_pac/e";
    if (lines.back().rfind(unfinished, 0) == 0) {
        const std::string named = lines.back().substr(unfinished.size());
        EXPECT_EQ(named.rfind(prefix, 0), 0u) << r.error;
        EXPECT_FALSE(native_file_exists(named)) << r.error;
    } else {
        EXPECT_TRUE(lines.back() == "rvconv: stopped at once" ||
                    lines.back() == "rvconv: interrupted; every file written so far is complete")
            << r.error;
    }
}

// What a job leaves of its temporaries: nothing (their names say "rvconv-unfinished").
std::vector<std::string> temporaries_below(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& entry : test_tree(folder))
        if (entry.find("rvconv-unfinished") != std::string::npos) found.push_back(entry);
    return found;
}

// Two signals a few milliseconds apart, at one and at many workers, and a SIGKILL: whatever
// stands under a final name is complete, and a re-run with -n completes the tree.
TEST_F(RvconvInterruptTest, QuickSignalsAtAnyJobCountLeaveOnlyCompleteFiles) {
    // Every output is complete (temporaries are counted apart).
    auto check_tree = [&](const std::string& out) {
        for (const std::string& file : files_below(out)) {
            if (file.find("rvconv-unfinished") != std::string::npos) continue;
            ASSERT_EQ(file.rfind("big_pac\\e", 0), 0u) << file;
            EXPECT_EQ(test_read_file(out + file), content(static_cast<u32>(std::stoul(file.substr(9))))) << file;
        }
    };
    const std::string unfinished = "rvconv: stopped at once; this file was not finished and nothing of it was kept: ";
    const ProcessOptions options{native(work_), false, {"LANGUAGE=", "LC_ALL=C", unjoined_threads_allowed()}};
    u32 interrupted = 0;
    for (const char* jobs : {"1", "4", "15"}) {
        for (u32 round = 0; round < 6; ++round) {
            const u32 apart_us = round * 2000;  // 0 to 10 ms
            SCOPED_TRACE(testing::Message() << "-j " << jobs << ", " << apart_us << " us apart");
            const std::string out = test_temp_dir();
            ChildProcess child;
            ASSERT_TRUE(child.start({RVCONV_EXE, "-j", jobs, "-o", native(out), native(work_ + "big.pac")}, options));
            const std::string first = native(out) + "/big_pac/e0.dat";
            for (int i = 0; i < 4000 && !native_file_exists(first); ++i) usleep(500);
            child.interrupt();
            usleep(apart_us);
            child.interrupt();
            const ProcessResult r = child.wait();
            // A job that ended before the signals is no failure, only no test of them.
            EXPECT_TRUE(r.exit_status == 130 || r.exit_status == 0) << r.error;
            interrupted += r.exit_status == 130;
            check_tree(out);
            EXPECT_EQ(temporaries_below(out), std::vector<std::string>{});
            // A file the note names as not kept is not there.
            const std::vector<std::string> lines = lines_of(r.error);
            if (!lines.empty() && lines.back().rfind(unfinished, 0) == 0) {
                EXPECT_FALSE(native_file_exists(lines.back().substr(unfinished.size()))) << r.error;
            }
        }
    }
    EXPECT_GT(interrupted, 0u);

    // SIGKILL at some moment of the job: no handler runs at all.
    for (const char* jobs : {"1", "15"}) {
        SCOPED_TRACE(testing::Message() << "SIGKILL at -j " << jobs);
        const std::string out = test_temp_dir();
        ChildProcess child;
        ASSERT_TRUE(child.start({RVCONV_EXE, "-j", jobs, "-o", native(out), native(work_ + "big.pac")}, options));
        const std::string first = native(out) + "/big_pac/e0.dat";
        for (int i = 0; i < 4000 && !native_file_exists(first); ++i) usleep(500);
        usleep(3000);
        child.send(SIGKILL);
        const ProcessResult r = child.wait();
        check_tree(out);
        // Nothing incomplete to mistake for done: a re-run that skips what exists completes it.
        const ProcessResult again = rvconv({"-n", "-j", jobs, "-o", native(out), native(work_ + "big.pac")}, english());
        EXPECT_EQ(again.exit_status, 0) << again.error;
        check_tree(out);
        std::vector<std::string> outputs;
        for (const std::string& file : files_below(out))
            if (file.find("rvconv-unfinished") == std::string::npos) outputs.push_back(file);
        EXPECT_EQ(outputs.size(), ENTRIES) << r.signal;
    }
}

// A job whose middle entry takes long to write: a large bitmap encoded as PNG at level 9.
class RvconvSignalTest : public RvconvTest {
protected:
    void SetUp() override {
        RvconvTest::SetUp();
        const std::string big = bmp_file(test_picture(2048, 2048, 200), BmpForm::rgb32);
        ASSERT_TRUE(test_write_file(work_ + "slow.pac", make_pac({{"a.txt", "first"}, {"big.bmp", big}, {"z.txt", "last"}})));
    }
    // Starts the job and returns once the big image is being converted: the entry before it
    // is published, and the image takes seconds. One thread, so that no entry after the
    // image is in progress beside it.
    bool start_and_reach_the_big_image(ChildProcess* child) {
        if (!child->start({RVCONV_EXE, "-j", "1", "--format", "png", "--level", "9", "-o", out_native(),
                           native(work_ + "slow.pac"), game("ev/cg01.pgd")},
                          ProcessOptions{native(work_), false, {"LANGUAGE=", "LC_ALL=en_US.UTF-8"}}))
            return false;
        const std::string before = out_ + "slow_pac\\a.txt";
        for (int i = 0; i < 20000; ++i) {
            if (plat_path_attributes(before.c_str()) != PLAT_ATTR_MISSING) {
                usleep(50000);
                return plat_path_attributes((out_ + "slow_pac\\big.png").c_str()) == PLAT_ATTR_MISSING;
            }
            usleep(500);
        }
        return false;
    }
};

// A first SIGINT, SIGTERM or SIGHUP finishes the entry being written and stops; a second
// signal ends at once. Either way no partial file stands under a final name and no
// temporary stays.
TEST_F(RvconvSignalTest, SignalsStopTheJobWithoutPartialFiles) {
    struct Row {
        const char* label;
        std::vector<int> signals;
    };
    const Row rows[] = {
        {"SIGINT", {SIGINT}},
        {"SIGTERM", {SIGTERM}},
        {"SIGHUP", {SIGHUP}},
        {"SIGTERM twice", {SIGTERM, SIGTERM}},
        {"SIGINT, then SIGHUP", {SIGINT, SIGHUP}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetUp();
        ChildProcess child;
        ASSERT_TRUE(start_and_reach_the_big_image(&child));
        for (int signal : row.signals) {
            child.send(signal);
            usleep(20000);
        }
        const ProcessResult r = child.wait();
        EXPECT_EQ(r.exit_status, 130) << r.error;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(temporaries_below(out_), std::vector<std::string>{});
        const std::vector<std::string> files = files_below(out_);
        EXPECT_EQ(test_read_file(out_ + "slow_pac\\a.txt"), "first");
        if (row.signals.size() == 1) {
            // The entry being written was finished, and nothing after it was started.
            EXPECT_EQ(files, (std::vector<std::string>{"slow_pac\\a.txt", "slow_pac\\big.png"})) << r.error;
            const PngDecoded png = png_decode(test_read_file(out_ + "slow_pac\\big.png"));
            EXPECT_TRUE(png.ok) << png.error;
            EXPECT_NE(r.error.find("stopped by the user"), std::string::npos) << r.error;
            EXPECT_NE(r.error.find("interrupted; every file written so far is complete"), std::string::npos) << r.error;
        } else {
            // Ended during the image: nothing of it is left.
            EXPECT_EQ(files, std::vector<std::string>{"slow_pac\\a.txt"});
        }
    }
}

// Two processes converting into one output folder at the same time, the same archive twice
// or two archives of the same name: every entry of each becomes a complete file of its own.
TEST_F(RvconvTest, TwoProcessesIntoOneFolderNeverShareAFile) {
    constexpr u32 ENTRIES = 200;
    auto entry = [](char archive, u32 i) { return std::string(2500, archive) + std::to_string(i); };
    for (char archive : {'A', 'B'}) {
        std::vector<PacEntryRecipe> entries;
        for (u32 i = 0; i < ENTRIES; ++i) entries.push_back({"e" + std::to_string(i) + ".dat", entry(archive, i)});
        ASSERT_TRUE(test_write_file(work_ + archive + "\\a.pac", make_pac(entries)));
    }
    for (int round = 0; round < 10; ++round) {
        const bool same = round % 2 == 0;
        SCOPED_TRACE(testing::Message() << "round " << round << (same ? ", same archive" : ", two archives"));
        const std::string out = test_temp_dir();
        ChildProcess first;
        ChildProcess second;
        ASSERT_TRUE(first.start({RVCONV_EXE, "-q", "-o", native(out), native(work_ + "A\\a.pac")}));
        ASSERT_TRUE(second.start({RVCONV_EXE, "-q", "-o", native(out), native(work_ + (same ? "A" : "B") + "\\a.pac")}));
        const ProcessResult a = first.wait();
        const ProcessResult b = second.wait();
        EXPECT_EQ(a.exit_status, 0) << a.error;
        EXPECT_EQ(b.exit_status, 0) << b.error;
        std::multiset<std::string> expected;
        for (u32 i = 0; i < ENTRIES; ++i) {
            expected.insert(entry('A', i));
            expected.insert(entry(same ? 'A' : 'B', i));
        }
        std::multiset<std::string> found;
        for (const std::string& file : files_below(out)) found.insert(test_read_file(out + file));
        EXPECT_EQ(found.size(), expected.size());
        EXPECT_TRUE(found == expected);
        EXPECT_EQ(temporaries_below(out), std::vector<std::string>{});
    }
}

// A closed pipe on standard error does not end the job: every input is still converted.
TEST_F(RvconvTest, ClosedPipeDoesNotEndTheJob) {
    std::vector<std::string> arguments = {"/bin/bash", "-c",
                                          "\"$@\" 2>&1 >/dev/null | head -n 1 >/dev/null; echo \"status=${PIPESTATUS[0]}\"",
                                          "rvconv", RVCONV_EXE, "-o", out_native()};
    for (int i = 0; i < 300; ++i) {
        const std::string name = work_ + "u" + std::to_string(i) + ".txt";
        ASSERT_TRUE(test_write_file(name, "no game file"));
        arguments.push_back(native(name));
    }
    arguments.push_back(game("ev/cg01.pgd"));
    const ProcessResult r = run_process(arguments, ProcessOptions{native(work_), false, {}});
    EXPECT_EQ(r.output, "status=1\n") << r.error;
    EXPECT_EQ(files_below(out_), std::vector<std::string>{"convert\\cg01_pgdx100y-20.bmp"});
}

TEST_F(RvconvTest, LogFileThatWouldBeAnInputIsRefused) {
    const std::string folder = work_ + "in\\";
    ASSERT_TRUE(test_write_file(folder + "sub\\cg01.pgd", test_read_file(*game_ + "ev\\cg01.pgd")));
    ASSERT_TRUE(test_write_file(folder + "cg02.pgd", test_read_file(*game_ + "ev\\cg01.pgd")));
    const std::string input = native(folder + "sub\\cg01.pgd");
    struct Row {
        std::vector<std::string> arguments;
        int status;
    };
    const Row rows[] = {
        {{"--log", input, input}, 2},
        {{"--log", "in/sub/../sub/cg01.pgd", input}, 2},
        {{"--log", native(folder + "sub\\new.log"), "--batch", native(folder)}, 2},
        {{"--log", native(folder + "new.log"), "--batch", native(folder), "--no-recursive"}, 2},
        // Beside the inputs, or below a folder that is not converted: allowed.
        {{"--log", native(folder + "sub\\new.log"), "--batch", native(folder), "--no-recursive"}, 0},
        {{"--log", native(work_ + "job.log"), input}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments[1]);
        std::vector<std::string> arguments = {"-o", out_native()};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const ProcessResult r = rvconv(arguments, english());
        EXPECT_EQ(r.exit_status, row.status) << r.error;
        EXPECT_EQ(test_read_file(folder + "sub\\cg01.pgd"), test_read_file(*game_ + "ev\\cg01.pgd"));
        if (row.status == 2) {
            EXPECT_NE(r.error.find("would be one of the files converted"), std::string::npos) << r.error;
            EXPECT_EQ(plat_path_attributes((folder + "sub\\new.log").c_str()), PLAT_ATTR_MISSING);
            EXPECT_EQ(plat_path_attributes((folder + "new.log").c_str()), PLAT_ATTR_MISSING);
        }
    }
}

// A write that fails half-way (a file-size limit stands in for a full disk) leaves nothing
// of that entry, says why and that nothing was kept, and the job goes on.
TEST_F(RvconvTest, FailedWriteLeavesNothingAndSaysWhy) {
    ASSERT_TRUE(test_write_file(work_ + "full.pac",
                                make_pac({{"ok.txt", "fits"}, {"big.dat", std::string(600001, 'b')}, {"after.txt", "fits too"}})));
    const ProcessResult r = run_process({"/bin/sh", "-c", "ulimit -f 200 && exec \"$@\"", "rvconv", RVCONV_EXE, "-o",
                                         out_native(), native(work_ + "full.pac")},
                                        ProcessOptions{native(work_), false, {"LANGUAGE=", "LC_ALL=ja_JP.UTF-8"}});
    EXPECT_EQ(r.exit_status, 1) << r.error;
    const std::vector<std::string> lines = lines_of(r.error);
    ASSERT_EQ(lines.size(), 1u) << r.error;
    EXPECT_EQ(lines[0].rfind(utf8(u8"出力ストリームへの書き込みエラー(ファイル出力): ") + native(out_ + "full_pac\\big.dat") +
                                 ": File too large",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find(utf8(u8"(出力ファイルは残していません)")), std::string::npos) << lines[0];
    EXPECT_EQ(files_below(out_), (std::vector<std::string>{"full_pac\\after.txt", "full_pac\\ok.txt"}));
    EXPECT_EQ(temporaries_below(out_), std::vector<std::string>{});
}

TEST_F(RvconvTest, FullDiskLeavesNothingOfTheEntryThatDidNotFit) {
    TestMount disk(work_ + "disk", "size=1m");
    if (!disk.mounted()) GTEST_SKIP() << "a small file system needs root";
    ASSERT_TRUE(test_write_file(work_ + "full.pac",
                                make_pac({{"ok.txt", "fits"}, {"big.dat", std::string(2 << 20, 'b')}, {"after.txt", "fits too"}})));
    const std::string out = work_ + "disk\\";
    // One thread: the entry after the big one is written once the big one's space is free
    // again. On several threads it may be written while the big one fills the disk, and then
    // fail the same way.
    const ProcessResult r = rvconv({"-j", "1", "-o", native(out), native(work_ + "full.pac")});
    EXPECT_EQ(r.exit_status, 1) << r.error;
    const std::vector<std::string> lines = lines_of(r.error);
    ASSERT_EQ(lines.size(), 1u) << r.error;
    EXPECT_NE(lines[0].find("/full_pac/big.dat: No space left on device"), std::string::npos) << lines[0];
    EXPECT_EQ(files_below(out), (std::vector<std::string>{"full_pac\\after.txt", "full_pac\\ok.txt"}));
    EXPECT_EQ(temporaries_below(out), std::vector<std::string>{});

    // Several threads: whatever did not fit says so and leaves nothing, and the rest is complete.
    const std::string again = out + "again\\";
    const ProcessResult many = rvconv({"-j", "4", "-o", native(again), native(work_ + "full.pac")});
    EXPECT_EQ(many.exit_status, 1) << many.error;
    for (const std::string& line : lines_of(many.error))
        EXPECT_NE(line.find(": No space left on device"), std::string::npos) << line;
    EXPECT_EQ(temporaries_below(out), std::vector<std::string>{});
    for (const std::string& file : files_below(again))
        EXPECT_EQ(test_read_file(again + file), file == "full_pac\\ok.txt" ? "fits" : "fits too") << file;
}

// An output folder that cannot be written ends the job once, with the reason.
TEST_F(RvconvTest, UnwritableOutputFolderEndsTheJobOnce) {
    TestMount disk(work_ + "ro", "ro,size=1m");
    const std::string out = work_ + "ro\\";
    if (!disk.mounted()) {
        if (geteuid() == 0) GTEST_SKIP() << "no read-only file system here";
        ASSERT_TRUE(plat_create_directory(out.c_str()));
        ASSERT_EQ(chmod(native(out).c_str(), 0555), 0);
    }
    const ProcessResult r = rvconv({"-o", native(out), game("data/sys.pac"), game("ev/cg01.pgd")}, english());
    // An output folder that cannot be made in the first place: the same, with its reason.
    const ProcessResult below = rvconv({"-o", native(work_ + "ro\\new\\folder"), game("ev/cg01.pgd")}, english());
    if (!disk.mounted()) chmod(native(out).c_str(), 0755);
    for (const ProcessResult* result : {&r, &below}) {
        EXPECT_EQ(result->exit_status, 3) << result->error;
        const std::vector<std::string> lines = lines_of(result->error);
        ASSERT_EQ(lines.size(), 1u) << result->error;
        const std::string head = result == &r ? "rvconv: cannot write to the output folder " + native(work_ + "ro") + ": "
                                              : "rvconv: cannot create the folder '" + native(work_ + "ro\\new") + "': ";
        EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
        EXPECT_GT(lines[0].size(), head.size()) << "the system's reason";
    }
    EXPECT_EQ(files_below(out), std::vector<std::string>{});
}

// --batch leaves out FIFOs, sockets, devices (here through a link) and dangling links with
// one warning each.
TEST_F(RvconvTest, BatchLeavesOutWhatIsNotAFile) {
    const std::string folder = work_ + "in\\";
    ASSERT_TRUE(test_write_file(folder + "cg01.pgd", test_read_file(*game_ + "ev\\cg01.pgd")));
    ASSERT_TRUE(test_make_fifo(folder + "fifo"));
    ASSERT_TRUE(test_make_socket(folder + "socket"));
    ASSERT_TRUE(test_make_file_link(folder + "dangling", work_ + "nothing"));
    ASSERT_TRUE(test_make_file_link(folder + "device", "\\dev\\null"));
    const ProcessResult r = rvconv({"-o", out_native(), "--batch", native(folder)}, english());
    EXPECT_EQ(r.exit_status, 1) << r.error;
    const std::vector<std::string> lines = lines_of(r.error);
    EXPECT_EQ(lines.size(), 4u) << r.error;
    for (const char* name : {"fifo", "socket", "dangling", "device"}) {
        const auto warned = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("rvconv: warning: skipped what is not a file") != std::string::npos &&
                   line.ends_with(native(folder) + name);
        });
        EXPECT_EQ(warned, 1) << name << "\n" << r.error;
    }
    EXPECT_EQ(files_below(out_), std::vector<std::string>{"convert\\cg01_pgdx100y-20.bmp"});
}

}  // namespace
#endif
