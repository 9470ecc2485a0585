// Writes the inputs of the conversion benchmarks (bench/run), all made with the test-support
// writers:
//   make_bench_game plain  FILE.pac MIB    entries of unrecognised data, 4 KiB to 8 MiB each,
//                                          about MIB MiB in all
//   make_bench_game images FILE.pac DIR N  N 1280 x 720 32-bit bitmaps with alpha, in one
//                                          archive and as DIR/imgNNN.bmp
//   make_bench_game small  FILE.pac N SIZE N entries of SIZE bytes of unrecognised data
//   make_bench_game game   DIR N           a whole game folder at size factor N
//   make_bench_game pictures DIR [N]       the first N (default 1) C_11 and C_00 pictures of
//                                          the game as DIR/sprite-1280x720.pgd,
//                                          DIR/background-800x600.pgd, then -2, -3 ... after
//                                          the sizes
// Every output is the same for the same arguments.
#include "formats/pgd_lz.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/pac_writer.h"
#include "support/pgd_writer.h"
#include "support/test_picture.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- deterministic data ----

// splitmix64: fast and good enough for filler bytes and picture noise.
struct Random {
    u64 state;
    explicit Random(u64 seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    u64 next() {
        u64 z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    u32 below(u32 n) { return static_cast<u32>(next() % n); }
};

// Data that no probe takes: the first bytes rule out PNG, BMP, PGD, PAC coverage, TGA
// (colour map type 'D') and RIFF; the rest is random, so it does not compress either.
std::string plain_data(size_t n, u64 seed) {
    std::string s(n, '\0');
    Random rng(seed);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const u64 v = rng.next();
        std::memcpy(&s[i], &v, 8);
    }
    for (; i < n; ++i) s[i] = static_cast<char>(rng.next());
    static const char MARK[] = "XDAT";
    for (size_t k = 0; k < 4 && k < n; ++k) s[k] = MARK[k];
    return s;
}

// Sizes from 4 KiB to 8 MiB, evenly spread on a logarithmic scale with a little jitter, as
// the scenario, script and movie entries of a real archive are.
std::vector<size_t> mixed_sizes(size_t count, u64 seed) {
    std::vector<size_t> sizes;
    Random rng(seed);
    constexpr double LOW = 4096.0, HIGH = 8.0 * 1024 * 1024;  // 8 MiB = 4 KiB * 2^11
    for (size_t i = 0; i < count; ++i) {
        const double t = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 1.0;
        double size = LOW * std::exp2(t * 11.0);
        if (i != 0 && i + 1 != count) size *= 0.9 + 0.2 * static_cast<double>(rng.below(1000)) / 1000.0;
        if (size > HIGH) size = HIGH;
        sizes.push_back(static_cast<size_t>(size));
    }
    // Archives do not hold their entries sorted by size.
    for (size_t i = sizes.size(); i > 1; --i) std::swap(sizes[i - 1], sizes[rng.below(static_cast<u32>(i))]);
    return sizes;
}

// A picture with what game art has: soft gradients, flat cel-shaded shapes with outlines, a
// painted texture of low noise in parts, and (for sprites) a silhouette with soft alpha edges.
TestPicture draw_picture(u32 width, u32 height, u64 seed, bool sprite) {
    TestPicture p;
    p.width = width;
    p.height = height;
    p.pixels.resize(static_cast<size_t>(width) * height);
    Random rng(seed);
    const u32 top[3] = {rng.below(256), rng.below(256), rng.below(256)};
    const u32 bottom[3] = {rng.below(256), rng.below(256), rng.below(256)};
    struct Disc {
        i32 x, y, r;
        u32 rgb;
    };
    std::vector<Disc> discs;
    for (int i = 0; i < 7; ++i)
        discs.push_back({static_cast<i32>(rng.below(width)), static_cast<i32>(rng.below(height)),
                         static_cast<i32>(height / 12 + rng.below(height / 5)), static_cast<u32>(rng.next() & 0xFFFFFF)});
    const i32 cx = static_cast<i32>(width / 2), cy = static_cast<i32>(height / 2);
    const i32 rx = static_cast<i32>(width * 3 / 10), ry = static_cast<i32>(height * 9 / 20);
    Random noise(seed ^ 0x5A5A);
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            u32 c[3];
            for (int k = 0; k < 3; ++k) c[k] = (top[k] * (height - y) + bottom[k] * y) / height;
            c[0] = (c[0] + x / 16) & 0xFF;
            for (const Disc& d : discs) {
                const i32 dx = static_cast<i32>(x) - d.x, dy = static_cast<i32>(y) - d.y;
                const i32 q = dx * dx + dy * dy;
                if (q < d.r * d.r) {
                    const bool outline = q > (d.r - 2) * (d.r - 2);
                    for (int k = 0; k < 3; ++k) {
                        const u32 v = (d.rgb >> (8 * k)) & 0xFF;
                        // Cel shading: a lighter band on the upper left of every shape.
                        c[k] = outline ? v / 3 : (dx + dy < -d.r / 2 ? (v + 255) / 2 : v);
                    }
                }
            }
            // Painted texture on the right half: a quarter of the pixels a little lighter.
            if (x > width / 2) {
                const u64 r = noise.next();
                if ((r & 3) == 0)
                    for (int k = 0; k < 3; ++k) c[k] = (c[k] + ((r >> (8 + 8 * k)) % 3)) & 0xFF;
            }
            u32 a = 0xFF;
            if (sprite) {
                const double ex = static_cast<double>(static_cast<i32>(x) - cx) / rx;
                const double ey = static_cast<double>(static_cast<i32>(y) - cy) / ry;
                const double e = ex * ex + ey * ey;
                a = e < 0.9 ? 0xFF : (e < 1.0 ? static_cast<u32>((1.0 - e) * 2550.0) : 0);
            }
            // Sprite tools store fully transparent pixels as zeros.
            p.at(x, y) = a == 0 ? 0 : (a << 24) | (c[2] << 16) | (c[1] << 8) | c[0];
        }
    }
    return p;
}

std::string bgra_of(const TestPicture& p) {
    std::string s(p.pixels.size() * 4, '\0');
    for (size_t i = 0; i < p.pixels.size(); ++i) std::memcpy(&s[i * 4], &p.pixels[i], 4);
    return s;
}

// Sound that compresses no better than real audio does: a tone with noise.
std::string audio_samples(size_t n, u64 seed) {
    std::string s(n, '\0');
    Random rng(seed);
    for (size_t i = 0; i + 1 < n; i += 2) {
        const int v = static_cast<int>((i / 2) % 200) * 160 - 16000 + static_cast<int>(rng.below(2048));
        s[i] = static_cast<char>(v & 0xFF);
        s[i + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    return s;
}

std::string wave_file(size_t bytes, u64 seed) {
    return make_riff({{"fmt ", wave_fmt_data(44100, 2, 16)}, {"data", audio_samples(bytes, seed)}});
}

std::string ogg_file(size_t bytes, u64 seed) {
    constexpr size_t PAGE_BODY = 60000;
    std::vector<std::string> bodies;
    for (size_t done = 0, i = 0; done < bytes; done += PAGE_BODY, ++i)
        bodies.push_back(plain_data(bytes - done < PAGE_BODY ? bytes - done : PAGE_BODY, seed * 1000 + i));
    return make_ogg(bodies, static_cast<u32>(0x52560000 + seed));
}

// ---- files ----

bool make_dirs(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string dir = path.substr(0, at);
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

struct Output {
    u64 files = 0;
    u64 bytes = 0;
    u64 entries = 0;
    size_t largest_entry = 0;
    bool ok = true;

    void write(const std::string& path, const std::string& data) {
        if (!ok) return;
        FILE* f = make_dirs(path) ? std::fopen(path.c_str(), "wb") : nullptr;
        ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
        if (f && std::fclose(f) != 0) ok = false;
        if (!ok) std::fprintf(stderr, "make_bench_game: cannot write %s\n", path.c_str());
        ++files;
        bytes += data.size();
    }
    // Counts an archive entry; nested archives are entries too, but their own size is not
    // what a converter holds at once, so only leaves count for the largest entry.
    void entry(const std::string& data, bool leaf = true) {
        ++entries;
        if (leaf && data.size() > largest_entry) largest_entry = data.size();
    }
};

std::string name_of(const char* format, u64 i) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned long long>(i));
    return buffer;
}

// The game's images, drawn and packed once each and reused: every entry costs the converter
// the same work whether or not its bytes repeat another entry's.
struct ImagePool {
    std::vector<std::string> c11;    // 1280 x 720 with alpha, C_11
    std::vector<std::string> c00;    // 800 x 600 24-bit, C_00
    std::vector<std::string> plain;  // 640 x 480 24-bit BMP inside a PGD

    explicit ImagePool(u32 distinct) {
        for (u32 i = 0; i < distinct; ++i) {
            const TestPicture sprite = draw_picture(1280, 720, 100 + i, true);
            c11.push_back(pgd_c11_file(PgdHeaderFields{.width = 1280, .height = 720}, 1280, 720,
                                       bgra_of(sprite), 0));
            const std::string bg = bmp_file(draw_picture(800, 600, 200 + i, false), BmpForm::rgb24);
            c00.push_back(pgd_c00_file(PgdHeaderFields{.width = 800, .height = 600}, bg, 0));
            const std::string frame = bmp_file(draw_picture(640, 480, 300 + i, false), BmpForm::rgb24);
            const PgdHeaderFields framed{.offset_x = 16, .offset_y = 32, .width = 640, .height = 480};
            plain.push_back(pgd_plain_file(framed, frame, 0));
        }
    }
};

// One unit of the game folder per size factor step: the entry counts grow with N, the sizes
// of single entries stay the same, so that the work per input byte should stay the same too.
bool write_game(const std::string& dir, u32 scale) {
    Output out;
    const ImagePool pool(6);
    const std::string base = dir + "/";

    // data/sys.pac: user-interface sprites (C_11), window frames (plain BMP in a PGD), a few
    // small scripts.
    std::vector<PacEntryRecipe> sys;
    for (u32 i = 0; i < 6 * scale; ++i) {
        sys.push_back({name_of("sys/sprite%03llu.pgd", i), pool.c11[i % pool.c11.size()]});
        out.entry(sys.back().data);
    }
    for (u32 i = 0; i < 4 * scale; ++i) {
        sys.push_back({name_of("sys/frame%03llu.pgd", i), pool.plain[i % pool.plain.size()]});
        out.entry(sys.back().data);
    }
    for (u32 i = 0; i < 8 * scale; ++i) {
        sys.push_back({name_of("sys/script%03llu.dat", i), plain_data(4096 + 1024 * (i % 13), 10'000 + i)});
        out.entry(sys.back().data);
    }
    out.write(base + "data/sys.pac", make_pac(sys));

    // data/bg.pac: backgrounds (C_00) and a nested archive of voices (WAVE) that itself holds
    // an archive of sound effects (Ogg).
    std::vector<PacEntryRecipe> effects;
    for (u32 i = 0; i < 10 * scale; ++i) {
        effects.push_back({name_of("se%03llu.ogg", i), ogg_file(40'000 + 3'000 * (i % 7), 20'000 + i)});
        out.entry(effects.back().data);
    }
    std::vector<PacEntryRecipe> voices;
    for (u32 i = 0; i < 16 * scale; ++i) {
        voices.push_back({name_of("v%04llu.wav", i), wave_file(180'000 + 20'000 * (i % 5), 30'000 + i)});
        out.entry(voices.back().data);
    }
    voices.push_back({"se.pac", make_pac(effects)});
    out.entry(voices.back().data, false);
    std::vector<PacEntryRecipe> bg;
    for (u32 i = 0; i < 6 * scale; ++i) {
        bg.push_back({name_of("bg/bg%03llu.pgd", i), pool.c00[i % pool.c00.size()]});
        out.entry(bg.back().data);
    }
    bg.push_back({"voice.pac", make_pac(voices)});
    out.entry(bg.back().data, false);
    out.write(base + "data/bg.pac", make_pac(bg));

    // data/scn.pac: scenario, movie and other data of mixed sizes.
    std::vector<PacEntryRecipe> scn;
    const std::vector<size_t> sizes = mixed_sizes(12 * scale, 40 + scale);
    for (size_t i = 0; i < sizes.size(); ++i) {
        scn.push_back({name_of("scn/data%04llu.bin", i), plain_data(sizes[i], 40'000 + i)});
        out.entry(scn.back().data);
    }
    out.write(base + "data/scn.pac", make_pac(scn));

    // bgm/: music of a few MiB, Ogg and WAVE payloads.
    for (u32 i = 0; i < 2 * scale; ++i) {
        const std::string payload = i % 2 == 0 ? ogg_file(3'000'000 + 250'000 * (i % 3), 50'000 + i)
                                               : wave_file(4'000'000, 50'000 + i);
        out.entry(payload);
        out.write(base + name_of("bgm/bgm%02llu.bgm", i), make_bgm(payload));
    }
    // ev/: event pictures as stand-alone PGD files.
    for (u32 i = 0; i < 2 * scale; ++i) {
        out.entry(pool.c11[(i + 3) % pool.c11.size()]);
        out.write(base + name_of("ev/ev%03llu.pgd", i), pool.c11[(i + 3) % pool.c11.size()]);
    }

    std::printf("files %llu bytes %llu entries %llu largest_entry %zu\n",
                static_cast<unsigned long long>(out.files), static_cast<unsigned long long>(out.bytes),
                static_cast<unsigned long long>(out.entries), out.largest_entry);
    return out.ok;
}

bool write_plain(const std::string& file, u64 mib) {
    // The sizes average a little over 1 MiB.
    const size_t count = mib < 2 ? 2 : static_cast<size_t>(mib * 15 / 16);
    std::vector<PacEntryRecipe> entries;
    u64 total = 0;
    const std::vector<size_t> sizes = mixed_sizes(count, 7);
    for (size_t i = 0; i < count; ++i) {
        entries.push_back({name_of("data%05llu.bin", i), plain_data(sizes[i], 1000 + i)});
        total += sizes[i];
    }
    Output out;
    out.write(file, make_pac(entries));
    std::printf("entries %zu bytes %llu\n", count, static_cast<unsigned long long>(total));
    return out.ok;
}

bool write_images(const std::string& file, const std::string& dir, u32 count) {
    std::vector<PacEntryRecipe> entries;
    Output out;
    for (u32 i = 0; i < count; ++i) {
        const std::string bmp = bmp_file(draw_picture(1280, 720, 500 + i, true), BmpForm::rgb32);
        entries.push_back({name_of("img%03llu.bmp", i), bmp});
        out.write(dir + name_of("/img%03llu.bmp", i), bmp);
    }
    out.write(file, make_pac(entries));
    std::printf("entries %u bytes %llu\n", count, static_cast<unsigned long long>(out.bytes / 2));
    return out.ok;
}

bool write_small(const std::string& file, u32 count, u32 size) {
    std::vector<PacEntryRecipe> entries;
    // A hundred entries per folder, as a game's many small files are grouped.
    for (u32 i = 0; i < count; ++i)
        entries.push_back({name_of("d%03llu/", i / 100) + name_of("f%05llu.dat", i), plain_data(size, 60'000 + i)});
    Output out;
    out.write(file, make_pac(entries));
    std::printf("entries %u bytes %llu\n", count, static_cast<unsigned long long>(u64{count} * size));
    return out.ok;
}

bool write_pictures(const std::string& dir, u32 count) {
    const ImagePool pool(count);
    Output out;
    for (u32 i = 0; i < count; ++i) {
        const std::string suffix = i == 0 ? "" : name_of("-%llu", i + 1);
        out.write(dir + "/sprite-1280x720" + suffix + ".pgd", pool.c11[i]);
        out.write(dir + "/background-800x600" + suffix + ".pgd", pool.c00[i]);
    }
    return out.ok;
}

int usage() {
    std::fprintf(stderr,
                 "usage: make_bench_game plain FILE.pac MIB\n"
                 "       make_bench_game images FILE.pac DIR COUNT\n"
                 "       make_bench_game small FILE.pac COUNT SIZE\n"
                 "       make_bench_game game DIR N\n"
                 "       make_bench_game pictures DIR [N]\n");
    return 2;
}

u32 number(const char* text) { return static_cast<u32>(std::strtoul(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    bool ok = false;
    if (mode == "plain" && argc == 4)
        ok = write_plain(argv[2], number(argv[3]));
    else if (mode == "images" && argc == 5)
        ok = write_images(argv[2], argv[3], number(argv[4]));
    else if (mode == "small" && argc == 5)
        ok = write_small(argv[2], number(argv[3]), number(argv[4]));
    else if (mode == "pictures" && (argc == 3 || (argc == 4 && number(argv[3]) > 0)))
        ok = write_pictures(argv[2], argc == 4 ? number(argv[3]) : 1);
    else if (mode == "game" && argc == 4 && number(argv[3]) > 0)
        ok = write_game(argv[2], number(argv[3]));
    else
        return usage();
    return ok ? 0 : 1;
}
