// Which libdeflate level each PNG level should use. The pictures' filtered rows (as the
// encoder chooses the filters) are compressed by zlib at levels 0-9 (Z_FILTERED, as libpng
// gave them to zlib) and by libdeflate at levels 0-12; for each PNG level the fastest
// libdeflate level whose output is no larger than zlib's at that level is the measured
// choice, printed beside the one the encoder uses (png_deflate_level) with sizes and times.
//
//   bench_png_levels [--runs N] FILE.bmp...   (the fastest of N runs, default 3)
//
// Exit status 1 when the encoder's table gives a larger output than zlib at some level.
#include "bench_support.h"
#include "image/bmp.h"
#include "image/png_encoder.h"
#include "base/byte_order.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// Counts, not highest levels: levels run from 0 to 9 for zlib and 0 to 12 for libdeflate, and each
// level is used directly as an index into the result arrays in main.
constexpr int ZLIB_LEVELS = 10;
constexpr int DEFLATE_LEVELS = 13;

// An output Stream that keeps what is written.
u32 keep_write(Stream* s, const void* data, u32 n) {
    // Appends and reports the full count, so the encoder's successive writes join into one PNG in
    // memory.
    auto* bytes = static_cast<Bytes*>(s->state);
    bytes->insert(bytes->end(), static_cast<const u8*>(data), static_cast<const u8*>(data) + n);
    return n;
}
int keep_flush(Stream*) { return 1; }

// The PNG's IDAT data, inflated: the filtered rows.
bool filtered_rows(const Bytes& bmp, Bytes* rows) {
    Bytes png;
    // The initialiser is positional, so the order of the nulls decides which operation each
    // function serves.
    Stream out{&png, nullptr, nullptr, nullptr, keep_write, nullptr, nullptr, nullptr, keep_flush, nullptr, nullptr};
    // Level 0 is what lets the inflate buffer be sized from the IDAT data; rows compressed at a
    // higher level could inflate to far more than that.
    if (!bmp_memory_write_png(&out, bmp.data(), bmp.size(), 0)) return false;
    Bytes idat;
    // The 8 bytes skipped are the PNG signature. A chunk is a 4-byte length, a 4-byte type, the
    // data and a 4-byte CRC, so it takes 12 + length bytes: the 13-byte IHDR at 8 puts the next
    // chunk at 33.
    for (size_t at = 8; at + 12 <= png.size();) {
        const u32 length = load_u32be(&png[at]);
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            idat.insert(idat.end(), png.begin() + static_cast<long>(at + 8), png.begin() + static_cast<long>(at + 8 + length));
        at += 12 + length;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    rows->assign(idat.size() + 64, 0);  // stored blocks: a little less than the data
    z.next_in = idat.data();
    z.avail_in = static_cast<uInt>(idat.size());
    z.next_out = rows->data();
    z.avail_out = static_cast<uInt>(rows->size());
    // One call has to do it all: Z_STREAM_END comes back only if the whole stream was there and
    // its output fitted, and anything else makes the function fail.
    const int result = inflate(&z, Z_FINISH);
    // Cuts off the spare bytes, so that the benchmark does not compress padding.
    rows->resize(z.total_out);
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

// Compresses in one call into a buffer of deflateBound size and returns the byte count, or 0 on
// failure. Setup and teardown happen inside, so measure times them as well.
size_t zlib_size(const Bytes& in, int level, Bytes* out) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) return 0;
    out->resize(deflateBound(&z, in.size()));
    z.next_in = const_cast<u8*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    const int result = deflate(&z, Z_FINISH);
    const size_t size = z.total_out;
    deflateEnd(&z);
    return result == Z_STREAM_END ? size : 0;
}

// The counterpart of zlib_size. It writes the zlib format too, so both sizes include the same
// header and checksum overhead, and allocating the compressor is timed just as deflateInit2 is
// there.
size_t deflate_size(const Bytes& in, int level, Bytes* out) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) return 0;
    out->resize(libdeflate_zlib_compress_bound(c, in.size()));
    const size_t size = libdeflate_zlib_compress(c, in.data(), in.size(), out->data(), out->size());
    libdeflate_free_compressor(c);
    return size;
}

// Totals over all pictures for one library at one level.
struct Figure {
    u64 bytes = 0;
    double seconds = 0;
};

// Sums the fastest run of each picture rather than taking the fastest pass over the set: runs of
// 3, 2 and 4 ms for one picture and 5, 6 and 5 ms for another give 2 + 5 = 7 ms. Needs runs of at
// least 1, or the 1e30 start value would enter the sum.
template <typename F>
Figure measure(const std::vector<Bytes>& pictures, int runs, F&& compress) {
    Figure total;
    // Shared by all runs: from a picture's second run on, the buffer already has its size and the
    // resize inside compress costs nothing.
    Bytes out;
    for (const Bytes& rows : pictures) {
        double best = 1e30;
        size_t size = 0;
        for (int r = 0; r < runs; ++r) {
            const double start = now_seconds();
            size = compress(rows, &out);
            best = std::min(best, now_seconds() - start);
        }
        total.bytes += size;
        total.seconds += best;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::vector<Bytes> pictures;
    u64 raw = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is no number, which becomes one run.
            runs = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        Bytes bmp;
        Bytes rows;
        // One unreadable file ends the benchmark with status 2, which keeps it apart from status 1
        // for a table that loses to zlib.
        if (!read_file(argv[i], &bmp) || !filtered_rows(bmp, &rows)) {
            std::fprintf(stderr, "bench_png_levels: cannot read %s as a bitmap\n", argv[i]);
            return 2;
        }
        // Counted before the move below, which takes the contents of rows away.
        raw += rows.size();
        pictures.push_back(std::move(rows));
    }
    if (pictures.empty()) {
        std::fprintf(stderr, "usage: bench_png_levels [--runs N] FILE.bmp...\n");
        return 2;
    }
    Figure zlib[ZLIB_LEVELS];
    Figure deflate[DEFLATE_LEVELS];
    for (int level = 0; level < ZLIB_LEVELS; ++level)
        zlib[level] = measure(pictures, runs, [&](const Bytes& in, Bytes* out) { return zlib_size(in, level, out); });
    for (int level = 0; level < DEFLATE_LEVELS; ++level)
        deflate[level] =
            measure(pictures, runs, [&](const Bytes& in, Bytes* out) { return deflate_size(in, level, out); });

    std::printf("PNG level mapping: %zu pictures, %.1f MiB of filtered rows, fastest of %d runs, times summed\n",
                pictures.size(), static_cast<double>(raw) / 1048576.0, runs);
    std::printf("libdeflate levels:");
    for (int level = 0; level < DEFLATE_LEVELS; ++level)
        std::printf("  %d: %llu B %.1f ms", level, static_cast<unsigned long long>(deflate[level].bytes),
                    deflate[level].seconds * 1e3);
    std::printf("\n%-6s %14s %10s | %-9s %14s %10s | %-9s %14s %10s %7s %7s  %s\n", "level", "zlib bytes", "zlib ms",
                "measured", "bytes", "ms", "encoder", "bytes", "ms", "size", "time", "");
    int status = 0;
    for (int level = 0; level < ZLIB_LEVELS; ++level) {
        // Stays -1 when no libdeflate level is small enough. Against 1000 bytes from zlib, levels
        // giving 1001 bytes in 2 ms, 1000 in 4 ms and 900 in 5 ms select the second: the first is
        // too large and the third slower. On equal times the lower level stays.
        int best = -1;
        for (int d = 0; d < DEFLATE_LEVELS; ++d)
            if (deflate[d].bytes <= zlib[level].bytes && (best < 0 || deflate[d].seconds < deflate[best].seconds))
                best = d;
        // Used as an index just below, so the encoder's table must give levels from 0 to 12.
        const int used = png_deflate_level(static_cast<u32>(level));
        const Figure& u = deflate[used];
        const bool no_larger = u.bytes <= zlib[level].bytes;
        // Size alone decides the exit status; a faster level elsewhere is only remarked on in the
        // last column.
        if (!no_larger) status = 1;
        char measured[16] = "none";
        if (best >= 0) std::snprintf(measured, sizeof measured, "%d", best);
        // The size and time ratios are the encoder's level against zlib, so values below 1 mean
        // smaller or faster.
        std::printf("%-6d %14llu %10.1f | %-9s %14llu %10.1f | %-9d %14llu %10.1f %7.3f %7.3f  %s\n", level,
                    static_cast<unsigned long long>(zlib[level].bytes), zlib[level].seconds * 1e3, measured,
                    static_cast<unsigned long long>(best >= 0 ? deflate[best].bytes : 0),
                    best >= 0 ? deflate[best].seconds * 1e3 : 0.0, used, static_cast<unsigned long long>(u.bytes),
                    u.seconds * 1e3, static_cast<double>(u.bytes) / static_cast<double>(zlib[level].bytes),
                    u.seconds / zlib[level].seconds,
                    !no_larger ? "LARGER than zlib" : best != used ? "(another level measured faster)" : "");
    }
    return status;
}
