// Output throughput of the PGD LZ unpacker for a 1280 x 720 C_11 image (four planes, 4092-byte
// window) and a C_00 24-bit bitmap (3000-byte window), beside a plain memcpy of the same
// bytes. Median of several runs. Also prints how long the encoder takes to pack each input and
// how long recognising the whole C_11 container takes (read, unpack, planes to BMP pixels).
//
//   bench_lz_unpack [--table] [FILE.pgd ...]
//
// Given packed PGD files, it measures their data instead of the built-in pictures. --table
// prints machine-readable rows for bench/run, with the figures twice: once with the output
// (and memcpy's source and destination) in the cache, as when one picture is unpacked again
// and again, and once cold, cycling through buffers much larger than the last-level cache, as
// a converter meets them when it unpacks picture after picture into fresh memory.
#include "bench_support.h"
#include "report/error_record.h"
#include "formats/pgd.h"
#include "formats/pgd_lz.h"
#include "formats/pgd_lz_pack.h"
#include "base/byte_order.h"
#include "io/memory_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>


namespace {

using Bytes = std::vector<unsigned char>;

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

struct Timing {
    double median = 0;
    double min = 0;
    double max = 0;
};

template <typename F>
Timing time_runs(F run) {
    std::vector<double> times;
    for (int i = 0; i < RUNS; ++i) {
        const double t0 = now_seconds();
        run(i);
        times.push_back(now_seconds() - t0);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front(), times.back()};
}

template <typename F>
double median_seconds(F run) {
    return time_runs([&](int) { run(); }).median;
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

constexpr size_t COLD_BYTES = size_t{256} << 20;  // far beyond the last-level cache

// Buffers of one size, enough of them to cover COLD_BYTES, each touched once so that no page
// fault lands in a measurement. Run i uses buffer i % count: by then it has long left the cache.
struct ColdBuffers {
    std::vector<Bytes> buffers;
    ColdBuffers(size_t size, const Bytes* fill) {
        const size_t count = std::max<size_t>(RUNS + 1, COLD_BYTES / std::max<size_t>(size, 1));
        for (size_t i = 0; i < count; ++i) buffers.push_back(fill ? *fill : Bytes(size, 0));
    }
    Bytes& operator[](int run) { return buffers[static_cast<size_t>(run) % buffers.size()]; }
};

struct Throughput {
    double median;
    double min;
    double max;
};

Throughput throughput(size_t bytes, const Timing& t) {
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    return {mib / t.median, mib / t.max, mib / t.min};
}

struct Figures {
    Throughput unpack_hot, unpack_cold, copy_hot, copy_cold;
};

// Unpacks packed into out_size bytes, in the cache and cold, beside memcpy of the same bytes.
// expected (may be empty) is what the unpacker must produce.
bool measure_unpack(const char* label, const Bytes& packed, u32 out_size, u32 window, const Bytes& expected,
                    Figures* figures) {
    Bytes out(out_size);
    u32 produced = 0;
    u32 consumed = 0;
    const Timing hot = time_runs([&](int) {
        produced = pgd_lz_unpack(out.data(), out_size, packed.data(), static_cast<u32>(packed.size()), &consumed, window);
    });
    if (produced != out_size || packed.size() - consumed > MAX_SPARE_BYTES || (!expected.empty() && out != expected)) {
        std::printf("%s: unpacking failed\n", label);
        return false;
    }
    const Bytes data = out;
    volatile unsigned char sink = 0;
    Bytes copy(out_size);
    const Timing copy_hot = time_runs([&](int) {
        std::memcpy(copy.data(), data.data(), out_size);
        sink = sink + copy[out_size / 2];
    });

    Timing cold{}, copy_cold{};
    {
        ColdBuffers inputs(packed.size(), &packed);
        ColdBuffers outputs(out_size, nullptr);
        cold = time_runs([&](int i) {
            const Bytes& in = inputs[i];
            pgd_lz_unpack(outputs[i].data(), out_size, in.data(), static_cast<u32>(in.size()), &consumed, window);
        });
    }
    {
        ColdBuffers sources(out_size, &data);
        ColdBuffers targets(out_size, nullptr);
        copy_cold = time_runs([&](int i) {
            std::memcpy(targets[i].data(), sources[i].data(), out_size);
            sink = sink + targets[i][out_size / 2];
        });
    }
    *figures = {throughput(out_size, hot), throughput(out_size, cold), throughput(out_size, copy_hot),
                throughput(out_size, copy_cold)};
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

    Figures f{};
    if (!measure_unpack(label, packed, static_cast<u32>(data.size()), window, data, &f)) return false;
    const double mib = static_cast<double>(data.size()) / (1024.0 * 1024.0);
    std::printf("%s\n", label);
    std::printf("  output %zu bytes, packed %u bytes (%.1f%%), window %u\n", data.size(), packed_size,
                100.0 * packed_size / static_cast<double>(data.size()), window);
    std::printf("  pgd_lz_unpack  %8.3f ms  %8.1f MiB/s (output, in cache)\n", mib / f.unpack_hot.median * 1e3,
                f.unpack_hot.median);
    std::printf("  pgd_lz_unpack  %8.3f ms  %8.1f MiB/s (output, cold)\n", mib / f.unpack_cold.median * 1e3,
                f.unpack_cold.median);
    std::printf("  memcpy         %8.3f ms  %8.1f MiB/s (in cache)\n", mib / f.copy_hot.median * 1e3, f.copy_hot.median);
    std::printf("  memcpy         %8.3f ms  %8.1f MiB/s (cold)\n", mib / f.copy_cold.median * 1e3, f.copy_cold.median);
    std::printf("  pgd_lz_pack    %8.3f ms  %8.1f MiB/s (input, one run)\n", pack_time * 1e3, mib / pack_time);
    return window != PGD_LZ_WINDOW_C11 || measure_container(packed, static_cast<u32>(data.size()));
}

// The packed data of a C_00 or C_11 PGD file, with its window and output size.
bool packed_pgd(const char* path, Bytes* packed, u32* out_size, u32* window, std::string* label) {
    Bytes file;
    constexpr size_t DATA = PGD_HEADER_SIZE + PGD_PACK_HEADER_SIZE;
    if (!read_file(path, &file) || file.size() < DATA) return false;
    const unsigned char* tag = &file[PGD_HEADER_SIZE + PGD_PACK_TAG];
    const bool c11 = std::memcmp(tag, PGD_TAG_C11, PGD_TAG_SIZE) == 0;
    if (!c11 && std::memcmp(tag, PGD_TAG_C00, PGD_TAG_SIZE) != 0) return false;
    const u32 packed_size = load_u32le(file.data() + PGD_HEADER_SIZE + PGD_PACK_PACKED_SIZE);
    if (packed_size <= PGD_PACK_HEADER_SIZE || packed_size - PGD_PACK_HEADER_SIZE > file.size() - DATA) return false;
    packed->assign(file.begin() + DATA, file.begin() + DATA + (packed_size - PGD_PACK_HEADER_SIZE));
    *window = c11 ? PGD_LZ_WINDOW_C11 : PGD_LZ_WINDOW_C00;
    *out_size = c11 ? load_u32le(file.data() + PGD_WIDTH) * load_u32le(file.data() + PGD_HEIGHT) * 4
                    : load_u32le(file.data() + PGD_HEADER_SIZE + PGD_PACK_UNPACKED_SIZE);
    const char* slash = std::strrchr(path, '/');
    std::string name = slash ? slash + 1 : path;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pgd") == 0) name.resize(name.size() - 4);
    *label = std::string(c11 ? "C_11_" : "C_00_") + name;
    return true;
}

// Labels and names in --table rows are single words: '_' stands for a space.
void table_row(const std::string& label, const Throughput& t, const char* note) {
    std::printf("row %s %.0f %.0f %.0f %s\n", label.c_str(), t.median, t.min, t.max, note);
}

bool table(const std::string& label, const Bytes& packed, u32 out_size, u32 window) {
    Figures f{};
    if (!measure_unpack(label.c_str(), packed, out_size, window, {}, &f)) return false;
    char note[96];
    std::snprintf(note, sizeof note, "MiB/s_of_output;_%u_bytes_from_%zu_(%.1f%%)", out_size, packed.size(),
                  100.0 * static_cast<double>(packed.size()) / out_size);
    table_row(label + "_unpack,_in_cache", f.unpack_hot, note);
    table_row(label + "_unpack,_cold", f.unpack_cold, "MiB/s");
    table_row(label + "_memcpy,_in_cache", f.copy_hot, "MiB/s");
    table_row(label + "_memcpy,_cold", f.copy_cold, "MiB/s");
    std::printf("ratio %s_unpack/memcpy,_in_cache %.2f\n", label.c_str(), f.unpack_hot.median / f.copy_hot.median);
    std::printf("ratio %s_unpack/memcpy,_cold %.2f\n", label.c_str(), f.unpack_cold.median / f.copy_cold.median);
    return true;
}

Bytes pack(const Bytes& data, u32 window) {
    Bytes packed(pgd_lz_pack_bound(static_cast<u32>(data.size())));
    u32 packed_size = 0;
    if (!pgd_lz_pack(packed.data(), static_cast<u32>(packed.size()), data.data(), static_cast<u32>(data.size()), window,
                     &packed_size))
        return {};
    packed.resize(packed_size);
    return packed;
}

}  // namespace

int main(int argc, char** argv) {
    bool as_table = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--table") == 0)
            as_table = true;
        else
            files.push_back(argv[i]);
    }
    if (!as_table) std::printf("median of %d runs\n", RUNS);

    if (files.empty()) {
        if (!as_table)
            return measure("C_11 1280x720 planes", c11_planes(), PGD_LZ_WINDOW_C11) &&
                           measure("C_00 1280x720 24-bit bitmap", c00_bitmap(), PGD_LZ_WINDOW_C00)
                       ? 0
                       : 1;
        return table("C_11_built-in_planes", pack(c11_planes(), PGD_LZ_WINDOW_C11), WIDTH * HEIGHT * 4,
                     PGD_LZ_WINDOW_C11) &&
                       table("C_00_built-in_bitmap", pack(c00_bitmap(), PGD_LZ_WINDOW_C00),
                             static_cast<u32>(c00_bitmap().size()), PGD_LZ_WINDOW_C00)
                   ? 0
                   : 1;
    }
    for (const char* path : files) {
        Bytes packed;
        u32 out_size = 0, window = 0;
        std::string label;
        if (!packed_pgd(path, &packed, &out_size, &window, &label)) {
            std::fprintf(stderr, "bench_lz_unpack: %s is no packed PGD file\n", path);
            return 1;
        }
        if (as_table) {
            if (!table(label, packed, out_size, window)) return 1;
        } else {
            Figures f{};
            if (!measure_unpack(path, packed, out_size, window, {}, &f)) return 1;
            std::printf("%s: unpack %.1f / %.1f MiB/s (in cache / cold), memcpy %.1f / %.1f MiB/s\n",
                        label.c_str(), f.unpack_hot.median, f.unpack_cold.median, f.copy_hot.median,
                        f.copy_cold.median);
        }
    }
    return 0;
}
