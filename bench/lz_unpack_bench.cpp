// Output throughput of the PGD LZ unpacker for a 1280 x 720 C_11 image (four planes, 4092-byte
// window) and a C_00 24-bit bitmap (3000-byte window), beside a plain memcpy of the same
// bytes. Median of several runs. Also prints how long the encoder takes to pack each input and
// how long recognising the whole C_11 container takes (read, unpack, planes to BMP pixels).
#include "core/error_record.h"
#include "formats/pgd.h"
#include "formats/pgd_lz.h"
#include "formats/pgd_lz_pack.h"
#include "io/memory_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

// <chrono> cannot be compiled with the cp932 execution character set (it spells "µs").
#include <time.h>

namespace {

using Bytes = std::vector<unsigned char>;

double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr unsigned WIDTH = 1280;
constexpr unsigned HEIGHT = 720;
constexpr int RUNS = 21;

// A picture with what game art has: flat areas, soft gradients, some noise and an alpha edge.
unsigned char channel(unsigned x, unsigned y, unsigned c, std::mt19937& rng) {
    const unsigned cx = x > WIDTH / 2 ? x - WIDTH / 2 : WIDTH / 2 - x;
    const unsigned cy = y > HEIGHT / 2 ? y - HEIGHT / 2 : HEIGHT / 2 - y;
    if (c == 3) return cx * cx + cy * cy < 300u * 300u ? 0xFF : (cx * cx + cy * cy < 310u * 310u ? 0x80 : 0);
    if ((y / 90) % 2 == 0 && x < WIDTH / 3) return static_cast<unsigned char>(0x30 + 0x40 * c);
    const unsigned noise = rng() % 16 == 0 ? rng() % 5 : 0;
    return static_cast<unsigned char>((x * (c + 1) / 7 + y / (c + 2) + noise) & 0xFF);
}

Bytes c11_planes() {
    std::mt19937 rng(11);
    const size_t n = static_cast<size_t>(WIDTH) * HEIGHT;
    Bytes planes(n * 4);
    for (unsigned y = 0; y < HEIGHT; ++y)
        for (unsigned x = 0; x < WIDTH; ++x)
            for (unsigned c = 0; c < 4; ++c) planes[c * n + static_cast<size_t>(y) * WIDTH + x] = channel(x, y, c, rng);
    return planes;
}

Bytes c00_bitmap() {
    std::mt19937 rng(0);
    const unsigned stride = WIDTH * 3;
    Bytes bmp(54 + static_cast<size_t>(stride) * HEIGHT, 0);
    const unsigned pixel_bytes = stride * HEIGHT;
    const unsigned header[] = {0, 54 + pixel_bytes, 0, 54, 40, WIDTH, HEIGHT};
    bmp[0] = 'B';
    bmp[1] = 'M';
    std::memcpy(&bmp[2], &header[1], 4);
    std::memcpy(&bmp[10], &header[3], 4);
    std::memcpy(&bmp[14], &header[4], 4);
    std::memcpy(&bmp[18], &header[5], 4);
    std::memcpy(&bmp[22], &header[6], 4);
    bmp[26] = 1;
    bmp[28] = 24;
    std::memcpy(&bmp[34], &pixel_bytes, 4);
    for (unsigned y = 0; y < HEIGHT; ++y)
        for (unsigned x = 0; x < WIDTH; ++x)
            for (unsigned c = 0; c < 3; ++c) bmp[54 + static_cast<size_t>(y) * stride + x * 3 + c] = channel(x, y, c, rng);
    return bmp;
}

template <typename F>
double median_seconds(F run) {
    std::vector<double> times;
    for (int i = 0; i < RUNS; ++i) {
        const double t0 = now_seconds();
        run();
        times.push_back(now_seconds() - t0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void put_u32(Bytes& b, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A whole C_11 container around packed planes, recognised from a memory stream.
bool measure_container(const Bytes& packed, u32 unpacked_size) {
    Bytes file(PGD_HEADER_SIZE + PGD_PACK_HEADER_SIZE + packed.size(), 0);
    file[0] = 'G';
    file[1] = 'E';
    file[PGD_HEADER_LENGTH] = PGD_HEADER_SIZE;
    put_u32(file, PGD_WIDTH, WIDTH);
    put_u32(file, PGD_HEIGHT, HEIGHT);
    std::memcpy(&file[PGD_HEADER_SIZE], PGD_TAG_C11, PGD_TAG_SIZE);
    put_u32(file, PGD_HEADER_SIZE + PGD_PACK_UNPACKED_SIZE, unpacked_size);
    put_u32(file, PGD_HEADER_SIZE + PGD_PACK_PACKED_SIZE, static_cast<u32>(packed.size() + PGD_PACK_HEADER_SIZE));
    std::memcpy(&file[PGD_HEADER_SIZE + PGD_PACK_HEADER_SIZE], packed.data(), packed.size());

    ErrorRecord* err = error_record_create(0);
    Stream* stream = memory_stream_create(file.data(), static_cast<u32>(file.size()), 0, STREAM_READ);
    bool ok = err && stream;
    u32 entry_size = 0;
    const double time = median_seconds([&] {
        PgdDecoder* decoder = ok ? pgd_decoder_create("bench.pgd", stream, U32_ALL, U32_ALL, nullptr, err) : nullptr;
        if (!decoder) {
            ok = false;
            return;
        }
        entry_size = decoder->payload_size - PGD_HEADER_SIZE;
        pgd_decoder_destroy(decoder, err);
    });
    stream_destroy(stream);
    error_record_destroy(err);
    if (!ok) {
        std::printf("C_11 container: not recognised\n");
        return false;
    }
    const double mib = entry_size / (1024.0 * 1024.0);
    std::printf("  pgd_decoder_create %8.3f ms  %8.1f MiB/s (BMP entry of %u bytes)\n", time * 1e3, mib / time,
                entry_size);
    return true;
}

bool measure(const char* label, const Bytes& data, u32 window) {
    Bytes packed(pgd_lz_pack_bound(static_cast<u32>(data.size())));
    u32 packed_size = 0;
    const double p0 = now_seconds();
    if (!pgd_lz_pack(packed.data(), static_cast<u32>(packed.size()), data.data(), static_cast<u32>(data.size()), window,
                     &packed_size)) {
        std::printf("%s: encoder failed\n", label);
        return false;
    }
    const double pack_time = now_seconds() - p0;
    packed.resize(packed_size);

    Bytes out(data.size());
    u32 produced = 0;
    u32 consumed = 0;
    const double unpack_time = median_seconds([&] {
        produced = pgd_lz_unpack(out.data(), static_cast<u32>(out.size()), packed.data(), packed_size, &consumed, window);
    });
    if (produced != data.size() || consumed != packed_size || out != data) {
        std::printf("%s: round trip failed\n", label);
        return false;
    }
    Bytes copy(data.size());
    volatile unsigned char sink = 0;
    const double copy_time = median_seconds([&] {
        std::memcpy(copy.data(), data.data(), data.size());
        sink = sink + copy[copy.size() / 2];
    });

    const double mib = static_cast<double>(data.size()) / (1024.0 * 1024.0);
    std::printf("%s\n", label);
    std::printf("  output %zu bytes, packed %u bytes (%.1f%%), window %u\n", data.size(), packed_size,
                100.0 * packed_size / static_cast<double>(data.size()), window);
    std::printf("  pgd_lz_unpack  %8.3f ms  %8.1f MiB/s (output)\n", unpack_time * 1e3, mib / unpack_time);
    std::printf("  memcpy         %8.3f ms  %8.1f MiB/s\n", copy_time * 1e3, mib / copy_time);
    std::printf("  pgd_lz_pack    %8.3f ms  %8.1f MiB/s (input, one run)\n", pack_time * 1e3, mib / pack_time);
    return window != PGD_LZ_WINDOW_C11 || measure_container(packed, static_cast<u32>(data.size()));
}

}  // namespace

int main() {
    std::printf("median of %d runs\n", RUNS);
    const bool ok = measure("C_11 1280x720 planes", c11_planes(), PGD_LZ_WINDOW_C11) &&
                    measure("C_00 1280x720 24-bit bitmap", c00_bitmap(), PGD_LZ_WINDOW_C00);
    return ok ? 0 : 1;
}
