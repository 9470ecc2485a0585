/*
 * Packs a buffer by replacing repeated byte strings with references into the preceding window.
 * Each position looks up earlier ones with the same hash of four bytes, newest first, through a
 * head table and a ring of older positions. Bytes without a good match stay pending as literals
 * and are written just before the next reference or at the end. All output goes through one item
 * writer, whose overflow flag stops the loop and makes the result 0.
 */
#include "lz_pack_greedy.h"

#include "formats/pgd_lz.h"
#include "formats/pgd_lz_item_writer.h"
#include "base/heap.h"

#include <cstring>

namespace {

// Shorter matches would cost as much as the literals they replace.
constexpr u32 PACK_MIN_MATCH = 4;
constexpr u32 PACK_HASH_BITS = 15;
constexpr u32 PACK_HASH_SIZE = 1u << PACK_HASH_BITS;
// Candidates tried per position; enough for images, keeps the worst case linear.
constexpr u32 PACK_MAX_CHAIN = 48;
constexpr u32 PACK_NO_POSITION = U32_ALL;

// Reads four bytes, so callers first check that PACK_MIN_MATCH bytes remain. Different strings can
// share a hash; the byte comparison in the search sorts them out.
inline u32 pack_hash(const u8* p) {
    u32 v;
    std::memcpy(&v, p, sizeof v);
    return (v * 2654435761u) >> (32 - PACK_HASH_BITS);
}

// Frees the match tables on every path.
struct PackTables {
    u32* head = nullptr;  // newest position per hash
    u32* prev = nullptr;  // older position with the same hash, per position modulo ring
    u32 ring_mask = 0;
    ~PackTables() {
        heap_free(head);
        heap_free(prev);
    }
};

}  // namespace

int lz_pack_greedy(u8* output, u32 output_capacity, const u8* input, u32 input_size, u32 window,
                   u32* packed_size) {
    if (packed_size) *packed_size = 0;
    if (!output || (!input && input_size > 0) || !packed_size || window == 0 || window > 0xFFFF)
        return 0;

    PackTables tables;
    // A power of two lets a mask replace the modulo; a window of 3000 gets 4096 slots, enough to
    // keep every position in reach.
    u32 ring = 1;
    while (ring < window) ring <<= 1;
    tables.ring_mask = ring - 1;
    tables.head = static_cast<u32*>(heap_alloc(PACK_HASH_SIZE * sizeof(u32)));
    tables.prev = static_cast<u32*>(heap_alloc(static_cast<size_t>(ring) * sizeof(u32)));
    if (!tables.head || !tables.prev) return 0;
    std::memset(tables.head, 0xFF, PACK_HASH_SIZE * sizeof(u32));

    auto insert = [&](u32 pos) {
        const u32 h = pack_hash(input + pos);
        tables.prev[pos & tables.ring_mask] = tables.head[h];
        tables.head[h] = pos;
    };

    PgdLzItemWriter writer{output, output_capacity};
    u32 pos = 0;
    u32 literal_start = 0;
    while (pos < input_size && !writer.overflow) {
        u32 best_length = 0;
        u32 best_distance = 0;
        if (input_size - pos >= PACK_MIN_MATCH) {
            const u32 span = pos < window ? pos : window;
            const u32 limit = input_size - pos < PGD_LZ_MAX_RUN ? input_size - pos : PGD_LZ_MAX_RUN;
            u32 candidate = tables.head[pack_hash(input + pos)];
            for (u32 tries = 0; tries < PACK_MAX_CHAIN && candidate != PACK_NO_POSITION; ++tries) {
                const u32 distance = pos - candidate;
                // Candidates only get older along the chain, so the rest are out of reach too.
                if (distance > span) break;
                // Comparing forwards from candidate also finds overlapping matches.
                u32 length = 0;
                while (length < limit && input[candidate + length] == input[pos + length]) ++length;
                if (length > best_length) {
                    best_length = length;
                    best_distance = distance;
                    if (length == limit) break;
                }
                const u32 older = tables.prev[candidate & tables.ring_mask];
                if (older == PACK_NO_POSITION || older >= candidate) break;
                candidate = older;
            }
            // Inserted after the search, so that a position can't find itself at distance 0.
            insert(pos);
        }
        if (best_length < PACK_MIN_MATCH) {
            ++pos;
            continue;
        }
        writer.literals(input + literal_start, pos - literal_start);
        const u32 span = pos < window ? pos : window;
        // Offsets count from the window's start, not back from pos: at pos 5000 with window 3000,
        // distance 1 becomes 2999.
        writer.reference(span - best_distance, best_length);
        const u32 end = pos + best_length;
        // Positions inside the match enter the tables too, so later matches can start there.
        for (++pos; pos < end; ++pos)
            if (input_size - pos >= PACK_MIN_MATCH) insert(pos);
        literal_start = pos;
    }
    writer.literals(input + literal_start, pos - literal_start);
    if (writer.overflow) return 0;
    *packed_size = writer.used;
    return 1;
}
