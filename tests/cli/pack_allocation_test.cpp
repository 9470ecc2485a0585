// rvconv --pack run in-process. With each of its allocations failing in turn: every failure is
// a refusal that says so, leaves nothing in the output folder and frees all it took; the run
// without a failure writes the exact bytes. And at the archive's limit of 65,535 entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/pack.h"
#include "base/byte_order.h"
#include "base/heap.h"
#include "pack/pack_verify.h"
#include "platform/platform.h"
#include "support/allocation_failure.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/console_capture.h"
#include "support/file_tree.h"
#include "support/native_files.h"
#include "support/pac_writer.h"
#include "support/pgd_writer.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"

namespace {

// An internal path as a command-line argument (UTF-8, the platform's separators).
std::string argument(const std::string& internal) {
    char* text = plat_path_for_display(internal.c_str());
    std::string out = text ? text : "";
    heap_free(text);
    return out;
}

// Parsed command-line options with the argument texts they borrow.
class PackCommand {
public:
    explicit PackCommand(std::vector<std::string> arguments) : texts_(std::move(arguments)) {
        for (std::string& text : texts_) pointers_.push_back(text.data());
        const ConsoleArguments console{static_cast<u32>(pointers_.size()), pointers_.data()};
        TextBuffer error;
        const bool parsed = cli_parse_options(console, &options_, &error);
        EXPECT_TRUE(parsed) << error.text();
    }
    ~PackCommand() { cli_options_free(&options_); }
    PackCommand(const PackCommand&) = delete;
    PackCommand& operator=(const PackCommand&) = delete;
    const CliOptions& options() const { return options_; }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
    CliOptions options_;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A picture (top-down blue, green, red, alpha bytes) as an RGBA PNG, as an image editor
// saves one.
std::string png_of_bgra(u32 width, u32 height, const std::string& bgra) {
    std::vector<u8> rgba;
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
        rgba.push_back(static_cast<u8>(bgra[i + 2]));
        rgba.push_back(static_cast<u8>(bgra[i + 1]));
        rgba.push_back(static_cast<u8>(bgra[i]));
        rgba.push_back(static_cast<u8>(bgra[i + 3]));
    }
    PngRecipe recipe;
    recipe.kind = PngKind::rgba;
    recipe.width = width;
    recipe.height = height;
    recipe.pixels = &rgba;
    return png_write(recipe);
}

std::string png_of(const TestPicture& picture) {
    std::string bgra;
    for (u32 px : picture.pixels)
        for (int shift : {0, 8, 16, 24}) bgra.push_back(static_cast<char>(px >> shift));
    return png_of_bgra(picture.width, picture.height, bgra);
}

// One pack command under the sweep; expected "" takes the bytes of a run without injection
// (with --dry-run: nothing written).
struct PackSweepRow {
    const char* what;
    std::vector<std::string> arguments;  // -o OUTPUT is added
    std::string expected;
    size_t warnings = 0;  // lines on standard error of the run without a failure
};

class PackAllocationFailure : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = test_temp_dir();
        out_ = work_ + "out\\";
        ASSERT_TRUE(plat_create_directory(out_.c_str()));
        output_ = out_ + "new.pac";
    }

    // Runs the command with each allocation failing in turn, then once without a failure.
    void sweep(const PackSweepRow& row) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> arguments = row.arguments;
        arguments.insert(arguments.end(), {"-o", argument(output_)});
        const bool dry_run = std::find(arguments.begin(), arguments.end(), "--dry-run") != arguments.end();
        PackCommand command(arguments);
        ConsoleCapture console(work_);

        // The run without an injected failure gives the bytes and lines the others are held to.
        ASSERT_TRUE(console.start());
        const int reference_status = cli_pack(command.options());
        console.stop();
        ASSERT_EQ(reference_status, 0) << console.error();
        const std::string reference = test_read_file(output_);
        const std::string reference_output = console.output();
        const std::vector<std::string> warnings = lines_of(console.error());
        if (!row.expected.empty()) {
            EXPECT_TRUE(reference == row.expected) << "the written bytes differ from the expected ones";
        }
        EXPECT_EQ(warnings.size(), row.warnings) << console.error();
        EXPECT_EQ(test_tree(out_).size(), dry_run ? 0u : 1u);
        if (!dry_run) {
            ASSERT_TRUE(plat_file_delete(output_.c_str()));
        }

        const u64 failures = for_each_allocation_failure([&](const AllocationFailure& failure) {
            const i64 live = heap_test_live_blocks();
            const bool captured = console.start();
            const int status = cli_pack(command.options());
            console.stop();
            const bool failed = failure.hit();
            SCOPED_TRACE(failure.number);
            ASSERT_TRUE(captured);
            EXPECT_EQ(heap_test_live_blocks(), live) << console.error();
            const std::vector<std::string> tree = test_tree(out_);
            if (!failed) {
                EXPECT_EQ(status, 0) << console.error();
                EXPECT_EQ(tree.size(), dry_run ? 0u : 1u);
                EXPECT_TRUE(test_read_file(output_) == reference);
                EXPECT_EQ(console.output(), reference_output);
                EXPECT_EQ(lines_of(console.error()), warnings);
                plat_file_delete(output_.c_str());
                return;
            }
            EXPECT_EQ(status, 1) << "a failed allocation is reported as success";
            EXPECT_TRUE(tree.empty()) << "left in the output folder: " << tree.front();
            // No summary; the --dry-run lines before the failure are whole ones.
            const std::vector<std::string> shown = lines_of(reference_output);
            for (const std::string& line : lines_of(console.output())) {
                EXPECT_NE(std::find(shown.begin(), shown.end() - 1, line), shown.end() - 1) << console.output();
            }
            // The refusal is the last line and gives the reason, not whatever a lower layer
            // made of the failure ("cannot be read", "not a folder"); before it come only
            // warnings of the run without a failure, never one left empty.
            const std::vector<std::string> lines = lines_of(console.error());
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines.back().find("out of memory"), std::string::npos) << console.error();
            for (size_t i = 0; i + 1 < lines.size(); ++i)
                EXPECT_NE(std::find(warnings.begin(), warnings.end(), lines[i]), warnings.end()) << console.error();
            for (const std::string& entry : tree) plat_file_delete((out_ + entry).c_str());
        });
        EXPECT_GT(failures, 0u);
    }

    std::string work_;
    std::string out_;
    std::string output_;
};

TEST_F(PackAllocationFailure, RebuildingAnArchiveWithAnEntryOfEveryKindEdited) {
    const std::string sprite_pixels = pgd_test_image_bgra(8, 6, 1);
    PgdHeaderFields sprite;
    sprite.offset_x = 3;
    sprite.offset_y = 4;
    PgdHeaderFields picture;
    picture.width = 8;
    picture.height = 6;
    const std::string bmp = bmp_file(test_picture(8, 6, 20), BmpForm::rgb24);
    // An edit of a palette picture that uses a colour of its own elsewhere keeps its depth.
    const TestPicture cursor = test_picture(8, 6, 10);
    TestPicture edited_cursor = cursor;
    edited_cursor.at(0, 0) = cursor.at(1, 0);
    const std::string inner_voice = make_wave(std::string(32, '\x20'));
    ASSERT_TRUE(test_write_file(
        work_ + "orig.pac",
        make_pac({
            {"ui\\s.pgd", pgd_c11_file(sprite, 8, 6, sprite_pixels, 0)},
            {"ui\\b.pgd", pgd_c00_file(picture, bmp, 0)},
            {"ui\\f.pgd", pgd_plain_file(picture, bmp, 0)},
            {"c.bmp", bmp_file(cursor, BmpForm::rle8)},
            {"d.bmp", bmp_file(cursor, BmpForm::rle8)},
            {"logo.bin", png_write(PngRecipe{})},
            {"s.dat", "scenario"},
            {"m.bgm", make_bgm(make_wave(std::string(64, '\x40')))},
            {"voice.pac", make_pac({{"v1.wav", inner_voice}, {"v2.dat", "inner"}})},
        })));
    // The folder as converting it gives it, with every entry edited but v2.dat (missing
    // files keep the entry's bytes), and a file that no entry leads to.
    std::string edited_sprite = sprite_pixels;
    edited_sprite[4 * 9 + 3] = '\x33';
    PngRecipe logo;
    logo.width = 5;
    const std::string folder = work_ + "orig_pac\\";
    const std::string voice = make_wave(std::string(40, '\x21'));
    const std::string music = make_wave(std::string(50, '\x41'));
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"ui\\s_pgdx3y4.png", png_of_bgra(8, 6, edited_sprite)},
             {"ui\\b.png", png_of(test_picture(9, 6, 30))},  // another size: a warning
             {"ui\\f.png", png_of(test_picture(8, 6, 40))},
             {"c.png", png_of(edited_cursor)},
             {"d.png", png_of(cursor)},  // the same picture: compared row by row
             {"logo.png", png_write(logo)},
             {"s.dat", "edited scenario"},
             {"m.wav", music},
             {"voice_pac\\v1.wav", voice},
             {"notes\\todo.txt", "matches no entry: a warning"},
         })
        ASSERT_TRUE(test_write_file(folder + name, bytes));
    sweep({"rebuild", {"--pack", argument(work_ + "orig.pac"), argument(folder)}, "", 2});
    sweep({"rebuild, dry run", {"--pack", argument(work_ + "orig.pac"), argument(folder), "--dry-run"}, "", 2});
    // -v names the kept entries too, and --log gets every line.
    sweep({"rebuild, -v and --log",
           {"--pack", argument(work_ + "orig.pac"), argument(folder), "-v", "--log", argument(work_ + "pack.log")},
           "",
           2});
    EXPECT_NE(test_read_file(work_ + "pack.log").find("same    d.bmp"), std::string::npos) << test_read_file(work_ + "pack.log");
}

TEST_F(PackAllocationFailure, ANewArchiveOfAFolderTreeAndSinglePgdAndBgmFiles) {
    const std::string tree = work_ + "tree\\";
    const std::string voice = make_wave(std::string(30, '\x11'));
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"a.dat", "alpha"},
             {"e.dat", ""},  // a warning
             {"sub\\b.dat", "beta"},
             {"voice_pac\\v.wav", voice},
             {"voice_pac\\w.dat", "inner"}})
        ASSERT_TRUE(test_write_file(tree + name, bytes));
    const std::string png = work_ + "pic.png";
    ASSERT_TRUE(test_write_file(png, png_of(with_varying_alpha(test_picture(8, 6, 20)))));
    const std::string bmp = work_ + "pic.bmp";
    ASSERT_TRUE(test_write_file(bmp, bmp_file(test_picture(8, 6, 20), BmpForm::rgb24)));
    const std::string wave = work_ + "a.wav";
    ASSERT_TRUE(test_write_file(wave, voice));

    const std::vector<PackSweepRow> rows = {
        {"folder tree",
         {"--pack", "--new", argument(tree)},
         make_pac({{"a.dat", "alpha"},
                   {"e.dat", ""},
                   {"sub\\b.dat", "beta"},
                   {"voice.pac", make_pac({{"v.wav", voice}, {"w.dat", "inner"}})}}),
         1},
        {"folder tree, dry run", {"--pack", "--new", argument(tree), "--dry-run"}, "", 1},
        {"folder tree, logged", {"--pack", "--new", argument(tree), "--log", argument(work_ + "new.log")}, "", 1},
        {"C_11 PGD", {"--pack", "--pgd", "c11", "--new", argument(png), "--offset", "5,-7"}, ""},
        {"C_00 PGD", {"--pack", "--pgd", "c00", "--new", argument(png)}, ""},
        {"plain PGD", {"--pack", "--pgd", "plain", "--new", argument(bmp)}, ""},
        {"BGM", {"--pack", "--bgm", "--new", argument(wave)}, std::string(12, '\0') + voice},
    };
    for (const PackSweepRow& row : rows) sweep(row);
}

// The written archive is read back before it takes its name: one byte changed in the index,
// in a kept entry, in a replaced one (a picture, plain data) or inside a nested archive is
// caught, named, and nothing is left in the output folder; --no-verify skips the check.
TEST_F(PackAllocationFailure, TheReadBackCatchesADamagedRebuild) {
    const std::string bmp = bmp_file(test_picture(8, 6, 20), BmpForm::rgb24);
    ASSERT_TRUE(test_write_file(work_ + "orig.pac",
                                make_pac({{"kept.dat", "kept bytes"},
                                          {"p.bmp", bmp},
                                          {"s.dat", "scenario"},
                                          {"voice.pac", make_pac({{"v1.dat", "inner kept"}, {"v2.dat", "inner"}})}})));
    const std::string folder = work_ + "orig_pac\\";
    ASSERT_TRUE(test_write_file(folder + "p.png", png_of(test_picture(8, 6, 30))));
    ASSERT_TRUE(test_write_file(folder + "s.dat", "edited scenario"));
    ASSERT_TRUE(test_write_file(folder + "voice_pac\\v2.dat", "edited inner"));
    ConsoleCapture console(work_);
    auto run = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> arguments = {"--pack", argument(work_ + "orig.pac"), argument(folder), "-o", argument(output_)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        PackCommand command(arguments);
        EXPECT_TRUE(console.start());
        const int status = cli_pack(command.options());
        console.stop();
        return status;
    };
    ASSERT_EQ(run({}), 0) << console.error();
    const std::string reference = test_read_file(output_);
    ASSERT_TRUE(plat_file_delete(output_.c_str()));
    const auto* bytes = reinterpret_cast<const u8*>(reference.data());
    auto data_of = [&](size_t index) { return load_u32le(bytes + pac_record_pos(index) + 36); };
    const u32 voice = data_of(3);
    struct Row {
        const char* what;
        u64 offset;
        std::string entry;  // "" when the file itself is named
    };
    const std::vector<Row> rows = {
        {"a name in the index", pac_record_pos(0), "kept.dat"},
        {"a kept entry", data_of(0) + 3, "kept.dat"},
        {"a replaced picture", data_of(1) + 60, "p.bmp"},
        {"replaced data", data_of(2), "s.dat"},
        {"the nested archive's index", voice + pac_record_pos(1), argument("voice.pac\\v2.dat")},
        {"a kept entry inside it", voice + load_u32le(bytes + voice + pac_record_pos(0) + 36), argument("voice.pac\\v1.dat")},
        {"the header", 2, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        pack_verify_set_test_damage(static_cast<i64>(row.offset));
        EXPECT_EQ(run({}), 1);
        const std::vector<std::string> lines = lines_of(console.error());
        ASSERT_EQ(lines.size(), 1u) << console.error();
        if (row.entry.empty()) {
            EXPECT_NE(lines[0].find("does not read back as planned"), std::string::npos) << lines[0];
        } else {
            EXPECT_NE(lines[0].find("entry " + row.entry + " does not read back"), std::string::npos) << lines[0];
        }
        EXPECT_EQ(test_tree(out_), std::vector<std::string>{});
        EXPECT_EQ(run({"--no-verify"}), 0) << console.error();
        const std::string damaged = test_read_file(output_);
        ASSERT_EQ(damaged.size(), reference.size());
        EXPECT_NE(damaged[row.offset], reference[row.offset]);
        ASSERT_TRUE(plat_file_delete(output_.c_str()));
    }
    // An unchanged folder gives the original's bytes, compared as one.
    const std::string unchanged = work_ + "unchanged\\";
    ASSERT_TRUE(test_write_file(unchanged + "kept.dat", "kept bytes"));
    pack_verify_set_test_damage(static_cast<i64>(data_of(2)));
    PackCommand command({"--pack", argument(work_ + "orig.pac"), argument(unchanged), "-o", argument(output_)});
    ASSERT_TRUE(console.start());
    EXPECT_EQ(cli_pack(command.options()), 1);
    console.stop();
    EXPECT_NE(console.error().find("the written file does not read back as planned"), std::string::npos) << console.error();
    EXPECT_EQ(test_tree(out_), std::vector<std::string>{});
    pack_verify_set_test_damage(-1);
}

// The index counts its records in 16 bits. 65,535 files (256 folders of 256, less one, so that
// no folder grows large) make an archive of them all; one file more is refused with one line
// and nothing is written. Natively this takes a few seconds; under Wine, where every file
// operation is slower, over a minute, and the counting is the same code: it runs natively only.
#ifndef _WIN32
TEST_F(PackAllocationFailure, AFolderTreeOfMoreThan65535FilesIsRefused) {
    const std::string tree = work_ + "many\\";
    const char* digits = "0123456789abcdef";
    auto name = [&](u32 i) { return std::string{digits[i >> 4], digits[i & 15]}; };
    ASSERT_TRUE(plat_create_directory(tree.c_str()));
    for (u32 folder = 0; folder < 256; ++folder) {
        ASSERT_TRUE(plat_create_directory((tree + name(folder)).c_str()));
        for (u32 file = 0; file < 256; ++file) {
            if (folder == 255 && file == 255) break;
            ASSERT_TRUE(test_write_file(tree + name(folder) + "\\" + name(file), name(file).substr(1)));
        }
    }
    ConsoleCapture console(work_);
    {
        PackCommand command({"--pack", "--new", argument(tree), "-o", argument(output_)});
        ASSERT_TRUE(console.start());
        const int status = cli_pack(command.options());
        console.stop();
        ASSERT_EQ(status, 0) << console.error();
        EXPECT_EQ(console.error(), "");
        const std::string pac = test_read_file(output_);
        ASSERT_EQ(pac.size(), 1022u + 41u * 65535u);
        EXPECT_EQ(load_u16le(reinterpret_cast<const u8*>(pac.data())), 65535u);
        const std::vector<std::pair<size_t, std::string>> records = {{0, "00\\00"}, {1, "00\\01"}, {65534, "ff\\fe"}};
        for (const auto& [index, expected] : records) {
            const u8* record = reinterpret_cast<const u8*>(pac.data()) + pac_record_pos(index);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(record)), expected);
            EXPECT_EQ(load_u32le(record + 32), 1u);
            EXPECT_EQ(pac[load_u32le(record + 36)], expected.back());
        }
        ASSERT_TRUE(plat_file_delete(output_.c_str()));
    }
    ASSERT_TRUE(test_write_file(tree + "ff\\ff", "f"));
    PackCommand command({"--pack", "--new", argument(tree), "-o", argument(output_)});
    ASSERT_TRUE(console.start());
    const int status = cli_pack(command.options());
    console.stop();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(lines_of(console.error()).size(), 1u) << console.error();
    EXPECT_NE(console.error().find("more than 65535 entries"), std::string::npos) << console.error();
    EXPECT_EQ(console.output(), "");
    EXPECT_EQ(test_tree(out_), std::vector<std::string>{});
}
#endif

}  // namespace
