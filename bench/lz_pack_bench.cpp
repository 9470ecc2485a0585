// Packed size and speed of the PGD LZ packers on the game's pictures: the first greedy packer,
// the library's pgd_lz_pack, and the optimum of the format's own items (a shortest-path parse
// over every position with the longest match the window allows there), with deflate at level 9
// in gzip framing (what gzip -9 -n writes) of the same bytes for context.
//
//   bench_lz_pack FILE.pgd ...     (make_bench_game pictures DIR [N] writes such files)
//
// Each picture is unpacked first; its raw bytes (the BMP of a C_00 file, the four planes of a
// C_11 file) are what every packer gets. Speeds are MiB of input per second, median of several
// runs; the optimum runs once (it is slow on purpose).
#include "bench_support.h"
#include "formats/pgd.h"
#include "formats/pgd_lz.h"
#include "formats/pgd_lz_pack.h"
#include "base/byte_order.h"
#include "lz_pack_greedy.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


namespace {

using Bytes = std::vector<unsigned char>;
constexpr int RUNS = 7;

struct Picture {
    std::string label;
    Bytes raw;
    u32 window = 0;
};

// The unpacked bytes of a C_00 or C_11 PGD file.
bool load_picture(const char* path, Picture* picture) {
    Bytes file;
    constexpr size_t DATA = PGD_HEADER_SIZE + PGD_PACK_HEADER_SIZE;
    if (!read_file(path, &file) || file.size() < DATA) return false;
    const unsigned char* tag = &file[PGD_HEADER_SIZE + PGD_PACK_TAG];
    const bool c11 = std::memcmp(tag, PGD_TAG_C11, PGD_TAG_SIZE) == 0;
    if (!c11 && std::memcmp(tag, PGD_TAG_C00, PGD_TAG_SIZE) != 0) return false;
    const u32 packed_size = load_u32le(file.data() + PGD_HEADER_SIZE + PGD_PACK_PACKED_SIZE);
    if (packed_size <= PGD_PACK_HEADER_SIZE || packed_size - PGD_PACK_HEADER_SIZE > file.size() - DATA) return false;
    picture->window = c11 ? PGD_LZ_WINDOW_C11 : PGD_LZ_WINDOW_C00;
    const u64 out_size = c11 ? u64{load_u32le(file.data() + PGD_WIDTH)} * load_u32le(file.data() + PGD_HEIGHT) * 4
                             : load_u32le(file.data() + PGD_HEADER_SIZE + PGD_PACK_UNPACKED_SIZE);
    if (out_size == 0 || out_size > 0x40000000u) return false;
    picture->raw.resize(out_size);
    const u32 produced = pgd_lz_unpack(picture->raw.data(), static_cast<u32>(out_size), &file[DATA],
                                       packed_size - PGD_PACK_HEADER_SIZE, nullptr, picture->window);
    if (produced != out_size) return false;
    const char* slash = std::strrchr(path, '/');
    picture->label = std::string(c11 ? "C_11 " : "C_00 ") + (slash ? slash + 1 : path);
    return true;
}

using PackFunction = int (*)(u8*, u32, const u8*, u32, u32, u32*);

struct PackResult {
    u64 size = 0;
    double mib_per_s = 0;
    bool round_trip = false;
};

PackResult measure_packer(PackFunction pack, const Picture& picture) {
    const u32 n = static_cast<u32>(picture.raw.size());
    Bytes out(pgd_lz_pack_bound(n));
    std::vector<double> times;
    PackResult result;
    for (int run = 0; run < RUNS; ++run) {
        u32 packed = 0;
        const double t0 = now_seconds();
        if (!pack(out.data(), static_cast<u32>(out.size()), picture.raw.data(), n, picture.window, &packed))
            return result;
        times.push_back(now_seconds() - t0);
        result.size = packed;
    }
    std::sort(times.begin(), times.end());
    result.mib_per_s = static_cast<double>(n) / (1024.0 * 1024.0) / times[times.size() / 2];
    Bytes back(n);
    u32 consumed = 0;
    result.round_trip = pgd_lz_unpack(back.data(), n, out.data(), static_cast<u32>(result.size), &consumed,
                                      picture.window) == n &&
                        consumed == result.size && back == picture.raw;
    return result;
}

// Longest match at every position over the whole window, exactly: for every distance d the
// match length at p is one more than at p + 1 when the bytes at p and p - d agree, so one
// backward pass keeps the lengths of all distances at once (saturated at the longest length
// an item can hold) and takes their maximum.
std::vector<u8> longest_matches(const Bytes& data, u32 window) {
    const u32 n = static_cast<u32>(data.size());
    std::vector<u8> longest(n, 0);
    std::vector<u8> reversed(data.rbegin(), data.rend());
    std::vector<u8> run(window + 1, 0);  // run[d]: match length at the current position, distance d
    for (u32 p = n; p-- > 0;) {
        const u8 b = data[p];
        const u32 span = std::min(p, window);
        const u8* back = reversed.data() + (n - 1 - p);  // back[d] = data[p - d]
        u8* r = run.data();
        u8 best = 0;
        for (u32 d = 1; d <= span; ++d) {
            const u8 grown = static_cast<u8>(r[d] + (r[d] < PGD_LZ_MAX_RUN ? 1 : 0));
            const u8 m = back[d] == b ? grown : 0;
            r[d] = m;
            best = m > best ? m : best;
        }
        longest[p] = best >= 2 ? best : 0;
    }
    return longest;
}

// Smallest packed size the format allows: costs in eighths of a byte (8 per payload byte, one
// control bit per item), so the result is payload bytes + ceil(items / 8).
u64 optimum_size(const Bytes& data, u32 window) {
    const u32 n = static_cast<u32>(data.size());
    const std::vector<u8> longest = longest_matches(data, window);
    std::vector<u64> cost(n + 1, ~u64{0});
    cost[0] = 0;
    for (u32 p = 0; p < n; ++p) {
        const u64 here = cost[p];
        for (u32 k = 1; k <= PGD_LZ_MAX_RUN && p + k <= n; ++k) cost[p + k] = std::min(cost[p + k], here + 9 + 8 * k);
        for (u32 l = 2; l <= longest[p]; ++l) cost[p + l] = std::min(cost[p + l], here + 25);
    }
    return (cost[n] + 7) / 8;
}

u64 gzip9_size(const Bytes& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    z.next_in = const_cast<unsigned char*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    const u64 size = z.total_out;
    deflateEnd(&z);
    return status == Z_STREAM_END ? size : 0;
}

double percent_over(u64 size, u64 optimum) {
    return 100.0 * (static_cast<double>(size) - static_cast<double>(optimum)) / static_cast<double>(optimum);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_lz_pack FILE.pgd ...\n");
        return 2;
    }
    std::printf("%-34s %10s | %10s %7s %8s | %10s %7s %8s | %10s %8s | %10s\n", "picture (raw bytes)", "raw",
                "greedy", "vs opt", "MiB/s", "default", "vs opt", "MiB/s", "optimum", "s", "gzip -9");
    u64 total_raw = 0, total_greedy = 0, total_default = 0, total_optimum = 0, total_gzip = 0;
    double greedy_time = 0, default_time = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        Picture picture;
        if (!load_picture(argv[i], &picture)) {
            std::fprintf(stderr, "bench_lz_pack: %s is no packed PGD file\n", argv[i]);
            return 1;
        }
        const PackResult greedy = measure_packer(lz_pack_greedy, picture);
        const PackResult fresh = measure_packer(pgd_lz_pack, picture);
        const double t0 = now_seconds();
        const u64 optimum = optimum_size(picture.raw, picture.window);
        const double optimum_seconds = now_seconds() - t0;
        const u64 gzip = gzip9_size(picture.raw);
        if (!greedy.round_trip || !fresh.round_trip) {
            std::fprintf(stderr, "bench_lz_pack: a packer did not give %s back\n", argv[i]);
            ok = false;
        }
        const double mib = static_cast<double>(picture.raw.size()) / (1024.0 * 1024.0);
        std::printf("%-34s %10zu | %10llu %6.2f%% %8.1f | %10llu %6.2f%% %8.1f | %10llu %8.2f | %10llu\n",
                    picture.label.c_str(), picture.raw.size(), static_cast<unsigned long long>(greedy.size),
                    percent_over(greedy.size, optimum), greedy.mib_per_s, static_cast<unsigned long long>(fresh.size),
                    percent_over(fresh.size, optimum), fresh.mib_per_s, static_cast<unsigned long long>(optimum),
                    optimum_seconds, static_cast<unsigned long long>(gzip));
        total_raw += picture.raw.size();
        total_greedy += greedy.size;
        total_default += fresh.size;
        total_optimum += optimum;
        total_gzip += gzip;
        greedy_time += mib / greedy.mib_per_s;
        default_time += mib / fresh.mib_per_s;
    }
    const double total_mib = static_cast<double>(total_raw) / (1024.0 * 1024.0);
    std::printf("%-34s %10llu | %10llu %6.2f%% %8.1f | %10llu %6.2f%% %8.1f | %10llu %8s | %10llu\n", "all",
                static_cast<unsigned long long>(total_raw), static_cast<unsigned long long>(total_greedy),
                percent_over(total_greedy, total_optimum), total_mib / greedy_time,
                static_cast<unsigned long long>(total_default), percent_over(total_default, total_optimum),
                total_mib / default_time, static_cast<unsigned long long>(total_optimum), "",
                static_cast<unsigned long long>(total_gzip));
    return ok ? 0 : 1;
}
