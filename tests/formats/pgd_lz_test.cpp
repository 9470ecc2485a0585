/*
 * Checks the LZ unpacker against hand-assembled streams and against a plain byte-by-byte decoder
 * kept in this file. Small builders turn a list of literal and reference items into stream bytes,
 * and a guarded wrapper runs the unpacker on them and returns the output with both counts. Fixed
 * tables cover truncation, window position and grouping, while nested loops and seeded random
 * streams compare the unpacker with the reference decoder. The last test ties the size bound for a
 * packed length to the densest stream that can be built.
 */
#include "formats/pgd_lz.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// The output is already cut to the produced length, so comparing it also compares that count.
struct UnpackResult {
    Bytes output;
    u32 produced;
    u32 consumed;
};

// Runs the unpacker on an exact-size copy of the input, so the sanitizer sees any read past
// it, into an output with guard bytes on both sides.
UnpackResult unpack(const Bytes& input, u32 output_size, u32 window) {
    constexpr u32 guard = 32;
    // The output area starts 32 bytes in and has 32 more bytes behind it. A block copy that
    // overshoots changes the 0xEE fill there, which shows even without a sanitizer.
    Bytes out(output_size + 2 * guard, 0xEE);
    std::vector<u8> in(input);
    // A preset value that no test stream could yield as its length makes an unwritten count
    // visible.
    u32 consumed = 0xDEADBEEF;
    const u32 produced =
        pgd_lz_unpack(out.data() + guard, output_size, in.data(), static_cast<u32>(in.size()), &consumed, window);
    for (u32 i = 0; i < guard; ++i) {
        EXPECT_EQ(out[i], 0xEE) << "wrote before the output";
        EXPECT_EQ(out[guard + output_size + i], 0xEE) << "wrote past the output";
    }
    return {Bytes(out.begin() + guard, out.begin() + guard + produced), produced, consumed};
}

// The scheme exactly as written: byte-by-byte copies, no shortcuts. The unpacker's block
// copies must give the same bytes.
u32 reference_unpack(u8* out, u32 out_size, const u8* in, u32 in_size, u32* consumed, u32 window) {
    // c counts the output bytes still wanted and n the input bytes still unread. f is the mask of
    // the current item's bit in the control byte, with 0 meaning that a new control byte is due.
    u32 c = out_size, n = in_size, f = 0;
    u8 control = 0;
    while (c > 0) {
        if (f == 0) {
            if (n == 0) break;
            control = *in++;
            --n;
            f = 1;
        }
        // Control bits are used from the lowest up: a set bit announces a three-byte reference, a
        // clear bit a literal run.
        if (control & f) {
            // An incomplete reference is left unread, so its bytes do not count as consumed. The
            // control byte before it does.
            if (n < 3) break;
            const u32 v = in[0] | (in[1] << 8);
            u32 m = in[2];
            in += 3;
            n -= 3;
            m = std::min(m, c);
            const u32 p = out_size - c;
            const u32 w = std::min(p, window);
            // Offsets count from the start of the window, so a valid one is below the history
            // length w. With nothing produced w is 0 and every offset is refused. The three bytes
            // have already been subtracted from n and stay counted as consumed.
            if (v >= w) break;
            // The ascending byte order matters when source and target overlap. With "XYZ"
            // produced, offset 1 and length 7, the source starts at Y and runs on into the copied
            // bytes, giving YZYZYZY.
            for (u32 i = 0; i < m; ++i) out[p + i] = out[p - w + v + i];
            c -= m;
        } else {
            if (n == 0) break;
            u32 l = *in++;
            --n;
            // The run is cut to the input that is left and then to the output that is left. If the
            // output is the tighter limit, the rest of the run stays unread: "ABCD" into two bytes
            // consumes 4 of the 6 input bytes.
            l = std::min(l, n);
            l = std::min(l, c);
            for (u32 i = 0; i < l; ++i) out[out_size - c + i] = in[i];
            in += l;
            n -= l;
            c -= l;
        }
        // After the eighth item the mask 0x80 shifts to 0x100 and is cut to 0, which makes the
        // next pass read a new control byte.
        f = (f << 1) & 0xFF;
    }
    *consumed = in_size - n;
    return out_size - c;
}

// The same count and seed give the same bytes in each run, so a failure can be repeated.
Bytes literal_bytes(u32 count, u32 seed) {
    Bytes b(count);
    std::mt19937 rng(seed);
    for (auto& x : b) x = static_cast<u8>(rng());
    return b;
}

// Items for hand-made inputs.
struct Item {
    bool reference;
    u32 a;        // literal: run length byte; reference: offset
    u32 b = 0;    // reference: length
    Bytes data{};  // literal bytes actually present
};
// Writes a zero control byte before each group of eight items and sets its bits as references
// follow. The position is kept as an index because push_back may move the buffer and invalidate a
// pointer.
Bytes assemble(const std::vector<Item>& items) {
    Bytes out;
    size_t control_at = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i % 8 == 0) {
            control_at = out.size();
            out.push_back(0);
        }
        const Item& it = items[i];
        if (it.reference) {
            out[control_at] |= static_cast<u8>(1u << (i % 8));
            out.push_back(static_cast<u8>(it.a));
            out.push_back(static_cast<u8>(it.a >> 8));
            out.push_back(static_cast<u8>(it.b));
        } else {
            // The length byte comes from a and not from the data, so an item can claim more bytes
            // than it carries. Values above 255 would lose their high bits here.
            out.push_back(static_cast<u8>(it.a));
            out.insert(out.end(), it.data.begin(), it.data.end());
        }
    }
    return out;
}
Item lit(const std::string& s) { return {false, static_cast<u32>(s.size()), 0, Bytes(s.begin(), s.end())}; }
Item ref(u32 offset, u32 length) { return {true, offset, length}; }

// Control byte 0x02 marks item 0 as literal and item 1 as reference. The literal brings four
// bytes, then offset 0 with length 6 copies ABCD and continues into its own output with AB.
// Consumed are 1 + 5 + 3 = 9 bytes.
TEST(PgdLzUnpack, WorkedExampleGivesTenBytes) {
    const UnpackResult r = unpack({0x02, 0x04, 0x41, 0x42, 0x43, 0x44, 0x00, 0x00, 0x06}, 10, PGD_LZ_WINDOW_C00);
    EXPECT_EQ(r.produced, 10u);
    EXPECT_EQ(r.consumed, 9u);
    EXPECT_EQ(std::string(r.output.begin(), r.output.end()), "ABCDABCDAB");
}

TEST(PgdLzUnpack, HandMadeItems) {
    struct Row {
        const char* what;
        Bytes input;
        u32 output_size;
        std::string expected;
        u32 consumed;
    };
    // Claims five bytes but holds two, so the unpacker has to stop at the end of the input:
    // control byte, length byte and two letters make 4 consumed.
    Item truncated_literal{false, 5, 0, Bytes{'A', 'B'}};
    // The consumed counts follow from one byte per control byte, one plus the run for a literal
    // and three for a reference. A refused offset still costs its three bytes, as in the row with
    // offset 0x100. If the high byte were ignored there, the row would yield a third letter.
    const std::vector<Row> rows = {
        {"reference first: nothing produced yet", assemble({ref(0, 4), lit("A")}), 4, "", 4},
        {"reference of length 0 consumes three bytes", assemble({lit("A"), ref(0, 0), lit("B")}), 2, "AB", 8},
        {"literal of length 0 consumes one byte", assemble({lit(""), lit("AB")}), 2, "AB", 5},
        {"literal cut to the input left", assemble({truncated_literal}), 10, "AB", 4},
        {"literal cut to the output left", assemble({lit("ABCD")}), 2, "AB", 4},
        {"reference cut to the output left", assemble({lit("AB"), ref(0, 200)}), 5, "ABABA", 7},
        {"overlapping reference repeats its pattern", assemble({lit("XYZ"), ref(1, 7)}), 10, "XYZYZYZYZY", 8},
        {"reference of distance one", assemble({lit("Q"), ref(0, 5)}), 6, "QQQQQQ", 6},
        {"offset equal to the window so far stops", assemble({lit("AB"), ref(2, 1), lit("C")}), 4, "AB", 7},
        {"offset high byte counts", assemble({lit("AB"), ref(0x100, 1)}), 3, "AB", 7},
        {"reference without its three bytes", Bytes{0x02, 0x01, 'A', 0x00, 0x00}, 3, "A", 3},
        {"control byte alone", Bytes{0xFF}, 3, "", 1},
        {"empty input", Bytes{}, 3, "", 0},
        {"ninth item starts a new group",
         assemble({lit("a"), lit("b"), lit("c"), lit("d"), lit("e"), lit("f"), lit("g"), lit("h"), ref(0, 2)}),
         10, "abcdefghab", 8 * 2 + 1 + 1 + 3},
        {"output complete leaves input unread", assemble({lit("ABC"), lit("DEF")}), 3, "ABC", 5},
    };
    for (const Row& row : rows) {
        const UnpackResult r = unpack(row.input, row.output_size, PGD_LZ_WINDOW_C00);
        EXPECT_EQ(std::string(r.output.begin(), r.output.end()), row.expected) << row.what;
        EXPECT_EQ(r.consumed, row.consumed) << row.what;
    }
}

// Past 3000 bytes (and below 4092), offset V means "V bytes after the start of the last
// 3000" under C_00 but "output position V" under C_11; past 4092 both slide.
TEST(PgdLzUnpack, WindowLengthDecidesWhereOffsetsPoint) {
    struct Row {
        u32 history;
        u32 window;
        u32 offset;
        u32 expected_source;
    };
    // expected_source is the absolute output position the byte must come from. After 3500 bytes,
    // offset 10 means 3500 - 3000 + 10 = 510 with the small window and plain 10 with the large
    // one.
    const std::vector<Row> rows = {
        {3500, PGD_LZ_WINDOW_C00, 10, 3500 - 3000 + 10},
        {3500, PGD_LZ_WINDOW_C11, 10, 10},
        {3000, PGD_LZ_WINDOW_C00, 0, 0},
        {5000, PGD_LZ_WINDOW_C11, 7, 5000 - 4092 + 7},
        {5000, PGD_LZ_WINDOW_C11, 4091, 4999},
        {2000, PGD_LZ_WINDOW_C00, 1999, 1999},
    };
    for (const Row& row : rows) {
        const Bytes history = literal_bytes(row.history, row.history + row.offset);
        std::vector<Item> items;
        // The history is split into runs of 250 because a length byte can state at most 255.
        for (u32 at = 0; at < row.history; at += 250)
            items.push_back({false, std::min(250u, row.history - at), 0,
                             Bytes(history.begin() + at, history.begin() + std::min(at + 250, row.history))});
        items.push_back(ref(row.offset, 1));
        // Room for exactly one more byte, so the last output byte is the one that the reference
        // fetched.
        const UnpackResult r = unpack(assemble(items), row.history + 1, row.window);
        ASSERT_EQ(r.produced, row.history + 1) << row.history << "/" << row.window;
        EXPECT_EQ(r.output.back(), history[row.expected_source]) << row.history << "/" << row.window;
    }
}

// A reference closer than 16 bytes repeats a pattern of its distance (a flat area of 3- or
// 4-byte pixels): for every short distance and length, with room behind the output and
// right at its end, and with a pattern laid down by an earlier reference, the bytes are
// those of the byte-by-byte form.
TEST(PgdLzUnpack, ShortDistancesRepeatTheirPattern) {
    // The lengths lie on and next to multiples of 8 and 16, where a copy in blocks changes its
    // number of steps, and at the largest value a length byte can hold.
    const u32 lengths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 47, 100, 239, 254, 255};
    for (u32 distance = 1; distance <= 20; ++distance) {
        for (u32 length : lengths) {
            for (u32 room : {0u, 5u, 300u}) {
                // Pattern bytes, then a long reference that has overwritten the bytes just
                // behind its own end, then the reference under test and one literal.
                const Bytes pattern = literal_bytes(distance + 40, distance * 1000 + length);
                // The pattern of distance + 40 bytes and the 60-byte reference leave distance +
                // 100 bytes of output. Offset 100 then lies exactly distance bytes back, and the
                // total stays below 3000, so the window does not slide.
                std::vector<Item> items{{false, static_cast<u32>(pattern.size()), 0, pattern}, ref(7, 60),
                                        ref(100, length), lit("#")};
                // With room 0 the reference ends at the last output byte and the closing literal
                // is not written. With 5 or 300 the literal follows, and it would expose a
                // reference that ended at the wrong place.
                const u32 out_size = static_cast<u32>(pattern.size()) + 60 + length + room;
                const Bytes input = assemble(items);
                const UnpackResult r = unpack(input, out_size, PGD_LZ_WINDOW_C00);
                Bytes expected(out_size);
                u32 expected_consumed = 0;
                const u32 expected_produced = reference_unpack(expected.data(), out_size, input.data(),
                                                               static_cast<u32>(input.size()), &expected_consumed,
                                                               PGD_LZ_WINDOW_C00);
                // With the larger rooms the input ends before the output is full, so the expected
                // buffer has to be cut before the comparison.
                expected.resize(expected_produced);
                ASSERT_EQ(r.output, expected) << "distance " << distance << ", length " << length << ", room "
                                              << room;
                ASSERT_EQ(r.consumed, expected_consumed);
            }
        }
    }
}

// The input is a valid two-byte literal, so a result of 0 comes from the null pointer or the zero
// size and not from the data.
TEST(PgdLzUnpack, NullOrEmptyBuffersProduceNothing) {
    u8 out[4] = {};
    const u8 in[] = {0x00, 0x02, 'A', 'B'};
    u32 consumed = 99;
    EXPECT_EQ(pgd_lz_unpack(nullptr, 4, in, sizeof in, &consumed, PGD_LZ_WINDOW_C00), 0u);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(pgd_lz_unpack(out, 4, nullptr, 4, &consumed, PGD_LZ_WINDOW_C00), 0u);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(pgd_lz_unpack(out, 0, in, sizeof in, &consumed, PGD_LZ_WINDOW_C00), 0u);
    EXPECT_EQ(consumed, 0u);
    // The count pointer is optional: passing null still unpacks both bytes.
    EXPECT_EQ(pgd_lz_unpack(out, 4, in, sizeof in, nullptr, PGD_LZ_WINDOW_C00), 2u);
}

// Streams of plausible items (offsets near the window's edge, short and long lengths,
// truncation) and pure noise: the unpacker agrees with the byte-by-byte form on every
// byte, the counts, and never touches memory outside its buffers.
TEST(PgdLzUnpack, AgreesWithByteByByteFormOnArbitraryInput) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        const u32 window = round % 2 ? PGD_LZ_WINDOW_C11 : PGD_LZ_WINDOW_C00;
        Bytes input;
        // Every fifth round is pure noise. As 5 is odd, the noise rounds alternate between the two
        // windows as well.
        if (round % 5 == 4) {
            input = literal_bytes(rng() % 300, rng());
        } else {
            std::vector<Item> items;
            u32 produced = 0;
            const u32 count = 1 + rng() % 120;
            for (u32 i = 0; i < count; ++i) {
                // While nothing has been produced a reference would end the stream at once, so a
                // literal comes first. Its length may be 0, in which case the next item is a
                // literal too.
                if (produced == 0 || rng() % 3 == 0) {
                    const u32 len = rng() % 256;
                    items.push_back({false, len, 0, literal_bytes(len, rng())});
                    produced += len;
                } else {
                    const u32 span = std::min(produced, window);
                    // About one offset in eight is the span itself or up to two beyond it, which
                    // stops the unpacker. The others lie 1 to 40 bytes behind the output position,
                    // where copies overlap.
                    const u32 offset = rng() % 8 == 0 ? span + rng() % 3 : span - 1 - rng() % std::min(span, 40u);
                    const u32 len = rng() % 4 == 0 ? rng() % 256 : rng() % 12;
                    items.push_back(ref(rng() % 2 ? offset : rng() % span, len));
                    // This is the planned output. Once an invalid offset is in the stream the
                    // unpacker produces less, which does no harm because the reference decoder
                    // supplies the expected values.
                    produced += len;
                }
            }
            input = assemble(items);
            // One assembled stream in four is cut at a random place, possibly down to nothing, so
            // items end in the middle.
            if (rng() % 4 == 0) input.resize(rng() % (input.size() + 1));
        }
        // Half of the sizes are unrelated to the stream and may cut its output short. The others
        // are three times the input length, which is 0 for an empty input.
        const u32 out_size = rng() % 2 ? 1 + rng() % 20000 : static_cast<u32>(input.size() * 3);
        const UnpackResult r = unpack(input, out_size, window);
        Bytes expected(out_size);
        u32 expected_consumed = 0;
        const u32 expected_produced = reference_unpack(expected.data(), out_size, input.data(),
                                                       static_cast<u32>(input.size()), &expected_consumed, window);
        ASSERT_EQ(r.produced, expected_produced) << "round " << round;
        ASSERT_EQ(r.consumed, expected_consumed) << "round " << round;
        expected.resize(expected_produced);
        ASSERT_EQ(r.output, expected) << "round " << round;
        ASSERT_LE(r.consumed, input.size());
        // The bound is applied to the consumed bytes and not to the whole input, which is the
        // stricter check when the unpacker stops early.
        ASSERT_LE(r.produced, pgd_lz_max_output(r.consumed)) << "round " << round;
    }
}

// The densest stream there is: one literal byte, then nothing but 255-byte references. It
// stays within the bound for its length and comes within one group of it, however long.
TEST(PgdLzUnpack, DensestStreamStaysWithinTheBound) {
    // Together with the leading literal, 7 references fill one group of eight and 8 references
    // begin a second one, so both sides of a group boundary are tested.
    for (const u32 references : {7u, 8u, 100u, 5000u}) {
        SCOPED_TRACE(references);
        std::vector<Item> items = {lit("x")};
        for (u32 i = 0; i < references; ++i) items.push_back(ref(0, 255));
        const Bytes input = assemble(items);
        const u32 wanted = 1 + 255 * references;
        // The 100 spare bytes make the stream end through lack of input, so the produced count is
        // what the stream itself yields.
        const UnpackResult r = unpack(input, wanted + 100, PGD_LZ_WINDOW_C00);
        EXPECT_EQ(r.produced, wanted);
        EXPECT_EQ(r.consumed, input.size());
        const u64 bound = pgd_lz_max_output(static_cast<u32>(input.size()));
        EXPECT_LE(r.produced, bound);
        // For 7 references the input is 1 + 2 + 21 = 24 bytes and the output 1 + 7 * 255 = 1786.
        // The bound is 24 * 2040 / 25 = 1958, which is 172 more and thus less than one group of
        // 2040.
        EXPECT_LT(bound - r.produced, PGD_LZ_DENSEST_GROUP_OUTPUT);
    }
    EXPECT_EQ(pgd_lz_max_output(PGD_LZ_DENSEST_GROUP_BYTES), PGD_LZ_DENSEST_GROUP_OUTPUT);
    // The result for the largest length does not fit 32 bits, so this fails if the product or the
    // return value is cut to that width.
    EXPECT_EQ(pgd_lz_max_output(0xFFFFFFFFu), 0xFFFFFFFFull * 2040 / 25);
}

}  // namespace
