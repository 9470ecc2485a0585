// Throughput of the image path for a 1280 x 720 picture: conversion of each source depth to
// 32 bits, the BMP writer (a 32-bit image without alpha written as 24 bits), the PNG encoder
// at levels 1, 6 and 9 for RGB and RGBA, and the TGA probe's packet walk over a run-length
// file. Median of several runs, in megapixels per second.
#include "bench_support.h"
#include "image/bmp.h"
#include "image/dib.h"
#include "image/pixel_convert.h"
#include "image/png_encoder.h"
#include "image/tga.h"
#include "base/byte_order.h"
#include "base/heap.h"
#include "io/memory_stream.h"

#include <algorithm>
#include <cstdio>
#include <vector>


namespace {

using Bytes = std::vector<u8>;

constexpr u32 WIDTH = 1280;
constexpr u32 HEIGHT = 720;
// An odd count, so the median is a time that was really measured: t[4] of the nine sorted ones.
constexpr int RUNS = 9;

template <typename F>
double median_seconds(F&& f) {
    std::vector<double> t;
    for (int i = 0; i < RUNS; ++i) {
        const double start = now_seconds();
        f();
        // The argument is evaluated before push_back runs, so growing the vector falls outside the
        // measured interval.
        t.push_back(now_seconds() - start);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void report(const char* what, double seconds, u64 output_bytes = 0) {
    // 1280 x 720 gives 0.9216 megapixels, so a run of 2 ms is reported as 460.8 Mpixel/s.
    const double mpix = static_cast<double>(WIDTH) * HEIGHT / 1e6;
    if (output_bytes)
        std::printf("%-34s %8.2f ms  %8.1f Mpixel/s  %9llu bytes\n", what, seconds * 1e3, mpix / seconds,
                    static_cast<unsigned long long>(output_bytes));
    else
        std::printf("%-34s %8.2f ms  %8.1f Mpixel/s\n", what, seconds * 1e3, mpix / seconds);
}

// Game-art-like content: flat areas, gradients and an alpha edge.
u32 colour(u32 x, u32 y) {
    // Every other band of 90 rows is flat in its left 426 pixels (1280 / 3), with the colour
    // 0x3070B0. These stretches give the run-length writers below their long runs.
    const u32 flat = (y / 90) % 2 == 0 && x < WIDTH / 3;
    const u32 r = flat ? 0x30 : (x * 255 / WIDTH);
    const u32 g = flat ? 0x70 : (y * 255 / HEIGHT);
    const u32 b = flat ? 0xB0 : ((x + y) / 8) & 0xFF;
    // The larger value comes first in each subtraction because the operands are unsigned and a
    // negative difference would wrap.
    const u32 dx = x > WIDTH / 2 ? x - WIDTH / 2 : WIDTH / 2 - x, dy = y > HEIGHT / 2 ? y - HEIGHT / 2 : HEIGHT / 2 - y;
    const u32 a = dx * dx + dy * dy < 300u * 300u ? 0xFF : (dx * dx + dy * dy < 310u * 310u ? 0x80 : 0);
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// A bottom-up BMP file in memory.
Bytes bmp(u32 bits, u32 compression, const Bytes& table, const Bytes& rows) {
    Bytes f(54 + table.size() + rows.size());
    // Pixels follow the 14-byte file header, the 40-byte info header and the colour table: offset
    // 54 without a table, 1078 with the 1024-byte one. Header fields not stored here stay zero
    // from the vector's initialisation.
    const u32 off = 54 + static_cast<u32>(table.size());
    f[0] = 'B';
    f[1] = 'M';
    store_u32le(&f[2], static_cast<u32>(f.size()));
    store_u32le(&f[10], off);
    store_u32le(&f[14], 40);
    store_u32le(&f[18], WIDTH);
    store_u32le(&f[22], HEIGHT);
    store_u16le(&f[26], 1);
    store_u16le(&f[28], static_cast<u16>(bits));
    store_u32le(&f[30], compression);
    store_u32le(&f[34], static_cast<u32>(rows.size()));
    std::copy(table.begin(), table.end(), f.begin() + 54);
    std::copy(rows.begin(), rows.end(), f.begin() + off);
    return f;
}

Bytes truecolour_bmp(u32 bits, bool alpha) {
    const u32 stride = dib_row_stride(bits, WIDTH);
    Bytes rows(static_cast<size_t>(stride) * HEIGHT);
    for (u32 y = 0; y < HEIGHT; ++y)
        for (u32 x = 0; x < WIDTH; ++x) {
            // BMP rows with a positive height run from the bottom up, so stored row 0 takes the
            // picture's last row.
            const u32 c = colour(x, HEIGHT - 1 - y);
            u8* p = &rows[static_cast<size_t>(y) * stride + x * (bits / 8)];
            if (bits == 16) {
                // Keeps the top five bits of each channel as 5-5-5, the layout of an uncompressed
                // 16-bit BMP. 0x3070B0 has the channels 6, 14 and 22 after the cut and becomes
                // 0x19D6.
                store_u16le(p, static_cast<u16>(((c >> 9) & 0x7C00) | ((c >> 6) & 0x03E0) | ((c >> 3) & 0x1F)));
            } else {
                p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF;
                if (bits == 32) p[3] = alpha ? static_cast<u8>(c >> 24) : 0xFF;
            }
        }
    return bmp(bits, 0, {}, rows);
}

Bytes palette_table() {
    Bytes t(1024);
    // Little-endian order puts blue first, so entry 1 is 03 02 01 00. The mask keeps the fourth
    // byte zero; only entry 255 would reach into it.
    for (u32 i = 0; i < 256; ++i) store_u32le(&t[4 * i], (i * 0x010203) & 0xFFFFFF);
    return t;
}

// Takes the high four bits of blue and the low four of green, so the flat colour 0x3070B0 gives
// index 0x0B. The index isn't looked up in the palette: the 8-bit pictures show other colours than
// the true-colour ones.
u8 index_at(u32 x, u32 y) { return static_cast<u8>((colour(x, y) >> 4) & 0xFF); }

Bytes palette_bmp() {
    // Rows are packed without padding, which is valid because WIDTH is a multiple of 4; another
    // width would need dib_row_stride here.
    Bytes rows(static_cast<size_t>(WIDTH) * HEIGHT);
    for (u32 y = 0; y < HEIGHT; ++y)
        for (u32 x = 0; x < WIDTH; ++x) rows[static_cast<size_t>(y) * WIDTH + x] = index_at(x, HEIGHT - 1 - y);
    return bmp(8, 0, palette_table(), rows);
}

// Encodes the picture of palette_bmp as RLE8 pairs of count and index. A count is one byte, so the
// 426 flat pixels that open the picture's top row become runs of 255 and 171.
Bytes rle8_bmp() {
    Bytes rle;
    for (u32 y = 0; y < HEIGHT; ++y) {
        u32 x = 0;
        while (x < WIDTH) {
            u32 n = 1;
            const u8 v = index_at(x, HEIGHT - 1 - y);
            while (x + n < WIDTH && n < 255 && index_at(x + n, HEIGHT - 1 - y) == v) ++n;
            rle.push_back(static_cast<u8>(n));
            rle.push_back(v);
            x += n;
        }
        rle.push_back(0);
        // After the zero escape, 0 ends a row and 1 ends the bitmap; the last row gets only the
        // end-of-bitmap mark.
        rle.push_back(y + 1 == HEIGHT ? 1 : 0);
    }
    return bmp(8, 1, palette_table(), rle);
}

// A run-length true-colour TGA, one packet per run of equal pixels (raw packets of one).
Bytes rle_tga() {
    Bytes f(18, 0);
    f[2] = 10;
    store_u16le(&f[12], WIDTH);
    store_u16le(&f[14], HEIGHT);
    f[16] = 24;
    for (u32 y = 0; y < HEIGHT; ++y) {
        u32 x = 0;
        while (x < WIDTH) {
            u32 n = 1;
            // Alpha is masked off because the pixels stored are 24-bit; otherwise the alpha edge
            // would split runs of equal colour.
            const u32 c = colour(x, y) & 0xFFFFFF;
            while (x + n < WIDTH && n < 128 && (colour(x + n, y) & 0xFFFFFF) == c) ++n;
            // A run packet holds its length minus one in seven bits, hence the limit of 128. The
            // 426 flat pixels at the start of a row give the headers FF, FF, FF and A9.
            f.push_back(static_cast<u8>(n > 1 ? 0x80 | (n - 1) : 0));
            f.push_back(c & 0xFF), f.push_back((c >> 8) & 0xFF), f.push_back((c >> 16) & 0xFF);
            x += n;
        }
    }
    return f;
}

// An output Stream that only counts.
struct Counter {
    u64 bytes = 0;
};
u32 count_write(Stream* s, const void*, u32 n) {
    static_cast<Counter*>(s->state)->bytes += n;
    return n;
}
int count_flush(Stream*) { return 1; }

// Times one writer on one picture and reports it with the output size. The counting stream
// discards the data, so no storage speed enters the figure.
u64 timed_write(const char* what, const Bytes& file, bool png, u32 level) {
    Counter counter;
    Stream out{&counter, nullptr, nullptr, nullptr, count_write, nullptr, nullptr, nullptr, count_flush, nullptr, nullptr};
    const DibImage dib = bmp_file_dib(file.data());
    const double s = median_seconds([&] {
        // Reset in each run, so the count left at the end is the output of one run and not the sum
        // of nine.
        counter.bytes = 0;
        const bool ok = png ? dib_write_png(&out, dib, level) : dib_write_bmp(&out, dib);
        if (!ok) std::printf("%s failed\n", what);
    });
    report(what, s, counter.bytes);
    return counter.bytes;
}

void timed_to_32bpp(const char* what, const Bytes& file) {
    const DibImage dib = bmp_file_dib(file.data());
    const double s = median_seconds([&] {
        BmpFileImage out{};
        if (!dib_to_32bpp(&out, dib)) std::printf("%s failed\n", what);
        // The release belongs to each run: it is part of the measured time and keeps the nine
        // results from piling up in memory.
        heap_free(out.data);
    });
    report(what, s);
}

}  // namespace

int main() {
    std::printf("image path, %u x %u, median of %d runs\n", WIDTH, HEIGHT, RUNS);
    const Bytes p8 = palette_bmp(), r8 = rle8_bmp(), t16 = truecolour_bmp(16, false), t24 = truecolour_bmp(24, false);
    const Bytes t32 = truecolour_bmp(32, false), a32 = truecolour_bmp(32, true);
    timed_to_32bpp("to 32 bits from 8 bits", p8);
    timed_to_32bpp("to 32 bits from RLE8", r8);
    timed_to_32bpp("to 32 bits from 16 bits", t16);
    timed_to_32bpp("to 32 bits from 24 bits", t24);
    timed_to_32bpp("to 32 bits from 32 bits (row copy)", t32);
    // The level is passed on to the PNG encoder only, so 0 is just a filler for the BMP writer.
    timed_write("BMP from RLE8", r8, false, 0);
    timed_write("BMP from 32 bits without alpha", t32, false, 0);
    for (u32 level : {1u, 6u, 9u}) {
        char what[64];
        std::snprintf(what, sizeof what, "PNG level %u, 8-bit palette", level);
        timed_write(what, p8, true, level);
        std::snprintf(what, sizeof what, "PNG level %u, RGB from 24 bits", level);
        timed_write(what, t24, true, level);
        std::snprintf(what, sizeof what, "PNG level %u, RGBA from 32 bits", level);
        timed_write(what, a32, true, level);
    }

    Bytes tga = rle_tga();
    Stream* in = memory_stream_create(tga.data(), static_cast<u32>(tga.size()), 0, 0);
    // All runs share one stream and nothing here rewinds it, so the probe has to find the file's
    // start by itself.
    const double s = median_seconds([&] {
        u32 lo = 0, hi = 0;
        int io_error = 0;
        // The file ends with its last packet, so the size found must match the buffer exactly.
        if (!tga_probe(in, U32_ALL, U32_ALL, &lo, &hi, &io_error) || lo != tga.size()) std::printf("TGA probe failed\n");
    });
    // The byte column shows the size of the probed file here, as the probe writes no output.
    report("TGA probe, run-length packets", s, tga.size());
    stream_destroy(in);
    return 0;
}
