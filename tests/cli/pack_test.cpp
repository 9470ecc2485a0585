// rvconv --pack run as a process: converted folders packed back byte for byte, edited
// pictures and files carried into the game's own formats, new archives from folder trees,
// single PGD and BGM files, and every refusal leaving the disk as it was.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "formats/pgd.h"
#include "base/byte_order.h"
#include "base/heap.h"
#include "platform/platform.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/file_tree.h"
#include "support/little_endian.h"
#include "support/game_folder.h"
#include "support/native_files.h"
#include "support/pac_writer.h"
#include "support/pgd_writer.h"
#include "support/png_reader.h"
#include "support/png_writer.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/tga_writer.h"

namespace {

// Paths in these tests are kept in an internal form with backslashes. What goes to rvconv's
// command line, or to a POSIX call such as truncate, symlink or mkfifo, passes through here first;
// the test_* and plat_* helpers receive the internal form unchanged.
std::string native(const std::string& internal) { return test_native_path(internal); }

// Literals of this file are cp932; what rvconv prints is UTF-8.
std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Takes the internal form of a path. The tests use it after a dry run or a refusal, where the
// absence of the output is the result that counts.
bool exists(const std::string& internal) { return plat_path_attributes(internal.c_str()) != PLAT_ATTR_MISSING; }

// The entries of a PAC file as name -> bytes, in index order (empty records left out).
std::vector<std::pair<std::string, std::string>> pac_entries(const std::string& pac) {
    std::vector<std::pair<std::string, std::string>> out;
    // The index starts at byte 1022, so shorter input has no record to read. It yields an empty
    // list, and the callers' checks on the number of entries then fail instead of the reader
    // running off the end.
    if (pac.size() < 1022) return out;
    const auto* bytes = reinterpret_cast<const u8*>(pac.data());
    const u32 count = load_u16le(bytes);
    for (u32 i = 0; i < count; ++i) {
        // Records are 40 bytes each: a name field of 32, then the size and the offset as 32-bit
        // little-endian numbers. Record 2 therefore starts at 1022 + 80 = 1102, which is also
        // where the data of a two-entry archive can begin.
        const u8* record = bytes + 1022 + 40 * i;
        std::string name(reinterpret_cast<const char*>(record), 32);
        // A name shorter than the field is cut at its first NUL. One that fills all 32 bytes has
        // none: find gives npos and substr keeps the whole field.
        name = name.substr(0, name.find('\0'));
        const u32 size = load_u32le(record + 32);
        const u32 offset = load_u32le(record + 36);
        // The offset counts from the start of the archive, not from the end of the index. Because
        // empty records are skipped, a position in the result can be lower than the record's
        // number in the index. A size that reaches past the end gives fewer bytes, and an offset
        // past it makes substr throw.
        if (size > 0) out.emplace_back(name, pac.substr(offset, size));
    }
    return out;
}

// A picture as a real RGBA PNG, the way an image editor saves one.
std::string png_of(const TestPicture& picture) {
    // Pixels are held as 0xAARRGGBB while PNG wants the bytes R, G, B, A. 0x80123456 is therefore
    // written as 12 34 56 80.
    std::vector<u8> rgba;
    for (u32 px : picture.pixels) {
        rgba.push_back(static_cast<u8>(px >> 16));
        rgba.push_back(static_cast<u8>(px >> 8));
        rgba.push_back(static_cast<u8>(px));
        rgba.push_back(static_cast<u8>(px >> 24));
    }
    PngRecipe recipe;
    recipe.kind = PngKind::rgba;
    recipe.width = picture.width;
    recipe.height = picture.height;
    // The recipe holds a pointer to the bytes, not a copy, so rgba has to stay alive until
    // png_write returns.
    recipe.pixels = &rgba;
    return png_write(recipe);
}

// Decodes PNG bytes, not a path. ASSERT_TRUE cannot be used in a function that returns a value, so
// a failed decode is recorded as a test failure and the test goes on with whatever picture the
// decoder left.
TestPicture png_picture(const std::string& file) {
    const PngDecoded decoded = png_decode(file);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    return decoded.picture;
}

// Every picture becomes opaque where it has no real alpha channel, as readers show it.
TestPicture opaque(TestPicture picture) {
    // The picture was taken by value, so the caller's copy keeps its alpha. The colour bits stay
    // as they are: 0x80123456 becomes 0xFF123456.
    for (u32& px : picture.pixels) px |= 0xFF000000u;
    return picture;
}

// Builds one game folder and converts it once per picture format for the whole suite, since every
// test can start from the same result. Those folders are shared, so a test must not write into
// them: it edits a copy from copy_of below its own work_ folder. rvconv() runs the program with a
// fixed language and work_ as its folder.
class PackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        game_ = new std::string(test_temp_dir() + "game\\");
        ASSERT_TRUE(write_game_folder(*game_, 1));
        for (const char* format : {"bmp", "png"}) {
            // Each format gets an output folder of its own. The two conversions give many files
            // the same name, and tests pick the one they want through the map's key, "bmp" or
            // "png".
            const std::string out = test_temp_dir();
            const ProcessResult r =
                run_process({RVCONV_EXE, "-q", "--format", format, "-o", native(out), "--batch", native(*game_)});
            ASSERT_EQ(r.exit_status, 0) << r.error;  // readme.txt, no game file, is only listed
            (*converted_())[format] = out;
        }
    }
    // Both the path and the map outlive a single test because they are static. Clearing them lets
    // a repeated run of the suite in the same process start from nothing.
    static void TearDownTestSuite() {
        delete game_;
        game_ = nullptr;
        converted_()->clear();
    }
    // Despite the trailing underscore this is a function: the map is a local static, built on
    // first use, so it needs no definition outside the class. Reading it with [] adds an empty
    // path for an unknown key, so a mistyped format does not fail here but gives a path without
    // its folder.
    static std::map<std::string, std::string>* converted_() {
        static std::map<std::string, std::string> folders;
        return &folders;
    }

    void SetUp() override { work_ = test_temp_dir(); }

    // The messages are checked in English unless a test gives another language.
    ProcessResult rvconv(std::vector<std::string> arguments, const char* language = "LC_ALL=C") {
        // The program's own path goes in front, so callers list just the options. The vector was
        // taken by value and the caller's list is not changed, which lets a test reuse it.
        arguments.insert(arguments.begin(), RVCONV_EXE);
        ProcessOptions options;
        options.folder = native(work_);
        // LC_ALL overrides LC_MESSAGES and LANG, but gettext looks at LANGUAGE before any of them
        // once the locale is not C. Blanking the others keeps the settings of whoever runs the
        // tests out of the compared messages.
        options.environment = {"LANGUAGE=", "LC_MESSAGES=", "LANG=", language};
        return run_process(arguments, options);
    }
    // A copy of a converted folder that a test may edit.
    std::string copy_of(const std::string& format, const std::string& relative) {
        // The relative path must end in a backslash, because file names are appended directly to
        // it and to the result. The target does not contain the format: copying the same folder as
        // both "png" and "bmp" in one test would mix the two sets of files.
        const std::string from = (*converted_())[format] + relative;
        const std::string to = work_ + "edit\\" + relative;
        for (const auto& [path, bytes] : test_read_tree(from)) EXPECT_TRUE(test_write_file(to + path, bytes));
        return to;
    }

    static std::string* game_;
    // A fresh folder for each test, set in SetUp. Fixed names such as out.pac can therefore be
    // used in several tests without meeting an output that already exists, which --pack refuses to
    // overwrite.
    std::string work_;
};
std::string* PackTest::game_ = nullptr;

// Packs each converted folder with no edit made, first as a dry run and then for real. Even the
// pictures went through another format on the way, so byte equality shows that an entry whose file
// has the same content is taken from the original and not encoded again.
TEST_F(PackTest, AnUnchangedFolderGivesTheArchiveBackByteForByte) {
    for (const char* format : {"bmp", "png"}) {
        for (const char* archive : {"sys", "bg"}) {
            SCOPED_TRACE(std::string(format) + " " + archive);
            const std::string original = *game_ + "data\\" + archive + ".pac";
            const std::string folder = (*converted_())[format] + "data\\" + archive + "_pac";
            // The format is part of the name, as in bmpsys.pac and pngsys.pac. Without it the
            // second format would meet the first one's output and be refused.
            const std::string out = work_ + format + archive + ".pac";
            // -v names the kept entries as well: each one's file is the same.
            const ProcessResult dry =
                rvconv({"--pack", native(original), native(folder), "-o", native(out), "--dry-run", "-v"});
            EXPECT_EQ(dry.exit_status, 0) << dry.error;
            // This has to come before the real run below, which writes to the same path.
            EXPECT_FALSE(exists(out)) << "--dry-run writes nothing";
            // The report's verbs are padded to eight columns, and the search strings include the
            // padding. Every entry must be reported as the same: a "keep" line would mean that an
            // entry's file was not found, a "replace" line that an unchanged file was taken for an
            // edit.
            EXPECT_NE(dry.output.find("same    "), std::string::npos);
            EXPECT_EQ(dry.output.find("replace "), std::string::npos);
            EXPECT_EQ(dry.output.find("keep    "), std::string::npos);
            const ProcessResult r = rvconv({"--pack", native(original), native(folder), "-o", native(out)});
            EXPECT_EQ(r.exit_status, 0) << r.error;
            EXPECT_EQ(r.error, "");
            // Without -v only the summary: nothing changed.
            EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
            EXPECT_NE(r.output.find(" 0 replaced, 0 added"), std::string::npos) << r.output;
            // The comparison sits inside EXPECT_TRUE so that a mismatch reports just a false
            // condition. EXPECT_EQ would print both binary archives.
            EXPECT_TRUE(test_read_file(out) == test_read_file(original));
        }
    }
}

// Makes one edit per kind of entry, packs both archives into a new game folder, converts that
// folder again and compares the result with the edits. A last pass reads the old and the new
// archives directly to show that no other entry changed.
TEST_F(PackTest, EditedFilesOfEveryKindComeBackAndTheRestStaysByteEqual) {
    const std::string sys = copy_of("png", "data\\sys_pac\\");
    const std::string bg = copy_of("png", "data\\bg_pac\\");
    // C_11 sprite (PNG with alpha, same size), the plain-BMP PGD, a run-length BMP entry, a
    // C_00 background at another size, PNG, TGA and plain data, and a voice in the nested
    // archive.
    TestPicture button = png_picture(test_read_file(sys + "ui\\btn_start_pgdx40y300.png"));
    // The alpha byte is 0x80 on purpose. The button is compared further down without opaque(), so
    // this value has to survive both the packing and the second conversion.
    button.at(80, 20) = 0x80123456;
    TestPicture frame = png_picture(test_read_file(sys + "ui\\表示枠.png"));
    frame.at(3, 4) = 0xFF00FF00;
    TestPicture cursor = png_picture(test_read_file(sys + "ui\\cursor.png"));
    // A colour of its own palette elsewhere in the picture.
    for (u32 px : cursor.pixels)
        if (px != cursor.at(0, 0)) {
            // Takes the first pixel that differs from the corner and puts its colour there, so no
            // new colour enters the picture. The break is needed because the loop compares with
            // the corner it has just changed. A picture of one colour would leave without an edit,
            // and the count of six replaced entries would not be reached.
            cursor.at(0, 0) = px;
            break;
        }
    const TestPicture background = test_picture(100, 80, 200);  // not the original's 320 x 240
    // logo.png belongs to the entry ui\logo.bin, as the list of edited names below shows. Such an
    // entry takes the file's bytes as they are, which is why it is compared byte for byte at the
    // end while the PGD and BMP entries are compared by pixels.
    const std::string logo = png_of(test_picture(7, 5, 30));
    const std::string font = tga_file(TgaRecipe{}).bytes;
    const std::string scenario = "edited scenario text";
    const std::string voice = make_wave(std::string(2000, '\x33'));
    ASSERT_TRUE(test_write_file(sys + "ui\\btn_start_pgdx40y300.png", png_of(button)));
    ASSERT_TRUE(test_write_file(sys + "ui\\表示枠.png", png_of(frame)));
    ASSERT_TRUE(test_write_file(sys + "ui\\cursor.png", png_of(cursor)));
    ASSERT_TRUE(test_write_file(sys + "ui\\logo.png", logo));
    ASSERT_TRUE(test_write_file(sys + "ui\\font.tga", font));
    ASSERT_TRUE(test_write_file(sys + "scenario\\s001.dat", scenario));
    ASSERT_TRUE(test_write_file(bg + "bg02.png", png_of(background)));
    ASSERT_TRUE(test_write_file(bg + "voice_pac\\v0103.wav", voice));

    const std::string game = work_ + "packed\\";
    for (const char* archive : {"sys", "bg"}) {
        const std::string folder = work_ + "edit\\data\\" + archive + "_pac";
        const ProcessResult r = rvconv({"--pack", native(*game_ + "data\\" + archive + ".pac"), native(folder), "-o",
                                        native(game + "data\\" + archive + ".pac")});
        EXPECT_EQ(r.exit_status, 0) << r.error;
        if (std::string(archive) == "bg") {
            // A picture of another size is accepted: the status stays 0, and the difference is
            // told on stderr with both sizes.
            EXPECT_NE(r.error.find("bg02.png: the picture is 100 x 80 pixels, the original 320 x 240"), std::string::npos)
                << r.error;
            // The two are bg02.pgd and the voice inside the nested archive. voice.pac has to be
            // rebuilt around the new voice but does not count as a replaced entry itself.
            EXPECT_NE(r.output.find(" 2 replaced"), std::string::npos) << r.output;
            // Each replaced entry is named by its path through the nested archives.
            EXPECT_NE(r.output.find("replace voice.pac/v0103.wav <- " + native(bg + "voice_pac\\v0103.wav") + "\n"),
                      std::string::npos)
                << r.output;
        } else {
            // One each for the button, the frame, the cursor, the logo, the font and the scenario
            // text.
            EXPECT_NE(r.output.find(" 6 replaced"), std::string::npos) << r.output;
        }
    }
    const std::string out = test_temp_dir();
    // Converting the packed folder is the real check of the written formats: the edits must come
    // out of the archives through the same reader that the original game files went through.
    const ProcessResult converted = rvconv({"-q", "--format", "png", "-o", native(out), "--batch", native(game)});
    EXPECT_EQ(converted.exit_status, 0) << converted.error;
    const std::string ui = out + "data\\sys_pac\\ui\\";
    // The button is compared as it is, so its alpha counts. For the three pictures after it
    // opaque() fills the alpha of the expected side, and the colours alone decide.
    EXPECT_EQ(picture_difference(button, png_picture(test_read_file(ui + "btn_start_pgdx40y300.png"))), "");
    EXPECT_EQ(picture_difference(opaque(frame), png_picture(test_read_file(ui + "表示枠.png"))), "");
    EXPECT_EQ(picture_difference(opaque(cursor), png_picture(test_read_file(ui + "cursor.png"))), "");
    EXPECT_EQ(picture_difference(opaque(background), png_picture(test_read_file(out + "data\\bg_pac\\bg02.png"))), "");
    EXPECT_TRUE(test_read_file(ui + "logo.png") == logo);
    EXPECT_TRUE(test_read_file(ui + "font.tga") == font);
    EXPECT_EQ(test_read_file(out + "data\\sys_pac\\scenario\\s001.dat"), scenario);
    EXPECT_TRUE(test_read_file(out + "data\\bg_pac\\voice_pac\\v0103.wav") == voice);

    // Every entry that was not edited keeps its bytes, and the order and names stay.
    const std::vector<std::string> edited = {"ui\\btn_start.pgd", "ui\\表示枠.pgd", "ui\\cursor.bmp", "ui\\logo.bin",
                                             "ui\\font.tga", "scenario\\s001.dat", "bg02.pgd", "voice.pac"};
    // The list of edited names serves both archives. It has voice.pac rather than v0103.wav,
    // because pac_entries reads a single level and sees the nested archive as one block of bytes
    // that did change.
    for (const char* archive : {"sys", "bg"}) {
        const auto before = pac_entries(test_read_file(*game_ + "data\\" + archive + ".pac"));
        const auto after = pac_entries(test_read_file(game + "data\\" + archive + ".pac"));
        // An ASSERT, because the loop below uses one index for both lists. A lost or added entry
        // would make it read past the end or compare the wrong pairs.
        ASSERT_EQ(before.size(), after.size());
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(before[i].first, after[i].first);
            const bool was_edited = std::find(edited.begin(), edited.end(), before[i].first) != edited.end();
            if (!was_edited) {
                EXPECT_TRUE(before[i].second == after[i].second) << before[i].first;
            }
        }
    }
}

// Entries whose names meet were written with leading underscores: the second entry of a name
// is the second file, for plain data and for pictures (.bmp and .png taken together). A BGM
// entry is wrapped around its new audio with its own header.
TEST_F(PackTest, EntriesOfTheSameNameFindTheirOwnFiles) {
    // p.bmp and p.png hold this same bitmap. With --format png both entries would be written as
    // p.png, so the second one becomes _p.png, and packing has to lead that file back to the
    // second entry.
    const std::string picture = bmp_file(test_picture(6, 4, 10), BmpForm::rgb24);
    const std::string archive = work_ + "g\\dup.pac";
    ASSERT_TRUE(test_write_file(archive, make_pac({{"a.dat", "first"},
                                                   {"a.dat", "second"},
                                                   {"p.bmp", picture},
                                                   {"p.png", picture},
                                                   {"a.dat", "third"},
                                                   {"m.bgm", make_bgm(make_wave(std::string(200, '\x01')))}})));
    const std::string out = test_temp_dir();
    ASSERT_EQ(rvconv({"-q", "--format", "png", "-o", native(out), native(archive)}).exit_status, 0);
    const std::string folder = out + "dup_pac\\";
    // Checks how the conversion named the files before any is edited. If _a.dat were not the
    // second entry, the edits below would test something else.
    ASSERT_EQ(test_read_file(folder + "_a.dat"), "second");
    TestPicture edited = test_picture(6, 4, 10);
    // Built from the same arguments as the archived bitmap, so this pixel is the only difference.
    // Its alpha is 0xFF because the entry is a 24-bit bitmap.
    edited.at(1, 1) = 0xFF000001;
    ASSERT_TRUE(test_write_file(folder + "_a.dat", "SECOND"));
    ASSERT_TRUE(test_write_file(folder + "_p.png", png_of(edited)));
    const std::string music = make_wave(std::string(300, '\x02'));
    ASSERT_TRUE(test_write_file(folder + "m.wav", music));
    // A file that no entry leads to is named, and left out.
    ASSERT_TRUE(test_write_file(folder + "sub\\new.txt", "not in the archive"));
    const std::string packed = work_ + "dup-new.pac";
    const ProcessResult r = rvconv({"--pack", native(archive), native(folder), "-o", native(packed)});
    EXPECT_EQ(r.exit_status, 0) << r.error;
    EXPECT_NE(r.error.find("sub/new.txt: matches no entry"), std::string::npos) << r.error;
    // Exactly one line: the stray file is reported, and none of the underscored names may bring a
    // warning of its own.
    EXPECT_EQ(std::count(r.error.begin(), r.error.end(), '\n'), 1) << r.error;
    const auto entries = pac_entries(test_read_file(packed));
    ASSERT_EQ(entries.size(), 6u);
    // The entry must equal a BGM built afresh around the new audio. m.wav holds the audio without
    // the BGM header, so the header has to come from the original entry.
    EXPECT_TRUE(entries[5].second == make_bgm(music)) << "the header of make_bgm is kept";
    EXPECT_EQ(entries[0].second, "first");
    EXPECT_EQ(entries[1].second, "SECOND");
    // The first bitmap's own file was not touched, so its original bytes must still be there. The
    // edited one after it was encoded again and is compared by its pixels.
    EXPECT_TRUE(entries[2].second == picture);
    TestPicture second;
    ASSERT_TRUE(bmp_decode(entries[3].second, &second));
    EXPECT_EQ(picture_difference(edited, second), "");
    EXPECT_EQ(entries[4].second, "third");
}

// A table of command lines that must fail, each with its exit status and a part of its message.
// Status 1 stands for input that cannot be packed or an output that is taken, status 2 for a
// command line that makes no sense, which includes a folder that does not exist.
TEST_F(PackTest, EveryRefusalWritesNothing) {
    const std::string original = *game_ + "data\\sys.pac";
    const std::string folder = copy_of("png", "data\\sys_pac\\");
    const std::string taken = work_ + "taken.pac";
    ASSERT_TRUE(test_write_file(taken, "keep me"));
    const std::string broken = copy_of("bmp", "data\\bg_pac\\");
    // The text keeps the BM signature of a bitmap but nothing of the rest, so reading it as a
    // picture has to fail.
    ASSERT_TRUE(test_write_file(broken + "bg01.bmp", "BM this is no bitmap"));

    const std::string long_names = work_ + "long\\";
    ASSERT_TRUE(test_write_file(long_names + "a_name_of_thirty_three_bytes.dat", "x"));  // 32 bytes: fine
    // The folder is part of the entry's name: "sub\" adds 4 bytes to a name of 32, which makes 36.
    // The same file name one level up just fits, so the refusal can come from this file alone.
    ASSERT_TRUE(test_write_file(long_names + "sub\\a_name_of_thirty_three_bytes.dat", "x"));
    const std::string unusable = work_ + "unusable\\";
    ASSERT_TRUE(test_write_file(unusable + "ok.dat", "x"));
    // The ordinary helper takes cp932 paths and could not express this name, so the file is
    // created by its native bytes, and removed the same way at the end.
    ASSERT_TRUE(test_create_native_file(unusable, "\xF0\x9F\x98\x80.dat"));  // an emoji has no cp932 form
    const std::string huge = work_ + "huge\\";
    ASSERT_TRUE(test_write_file(huge + "a.dat", "x") && test_write_file(huge + "b.dat", "x"));
    // Each file is 0x90000000 = 2415919104 bytes, which a 32-bit size field can still hold.
    // Together they make 4831838208, above the 4294967296 bytes that 32-bit offsets reach.
    // truncate extends the files without writing data, so they take next to no disk space.
    ASSERT_EQ(truncate(native(huge + "a.dat").c_str(), 0x90000000ll), 0);
    ASSERT_EQ(truncate(native(huge + "b.dat").c_str(), 0x90000000ll), 0);

    struct Row {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    // Every row but the first names this output or none at all. It must still be missing after
    // each run, otherwise the next row could be refused for an existing output and not for its own
    // reason.
    const std::string out = native(work_ + "out.pac");
    const std::vector<Row> rows = {
        {"output exists", {"--pack", native(original), native(folder), "-o", native(taken)}, 1, "exists"},
        {"unreadable image", {"--pack", native(*game_ + "data\\bg.pac"), native(broken), "-o", out}, 1, "cannot be read as"},
        {"name too long", {"--pack", "--new", native(long_names), "-o", out}, 1, "longer than the 32 bytes"},
        {"name without cp932", {"--pack", "--new", native(unusable), "-o", out}, 1, "no code page 932 form"},
        {"archive beyond 4 GiB", {"--pack", "--new", native(huge), "-o", out}, 1, "exceed 4 GiB"},
        {"no folder", {"--pack", "--new", native(work_ + "missing"), "-o", out}, 2, "not a folder"},
        {"not an archive", {"--pack", native(*game_ + "ev\\cg01.pgd"), native(folder), "-o", out}, 1, "not a PAC archive"},
        {"unreadable picture for a PGD", {"--pack", "--pgd", "c11", "--new", native(*game_ + "readme.txt"), "-o", out}, 1, "cannot be read"},
        {"no audio for a BGM", {"--pack", "--bgm", "--new", native(*game_ + "readme.txt"), "-o", out}, 1, "neither Ogg nor RIFF-WAVE"},
        {"one argument", {"--pack", native(original), "-o", out}, 2, "needs ORIGINAL and DIR"},
        {"no -o", {"--pack", native(original), native(folder)}, 2, "needs -o"},
        {"bad method", {"--pack", "--pgd", "c22", "--new", "x.png", "-o", out}, 2, "c00, c11 or plain"},
        {"bad offset", {"--pack", "--pgd", "c00", "--new", "x.png", "--offset", "3", "-o", out}, 2, "X,Y"},
        {"offset without --pgd", {"--pack", "--new", native(long_names), "--offset", "1,2", "-o", out}, 2, "only applies to --pgd"},
    };
    for (const Row& row : rows) {
        const ProcessResult r = rvconv(row.arguments);
        EXPECT_EQ(r.exit_status, row.status) << row.what << ": " << r.error;
        EXPECT_NE(r.error.find(row.message), std::string::npos) << row.what << ": " << r.error;
        // A refusal takes a single line. Usage errors are left out of this check because they add
        // a second line that points to --help.
        if (row.status == 1) {
            EXPECT_EQ(std::count(r.error.begin(), r.error.end(), '\n'), 1) << row.what << ": " << r.error;
        }
        EXPECT_FALSE(exists(work_ + "out.pac")) << row.what;
    }
    // The output that already existed must hold its old content: refusing after opening the file
    // for writing would have emptied it.
    EXPECT_EQ(test_read_file(taken), "keep me");
    test_remove_native_entry(unusable, "\xF0\x9F\x98\x80.dat");
}

// A Japanese user reads the pack mode's lines in Japanese: the dry run, the summary, a
// warning, a refusal and a usage error.
TEST_F(PackTest, AJapaneseUserReadsThePackModeInJapanese) {
    // b.dat is empty on purpose. It is packed as an entry and counted as added, but brings the
    // warning about empty entries that the first two rows expect.
    const std::string tree = work_ + "tree\\";
    ASSERT_TRUE(test_write_file(tree + "a.dat", "x") && test_write_file(tree + "b.dat", ""));
    const std::string pac = work_ + "new.pac";
    const std::string pack_help = utf8(u8"パックし直し(編集したファイルからゲーム自身のファイルへ):\n");
    const std::string try_help = utf8(u8"詳しくは 'rvconv --help' を見てください。\n");
    struct Row {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        std::string output;
        std::string error;
    };
    const std::string add_a = utf8(u8"追加  a.dat <- ") + native(tree + "a.dat") + "\n";
    const std::string add_b = utf8(u8"追加  b.dat <- ") + native(tree + "b.dat") + "\n";
    const std::string empty_b = utf8(u8"rvconv: 警告: 空のファイルです。ゲームは空のエントリを読み飛ばします: ") +
                                native(tree + "b.dat") + "\n";
    // The order of the rows matters. The dry run must leave the output missing, the second row
    // creates it, and the third needs it to be there to be refused. The 1103 bytes are 1022 before
    // the index, two records of 40 and the one byte of a.dat; the empty b.dat adds a record but no
    // data.
    const std::vector<Row> rows = {
        {"dry run", {"--pack", "--new", native(tree), "-o", native(pac), "--dry-run"}, 0,
         add_a + add_b + utf8(u8"1103 バイトを '") + native(pac) + utf8(u8"' に書き出す予定です(--dry-run): 保持 0、置換 0、追加 2\n"),
         empty_b},
        {"written", {"--pack", "--new", native(tree), "-o", native(pac)}, 0,
         add_a + add_b + utf8(u8"1103 バイトを '") + native(pac) + utf8(u8"' に書き出しました: 保持 0、置換 0、追加 2\n"), empty_b},
        {"output exists", {"--pack", "--new", native(tree), "-o", native(pac)}, 1, "",
         utf8(u8"rvconv: 出力先が既にあります。上書きはしないので別の -o を指定してください: ") + native(pac) + "\n"},
        {"usage error", {"--pack", native(pac), "-o", native(work_ + "other.pac")}, 2, "",
         utf8(u8"rvconv: --pack には ORIGINAL と DIR(または --new DIR、--pgd、--bgm)が必要です\n") + try_help},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ProcessResult r = rvconv(row.arguments, "LC_ALL=ja_JP.UTF-8");
        EXPECT_EQ(r.exit_status, row.status) << r.error;
        // Both streams are compared whole, not searched for a part, so a single line left in
        // English or printed on the wrong stream fails the row.
        EXPECT_EQ(r.output, row.output);
        EXPECT_EQ(r.error, row.error);
    }
    const ProcessResult help = rvconv({"--help"}, "LC_ALL=ja_JP.UTF-8");
    EXPECT_EQ(help.exit_status, 0);
    // The Japanese heading must be there and the English one absent, since help text printed in
    // both languages would pass the first check alone.
    EXPECT_NE(help.output.find(pack_help), std::string::npos) << help.output;
    EXPECT_EQ(help.output.find("Packing back"), std::string::npos) << help.output;
}

TEST_F(PackTest, ANewArchiveHoldsTheFolderTreeInByteOrder) {
    // 表 and ソ end in the byte 0x5C; the archive folder X_pac becomes the nested X.pac.
    const std::string tree = work_ + "tree\\";
    const std::map<std::string, std::string> files = {
        {"b.dat", "bee"},
        {"A.txt", "capital a"},
        {"表\\ソース.txt", "source"},
        {"表.dat", "table"},
        {"voice_pac\\v1.wav", make_wave(std::string(300, '\x10'))},
        {"voice_pac\\sub\\v2.dat", "inner"},
    };
    for (const auto& [name, bytes] : files) ASSERT_TRUE(test_write_file(tree + name, bytes));
    const std::string pac = work_ + "new.pac";
    const ProcessResult r = rvconv({"--pack", "--new", native(tree), "-o", native(pac)});
    EXPECT_EQ(r.exit_status, 0) << r.error;
    // The count is of files, not of index records: four at the top and two inside voice_pac. The
    // outer index has just five records, because the nested archive is one of them and is not
    // counted itself.
    EXPECT_NE(r.output.find(" 0 kept, 0 replaced, 6 added"), std::string::npos) << r.output;

    const auto entries = pac_entries(test_read_file(pac));
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.first);
    // Names are ordered by their cp932 bytes: A is 0x41, b is 0x62, v is 0x76 and 表 begins with
    // 0x95. Between the last two the first difference is '.' (0x2E) against the separator 0x5C, so
    // 表.dat comes before the files of the folder 表.
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.dat", "voice.pac", "表.dat", "表\\ソース.txt"}));
    const auto inner = pac_entries(entries[2].second);
    // The nested index follows the same order, with "sub\v2.dat" before "v1.wav" because s sorts
    // before v. An ASSERT guards the two accesses below.
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0].first, "sub\\v2.dat");
    EXPECT_EQ(inner[1].first, "v1.wav");

    // Converting it gives the tree back.
    const std::string out = test_temp_dir();
    // The archive is copied into a folder of its own because --batch takes everything below its
    // argument. Run on work_, it would also find the source tree.
    ASSERT_TRUE(test_write_file(work_ + "g\\new.pac", test_read_file(pac)));
    const ProcessResult c = rvconv({"-q", "-o", native(out), "--batch", native(work_ + "g")});
    EXPECT_EQ(c.exit_status, 0) << c.error;
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : files) expected["new_pac\\" + name] = bytes;
    EXPECT_EQ(test_read_tree(out), expected);
}

// Makes single PGD files from a PNG and from two kinds of BMP with each packing method, converts
// each one back and compares the pixels. A single BGM is checked on its bytes instead.
TEST_F(PackTest, OnePgdOrBgmFromAPictureOrAnAudioFile) {
    const TestPicture picture = with_varying_alpha(test_picture(21, 9, 50));
    const std::string png = work_ + "pic.png";
    ASSERT_TRUE(test_write_file(png, png_of(picture)));
    const std::string bmp = work_ + "pic.bmp";
    ASSERT_TRUE(test_write_file(bmp, bmp_file(test_picture(21, 9, 50), BmpForm::rgb24)));
    // As an editor saves it: a V5 header, top-down rows, 32 bits with masks and alpha.
    const std::string v5 = work_ + "v5.bmp";
    ASSERT_TRUE(test_write_file(v5, bmp_file(picture, BmpForm::bitfields32, {.top_down = true, .header_size = 124})));
    const std::string wave = make_wave(std::string(500, '\x22'));
    ASSERT_TRUE(test_write_file(work_ + "a.wav", wave));

    struct Row {
        const char* method;
        std::string input;
        TestPicture expected;
    };
    // The expected picture depends on the input. The PNG and the V5 bitmap carry alpha, which both
    // c11 and c00 have to keep; the 24-bit BMP has none, so its pixels are expected back opaque.
    const std::vector<Row> rows = {
        {"c11", png, picture},
        {"c00", png, picture},
        {"plain", bmp, opaque(test_picture(21, 9, 50))},
        {"c00", bmp, opaque(test_picture(21, 9, 50))},
        {"c11", v5, picture},
        {"c00", v5, picture},
    };
    int n = 0;
    for (const Row& row : rows) {
        const std::string name = "p" + std::to_string(n++);
        // Every row writes into a folder that does not exist yet, such as gp0\p0.pgd, so the run
        // also has to create it. The number in the name keeps a row from meeting the output of the
        // one before.
        const std::string pgd = work_ + "g" + name + "\\" + name + ".pgd";
        // The same offset, with a negative part, is given in every row. The conversion puts it
        // into the file name, so the check below finds p0_pgdx5y-7.png only if both numbers were
        // stored with their signs.
        const ProcessResult r =
            rvconv({"--pack", "--pgd", row.method, "--new", native(row.input), "--offset", "5,-7", "-o", native(pgd)});
        ASSERT_EQ(r.exit_status, 0) << row.method << ": " << r.error;
        const std::string out = test_temp_dir();
        const ProcessResult c = rvconv({"-q", "--format", "png", "-o", native(out), native(pgd)});
        EXPECT_EQ(c.exit_status, 0) << c.error;
        EXPECT_EQ(picture_difference(row.expected, png_picture(test_read_file(out + "convert\\" + name + "_pgdx5y-7.png"))), "")
            << row.method;
    }
    const std::string bgm = work_ + "b\\op.bgm";
    const ProcessResult r = rvconv({"--pack", "--bgm", "--new", native(work_ + "a.wav"), "-o", native(bgm)});
    ASSERT_EQ(r.exit_status, 0) << r.error;
    // There is no original entry to take a header from here, so the 12 bytes before the audio are
    // expected to be zero. The audio itself follows unchanged.
    EXPECT_TRUE(test_read_file(bgm) == std::string(12, '\0') + wave);
}

// Spare bytes after an archive's data (up to 16 are accepted) belong to no entry: an
// archive that did not change keeps them, nested or not, also when the archive around it is
// rebuilt.
TEST_F(PackTest, AnArchiveThatDidNotChangeKeepsItsSpareBytes) {
    // The fill byte is not zero, so spare bytes that were dropped and padded again with zeros
    // would show up as a difference.
    PacOptions spare;
    spare.spare_bytes = 16;
    spare.spare_fill = '\x5A';
    // The nested archive has spare bytes too. They lie inside the size that the outer record gives
    // for voice.pac, so reading that entry returns them together with the rest.
    const std::string voice = make_pac({{"v1.dat", "first voice"}, {"v2.dat", "second voice"}}, spare);
    const std::string original = work_ + "g\\spare.pac";
    ASSERT_TRUE(test_write_file(original, make_pac({{"s.dat", "scenario"}, {"voice.pac", voice}}, spare)));
    const std::string out = test_temp_dir();
    ASSERT_EQ(rvconv({"-q", "-o", native(out), native(original)}).exit_status, 0);
    const std::string folder = out + "spare_pac\\";
    ASSERT_EQ(test_read_file(folder + "voice_pac\\v2.dat"), "second voice");

    const ProcessResult same = rvconv({"--pack", native(original), native(folder), "-o", native(work_ + "same.pac")});
    EXPECT_EQ(same.exit_status, 0) << same.error;
    EXPECT_TRUE(test_read_file(work_ + "same.pac") == test_read_file(original)) << "the unchanged archive is not kept";

    // The new text has 15 bytes where the old one had 8, so it does not fit in the old place and
    // the outer archive has to be laid out again around the untouched nested one.
    ASSERT_TRUE(test_write_file(folder + "s.dat", "edited scenario"));
    const ProcessResult edited = rvconv({"--pack", native(original), native(folder), "-o", native(work_ + "edited.pac")});
    EXPECT_EQ(edited.exit_status, 0) << edited.error;
    const auto entries = pac_entries(test_read_file(work_ + "edited.pac"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second, "edited scenario");
    // Compared with the archive as it was first made, including its 16 bytes of 0x5A. Rebuilding
    // voice.pac from its two files would lose them.
    EXPECT_TRUE(entries[1].second == voice) << "the unchanged nested archive is not kept";
}

// What changed: one line per replaced entry with its path through the nested archives; -v
// adds the kept ones, telling a file that is the same from one that is missing; --dry-run
// says the same; --log gets the same lines.
TEST_F(PackTest, EachReplacedEntryIsNamedAndTheLogGetsTheSameLines) {
    const std::string original = work_ + "g\\what.pac";
    // The edits below give each kind of result once or twice: s.dat and voice.pac/v1.dat are
    // replaced, t.dat loses its file and is kept, and v2.dat stays the same.
    ASSERT_TRUE(test_write_file(
        original, make_pac({{"s.dat", "scenario"},
                            {"t.dat", "text"},
                            {"voice.pac", make_pac({{"v1.dat", "first voice"}, {"v2.dat", "second voice"}})}})));
    const std::string out = test_temp_dir();
    ASSERT_EQ(rvconv({"-q", "-o", native(out), native(original)}).exit_status, 0);
    const std::string folder = out + "what_pac\\";
    ASSERT_TRUE(test_write_file(folder + "s.dat", "edited scenario"));
    ASSERT_TRUE(test_write_file(folder + "voice_pac\\v1.dat", "edited voice"));
    ASSERT_TRUE(plat_file_delete((folder + "t.dat").c_str()));

    const std::string packed = work_ + "new.pac";
    const std::string replaced = "replace s.dat <- " + native(folder + "s.dat") + "\n" +
                                 "replace voice.pac/v1.dat <- " + native(folder + "voice_pac\\v1.dat") + "\n";
    const std::string kept = "keep    t.dat (no file: the original's entry is kept)\n";
    const std::string same = "same    voice.pac/v2.dat\n";
    // Starts after the verb and the number of bytes, because a dry run words that part differently
    // from a run that writes. The two kept entries are t.dat, which has no file, and v2.dat, whose
    // file is unchanged.
    const std::string summary = " bytes to '" + native(packed) + "': 2 kept, 2 replaced, 0 added\n";
    const std::string log = work_ + "pack.log";
    struct Row {
        const char* what;
        std::vector<std::string> options;
        std::string lines;  // before the summary
    };
    // The dry runs come first because the last row creates the output. With -v the lines follow
    // the index order s.dat, t.dat, v1.dat, v2.dat, so the expected text is cut after its first
    // line to put the "keep" line between the two replacements.
    const std::vector<Row> rows = {
        {"dry run", {"--dry-run"}, replaced},
        {"dry run, -v", {"--dry-run", "-v"}, replaced.substr(0, replaced.find('\n') + 1) + kept +
                                                   replaced.substr(replaced.find('\n') + 1) + same},
        {"written, logged", {"--log", native(log)}, replaced},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> arguments = {"--pack", native(original), native(folder), "-o", native(packed)};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        const ProcessResult r = rvconv(arguments);
        EXPECT_EQ(r.exit_status, 0) << r.error;
        EXPECT_EQ(r.error, "");
        // Makes sure that something follows the expected lines, so a run that printed them but no
        // summary stops here.
        ASSERT_GT(r.output.size(), row.lines.size());
        EXPECT_EQ(r.output.substr(0, row.lines.size()), row.lines) << r.output;
        EXPECT_NE(r.output.find(summary), std::string::npos) << r.output;
        // The extra one is the summary. Together with the comparison of the beginning this leaves
        // no room for an unexpected line.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), std::count(row.lines.begin(), row.lines.end(), '\n') + 1);
    }
    // The log comes from the last row, the only one with --log. It holds the same lines as the
    // output, with the verb and the real size of the file in the summary.
    EXPECT_EQ(test_read_file(log), replaced + "wrote " + std::to_string(test_read_file(packed).size()) + summary);
    EXPECT_EQ(pac_entries(test_read_file(packed))[0].second, "edited scenario");

    // The log file may not be one of the files read or written, nor lie in the folder.
    ASSERT_TRUE(plat_file_delete(packed.c_str()));
    const std::string original_bytes = test_read_file(original);
    const std::vector<std::string> rebuild = {"--pack", native(original), native(folder), "-o", native(packed)};
    const std::vector<std::string> made_new = {"--pack", "--new", native(folder), "-o", native(packed)};
    // Covers a log path that is the original archive, one inside the packed folder in both modes,
    // and one that is the output itself. The output was deleted just before, so an existing file
    // cannot be the cause of the refusal.
    for (const auto& [command, bad] : {std::pair{rebuild, original}, std::pair{rebuild, folder + "pack.log"},
                                       std::pair{rebuild, packed}, std::pair{made_new, folder + "pack.log"}}) {
        SCOPED_TRACE(bad);
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.end(), {"--log", native(bad)});
        const ProcessResult r = rvconv(arguments);
        EXPECT_EQ(r.exit_status, 2) << r.error;
        EXPECT_NE(r.error.find("the log file " + native(bad) + " would be one of the files packed or written"),
                  std::string::npos)
            << r.error;
        // In the third pair the log and the output are one path, so this also shows that the log
        // was not opened before the check. The original is compared at the end for the same
        // reason.
        EXPECT_FALSE(exists(packed));
        EXPECT_FALSE(exists(folder + "pack.log"));
    }
    EXPECT_TRUE(test_read_file(original) == original_bytes);
}

// Links, FIFOs and devices inside the folder are never read: a converted folder received
// from someone else cannot put the user's own files into the archive. Each is left out with
// one line, in both modes; a FIFO does not make the run wait.
TEST_F(PackTest, LinksAndSpecialFilesInTheFolderAreLeftOutWithALine) {
    // Lies beside the folder to be packed, not in it. Its b.txt has the name of the entry
    // sub\b.txt, so following the link named sub would put "secret b" into the archive.
    const std::string secret = work_ + "secret\\";
    ASSERT_TRUE(test_write_file(secret + "passwd", "root:x:0:0"));
    ASSERT_TRUE(test_write_file(secret + "b.txt", "secret b"));
    const std::string original = work_ + "g\\links.pac";
    ASSERT_TRUE(test_write_file(original, make_pac({{"a.txt", "first"},
                                                    {"sub\\b.txt", "second"},
                                                    {"c.txt", "third"},
                                                    {"d.txt", "fourth"}})));
    // This folder is built by hand in place of a conversion's output. d.txt is its one plain file
    // and shows that the run still packs what it may while it leaves the others out.
    const std::string folder = work_ + "links_pac\\";
    ASSERT_TRUE(test_write_file(folder + "d.txt", "edited fourth"));
    ASSERT_EQ(symlink(native(secret + "passwd").c_str(), native(folder + "a.txt").c_str()), 0);
    ASSERT_EQ(symlink(native(secret).c_str(), native(folder + "sub").c_str()), 0);
    // Opening a FIFO for reading waits until someone opens the other end. Nobody does here, so a
    // run that tried to read it would hang.
    ASSERT_EQ(mkfifo(native(folder + "c.txt").c_str(), 0600), 0);

    const std::string packed = work_ + "packed.pac";
    const ProcessResult r = rvconv({"--pack", native(original), native(folder), "-o", native(packed)});
    EXPECT_EQ(r.exit_status, 0) << r.error;
    for (const std::string& line : {native(folder + "a.txt") + ": a link; it is not followed and not packed",
                                    native(folder + "sub") + ": a link; it is not followed and not packed",
                                    native(folder + "c.txt") + ": not a plain file (a FIFO, socket or device); it is "
                                                               "not packed"})
        EXPECT_NE(r.error.find(line), std::string::npos) << r.error;
    // Three lines for three left-out items: the linked folder is reported once, and the entry
    // below it does not add a line of its own.
    EXPECT_EQ(std::count(r.error.begin(), r.error.end(), '\n'), 3) << r.error;
    // The entries whose files were left out keep their original content, as if no file were there.
    EXPECT_EQ(pac_entries(test_read_file(packed)),
              (std::vector<std::pair<std::string, std::string>>{
                  {"a.txt", "first"}, {"sub\\b.txt", "second"}, {"c.txt", "third"}, {"d.txt", "edited fourth"}}));

    // --new: the same links and the FIFO beside a plain file.
    const std::string tree = work_ + "tree\\";
    ASSERT_TRUE(test_write_file(tree + "real.dat", "real"));
    ASSERT_EQ(symlink(native(secret + "passwd").c_str(), native(tree + "passwd").c_str()), 0);
    ASSERT_EQ(symlink(native(secret).c_str(), native(tree + "linked").c_str()), 0);
    // A folder named like this would become a nested archive linked.pac, so the link has to be
    // recognised before the name is interpreted.
    ASSERT_EQ(symlink(native(secret).c_str(), native(tree + "linked_pac").c_str()), 0);
    ASSERT_EQ(mkfifo(native(tree + "fifo").c_str(), 0600), 0);
    const std::string made = work_ + "made.pac";
    const ProcessResult n = rvconv({"--pack", "--new", native(tree), "-o", native(made)});
    EXPECT_EQ(n.exit_status, 0) << n.error;
    for (const char* name : {"passwd", "linked", "linked_pac"})
        EXPECT_NE(n.error.find(native(tree + name) + ": a link; it is not followed and not packed"), std::string::npos)
            << n.error;
    EXPECT_NE(n.error.find(native(tree + "fifo") + ": not a plain file"), std::string::npos) << n.error;
    EXPECT_EQ(std::count(n.error.begin(), n.error.end(), '\n'), 4) << n.error;
    // Byte equality with an archive of the single plain file shows that the left-out items did not
    // even leave an empty record, which pac_entries would have skipped without a word.
    EXPECT_TRUE(test_read_file(made) == make_pac({{"real.dat", "real"}}));
}

// Names that differ only in letter case name one file on Windows, and a folder X_pac becomes
// the entry X.pac: files that would give two entries of one name are refused with one line,
// nothing written.
TEST_F(PackTest, FilesThatWouldBecomeEntriesOfOneNameAreRefused) {
    // In the second row the folder a_pac becomes the entry a.pac and meets the file of that name.
    // The third has its clash one level down, so the check must cover the nested index as well as
    // the outer one.
    const std::vector<std::pair<const char*, std::vector<std::string>>> rows = {
        {"letter case", {"Read.me", "read.ME"}},
        {"archive folder beside its archive", {"a.pac", "a_pac\\x.dat"}},
        {"in a nested archive", {"ok.dat", "v_pac\\Voice.dat", "v_pac\\VOICE.dat"}},
    };
    for (const auto& [what, files] : rows) {
        SCOPED_TRACE(what);
        // A new tree for every row, so the files of one clash cannot cause the refusal expected
        // for the next.
        const std::string tree = test_temp_dir();
        for (const std::string& file : files) ASSERT_TRUE(test_write_file(tree + file, "x"));
        const std::string made = work_ + "made.pac";
        const ProcessResult r = rvconv({"--pack", "--new", native(tree), "-o", native(made)});
        EXPECT_EQ(r.exit_status, 1) << r.error;
        EXPECT_NE(r.error.find("would also become the entry"), std::string::npos) << r.error;
        EXPECT_EQ(std::count(r.error.begin(), r.error.end(), '\n'), 1) << r.error;
        EXPECT_FALSE(exists(made));
    }
}

// SIGINT, SIGTERM and SIGHUP while the archive is written: the first stops the run, removes
// the temporary and leaves nothing under -o; a second one ends at once with the same
// guarantee. Either way the status is 130 with the one line that says so.
TEST_F(PackTest, SignalsWhileWritingLeaveNothingBehind) {
    const std::string tree = work_ + "tree\\";
    ASSERT_TRUE(test_write_file(tree + "a.dat", "first") && test_write_file(tree + "big.dat", "x"));
    // 2 GiB without a disk block: it takes seconds to write, much longer than the signals.
    ASSERT_EQ(truncate(native(tree + "big.dat").c_str(), 0x80000000ll), 0);
    struct Row {
        const char* what;
        std::vector<int> signals;
        // Microseconds to wait after each signal. With 0 the second signal follows the first
        // immediately; the 5000 of the last row lets it arrive while the first is already being
        // dealt with.
        useconds_t apart;
    };
    const std::vector<Row> rows = {
        {"SIGINT", {SIGINT}, 0},
        {"SIGTERM", {SIGTERM}, 0},
        {"SIGHUP", {SIGHUP}, 0},
        {"SIGINT twice at once", {SIGINT, SIGINT}, 0},
        {"SIGTERM, then SIGHUP", {SIGTERM, SIGHUP}, 5000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The output has a folder of its own, apart from the source tree, so that an empty listing
        // afterwards proves that neither the archive nor a temporary stayed behind.
        const std::string out = test_temp_dir();
        const std::string packed = out + "new.pac";
        ChildProcess child;
        ProcessOptions options;
        options.folder = native(work_);
        options.environment = {"LANGUAGE=", "LC_ALL=C"};
        ASSERT_TRUE(child.start({RVCONV_EXE, "--pack", "--new", native(tree), "-o", native(packed)}, options));
        // Once the file it writes (unnamed, or a temporary) holds data, the archive is being
        // written: one of the process's open files below the output folder.
        const std::string fds = "/proc/" + std::to_string(child.pid()) + "/fd";
        const std::string below = native(out);
        bool writing = false;
        // Polls up to 20000 times with 500 microseconds between tries, so it gives up after ten
        // seconds at the earliest. The folder is opened anew each time because the process opens
        // and closes files while it runs.
        for (int i = 0; i < 20000 && !writing; ++i) {
            DIR* dir = opendir(fds.c_str());
            while (dir && !writing) {
                const dirent* entry = readdir(dir);
                if (!entry) break;
                char target[4096];
                // readlinkat does not add a terminating NUL, so one byte of the buffer is held
                // back for it. The entries "." and ".." are not links; the call fails for them and
                // they are skipped.
                const ssize_t n = readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1);
                if (n <= 0) continue;
                target[n] = '\0';
                struct stat st;
                // The link's text must begin with the output folder, and a file without a name
                // still shows a path there. fstatat follows the link to the open file itself, so
                // its size can be read even when no name leads to it. A size above zero means that
                // writing has begun.
                writing = std::string(target).rfind(below, 0) == 0 && fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 &&
                          S_ISREG(st.st_mode) && st.st_size > 0;
            }
            if (dir) closedir(dir);
            if (!writing) usleep(500);
        }
        // Without this, a signal could arrive before there was anything to clean up, and the
        // checks below would pass without testing it.
        ASSERT_TRUE(writing);
        for (int signal : row.signals) {
            child.send(signal);
            if (row.apart) usleep(row.apart);
        }
        const ProcessResult r = child.wait();
        // 130 is 128 + 2, the shell's number for SIGINT, and is expected for SIGTERM and SIGHUP as
        // well. A signal of 0 next to it means that the process ended through its own exit and was
        // not killed.
        EXPECT_EQ(r.exit_status, 130) << r.error;
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(test_tree(out), std::vector<std::string>{});
        EXPECT_EQ(r.output.find("wrote "), std::string::npos) << r.output;
        // One line; a second signal while it is written may repeat it (the first one then
        // possibly cut short).
        const std::string line = "rvconv: interrupted; nothing was written to '" + native(packed) + "'";
        const size_t lines = static_cast<size_t>(std::count(r.error.begin(), r.error.end(), '\n'));
        EXPECT_TRUE(lines == 1 || lines == 2) << r.error;
        // Walks through the output line by line and compares the end of each line with the full
        // message. If the second signal cuts the first message short, the fragment and the whole
        // message share one line, which is then longer than expected but still ends correctly.
        for (size_t start = 0, end = 0; (end = r.error.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_TRUE(end - start >= line.size() && r.error.compare(end - line.size(), line.size(), line) == 0)
                << r.error;
    }
}

// A write that fails names the output and gives the system's reason; nothing is left.
TEST_F(PackTest, AFailedWriteNamesTheOutputAndTheReason) {
    // 300000 bytes are more than 200 blocks whether the shell counts them as 512 bytes (102400) or
    // as 1024 (204800), so the limit is hit in the middle of the write.
    const std::string tree = work_ + "tree\\";
    ASSERT_TRUE(test_write_file(tree + "big.dat", std::string(300000, 'b')));
    const std::string out = test_temp_dir();
    const std::string packed = out + "new.pac";
    // A file-size limit of 200 KiB: the write fails with EFBIG (SIGXFSZ is ignored).
    ProcessOptions options;
    options.environment = {"LANGUAGE=", "LC_MESSAGES=", "LANG=", "LC_ALL=C"};
    // With sh -c the first word after the script becomes $0, hence the extra "rvconv"; the words
    // after it are "$@". exec replaces the shell, so the limit carries over and the exit status is
    // rvconv's own.
    const ProcessResult r = run_process({"/bin/sh", "-c", "ulimit -f 200 && exec \"$@\"", "rvconv", RVCONV_EXE,
                                         "--pack", "--new", native(tree), "-o", native(packed)},
                                        options);
    EXPECT_EQ(r.exit_status, 1) << r.error;
    // The whole text is compared, with the reason taken from strerror in this process and not
    // written out as a literal.
    EXPECT_EQ(r.error, "rvconv: cannot write the output: " + native(packed) + ": " + strerror(EFBIG) + "\n");
    EXPECT_EQ(test_tree(out), std::vector<std::string>{});
}

// Pictures as image editors save them: ImageMagick's V5 headers (24 bits, and 32 bits with
// bit masks and alpha), the project's writer with a V4 header and top-down rows; each comes
// back with its pixels. A .bmp beside an unchanged .png is the edit.
TEST_F(PackTest, PicturesAsEditorsSaveThemComeBack) {
    const std::string sys = copy_of("png", "data\\sys_pac\\");
    // The two copies differ in format on purpose. In sys the edit is a new .bmp beside the
    // converted .png; in bg the converted .bmp files themselves are overwritten.
    const std::string bg = copy_of("bmp", "data\\bg_pac\\");
    // Writes the picture as a PNG and lets ImageMagick turn it into the BMP. An ASSERT inside the
    // lambda leaves the lambda alone, so the test continues after the recorded failure.
    auto magick = [&](const std::string& png, const std::string& bmp) {
        ASSERT_TRUE(test_write_file(work_ + "magick.png", png));
        const ProcessResult r = run_process({"/usr/bin/convert", native(work_ + "magick.png"), native(bmp)});
        ASSERT_EQ(r.exit_status, 0) << r.error;
        // The 32-bit number at byte 14 of a BMP file is the size of its information header: 124
        // for V5, 108 for V4. Without this check the test could pass on a simpler header than the
        // one it is about.
        ASSERT_EQ(get_u32le(test_read_file(bmp), 14), 124u) << "ImageMagick writes a V5 header";
    };
    TestPicture button = png_picture(test_read_file(sys + "ui\\btn_start_pgdx40y300.png"));
    button.at(80, 20) = 0x80123456;
    magick(png_of(button), sys + "ui\\btn_start_pgdx40y300.bmp");
    TestPicture bg01;
    ASSERT_TRUE(bmp_decode(test_read_file(bg + "bg01.bmp"), &bg01));
    // The changed pixels of the backgrounds are opaque, unlike the button's, so these pictures
    // stay plain 24-bit ones.
    bg01.at(5, 5) = 0xFF102030;
    magick(png_of(bg01), bg + "bg01.bmp");
    TestPicture bg02;
    ASSERT_TRUE(bmp_decode(test_read_file(bg + "bg02.bmp"), &bg02));
    bg02.at(7, 9) = 0xFF405060;
    ASSERT_TRUE(test_write_file(bg + "bg02.bmp", bmp_file(bg02, BmpForm::rgb24, {.top_down = true, .header_size = 108})));

    const std::string game = work_ + "packed\\";
    for (const auto& [archive, folder] : {std::pair{"sys", sys}, std::pair{"bg", bg}}) {
        const ProcessResult r = rvconv({"--pack", native(*game_ + "data\\" + archive + ".pac"), native(folder), "-o",
                                        native(game + "data\\" + archive + ".pac")});
        EXPECT_EQ(r.exit_status, 0) << r.error;
        // No warning may appear either: the untouched .png beside the edited .bmp of the button is
        // not an unmatched file and not a second edit.
        EXPECT_EQ(r.error, "");
        EXPECT_NE(r.output.find(std::string(archive) == "sys" ? " 1 replaced" : " 2 replaced"), std::string::npos) << r.output;
    }
    const std::string out = test_temp_dir();
    ASSERT_EQ(rvconv({"-q", "--format", "png", "-o", native(out), "--batch", native(game)}).exit_status, 0);
    EXPECT_EQ(picture_difference(button, png_picture(test_read_file(out + "data\\sys_pac\\ui\\btn_start_pgdx40y300.png"))), "");
    EXPECT_EQ(picture_difference(opaque(bg01), png_picture(test_read_file(out + "data\\bg_pac\\bg01.png"))), "");
    EXPECT_EQ(picture_difference(opaque(bg02), png_picture(test_read_file(out + "data\\bg_pac\\bg02.png"))), "");
}

// What cannot go into the archive is refused with one line that says why, and nothing is
// written: two different edits of one entry, the wrong folder, pictures whose headers claim
// far more than the file holds (a 65-byte PNG and a 66-byte run-length BMP of 30000 x 30000).
TEST_F(PackTest, WhatCannotBePackedIsRefusedWithItsReason) {
    const std::string bg = copy_of("png", "data\\bg_pac\\");
    const std::string sys = copy_of("png", "data\\sys_pac\\");
    // Both files of bg01 are edited but differ from each other in the pixel at (2, 2). Nothing
    // tells which one is meant, so the run has to refuse.
    TestPicture edited = png_picture(test_read_file(bg + "bg01.png"));
    edited.at(1, 1) = 0xFF010203;
    ASSERT_TRUE(test_write_file(bg + "bg01.png", png_of(edited)));
    TestPicture other = edited;
    other.at(2, 2) = 0xFF040506;
    ASSERT_TRUE(test_write_file(bg + "bg01.bmp", bmp_file(other, BmpForm::rgb24)));

    const std::string bombs = work_ + "bombs\\";
    // Both copies are taken after the edits above, so each starts with the two conflicting files
    // of bg01. The lines below clear that conflict in each copy, otherwise it would be reported in
    // place of the oversized picture.
    for (const auto& [path, bytes] : test_read_tree(bg)) ASSERT_TRUE(test_write_file(bombs + "png\\" + path, bytes));
    for (const auto& [path, bytes] : test_read_tree(bg)) ASSERT_TRUE(test_write_file(bombs + "rle\\" + path, bytes));
    std::string ihdr(13, '\0');
    // PNG stores numbers big-endian while the helper writes little-endian, so the value is given
    // reversed: 0x30750000 is written as 00 00 75 30, and 0x7530 is 30000.
    put_u32le(ihdr, 0, 0x30750000);  // 30000, big-endian
    put_u32le(ihdr, 4, 0x30750000);
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 6;   // RGBA
    // The length is given because the data contains zero bytes; the constructor without it would
    // stop at the first one.
    const std::string idat("\x78\x9C\x03\x00\x00\x00\x00\x01", 8);
    const std::string png_bomb = png_join_chunks({{"IHDR", ihdr}, {"IDAT", idat}, {"IEND", ""}});
    // The file is an 8-byte signature, 25 bytes for IHDR, 20 for IDAT and 12 for IEND, which makes
    // 65. The check keeps the example a tiny file with a huge claim.
    ASSERT_LT(png_bomb.size(), 70u);
    ASSERT_TRUE(test_write_file(bombs + "png\\bg01.png", png_bomb));
    ASSERT_TRUE(plat_file_delete((bombs + "png\\bg01.bmp").c_str()));
    const std::string rle_bomb = bmp_run_length_bomb(30000, 30000);
    // Puts the picture of the first conversion back, so the .png equals the original entry again
    // and the .bmp written next is the one edit to be read.
    ASSERT_TRUE(test_write_file(bombs + "rle\\bg01.png", png_of(png_picture(test_read_file((*converted_())["png"] + "data\\bg_pac\\bg01.png")))));
    ASSERT_TRUE(test_write_file(bombs + "rle\\bg01.bmp", rle_bomb));

    const std::string original = *game_ + "data\\bg.pac";
    const std::string out = work_ + "out.pac";
    struct Row {
        const char* what;
        std::string folder;
        std::string original;
        std::vector<std::string> messages;
    };
    // The PNG is refused by its two dimensions, the bitmap by the product 30000 x 30000 =
    // 900000000. The wrong folder is a sound conversion of another archive, and its message names
    // the folder that belongs to bg.pac.
    const std::vector<Row> rows = {
        {"two edits", bg, original, {"bg01.png and ", "bg01.bmp both differ from the original entry"}},
        {"the wrong folder", sys, original, {"sys_pac: no file in this folder belongs to an entry of bg.pac", "named 'bg_pac'"}},
        {"a PNG bomb", bombs + "png", original, {"bg01.png: cannot be read as a PNG image: it claims 30000 x 30000 pixels"}},
        {"an RLE bomb", bombs + "rle", original, {"bg01.bmp: cannot be read as a BMP image: it claims 900000000 pixels"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ProcessResult r = rvconv({"--pack", native(row.original), native(row.folder), "-o", native(out)});
        EXPECT_EQ(r.exit_status, 1) << r.error;
        EXPECT_EQ(std::count(r.error.begin(), r.error.end(), '\n'), 1) << r.error;
        for (const std::string& message : row.messages) EXPECT_NE(r.error.find(message), std::string::npos) << r.error;
        EXPECT_FALSE(exists(out));
    }
    // The two files showing the same pixels are one edit.
    ASSERT_TRUE(test_write_file(bg + "bg01.bmp", bmp_file(edited, BmpForm::rgb24, {.header_size = 124})));
    // The same folder that was refused in the first row is now accepted, because bg01.bmp was
    // rewritten with the pixels of bg01.png. The pair counts as one replaced entry.
    const ProcessResult r = rvconv({"--pack", native(original), native(bg), "-o", native(out)});
    EXPECT_EQ(r.exit_status, 0) << r.error;
    EXPECT_NE(r.output.find(" 1 replaced"), std::string::npos) << r.output;
}

// The offset of a picture whose name the conversion gave it is read from the name when
// --offset is absent, and a line says so; --offset still decides when it is given.
TEST_F(PackTest, APgdTakesItsOffsetFromTheConvertedName) {
    // The picture is used in place from the shared conversion, which is fine because it is only
    // read. Its name carries the offset that the conversion found in cg01.pgd.
    const std::string picture = (*converted_())["png"] + "convert\\ev\\cg01_pgdx100y-20.png";
    ASSERT_TRUE(exists(picture));
    const std::string named = work_ + "named.pgd";
    ProcessResult r = rvconv({"--pack", "--pgd", "c11", "--new", native(picture), "-o", native(named)});
    ASSERT_EQ(r.exit_status, 0) << r.error;
    EXPECT_NE(r.error.find("cg01_pgdx100y-20.png: offset 100,-20 taken from the name"), std::string::npos) << r.error;
    std::string pgd = test_read_file(named);
    // The header field is read as an unsigned number, so -20 comes back as 4294967276. The cast to
    // i32 restores the sign.
    EXPECT_EQ(static_cast<i32>(get_u32le(pgd, PGD_OFFSET_X)), 100);
    EXPECT_EQ(static_cast<i32>(get_u32le(pgd, PGD_OFFSET_Y)), -20);
    const std::string given = work_ + "given.pgd";
    r = rvconv({"--pack", "--pgd", "c11", "--new", native(picture), "--offset", "3,4", "-o", native(given)});
    ASSERT_EQ(r.exit_status, 0) << r.error;
    // With --offset given, the offset in the name is not used and the line about it must not
    // appear, even though the picture is the same one.
    EXPECT_EQ(r.error, "");
    pgd = test_read_file(given);
    EXPECT_EQ(get_u32le(pgd, PGD_OFFSET_X), 3u);
    EXPECT_EQ(get_u32le(pgd, PGD_OFFSET_Y), 4u);
}

}  // namespace
#endif
