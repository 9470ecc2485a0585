// Writes the seed corpora: one small valid file of each kind and form, made by the test
// writers, with the control prefix each target expects.
//   fuzz_seeds <folder>    writes <folder>/<target>/<seed name>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/pgd_lz.h"
#include "fuzz/support/fuzz_support.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/pac_writer.h"
#include "support/pgd_writer.h"
#include "support/png_writer.h"
#include "support/test_picture.h"
#include "support/tga_writer.h"

namespace {

// name becomes the file name in the target's folder, so seeds written to one target must not share
// it: the later would overwrite the earlier.
struct Seed {
    std::string name;
    std::string bytes;
};

std::vector<Seed> png_files() {
    std::vector<Seed> seeds;
    const struct {
        const char* name;
        PngKind kind;
    } kinds[] = {{"palette", PngKind::palette}, {"grey", PngKind::grey},
                 {"grey_alpha", PngKind::grey_alpha}, {"rgb", PngKind::rgb},
                 {"rgba", PngKind::rgba}};
    for (const auto& k : kinds) {
        PngRecipe recipe;
        recipe.kind = k.kind;
        seeds.push_back({k.name, png_write(recipe)});
    }
    PngRecipe split;
    split.ancillary = true;
    split.idat_size = 16;
    split.interlaced = true;
    seeds.push_back({"ancillary_split_interlaced", png_write(split)});
    return seeds;
}

// BMPs as editors save them: the V4 and V5 headers, masks inside the header.
std::vector<Seed> edited_bmp_files() {
    std::vector<Seed> seeds;
    // Three header sizes by four forms give twelve seeds. The BMP format allows no top-down
    // run-length bitmap, so rle8 alone is written bottom-up.
    for (const u32 header_size : {56u, 108u, 124u})
        for (BmpForm form : {BmpForm::rgb24, BmpForm::bitfields565, BmpForm::bitfields32, BmpForm::rle8})
            seeds.push_back({std::string(bmp_form_name(form)) + "_v" + std::to_string(header_size),
                             bmp_file(with_varying_alpha(test_picture(7, 5, 12)), form, {.top_down = form != BmpForm::rle8,
                                                                                        .header_size = header_size})});
    return seeds;
}

// 300 bytes exceed the 255 of one Ogg segment, so that body needs the lacing values 255 and 45.
// The 26 bytes behind the last seed are one fewer than a page header's fixed 27, too few for
// another page.
std::vector<Seed> ogg_files() {
    return {{"one_page", make_ogg({"\x01vorbis-ish"})},
            {"three_pages", make_ogg({"first", std::string(300, 'b'), ""})},
            {"trailing", make_ogg({"body"}) + std::string(26, 'x')}};
}

// 33 is an odd body length, and RIFF pads chunks to an even size, so a measurement that forgets
// the pad byte comes out one short.
std::vector<Seed> wave_files() {
    return {{"pcm", make_wave(std::string(33, '\x80'))},
            {"with_list", make_wave(std::string(10, '\x40'), true)},
            {"trailing", make_wave(std::string(8, '\x10')) + std::string(16, 't')}};
}

std::vector<Seed> bmp_files() {
    std::vector<Seed> seeds;
    for (BmpForm form : ALL_BMP_FORMS) {
        // A limit of 0 is taken as no limit. The picture gets 12 colours unless the form holds
        // fewer: a limit of 2 gives 2, a limit of 256 or 0 gives 12.
        const u32 most = bmp_form_max_colours(form);
        TestPicture source = test_picture(7, 5, most != 0 && most < 12 ? most : 12);
        if (form == BmpForm::rgb32 || form == BmpForm::bitfields32 ||
            form == BmpForm::bitfields32_swapped)
            source = with_varying_alpha(source);
        seeds.push_back({bmp_form_name(form), bmp_file(source, form)});
        // The same picture with less usual header choices: a clr_important of 300 is more than the
        // 256 colours an 8-bit palette can hold.
        BmpOptions options;
        options.top_down = true;
        options.exact_palette = true;
        options.gap = 6;
        options.clr_important = 300;
        seeds.push_back({std::string(bmp_form_name(form)) + "_options", bmp_file(source, form, options)});
    }
    // 24-bit pixels need no palette, but a header may still announce one; the pixels are then
    // found only by stepping over its entries.
    BmpOptions skipped;
    skipped.extra_table_entries = 2;
    seeds.push_back({"rgb24_skipped_table", bmp_file(test_picture(7, 5, 12), BmpForm::rgb24, skipped)});
    return seeds;
}

std::vector<Seed> tga_files() {
    std::vector<Seed> seeds;
    // The file is made from the recipe as it stands at the call, so the order of the lines below
    // counts: a field set later reaches only that recipe's later seeds.
    auto add = [&](const char* name, const TgaRecipe& recipe) { seeds.push_back({name, tga_file(recipe).bytes}); };
    TgaRecipe recipe;
    add("truecolour", recipe);
    recipe.image_type = 10;
    add("truecolour_rle", recipe);
    recipe.overclaim_last_packet = true;
    add("rle_overclaim", recipe);
    TgaRecipe mapped;
    mapped.image_type = 1;
    mapped.pixel_depth = 8;
    mapped.map_length = 16;
    mapped.image_id = "id!";
    add("colour_mapped", mapped);
    mapped.image_type = 9;
    add("colour_mapped_rle", mapped);
    TgaRecipe grey;
    grey.image_type = 3;
    grey.pixel_depth = 8;
    add("grey", grey);
    TgaRecipe full;
    full.pixel_depth = 32;
    full.alpha_bits = 8;
    full.footer = true;
    full.extension = true;
    full.colour_correction = true;
    full.postage_stamp = true;
    full.scan_line_table = true;
    full.developer_fields = {4, 0, 9};
    add("footer_everything", full);
    full.image_type = 10;
    add("footer_everything_rle", full);
    TgaRecipe footer_only;
    footer_only.footer = true;
    footer_only.unclaimed_bytes = 5;
    add("footer_only", footer_only);
    TgaRecipe none;
    // Type 0 stands for no picture in TGA, which leaves the footer's signature as the mark of the
    // format.
    none.image_type = 0;
    none.footer = true;
    add("type0_footer", none);
    return seeds;
}

// Three 24-bit pixels take 9 bytes, which BMP pads to 12, so even this small picture has row
// padding.
std::string bmp24() { return bmp_file(test_picture(3, 2, 6), BmpForm::rgb24); }

std::vector<Seed> pgd_files() {
    PgdHeaderFields fields;
    PgdHeaderFields placed;
    placed.offset_x = 100;
    placed.offset_y = -20;
    const std::string bgra = pgd_test_image_bgra(5, 3, 1);
    TgaRecipe tga;
    tga.width = 3;
    tga.height = 2;
    return {{"plain_bmp", pgd_plain_file(fields, bmp24(), 0)},
            {"plain_bmp_trailing", pgd_plain_file(placed, bmp24(), 16)},
            {"plain_tga", pgd_plain_file(fields, tga_file(tga).bytes, 3)},
            {"c00_bmp", pgd_c00_file(fields, bmp24(), 0)},
            {"c00_png", pgd_c00_file(placed, png_write(PngRecipe{}), 4)},
            {"c11", pgd_c11_file(fields, 5, 3, bgra, 0)},
            {"c11_1x1", pgd_c11_file(placed, 1, 1, std::string("\x10\x20\x30\x80", 4), 16)}};
}

std::vector<Seed> bgm_files() {
    return {{"wave", make_bgm(make_wave(std::string(40, '\x80')))},
            {"wave_trailing", make_bgm(make_wave(std::string(9, '\x80')) + std::string(16, 'x'))},
            {"ogg", make_bgm(make_ogg({"one", "two"}))}};
}

// Archives holding one entry of every kind, nested ones included.
std::vector<Seed> pac_files() {
    const std::string inner = make_pac({{"in\\a.txt", "inner text"}, {"", "unnamed"}});
    TgaRecipe tga;
    tga.width = 2;
    tga.height = 2;
    // Some names hide what the entry holds: cg01.bin is a PNG and se\hit.dat a WAVE, so only the
    // content tells the kind. Both separators occur, as do an empty name and an empty body.
    std::vector<PacEntryRecipe> all = {
        {"cg01.bin", png_write(PngRecipe{})},
        {"bgm01", make_ogg({"music"})},
        {"se\\hit.dat", make_wave(std::string(12, '\x80'))},
        {"tex.tga", tga_file(tga).bytes},
        {"ev\\cg02.dat", bmp24()},
        {"bg/title.pgd", pgd_c00_file(PgdHeaderFields{}, bmp24(), 0)},
        {"op.bgm", make_bgm(make_wave(std::string(20, '\x80')))},
        {"voice.pac", inner},
        {"", "no name"},
        {"empty", ""},
        {"exactly_thirty_two_bytes_name!!!", "long name"},
        {"readme.txt", "plain text"},
    };
    PacOptions spare;
    spare.spare_bytes = 16;
    spare.spare_fill = 'S';
    return {{"every_kind", make_pac(all)},
            {"nested", make_pac({{"voice.pac", inner}})},
            {"spare16", make_pac({{"a", "aaaa"}, {"b", "bb"}}, spare)},
            {"single", make_pac({{"x", "y"}})}};
}

std::vector<Seed> lz_files() {
    const std::string image = bmp24();
    const std::string repeats = std::string(500, 'a') + "abcabcabcabc" + std::string(4000, 'z');
    // Puts a 6-byte header before the packed data: the mode in byte 0, the unpacked size in bytes
    // 3 to 5, lowest byte first. The 4512 bytes of repeats are 0x11A0 and give A0 11 00. Sizes
    // must stay below 16 MiB.
    auto lz = [](u8 mode, u32 size, const std::string& packed) {
        std::string s(6, '\0');
        s[0] = static_cast<char>(mode);
        s[3] = static_cast<char>(size & 0xFF);
        s[4] = static_cast<char>((size >> 8) & 0xFF);
        s[5] = static_cast<char>(size >> 16);
        return s + packed;
    };
    // Mode byte and packer window go together: 0 with the C00 window, 1 with the C11 one. The last
    // literal contains zero bytes, so its length has to be passed.
    return {{"c00_bmp", lz(0, static_cast<u32>(image.size()), pgd_lz_pack_string(image, PGD_LZ_WINDOW_C00))},
            {"c00_repeats", lz(0, static_cast<u32>(repeats.size()), pgd_lz_pack_string(repeats, PGD_LZ_WINDOW_C00))},
            {"c11_repeats", lz(1, static_cast<u32>(repeats.size()), pgd_lz_pack_string(repeats, PGD_LZ_WINDOW_C11))},
            {"example", lz(0, 10, std::string("\x02\x04\x41\x42\x43\x44\x00\x00\x06", 9))}};
}

// Data for the packer target: a 3-byte control prefix (window choice), then the bytes.
std::vector<Seed> lz_pack_files() {
    const std::string image = bmp24();
    const std::string repeats = std::string(500, 'a') + "abcabcabcabc" + std::string(4000, 'z');
    // The window is stored low byte first and must fit in 16 bits: 7 becomes 07 00. The prefix is
    // part of the seed's bytes here, so the seed named empty still passes the check in
    // write_seeds.
    auto data = [](u8 mode, u32 window, const std::string& bytes) {
        return std::string{static_cast<char>(mode), static_cast<char>(window & 0xFF), static_cast<char>(window >> 8)} +
               bytes;
    };
    return {{"c00_bmp", data(0, 0, image)},
            {"c11_repeats", data(1, 0, repeats)},
            {"window_7", data(2, 7, repeats + image)},
            {"empty", data(0, 0, "")}};
}

std::vector<Seed> name_files() {
    // One flags byte, then three strings parted by zero bytes; the last runs to the end without
    // one. An empty extra, as in plain, leaves two zeros side by side.
    auto names = [](u8 flags, const std::string& rel, const std::string& extra, const std::string& name) {
        return std::string(1, static_cast<char>(flags)) + rel + '\0' + extra + '\0' + name;
    };
    // NUL, CON and aux are device names on Windows even with an extension. In double_byte, 0x5C is
    // the second byte of a cp932 character and also the code of '\', so splitting byte by byte
    // would cut the character in two.
    return {{"plain", names(1, "data\\sys.pac", "", "bg\\title.pgd")},
            {"climb", names(0, "..\\..\\x.pac", "..\\..", "..\\..\\x.bmp")},
            {"devices", names(2, "convert", "NUL.pac", "CON\\aux.ogg")},
            {"forbidden", names(0, "a:b", "c|d", "e<f>g?.h*")},
            {"dots_spaces", names(3, "dir. ", "sub ..", "name. . ")},
            {"double_byte", names(1, "\x83\x5C\x83\x67", "\x95\x5C.pac", "\x83\x5C\\\x83\x5C.txt")},
            {"roots", names(0, "C:\\tool", "\\\\srv\\share\\x", "\\abs\\file")}};
}

void write_seeds(const std::filesystem::path& folder, const std::string& target,
                 const std::string& prefix, const std::vector<Seed>& seeds) {
    const std::filesystem::path dir = folder / target;
    std::filesystem::create_directories(dir);
    for (const Seed& seed : seeds) {
        // Tested without the prefix, which would make the file non-empty and hide a writer that
        // produced nothing.
        if (seed.bytes.empty()) {
            std::fprintf(stderr, "seed %s/%s is empty\n", target.c_str(), seed.name.c_str());
            std::exit(1);
        }
        std::ofstream file(dir / seed.name, std::ios::binary);
        file << prefix << seed.bytes;
    }
}

// The comma fold appends the lists from left to right. Names are not compared, so the joined lists
// must not share any.
template <typename... Lists>
std::vector<Seed> join(const Lists&... lists) {
    std::vector<Seed> all;
    (all.insert(all.end(), lists.begin(), lists.end()), ...);
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // With the default arguments this is four zero bytes: no limit, no failing call, stream
    // position 0.
    const std::string control = fuzz_control();
    write_seeds(folder, "png_probe", control, png_files());
    write_seeds(folder, "ogg_probe", control, ogg_files());
    write_seeds(folder, "wave_probe", control, wave_files());
    write_seeds(folder, "bmp_probe", control, bmp_files());
    write_seeds(folder, "tga_probe", control, tga_files());
    write_seeds(folder, "bitmap", std::string(1, '\1'), bmp_files());
    write_seeds(folder, "edited_picture", "", join(bmp_files(), edited_bmp_files(), png_files()));
    write_seeds(folder, "pac", control, pac_files());
    write_seeds(folder, "bgm", control, bgm_files());
    write_seeds(folder, "pgd", control, pgd_files());
    // No common prefix for these three: lz_files, lz_pack_files and name_files put their own
    // leading bytes into each seed.
    write_seeds(folder, "pgd_lz", "", lz_files());
    write_seeds(folder, "pgd_lz_pack", "", lz_pack_files());
    write_seeds(folder, "paths", "", name_files());
    // The single zero byte selects image format 0 and PNG level 0 and supplies no file time.
    write_seeds(folder, "pipeline", std::string(1, '\0'), join(pac_files(), bgm_files(), pgd_files()));
    return 0;
}
