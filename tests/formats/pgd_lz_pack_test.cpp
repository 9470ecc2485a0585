/*
 * Checks the packer by feeding its output to the project's own unpacker and scanner, once per
 * window size, and comparing the result with the input. Test data goes through the packer, then
 * the scan reports the references it contains, and unpack_all restores the bytes and demands that
 * the whole pack was read. Further tests pin the size bound, refused arguments and cleanup when
 * memory runs out. The last of these shares the heap's failure switch and block counters with
 * whatever runs after it, so the switch has to be off again when it ends.
 */
#include "formats/pgd_lz_pack.h"

#include "formats/pgd_lz.h"
#include "base/heap.h"
#include "support/pgd_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct InjectionOff {
    // Runs on every way out of the test, including the early return of a failed ASSERT, so an
    // armed failure cannot hit an allocation of a later test.
    ~InjectionOff() { heap_test_fail_nth(0); }
};

// Unpacks packed into exactly expected_size bytes; the whole input must be consumed.
std::string unpack_all(const std::string& packed, size_t expected_size, u32 window, u32* produced_out = nullptr) {
    std::string out(expected_size, '\0');
    u32 consumed = 0;
    // The count of bytes produced comes back as the result and the count of input bytes read
    // through consumed; both are needed, since a pack can yield the right output and still leave
    // input unread.
    const u32 produced = pgd_lz_unpack(reinterpret_cast<u8*>(out.data()), static_cast<u32>(out.size()),
                                       reinterpret_cast<const u8*>(packed.data()),
                                       static_cast<u32>(packed.size()), &consumed, window);
    if (produced_out) *produced_out = produced;
    EXPECT_EQ(consumed, packed.size());
    // Cutting to the produced count makes a short result differ in length from the expected data,
    // rather than leaving it padded with zeros that could equal it.
    out.resize(produced);
    return out;
}

std::string repeat(const std::string& s, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += s;
    return out;
}

TEST(PgdLzPack, RoundTripsForBothWindows) {
    struct Row {
        const char* what;
        std::string data;
    };
    const std::string block3500 = pgd_test_random_bytes(3500, 7);
    // The periods are chosen around the windows: a repeat can be packed as references only if its
    // period fits in the window. The smallest rows cover input with no reference at all, and
    // 100000 equal bytes cover references that overlap their own output.
    const std::vector<Row> rows = {
        {"empty", ""},
        {"one byte", "x"},
        {"shorter than a match", "abc"},
        {"random", pgd_test_random_bytes(70000, 1)},
        {"one repeated byte", std::string(100000, '\0')},
        {"short period", repeat("abc", 5000)},
        {"image-like pixels", pgd_test_image_bgra(300, 200, 3)},
        {"image planes", pgd_c11_planes(300, 200, pgd_test_image_bgra(300, 200, 4))},
        {"period just past the small window", repeat(block3500, 4)},
        {"period of exactly 3000", repeat(pgd_test_random_bytes(3000, 8), 3)},
        {"period of exactly 4092", repeat(pgd_test_random_bytes(4092, 9), 3)},
        {"period past both windows", repeat(pgd_test_random_bytes(5000, 10), 3)},
        {"long literal runs between matches", repeat(pgd_test_random_bytes(600, 11) + std::string(20, 'z'), 40)},
        // Runs longer than an item, a parse segment and the window, broken by single bytes.
        {"runs beyond the segment", std::string(70000, 'q') + "r" + std::string(140000, 'q')},
    };
    for (const Row& row : rows) {
        for (const u32 window : {PGD_LZ_WINDOW_C00, PGD_LZ_WINDOW_C11}) {
            const std::string packed = pgd_lz_pack_string(row.data, window);
            EXPECT_LE(packed.size(), pgd_lz_pack_bound(static_cast<u32>(row.data.size()))) << row.what;
            EXPECT_TRUE(pgd_lz_scan(packed, window).complete) << row.what;
            // Compared inside EXPECT_TRUE so that a mismatch prints the row's name and window, not
            // up to 210001 bytes of binary data.
            EXPECT_TRUE(unpack_all(packed, row.data.size(), window) == row.data) << row.what << " / " << window;
        }
    }
}

// The fixtures must exercise the unpacker the way game files do: overlapping references,
// references that reach exactly to the window's far end, and history that only the larger
// window can use.
TEST(PgdLzPack, EmitsTheReferencesGameFilesContain) {
    const PgdLzScan runs = pgd_lz_scan(pgd_lz_pack_string(repeat("abc", 500), PGD_LZ_WINDOW_C00), PGD_LZ_WINDOW_C00);
    EXPECT_GT(runs.overlapping, 0u);

    for (const u32 window : {PGD_LZ_WINDOW_C00, PGD_LZ_WINDOW_C11}) {
        // Three copies of a block exactly as long as the window: from the second copy on, the
        // nearest earlier copy of a byte lies at distance window, the furthest a reference may
        // reach.
        const std::string data = repeat(pgd_test_random_bytes(window, window), 3);
        const PgdLzScan edge = pgd_lz_scan(pgd_lz_pack_string(data, window), window);
        EXPECT_GT(edge.at_window_edge, 0u) << window;
        // Equality checks both sides: the furthest distance is used, and nothing goes beyond it.
        EXPECT_EQ(edge.max_distance, window);
    }

    // A 3500-byte period: only C_11 can refer back to it, so it packs far better, and its
    // stream read with the small window gives other bytes.
    const std::string data = repeat(pgd_test_random_bytes(3500, 5), 4);
    const std::string small = pgd_lz_pack_string(data, PGD_LZ_WINDOW_C00);
    const std::string large = pgd_lz_pack_string(data, PGD_LZ_WINDOW_C11);
    // With no usable repeat the random bytes stay literals, and the marking of items comes on top,
    // so the pack is larger than its 14000 bytes of input.
    EXPECT_GT(small.size(), data.size());
    // Only the first 3500 bytes have to be literals; the other 10500 can be references. The limit
    // is 14000 / 3 = 4666 bytes, which leaves 1166 for those references and the marking of items.
    EXPECT_LT(large.size(), data.size() / 3);
    EXPECT_EQ(pgd_lz_scan(large, PGD_LZ_WINDOW_C11).max_distance, 3500u);
    EXPECT_LE(pgd_lz_scan(small, PGD_LZ_WINDOW_C00).max_distance, PGD_LZ_WINDOW_C00);
    std::string out(data.size(), '\0');
    u32 consumed = 0;
    const u32 produced = pgd_lz_unpack(reinterpret_cast<u8*>(out.data()), static_cast<u32>(out.size()),
                                       reinterpret_cast<const u8*>(large.data()), static_cast<u32>(large.size()),
                                       &consumed, PGD_LZ_WINDOW_C00);
    // Reading with the wrong window may stop early or run to the end with other bytes. Either is
    // accepted; only a full, correct result would mean the window had no effect.
    EXPECT_TRUE(produced != data.size() || out != data);
}

// The input comes in a block of exactly its size (a string would have room for its
// terminator), so that the sanitizers see any read past its end.
TEST(PgdLzPack, ReadsNothingPastTheInput) {
    const std::vector<std::string> rows = {
        // Several earlier distances that match up to the very last byte.
        std::string(501, 'a') + "bc" + repeat("abc", 3) + std::string(2274, 'z') + "," + std::string(40, 'z'),
        repeat(pgd_test_random_bytes(40, 12), 30) + "!" + repeat(pgd_test_random_bytes(40, 12), 2),
        std::string(5000, 'k') + "l",
    };
    for (const std::string& row : rows) {
        for (const u32 window : {PGD_LZ_WINDOW_C00, PGD_LZ_WINDOW_C11}) {
            const std::vector<u8> data(row.begin(), row.end());
            std::vector<u8> out(pgd_lz_pack_bound(static_cast<u32>(data.size())));
            u32 packed = 0;
            // An ASSERT, because the size in packed is used right after to build the string that
            // gets unpacked.
            ASSERT_EQ(pgd_lz_pack(out.data(), static_cast<u32>(out.size()), data.data(), static_cast<u32>(data.size()),
                                  window, &packed),
                      1);
            const std::string packed_string(reinterpret_cast<const char*>(out.data()), packed);
            EXPECT_TRUE(unpack_all(packed_string, row.size(), window) == row) << row.size() << " / " << window;
        }
    }
}

TEST(PgdLzPack, CompressesImageDataAndKeepsToTheBound) {
    const std::string image = pgd_c11_planes(640, 360, pgd_test_image_bgra(640, 360, 2));
    EXPECT_LT(pgd_lz_pack_string(image, PGD_LZ_WINDOW_C11).size(), image.size() / 2);
    // Single literals between short references.
    std::string worst;
    const std::string noise = pgd_test_random_bytes(40000, 6);
    // Steps through the noise two bytes at a time, so 40000 bytes give 20000 groups of one random
    // byte and the same four letters: 100000 bytes in which a short match is broken by a literal
    // again and again.
    for (size_t i = 0; i + 1 < noise.size(); i += 2) worst += std::string(1, noise[i]) + "WXYZ";
    const std::string packed = pgd_lz_pack_string(worst, PGD_LZ_WINDOW_C00);
    EXPECT_LE(packed.size(), pgd_lz_pack_bound(static_cast<u32>(worst.size())));
    EXPECT_TRUE(unpack_all(packed, worst.size(), PGD_LZ_WINDOW_C00) == worst);
}

TEST(PgdLzPack, RefusesBadArgumentsAndShortOutput) {
    const std::string data = pgd_test_random_bytes(1000, 3);
    const auto* in = reinterpret_cast<const u8*>(data.data());
    std::vector<u8> out(pgd_lz_pack_bound(1000));
    // Starts at a value other than 0, so the check below shows that a failed call really writes 0.
    u32 packed = 77;
    // 1000 random bytes do not fit in 500 bytes of output, so the packer has to notice the end of
    // the buffer while it has valid arguments.
    EXPECT_EQ(pgd_lz_pack(out.data(), 500, in, 1000, PGD_LZ_WINDOW_C00, &packed), 0);
    EXPECT_EQ(packed, 0u);
    EXPECT_EQ(pgd_lz_pack(out.data(), static_cast<u32>(out.size()), in, 1000, 0, &packed), 0);
    EXPECT_EQ(pgd_lz_pack(out.data(), static_cast<u32>(out.size()), in, 1000, 0x10000, &packed), 0);
    EXPECT_EQ(pgd_lz_pack(nullptr, static_cast<u32>(out.size()), in, 1000, PGD_LZ_WINDOW_C00, &packed), 0);
    EXPECT_EQ(pgd_lz_pack(out.data(), static_cast<u32>(out.size()), nullptr, 1000, PGD_LZ_WINDOW_C00, &packed), 0);
    // The bound has to exceed the input size to leave room for the marking of items, and for the
    // largest u32 no such value exists; 0 is the result then.
    EXPECT_EQ(pgd_lz_pack_bound(0xFFFFFFFFu), 0u);
}

TEST(PgdLzPack, AllocationFailureFailsCleanly) {
    InjectionOff off;
    const std::string data = pgd_test_random_bytes(1000, 4);
    std::vector<u8> out(pgd_lz_pack_bound(1000));
    // Taken after data and out exist, so that the difference below covers the packer's call and
    // nothing else.
    const u64 before = heap_test_alloc_count();
    u32 ok_size = 0;
    ASSERT_EQ(pgd_lz_pack(out.data(), static_cast<u32>(out.size()), reinterpret_cast<const u8*>(data.data()), 1000,
                          PGD_LZ_WINDOW_C11, &ok_size),
              1);
    const u64 allocations = heap_test_alloc_count() - before;
    // With a count of 0 the loop would not run once and the test would pass without having checked
    // a failure.
    ASSERT_GT(allocations, 0u);
    for (u64 nth = 1; nth <= allocations; ++nth) {
        // Counted before the failure is armed and compared after the call: a block the packer
        // obtained before the failing one must have been released again.
        const i64 live = heap_test_live_blocks();
        heap_test_fail_nth(nth);
        u32 packed = 0;
        EXPECT_EQ(pgd_lz_pack(out.data(), static_cast<u32>(out.size()), reinterpret_cast<const u8*>(data.data()),
                              1000, PGD_LZ_WINDOW_C11, &packed),
                  0);
        EXPECT_EQ(heap_test_live_blocks(), live);
    }
}

}  // namespace
