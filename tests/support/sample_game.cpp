/*
 * Writes a small set of game files into a folder and works out what converting them must produce.
 * Expectation fills one output tree for each of the three image format choices, together with the
 * counts of entries, images and PNGs and the list of images that fail. write_sample_game builds
 * nested archives from the innermost outwards, registers the expected outputs, and only then
 * writes the files. expected_log later turns the failed images and unsupported files into log
 * lines.
 */
#include "support/sample_game.h"

#include <cstring>

#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/pac_writer.h"
#include "support/pgd_writer.h"
#include "support/png_writer.h"
#include "support/temp_dir.h"
#include "support/test_picture.h"
#include "support/tga_writer.h"

namespace {

// Builds the expected trees while the game is put together.
class Expectation {
public:
    // Every method changes the game through this reference, so the game must outlive the helper.
    explicit Expectation(SampleGame& game) : game_(game) {}

    // A file written the same way whatever the image format.
    void file(const std::string& path, const std::string& bytes) {
        for (ExpectedTree& tree : game_.expected) tree[path] = bytes;
    }
    // A bitmap written as path_without_extension + ".bmp" or ".png"; has_alpha decides
    // choice 2.
    void image(const std::string& stem, const TestPicture& shown, bool has_alpha) {
        ++game_.images;
        // Choice 0 gives a BMP, choice 1 a PNG, and choice 2 a PNG only with alpha. A picture with
        // alpha therefore adds one to png_images[1] and one to png_images[2]; an opaque one adds
        // only to png_images[1].
        const bool png[3] = {false, true, has_alpha};
        for (int choice = 0; choice < 3; ++choice) {
            game_.expected[choice][stem + (png[choice] ? ".png" : ".bmp")] = shown;
            if (png[choice]) ++game_.png_images[choice];
        }
    }
    // A bitmap that fails while it is written: the format (and, for a PNG, the level) is
    // still asked, but nothing is left of its output.
    void failed_image(const std::string& stem, const std::string& chain) {
        ++game_.images;
        // Only choice 1 counts a PNG: the failing bitmap is treated as having no alpha, so choice
        // 2 would make it a BMP, as expected_log also assumes.
        ++game_.png_images[1];
        game_.failed_images.push_back({stem, chain});
    }
    void entries(u32 n) { game_.entry_total += n; }

private:
    SampleGame& game_;
};

TestPicture opaque(u32 width, u32 height, u32 colours) { return test_picture(width, height, colours); }

}  // namespace

// An RLE8 bitmap whose first run is longer than a row: recognised, but not decodable.
std::string broken_bitmap() {
    std::string bmp = bmp_file(test_picture(6, 4, 20), BmpForm::rle8);
    // A BMP stores the position of its pixel data as a 32-bit number at byte 10; two bytes are
    // enough for a file this small. The casts stop a char above 127 from being sign-extended.
    const u32 pixels = static_cast<u8>(bmp[10]) | static_cast<u8>(bmp[11]) << 8;
    // An RLE8 run is a length and a colour index, so this asks for 255 pixels of colour 1 in a row
    // of 6.
    bmp[pixels] = '\xFF';
    bmp[pixels + 1] = '\x01';
    return bmp;
}

std::vector<LogLine> SampleGame::expected_log(
    int choice, const std::string& base,
    const std::function<std::string(const std::string&)>& where) const {
    std::vector<LogLine> lines;
    for (const FailedImage& failed : failed_images) {
        const std::string output = failed.stem + (choice == 1 ? ".png" : ".bmp");
        // where, if given, maps the relative output path to another one; base goes in front either
        // way.
        const std::string path = base + (where ? where(output) : output);
        Message message = message_make(MessageId::image_write_failed, {msg_path(path.c_str())});
        message_add_note(&message, MessageId::note_nothing_kept);
        lines.push_back(log_line_of(message, (folder + failed.chain).c_str()));
    }
    // These lines come last, which matches the order of the inputs: the broken image is inside
    // data\sys.pac, the first, and readme.txt is the last.
    for (const std::string& path : unsupported)
        lines.push_back(log_line_of(message_make(MessageId::not_a_game_file), path.c_str()));
    return lines;
}

u32 SampleGame::files_written(int choice) const {
    // Failed images have no place in the trees, so they are not counted.
    return static_cast<u32>(expected[choice].size());
}

// The folder goes first and the names after it are relative to it; recording_job joins these texts
// into one buffer.
std::vector<std::string> SampleGame::selection() const {
    std::vector<std::string> texts{folder};
    texts.insert(texts.end(), inputs.begin(), inputs.end());
    return texts;
}

// A pixel has alpha in its top byte and blue in its lowest, so 0x80112233 becomes the bytes 33 22
// 11 80, the order pgd_c11_file takes.
std::string picture_bgra(const TestPicture& picture) {
    std::string bytes;
    for (u32 px : picture.pixels) {
        bytes += static_cast<char>(px & 0xFF);
        bytes += static_cast<char>((px >> 8) & 0xFF);
        bytes += static_cast<char>((px >> 16) & 0xFF);
        bytes += static_cast<char>(px >> 24);
    }
    return bytes;
}

u32 nested_pac_level_size() { return PAC_TEST_HEADER_SIZE + PAC_TEST_RECORD_SIZE; }

// Each archive's only entry is the next archive, so all levels share one buffer and level k starts
// at k * 1062. Three levels around a 10-byte leaf take 3196 bytes, with entry sizes 2134, 1072 and
// 10. Zero levels give the leaf alone.
std::string nested_pacs(u32 levels, const std::string& leaf) {
    const size_t head = nested_pac_level_size();
    std::string bytes(levels * head, '\0');
    bytes += leaf;
    for (u32 k = 0; k < levels; ++k) {
        const size_t at = k * head;
        const char* name = k + 1 < levels ? "n.pac" : "leaf.txt";
        put_u16le(bytes, at, 1);
        // The name is copied without its NUL; the zeros the buffer was filled with end it.
        std::memcpy(&bytes[at + PAC_TEST_HEADER_SIZE], name, std::strlen(name));
        put_u32le(bytes, at + PAC_TEST_HEADER_SIZE + 32,
                  static_cast<u32>(bytes.size() - at - head));
        // Offsets count from the start of their own archive, not of the buffer, so the value is
        // the same at every level.
        put_u32le(bytes, at + PAC_TEST_HEADER_SIZE + 36, static_cast<u32>(head));
    }
    return bytes;
}

// folder must end with a separator, since names are appended directly. If a file cannot be
// written, the result is an empty SampleGame, and files written before it stay on disk.
SampleGame write_sample_game(const std::string& folder) {
    SampleGame game;
    Expectation expect(game);

    // Content shared by several entries.
    const std::string png = png_write(PngRecipe{.kind = PngKind::rgba, .width = 5, .height = 4});
    const std::string ogg = make_ogg({"vorbis head", "comment", "audio packet"});
    const std::string wave = make_wave(std::string(333, '\x41'));
    TgaRecipe tga_recipe;
    tga_recipe.width = 6;
    tga_recipe.height = 2;
    const std::string tga = tga_file(tga_recipe).bytes;
    TgaRecipe footer_recipe = tga_recipe;
    footer_recipe.footer = true;
    footer_recipe.extension = true;
    const std::string tga_with_footer = tga_file(footer_recipe).bytes;

    const TestPicture title = opaque(9, 6, 40);
    // Of these pictures only cg and ghost get varying alpha, and only their image calls below pass
    // true.
    const TestPicture cg = with_varying_alpha(opaque(7, 5, 30));
    const TestPicture icon = opaque(5, 5, 200);
    const TestPicture sixteen = opaque(10, 7, 16);
    const TestPicture ghost = with_varying_alpha(opaque(4, 3, 8));
    const TestPicture deep = opaque(3, 3, 5);
    const TestPicture event = opaque(6, 4, 20);
    const TestPicture moved = opaque(4, 4, 12);

    PgdHeaderFields at_origin;
    PgdHeaderFields cg_fields;
    cg_fields.offset_x = 100;
    cg_fields.offset_y = -20;
    PgdHeaderFields moved_fields;
    moved_fields.offset_x = 5;
    moved_fields.offset_y = 7;

    // data\sys.pac, nested three levels deep: sys.pac > inner.pac > deeper.pac > last.pac.
    const std::string last = make_pac({{"c.txt", "charlie"}, {"ソ.bgm", make_bgm(wave)}});
    const std::string deeper = make_pac(
        {{"b.pgd", pgd_c00_file(at_origin, bmp_file(deep, BmpForm::rgb24), 3)}, {"last.pac", last}});
    const std::string inner = make_pac({{"a.txt", "alpha"}, {"deeper.pac", deeper}});
    const std::string sys = make_pac({
        {"bg\\title.pgd", pgd_c00_file(at_origin, bmp_file(title, BmpForm::rgb24), 0)},
        {"ev\\cg01.pgd", pgd_c11_file(cg_fields, cg.width, cg.height, picture_bgra(cg), 5)},
        {"sys\\frame.pgd", pgd_plain_file(at_origin, tga, 0)},
        {"sys\\icon.pgd", pgd_plain_file(at_origin, bmp_file(icon, BmpForm::bits8), 16)},
        {"se.bgm", make_bgm(wave)},
        {"voice.bgm", make_bgm(ogg)},
        {"cg.bin", png},
        {"bgm01", ogg},
        {"v.dat", wave},
        {"pic.tga", tga_with_footer},
        {"image.bmp", bmp_file(sixteen, BmpForm::rle4)},
        {"alpha.bmp", bmp_file(ghost, BmpForm::rgb32)},
        {"表\\ソ.txt", "shift-jis names"},
        {"readme.txt", "plain text\r\n"},
        {"broken.bmp", broken_bitmap()},
        {"inner.pac", inner},
    });
    // One for each record of the four nested archives, 22 in all. The additions further down count
    // the content of each .pgd and .bgm once more, since such a container holds one entry of its
    // own.
    expect.entries(16 + 2 + 2 + 2);
    const std::string s = "data\\sys_pac\\";
    expect.entries(1);
    expect.image(s + "bg\\title", bmp_expected(title, BmpForm::rgb24), false);
    expect.entries(1);
    // An offset other than the origin becomes part of the name: x100 and y-20 come from cg_fields,
    // while title.pgd at the origin gets no suffix.
    expect.image(s + "ev\\cg01_pgdx100y-20", bmp_expected(cg, BmpForm::rgb32), true);
    expect.entries(1);
    // An embedded TGA is expected byte for byte, so it goes in as a file and is the same for all
    // three choices.
    expect.file(s + "sys\\frame.tga", tga);
    expect.entries(1);
    expect.image(s + "sys\\icon", bmp_expected(icon, BmpForm::bits8), false);
    expect.entries(2);
    expect.file(s + "se.wav", wave);
    expect.file(s + "voice.ogg", ogg);
    // The extension follows the content, not the stored name: cg.bin holds a PNG, bgm01 an Ogg
    // stream and v.dat a wave.
    expect.file(s + "cg.png", png);
    expect.file(s + "bgm01.ogg", ogg);
    expect.file(s + "v.wav", wave);
    expect.file(s + "pic.tga", tga_with_footer);
    expect.image(s + "image", bmp_expected(sixteen, BmpForm::rle4), false);
    expect.image(s + "alpha", bmp_expected(ghost, BmpForm::rgb32), true);
    // In Shift-JIS the second byte of both 表 and ソ is 0x5C, the code of the backslash, so
    // splitting such a path byte by byte would cut through a character.
    expect.file(s + "表\\ソ.txt", "shift-jis names");
    expect.file(s + "readme.txt", "plain text\r\n");
    // The chain names the archive, then the entry after a slash; expected_log puts the folder in
    // front.
    expect.failed_image(s + "broken", "data\\sys.pac/broken.bmp");
    expect.file(s + "inner_pac\\a.txt", "alpha");
    expect.entries(1);
    expect.image(s + "inner_pac\\deeper_pac\\b", bmp_expected(deep, BmpForm::rgb24), false);
    expect.file(s + "inner_pac\\deeper_pac\\last_pac\\c.txt", "charlie");
    expect.entries(1);
    expect.file(s + "inner_pac\\deeper_pac\\last_pac\\ソ.wav", wave);

    // Standalone containers go below convert\, keeping their relative paths.
    const std::string op_bgm = make_bgm(ogg + std::string(26, '\0'));
    const std::string so_bgm = make_bgm(wave + std::string(16, '\x7F'));
    expect.entries(1);
    // Bytes behind the end of the sound are kept: op.ogg still has its 26 zero bytes, and the wave
    // below its 16 filler bytes.
    expect.file("convert\\bgm\\op.ogg", ogg + std::string(26, '\0'));
    expect.entries(1);
    expect.file("convert\\bgm\\ソ.wav", wave + std::string(16, '\x7F'));
    const std::string ev_pgd = pgd_c11_file(at_origin, event.width, event.height, picture_bgra(event), 0);
    expect.entries(1);
    // False although the form has 32 bits: event was made without varying alpha, so choice 2
    // expects a BMP here, while cg01 in the same form becomes a PNG.
    expect.image("convert\\cg\\ev", bmp_expected(event, BmpForm::rgb32), false);
    const std::string title_pgd = pgd_plain_file(moved_fields, bmp_file(moved, BmpForm::bits4), 0);
    expect.entries(1);
    expect.image("convert\\cg\\title_pgdx5y7", bmp_expected(moved, BmpForm::bits4), false);

    const std::string hyou = make_pac({{"x.txt", "x-ray"}});
    expect.entries(1);
    // Unlike the single containers above, an archive unpacks beside itself, into a folder named
    // after it with _pac, and not below convert\.
    expect.file("表_pac\\x.txt", "x-ray");

    const std::vector<std::pair<std::string, std::string>> files = {
        {"data\\sys.pac", sys},     {"bgm\\op.bgm", op_bgm},       {"bgm\\ソ.bgm", so_bgm},
        {"cg\\ev.pgd", ev_pgd},     {"cg\\title.pgd", title_pgd},  {"表.pac", hyou},
        {"readme.txt", "no container"},
    };
    for (const auto& [name, bytes] : files) {
        if (!test_write_file(folder + name, bytes)) return SampleGame{};
        game.inputs.push_back(name);
    }
    // This readme.txt stays among the inputs but has no output, only a log line; the one inside
    // sys.pac is copied out like any entry.
    game.unsupported.push_back(folder + "readme.txt");
    game.folder = folder;
    return game;
}
