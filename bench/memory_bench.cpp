// Peak resident memory of rvconv on inputs whose headers promise far more than their data:
// PGD containers stating huge unpacked sizes, and RLE8 bitmaps of a few bytes that promise
// millions of rows (an end-of-bitmap code right away), written as BMP and as PNG. Each case
// runs the converter once in a child process; the figures are its peak resident set, its
// wall time and the bytes it wrote. Then --pack: an archive holding such a bitmap packed back
// from its unchanged folder, and a large archive whose every entry was edited; the goal
// beside each is 64 MiB and twice the largest entry that is really re-encoded.
//
//   bench_memory [RVCONV]   (default: rvconv beside this program's folder, build/native/rvconv)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// <chrono> cannot be compiled with the cp932 execution character set (it spells "µs").
#include <time.h>

#include "formats/pgd_lz.h"
#include "support/bmp_writer.h"
#include "support/pac_writer.h"
#include "support/pgd_writer.h"
#include "support/png_writer.h"
#include "support/test_picture.h"

namespace {

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Bytes of every file below path; removes them on the way.
unsigned long long remove_tree(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return static_cast<unsigned long long>(st.st_size);
    }
    unsigned long long total = 0;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") total += remove_tree(path + "/" + name);
        }
        closedir(dir);
    }
    rmdir(path.c_str());
    return total;
}

// A C_00 or C_11 container of 20 packed bytes that states the given sizes.
std::string pgd_stating(const char* tag, u32 unpacked_size, u32 width, u32 height) {
    PgdHeaderFields fields;
    fields.width = width;
    fields.height = height;
    PgdPackedLayout layout;
    layout.tag = tag;
    layout.unpacked_size = unpacked_size;
    layout.packed = std::string(1, '\0');
    return pgd_packed_file(fields, layout);
}

// A PGD packed at the format's densest: `packed` bytes for as much as they can yield.
std::string pgd_densest(u32 image_bytes) {
    PgdPackedLayout layout;
    layout.packed = pgd_lz_pack_string(std::string(image_bytes, '\0'), PGD_LZ_WINDOW_C00);
    layout.unpacked_size = image_bytes;
    return pgd_packed_file(PgdHeaderFields{}, layout);
}

// An RLE8 bitmap one pixel wide whose data is an end-of-bitmap code: rows of zeros.
std::string rle8_promising(u32 rows) {
    BmpInfoFields info;
    info.width = 1;
    info.height = static_cast<i32>(rows);
    info.bit_count = 8;
    info.compression = 1;
    info.size_image = 2;
    info.clr_used = 1;
    const std::string header = bmp_info_header(info);
    const std::string table("\x20\x40\x60\x00", 4);
    const std::string data("\x00\x01", 2);
    const u32 size = 14 + static_cast<u32>(header.size() + table.size() + data.size());
    std::string file = "BM";
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(size >> (8 * i)));
    file += std::string(4, '\0');
    const u32 off = 14 + static_cast<u32>(header.size() + table.size());
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(off >> (8 * i)));
    return file + header + table + data;
}

struct Case {
    std::string label;
    std::string file_name;  // inside the case's folder
    std::string bytes;
    const char* format;
};

// Runs the command in a child process (output to /dev/null): false when it could not run.
// *kib: its peak resident set, *seconds: its wall time.
bool run_measured(const std::vector<std::string>& arguments, long* kib, double* seconds, int* exit_status) {
    const double start = now_seconds();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int child_status = 0;
    rusage usage{};
    wait4(child, &child_status, 0, &usage);
    *seconds = now_seconds() - start;
    *kib = usage.ru_maxrss;
    *exit_status = WIFEXITED(child_status) ? WEXITSTATUS(child_status) : 128;
    return WIFEXITED(child_status) && WEXITSTATUS(child_status) != 127;
}

// An archive converted, its folder edited by edit(folder), then packed back: the peak of the
// pack alone, beside the goal (64 MiB + 2 x largest re-encoded entry).
struct PackCase {
    std::string label;
    std::string (*original)();  // made only when its case runs, and freed before it is measured
    void (*edit)(const std::string& folder);
    unsigned long long largest_reencoded;
};

void edit_nothing(const std::string&) {}

constexpr u32 EDITED_ENTRIES = 96;
constexpr u32 EDITED_SIZE = 12u << 20;

std::string edited_entry(u32 i, char fill) { return std::string(EDITED_SIZE, fill) + std::to_string(i); }

void edit_every_entry(const std::string& folder) {
    for (u32 i = 0; i < EDITED_ENTRIES; ++i)
        write_file(folder + "/e" + std::to_string(i) + ".dat", edited_entry(i, 'b'));
}

constexpr u32 PICTURE_SIDE = 4096;

// A picture of 64 MiB at 32 bits, and its edit: another one of the same size.
std::string picture_archive() {
    return make_pac({{"big.bmp", bmp_file(test_picture(PICTURE_SIDE, PICTURE_SIDE, 200), BmpForm::rgb24)}});
}
void edit_picture(const std::string& folder) {
    const std::vector<u8> pixels(static_cast<size_t>(PICTURE_SIDE) * PICTURE_SIDE * 3, 0x5A);
    PngRecipe recipe;
    recipe.width = PICTURE_SIDE;
    recipe.height = PICTURE_SIDE;
    recipe.pixels = &pixels;
    write_file(folder + "/big.png", png_write(recipe));
}

std::string rle8_archive_24() { return make_pac({{"big.bmp", rle8_promising(1u << 24)}}); }
std::string rle8_archive_28() { return make_pac({{"big.bmp", rle8_promising(1u << 28)}}); }
std::string large_archive() {
    std::vector<PacEntryRecipe> large;
    for (u32 i = 0; i < EDITED_ENTRIES; ++i) large.push_back({"e" + std::to_string(i) + ".dat", edited_entry(i, 'a')});
    return make_pac(large);
}

int run_pack_cases(const std::string& rvconv, const std::string& folder) {
    const std::vector<PackCase> cases = {
        {"pack: RLE8 of 2^24 rows, unchanged", rle8_archive_24, edit_nothing, 0},
        {"pack: RLE8 of 2^28 rows, unchanged", rle8_archive_28, edit_nothing, 0},
        {"pack: 96 entries of 12 MiB, all edited", large_archive, edit_every_entry, EDITED_SIZE},
        {"pack: a 4096 x 4096 picture, unchanged", picture_archive, edit_nothing, 0},
        {"pack: a 4096 x 4096 picture, edited", picture_archive, edit_picture, 4ull * PICTURE_SIDE * PICTURE_SIDE},
    };
    std::printf("\n%-40s %10s %12s %9s %14s\n", "case", "archive", "peak RSS", "seconds", "goal");
    int status = 0;
    for (const PackCase& c : cases) {
        const std::string original = folder + "/orig.pac";
        const std::string out = folder + "/out";
        const std::string packed = folder + "/new.pac";
        size_t size = 0;
        {
            // A child inherits the peak of its parent: nothing large is held when it starts.
            const std::string bytes = c.original();
            size = bytes.size();
            if (!write_file(original, bytes)) return 2;
        }
        long kib = 0;
        double seconds = 0;
        int exit_status = 0;
        if (!run_measured({rvconv, "-q", "--format", "png", "-o", out, original}, &kib, &seconds, &exit_status))
            status = 1;
        c.edit(out + "/orig_pac");
        if (!run_measured({rvconv, "--pack", original, out + "/orig_pac", "-o", packed}, &kib, &seconds, &exit_status) ||
            exit_status != 0)
            status = 1;
        const unsigned long long goal = (64ull << 10) + 2 * (c.largest_reencoded >> 10);
        std::printf("%-40s %10zu %9ld KiB %9.2f %10llu KiB%s\n", c.label.c_str(), size, kib, seconds,
                    goal, static_cast<unsigned long long>(kib) <= goal ? "" : "  (above the goal)");
        std::fflush(stdout);
        remove_tree(out);
        unlink(original.c_str());
        unlink(packed.c_str());
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string rvconv = argc > 1 ? argv[1] : "";
    if (rvconv.empty()) {
        const std::string self = argv[0];
        const size_t slash = self.rfind('/');
        rvconv = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/../rvconv";
    }
    if (access(rvconv.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_memory: no converter at %s\n", rvconv.c_str());
        return 2;
    }
    char folder_template[] = "/tmp/rvconv-memory-bench.XXXXXX";
    const char* folder = mkdtemp(folder_template);
    if (!folder) return 2;

    auto in_pac = [](const std::string& name, const std::string& bytes) { return make_pac({{name, bytes}}); };
    std::vector<Case> cases = {
        {"PGD C_00 stating 4 GiB", "huge.pgd", pgd_stating("00_C", 0xFFFFFFFFu - 28, 0, 0), "png"},
        {"PGD C_11 stating 32767 x 32767", "huge.pgd", pgd_stating("11_C", 0xFFFFFF00u, 32767, 32767), "png"},
        {"PGD C_00 densest, 64 MiB", "dense.pgd", pgd_densest(64u << 20), "png"},
    };
    for (const u32 rows : {1u << 20, 1u << 22, 1u << 24}) {
        const std::string bmp = rle8_promising(rows);
        for (const char* format : {"bmp", "png"}) {
            char label[96];
            std::snprintf(label, sizeof label, "RLE8 of %zu bytes, %u rows, as %s", bmp.size(), rows,
                          format[0] == 'b' ? "BMP" : "PNG");
            cases.push_back({label, "rle.pac", in_pac("big.bmp", bmp), format});
        }
    }

    std::printf("%-40s %10s %12s %9s %14s\n", "case", "input", "peak RSS", "seconds", "written");
    int status = 0;
    for (const Case& c : cases) {
        const std::string dir = std::string(folder) + "/case";
        const std::string out = std::string(folder) + "/out";
        mkdir(dir.c_str(), 0700);
        const std::string input = dir + "/" + c.file_name;
        if (!write_file(input, c.bytes)) return 2;
        const double start = now_seconds();
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(rvconv.c_str(), rvconv.c_str(), "-q", "--format", c.format, "-o", out.c_str(), input.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int child_status = 0;
        rusage usage{};
        wait4(child, &child_status, 0, &usage);
        const double seconds = now_seconds() - start;
        if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) == 127) status = 1;
        const unsigned long long written = remove_tree(out);
        remove_tree(dir);
        std::printf("%-40s %10zu %9ld KiB %9.2f %14llu\n", c.label.c_str(), c.bytes.size(), usage.ru_maxrss,
                    seconds, written);
        std::fflush(stdout);
    }
    if (run_pack_cases(rvconv, folder) != 0) status = 1;
    remove_tree(folder);
    return status;
}
