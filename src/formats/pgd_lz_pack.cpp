#include "formats/pgd_lz_pack.h"

#include "formats/pgd_lz.h"
#include "formats/pgd_lz_item_writer.h"
#include "base/heap.h"
#include "base/heap_block.h"

#include <cstring>

// Every back-reference costs the same three bytes whatever its distance, so the only thing
// a parse needs to know about position p is the longest match starting there (any shorter
// length is available at the same distance). The packer finds that length for every
// position with binary match trees, then runs a shortest-path parse over the positions of a
// segment: item costs are counted in eighths of a byte (one control bit per item), a
// literal run of k bytes costs 8k + 9, a reference 25.
//
// The trees order positions by their first PACK_TREE_LENGTH bytes only, and a position
// takes the place of an older one with the same bytes; the older one may match for longer
// (in a picture: the row above against a run of the current row). So the finder also tries
// the distances of its latest matches again wherever the trees meet such a match, and it keeps
// the match it measured last at its whole length: inside a long repeat it knows the answer
// without looking, and positions that only repeat one that stands in the tree for them are
// not entered again. A match of PACK_NICE_LENGTH or more is taken at once and ends the
// segment; that keeps the work per position bounded in flat image areas, where nearly every
// position starts a maximal match, and costs almost nothing, because such a match is part of
// nearly every good parse.
namespace {

constexpr u32 PACK_MIN_MATCH = 2;  // shorter references never pay
constexpr u32 PACK_HASH_BITS = 16;
constexpr u32 PACK_HASH_SIZE = 1u << PACK_HASH_BITS;
constexpr u32 PACK_MAX_DEPTH = 48;  // tree nodes visited per position at most
// The trees order positions by this many bytes; a match that long is followed on directly.
constexpr u32 PACK_TREE_LENGTH = 32;
constexpr u32 PACK_NICE_LENGTH = 128;
constexpr u32 PACK_RECENT_DISTANCES = 8;  // latest match distances tried again
constexpr u32 PACK_NEAR_DISTANCES = 8;    // and those this close to the latest one
constexpr u32 PACK_FAR_SAMPLE = 16;       // see MatchFinder::represented
constexpr u32 PACK_SEGMENT = 1u << 16;  // positions per parse at most
constexpr u32 PACK_NO_POSITION = U32_ALL;

// Costs in eighths of a byte.
constexpr u32 COST_REFERENCE = 8 * PGD_LZ_REFERENCE_BYTES + 1;
constexpr u32 COST_RUN_ITEM = 8 + 1;  // the length byte and the control bit of a literal run
constexpr u32 COST_LITERAL = 8;
constexpr u32 COST_UNREACHED = U32_ALL;

constexpr u32 PACK_HASH_BYTES = 3;
inline u32 pack_hash(const u8* p) {
    const u32 v = u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16);
    return (v * 2654435761u) >> (32 - PACK_HASH_BITS);
}

// Length of the common prefix of a and b, known to be at least n, at most limit. Comparing
// forwards from the older position also finds overlapping matches. Eight bytes at a time:
// the lowest differing byte of the little-endian words is the first difference.
inline u32 common_length(const u8* a, const u8* b, u32 n, u32 limit) {
    while (n + 8 <= limit) {
        u64 x = 0;
        u64 y = 0;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        const u64 diff = x ^ y;
        if (diff != 0) return n + static_cast<u32>(__builtin_ctzll(diff)) / 8;
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Longest matches for every position: the positions of the window with the same hash of
// their first bytes form a binary tree ordered by the bytes that follow them, newest at the
// root; inserting a position walks down the tree, splits it around the new root and meets the
// positions with the longest common prefixes on the way.
class MatchFinder {
public:
    MatchFinder(const u8* input, u32 size, u32 window) : input_(input), size_(size), window_(window) {
        u32 ring = 1;
        while (ring < window + 1) ring <<= 1;
        ring_mask_ = ring - 1;
        head_.allocate(PACK_HASH_SIZE);
        tree_.allocate(static_cast<size_t>(ring) * 2);
        if (head_) std::memset(head_.get(), 0xFF, PACK_HASH_SIZE * sizeof(u32));
    }
    bool ready() const { return head_ && tree_; }

    // Enters pos into the tree (positions inside a match taken at once).
    void insert(u32 pos) {
        if (!represented(pos, PACK_TREE_LENGTH)) walk(pos, nullptr, nullptr);
    }

    // Longest match at pos (length 0 when there is none worth taking); enters pos into the tree.
    void find(u32 pos, u32* length, u32* distance) {
        const u32 rest = size_ - pos;
        const u32 full = rest < PGD_LZ_MAX_RUN ? rest : PGD_LZ_MAX_RUN;
        const u32 carried = carried_length(pos);
        if (carried >= full) {
            // The whole item repeats: nothing can be longer.
            if (!represented(pos, PACK_TREE_LENGTH)) walk(pos, nullptr, nullptr);
            *length = full >= PACK_MIN_MATCH ? full : 0;
            *distance = full >= PACK_MIN_MATCH ? last_distance_ : 0;
            return;
        }
        u32 best = 0;
        u32 best_distance = 0;
        walk(pos, &best, &best_distance);
        if (carried > best) {
            best = carried;
            best_distance = last_distance_;
        }
        // Below the tree's key length, no position the tree dropped can do better: each shares
        // its key with a newer one that the walk could meet.
        if (best >= PACK_TREE_LENGTH && best < full) try_recent_distances(pos, full, &best, &best_distance);
        if (best < PACK_MIN_MATCH) {
            *length = 0;
            *distance = 0;
            return;
        }
        remember(best_distance);
        if (best_distance != last_distance_ || best > carried) {
            const u8* current = input_ + pos;
            last_pos_ = pos;
            last_distance_ = best_distance;
            last_length_ = best == full && full < rest ? common_length(current - best_distance, current, best, rest) : best;
        }
        *length = best;
        *distance = best_distance;
    }

private:
    // What the last measured match still guarantees at pos: its full length (beyond an item's
    // limit) less the positions since.
    u32 carried_length(u32 pos) const {
        const u32 since = pos - last_pos_;
        return last_distance_ != 0 && last_length_ > since ? last_length_ - since : 0;
    }

    // True when pos repeats pos - last_distance_ for at least key bytes and need not be
    // entered: entering it would only put it in the place of the position of the same phase
    // that the tree holds for it. For a distance under half the window, one period in every half
    // window is still entered, so that the phase's stand-in never leaves the window. For a
    // longer one the stand-in leaves it soon; there, one position in PACK_FAR_SAMPLE is entered,
    // and the others are found again only while their stand-in lasts or through the distances
    // tried again. That packs backgrounds a little worse (rows repeat at such distances) and
    // saves about a fifth of their time.
    bool represented(u32 pos, u32 key) const {
        if (carried_length(pos) < key) return false;
        const u32 d = last_distance_;
        const u32 since = pos - last_pos_;
        if (d >= window_ / 2) return since % PACK_FAR_SAMPLE != 0;
        return since % (window_ / 2 / d * d) >= d;
    }

    // The distances of the latest matches, and those next to the latest one: the tree drops a
    // position once a newer one shares its key, and the older one may match for longer (in a
    // picture: the row above, or a little to its side where an edge runs aslant).
    void try_recent_distances(u32 pos, u32 full, u32* best, u32* best_distance) const {
        for (u32 i = 0; i < PACK_RECENT_DISTANCES && *best < full; ++i)
            if (recent_[i] != 0) try_distance(pos, recent_[i], full, best, best_distance);
        const u32 latest = recent_[0];
        const u32 lowest = latest > PACK_NEAR_DISTANCES ? latest - PACK_NEAR_DISTANCES : 1;
        for (u32 d = lowest; d <= latest + PACK_NEAR_DISTANCES && *best < full; ++d)
            if (d != latest) try_distance(pos, d, full, best, best_distance);
    }

    void try_distance(u32 pos, u32 d, u32 full, u32* best, u32* best_distance) const {
        const u32 span = pos < window_ ? pos : window_;
        const u8* current = input_ + pos;
        // A candidate can only do better if it agrees at the best match's end (*best < full).
        if (d > span || (current - d)[*best] != current[*best]) return;
        const u32 n = common_length(current - d, current, 0, full);
        if (n > *best) {
            *best = n;
            *best_distance = d;
        }
    }

    // Moves distance to the front of the recent ones.
    void remember(u32 distance) {
        if (recent_[0] == distance) return;
        u32 i = 0;
        while (i + 1 < PACK_RECENT_DISTANCES && recent_[i] != distance) ++i;
        for (; i > 0; --i) recent_[i] = recent_[i - 1];
        recent_[0] = distance;
    }

    // best null: the position is only entered, no match is measured.
    void walk(u32 pos, u32* best, u32* best_distance) {
        if (best)
            walk_tree<true>(pos, best, best_distance);
        else
            walk_tree<false>(pos, nullptr, nullptr);
    }

    template <bool MEASURE>
    void walk_tree(u32 pos, u32* best, u32* best_distance) {
        const u32 rest = size_ - pos;
        if (rest < PACK_HASH_BYTES) return;
        const u32 full = rest < PGD_LZ_MAX_RUN ? rest : PGD_LZ_MAX_RUN;
        const u32 limit = full < PACK_TREE_LENGTH ? full : PACK_TREE_LENGTH;
        const u8* current = input_ + pos;
        const u32 h = pack_hash(current);
        u32 candidate = head_[h];
        head_[h] = pos;
        u32* tree = tree_.get();
        // pair[0] of a node is its smaller child, pair[1] its larger one.
        u32* smaller = &tree[2 * (pos & ring_mask_)];  // where the next smaller node goes
        u32* larger = &tree[2 * (pos & ring_mask_) + 1];
        u32 smaller_length = 0;  // common prefix with everything on the smaller side
        u32 larger_length = 0;
        u32 found = MEASURE ? *best : 0;
        u32 found_distance = MEASURE ? *best_distance : 0;
        const u32 span = pos < window_ ? pos : window_;
        for (u32 depth = PACK_MAX_DEPTH;; --depth) {
            if (candidate == PACK_NO_POSITION || pos - candidate > span || depth == 0) {
                *smaller = PACK_NO_POSITION;
                *larger = PACK_NO_POSITION;
                break;
            }
            u32* pair = &tree[2 * (candidate & ring_mask_)];
            const u8* other = input_ + candidate;
            const u32 n = common_length(other, current,
                                        smaller_length < larger_length ? smaller_length : larger_length, limit);
            if (MEASURE && n > found) {
                found = n;
                found_distance = pos - candidate;
            }
            if (n == limit) {
                // As long as the tree compares: candidate's place goes to pos, and the match
                // is followed on as far as an item reaches.
                if (MEASURE) {
                    const u32 longer = common_length(other, current, n, full);
                    if (longer > found) {
                        found = longer;
                        found_distance = pos - candidate;
                    }
                }
                *smaller = pair[0];
                *larger = pair[1];
                break;
            }
            if (other[n] < current[n]) {
                *smaller = candidate;
                smaller = &pair[1];
                candidate = *smaller;
                smaller_length = n;
            } else {
                *larger = candidate;
                larger = &pair[0];
                candidate = *larger;
                larger_length = n;
            }
        }
        if (MEASURE) {
            *best = found;
            *best_distance = found_distance;
        }
    }

    const u8* input_;
    u32 size_;
    u32 window_;
    u32 ring_mask_ = 0;
    u32 last_pos_ = 0;       // the last position whose match was measured
    u32 last_length_ = 0;    // that match's length, not cut at an item's limit
    u32 last_distance_ = 0;  // 0 = none
    u32 recent_[PACK_RECENT_DISTANCES] = {};  // 0 = none yet
    HeapBlock<u32> head_;  // newest position per hash: the root of its tree
    HeapBlock<u32> tree_;  // per position modulo the ring: its larger and smaller child
};

// How the cheapest known path reaches a position: the length of its last item, with
// STEP_REFERENCE set when that item is a reference.
constexpr u16 STEP_REFERENCE = 0x100;

struct ParseBuffers {
    HeapBlock<u32> cost;      // [segment + 1] cheapest known cost of reaching each position
    HeapBlock<u16> step;      // [segment + 1] the last item of that path
    HeapBlock<u16> distance;  // [segment] distance of the longest match per position
    HeapBlock<u16> items;     // [segment] a parse's items, collected back to front (their steps)
    HeapBlock<i32> queue;     // [PGD_LZ_MAX_RUN + 1] sliding minimum of literal-run starts
    HeapBlock<u32> open;      // [segment] references that may still be the cheapest: start | last << 16

    // segment: positions per parse, no more than the input holds (at most 1 << 16).
    bool allocate(u32 segment) {
        return cost.allocate(segment + 1) && step.allocate(segment + 1) && distance.allocate(segment) &&
               items.allocate(segment) && queue.allocate(PGD_LZ_MAX_RUN + 1) && open.allocate(segment);
    }
};

class Packer {
public:
    Packer(const u8* input, u32 size, u32 window, PgdLzItemWriter* writer)
        : input_(input), size_(size), window_(window), writer_(writer), finder_(input, size, window) {}
    bool ready() {
        segment_ = size_ < PACK_SEGMENT ? (size_ > 0 ? size_ : 1) : PACK_SEGMENT;
        return finder_.ready() && buffers_.allocate(segment_);
    }

    void run() {
        u32 start = 0;
        while (start < size_ && !writer_->overflow) start = parse_segment(start);
    }

private:
    // Parses from start to the segment's end (the end of the input, the segment limit or the
    // start of a match long enough to take at once) and writes it. Returns where the next
    // segment starts.
    //
    // The cost of reaching a position never falls as the position grows (the last item of a
    // path to q + 1 cut short reaches q for no more), so of the references that reach q the
    // one that starts first is the cheapest, and a reference that ends no later than one
    // started before it is never needed: the open ones form a queue ordered by start and end.
    u32 parse_segment(u32 start) {
        const u32 room = size_ - start < segment_ ? size_ - start : segment_;
        u32* cost = buffers_.cost.get();
        u16* step = buffers_.step.get();
        u16* distance = buffers_.distance.get();
        cost[0] = 0;
        step[0] = 0;

        // Sliding minimum over the last 255 positions of cost[p] - 8p: the cheapest place to
        // open a literal run that ends at the current position.
        i32* queue = buffers_.queue.get();
        constexpr u32 QUEUE_MASK_SIZE = PGD_LZ_MAX_RUN + 1;
        u32 queue_head = 0;  // counters; slots are taken modulo QUEUE_MASK_SIZE
        u32 queue_tail = 0;
        auto run_key = [&](u32 p) { return static_cast<i32>(cost[p]) - static_cast<i32>(COST_LITERAL * p); };

        u32* open = buffers_.open.get();
        u32 open_head = 0;
        u32 open_tail = 0;
        u32 end = room;
        u32 nice_length = 0;
        u32 nice_distance = 0;
        // cost[q] is computed when q is reached: every item ending at q starts before it. The
        // last round only finishes cost[room].
        for (u32 q = 0; q <= room; ++q) {
            if (q > 0) {
                cost[q] = COST_UNREACHED;
                while (queue_tail != queue_head && queue[queue_head % QUEUE_MASK_SIZE] + PGD_LZ_MAX_RUN < q)
                    ++queue_head;
                if (queue_tail != queue_head) {
                    const u32 from = static_cast<u32>(queue[queue_head % QUEUE_MASK_SIZE]);
                    cost[q] = static_cast<u32>(run_key(from) + static_cast<i32>(COST_LITERAL * q)) + COST_RUN_ITEM;
                    step[q] = static_cast<u16>(q - from);
                }
                while (open_head != open_tail && (open[open_head] >> 16) + 1 < q) ++open_head;
                if (open_head != open_tail) {
                    const u32 from = open[open_head] & 0xFFFFu;
                    if (cost[from] + COST_REFERENCE < cost[q]) {
                        cost[q] = cost[from] + COST_REFERENCE;
                        step[q] = static_cast<u16>(STEP_REFERENCE | (q - from));
                    }
                }
            }
            if (q == room) break;

            while (queue_tail != queue_head && run_key(static_cast<u32>(queue[(queue_tail - 1) % QUEUE_MASK_SIZE])) >= run_key(q))
                --queue_tail;
            queue[queue_tail % QUEUE_MASK_SIZE] = static_cast<i32>(q);
            ++queue_tail;

            const u32 pos = start + q;
            u32 match = 0;
            u32 match_distance = 0;
            finder_.find(pos, &match, &match_distance);
            if (match >= PACK_NICE_LENGTH) {
                end = q;
                nice_length = match;
                nice_distance = match_distance;
                break;
            }
            const u32 reach = room - q < match ? room - q : match;
            distance[q] = static_cast<u16>(match_distance);
            // Both the start and the last position covered are below room <= 1 << 16.
            if (reach > 0 && (open_head == open_tail || (open[open_tail - 1] >> 16) + 1 < q + reach))
                open[open_tail++] = q | ((q + reach - 1) << 16);
        }
        emit(start, end);
        if (nice_length == 0) return start + end;
        // The positions a taken match covers still go into the trees.
        const u32 pos = start + end;
        const u32 span = pos < window_ ? pos : window_;
        writer_->reference(span - nice_distance, nice_length);
        for (u32 i = 1; i < nice_length; ++i) finder_.insert(pos + i);
        return pos + nice_length;
    }

    // Walks the cheapest path back from end to 0 and writes its items in order.
    void emit(u32 start, u32 end) {
        const u16* step = buffers_.step.get();
        const u16* distance = buffers_.distance.get();
        u16* items = buffers_.items.get();
        u32 count = 0;
        for (u32 q = end; q > 0; q -= step[q] & 0xFFu) items[count++] = step[q];
        u32 pos = start;
        u32 q = 0;
        while (count > 0 && !writer_->overflow) {
            const u32 item = items[--count];
            const u32 length = item & 0xFFu;
            if (item & STEP_REFERENCE) {
                const u32 span = pos < window_ ? pos : window_;
                writer_->reference(span - distance[q], length);
            } else {
                writer_->literals(input_ + pos, length);
            }
            pos += length;
            q += length;
        }
    }

    const u8* input_;
    u32 size_;
    u32 window_;
    PgdLzItemWriter* writer_;
    MatchFinder finder_;
    ParseBuffers buffers_;
    u32 segment_ = PACK_SEGMENT;
};

}  // namespace

u32 pgd_lz_pack_bound(u32 input_size) {
    const u64 bound = static_cast<u64>(input_size) + input_size / 16 + 64;
    return bound > U32_ALL ? 0 : static_cast<u32>(bound);
}

int pgd_lz_pack(u8* output, u32 output_capacity, const u8* input, u32 input_size, u32 window,
                u32* packed_size) {
    if (packed_size) *packed_size = 0;
    if (!output || (!input && input_size > 0) || !packed_size || window == 0 || window > 0xFFFF)
        return 0;
    PgdLzItemWriter writer{output, output_capacity};
    Packer packer(input, input_size, window, &writer);
    if (!packer.ready()) return 0;
    packer.run();
    if (writer.overflow) return 0;
    *packed_size = writer.used;
    return 1;
}
