#include "formats/pgd_lz_pack.h"

#include "formats/pgd_lz.h"
#include "formats/pgd_lz_item_writer.h"
#include "io/heap.h"
#include "io/heap_block.h"

#include <cstring>

// Every back-reference costs the same three bytes whatever its distance, so the only thing
// a parse needs to know about position p is the longest match starting there (any shorter
// length is available at the same distance). The packer finds that length for every
// position with binary match trees, then runs a shortest-path parse over the positions of a
// segment: item costs are counted in eighths of a byte (one control bit per item), a
// literal run of k bytes costs 8k + 9, a reference 25. A match of PACK_NICE_LENGTH or more
// is taken at once and ends the segment; that keeps the work per position bounded in
// flat image areas, where nearly every position starts a maximal match, and costs almost
// nothing, because such a match is part of nearly every good parse.
namespace {

constexpr u32 PACK_MIN_MATCH = 2;  // shorter references never pay
constexpr u32 PACK_HASH_BITS = 16;
constexpr u32 PACK_HASH_SIZE = 1u << PACK_HASH_BITS;
constexpr u32 PACK_MAX_DEPTH = 48;  // tree nodes visited per position at most
// The trees order positions by this many bytes; a match that long is followed on directly.
constexpr u32 PACK_TREE_LENGTH = 48;
constexpr u32 PACK_NICE_LENGTH = 128;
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
        walk(pos, nullptr, nullptr);
    }

    // Longest match at pos, at least `known` long at known_distance (which the previous
    // position's match guarantees); inserts pos. Length 0 when there is none worth taking.
    void find(u32 pos, u32 known, u32 known_distance, u32* length, u32* distance) {
        u32 best = 0;
        u32 best_distance = 0;
        walk(pos, &best, &best_distance);
        if (known > best) {
            best = known;
            best_distance = known_distance;
        }
        *length = best >= PACK_MIN_MATCH ? best : 0;
        *distance = best >= PACK_MIN_MATCH ? best_distance : 0;
    }

private:
    // best null: the position is only entered, no match is measured.
    void walk(u32 pos, u32* best, u32* best_distance) {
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
        const u32 span = pos < window_ ? pos : window_;
        for (u32 depth = PACK_MAX_DEPTH;; --depth) {
            if (candidate == PACK_NO_POSITION || pos - candidate > span || depth == 0) {
                *smaller = PACK_NO_POSITION;
                *larger = PACK_NO_POSITION;
                return;
            }
            u32* pair = &tree[2 * (candidate & ring_mask_)];
            const u8* other = input_ + candidate;
            const u32 n = common_length(other, current,
                                        smaller_length < larger_length ? smaller_length : larger_length, limit);
            if (best && n > *best) {
                *best = n;
                *best_distance = pos - candidate;
            }
            if (n == limit) {
                // As long as the tree compares: candidate's place goes to pos, and the match
                // is followed on as far as an item reaches.
                if (best) {
                    const u32 longer = common_length(other, current, n, full);
                    if (longer > *best) {
                        *best = longer;
                        *best_distance = pos - candidate;
                    }
                }
                *smaller = pair[0];
                *larger = pair[1];
                return;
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
    }

    const u8* input_;
    u32 size_;
    u32 window_;
    u32 ring_mask_ = 0;
    HeapBlock<u32> head_;  // newest position per hash: the root of its tree
    HeapBlock<u32> tree_;  // per position modulo the ring: its larger and smaller child
};

// One item of a parse, collected back to front.
struct PackItem {
    u32 length;    // bytes covered
    u32 distance;  // 0 = literal run
};

struct ParseBuffers {
    HeapBlock<u32> cost;      // [segment + 1] cheapest known cost of reaching each position
    HeapBlock<u8> length;     // [segment] longest match per position
    HeapBlock<u16> distance;  // [segment] its distance
    HeapBlock<PackItem> items;
    HeapBlock<i32> queue;     // [PGD_LZ_MAX_RUN + 1] sliding minimum of literal-run starts
    HeapBlock<u64> open;      // [segment] references not yet ended: cost << 32 | last position

    // segment: positions per parse, no more than the input holds.
    bool allocate(u32 segment) {
        return cost.allocate(segment + 1) && length.allocate(segment) && distance.allocate(segment) &&
               items.allocate(segment) && queue.allocate(PGD_LZ_MAX_RUN + 1) && open.allocate(segment);
    }
};

// A binary min-heap in a plain array.
void heap_push(u64* heap, u32* count, u64 key) {
    u32 i = (*count)++;
    while (i > 0) {
        const u32 parent = (i - 1) / 2;
        if (heap[parent] <= key) break;
        heap[i] = heap[parent];
        i = parent;
    }
    heap[i] = key;
}

void heap_pop(u64* heap, u32* count) {
    const u64 key = heap[--*count];
    const u32 n = *count;
    u32 i = 0;
    for (;;) {
        u32 child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && heap[child + 1] < heap[child]) ++child;
        if (key <= heap[child]) break;
        heap[i] = heap[child];
        i = child;
    }
    if (n > 0) heap[i] = key;
}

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
    u32 parse_segment(u32 start) {
        const u32 room = size_ - start < segment_ ? size_ - start : segment_;
        u32* cost = buffers_.cost.get();
        u8* length = buffers_.length.get();
        u16* distance = buffers_.distance.get();
        cost[0] = 0;

        // Sliding minimum over the last 255 positions of cost[p] - 8p: the cheapest place to
        // open a literal run that ends at the current position.
        i32* queue = buffers_.queue.get();
        constexpr u32 QUEUE_MASK_SIZE = PGD_LZ_MAX_RUN + 1;
        u32 queue_head = 0;  // counters; slots are taken modulo QUEUE_MASK_SIZE
        u32 queue_tail = 0;
        auto run_key = [&](u32 p) { return static_cast<i32>(cost[p]) - static_cast<i32>(COST_LITERAL * p); };

        u64* open = buffers_.open.get();
        u32 open_count = 0;
        u32 previous_length = 0;
        u32 previous_distance = 0;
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
                    const u32 via_run = static_cast<u32>(run_key(from) + static_cast<i32>(COST_LITERAL * q)) +
                                        COST_RUN_ITEM;
                    if (via_run < cost[q]) cost[q] = via_run;
                }
            }
            // The cheapest reference that reaches q; those that end before q leave the heap
            // once they come to its top.
            while (open_count > 0 && static_cast<u32>(open[0]) < q) heap_pop(open, &open_count);
            if (open_count > 0 && static_cast<u32>(open[0] >> 32) < cost[q]) cost[q] = static_cast<u32>(open[0] >> 32);
            if (q == room) break;

            while (queue_tail != queue_head && run_key(static_cast<u32>(queue[(queue_tail - 1) % QUEUE_MASK_SIZE])) >= run_key(q))
                --queue_tail;
            queue[queue_tail % QUEUE_MASK_SIZE] = static_cast<i32>(q);
            ++queue_tail;

            const u32 pos = start + q;
            const u32 known = previous_length > 1 ? previous_length - 1 : 0;
            u32 match = 0;
            u32 match_distance = 0;
            finder_.find(pos, known, known ? previous_distance : 0, &match, &match_distance);
            previous_length = match;
            previous_distance = match_distance;
            if (match >= PACK_NICE_LENGTH) {
                end = q;
                nice_length = match;
                nice_distance = match_distance;
                break;
            }
            const u32 reach = room - q < match ? room - q : match;
            length[q] = static_cast<u8>(reach);
            distance[q] = static_cast<u16>(match_distance);
            if (reach > 0) heap_push(open, &open_count, (u64{cost[q] + COST_REFERENCE} << 32) | (q + reach));
        }
        // The positions a taken match covers still go into the trees.
        if (nice_length > 0) {
            emit(start, end);
            const u32 pos = start + end;
            const u32 span = pos < window_ ? pos : window_;
            writer_->reference(span - nice_distance, nice_length);
            for (u32 i = 1; i < nice_length; ++i) finder_.insert(pos + i);
            return pos + nice_length;
        }
        emit(start, end);
        return start + end;
    }

    // Walks the cheapest path back from end to 0 and writes its items in order.
    void emit(u32 start, u32 end) {
        const u32* cost = buffers_.cost.get();
        const u8* length = buffers_.length.get();
        const u16* distance = buffers_.distance.get();
        PackItem* items = buffers_.items.get();
        u32 count = 0;
        u32 q = end;
        while (q > 0) {
            PackItem item{0, 0};
            const u32 back = q < PGD_LZ_MAX_RUN ? q : PGD_LZ_MAX_RUN;
            for (u32 l = 1; l <= back && item.length == 0; ++l) {
                const u32 p = q - l;
                if (length[p] >= l && cost[p] != COST_UNREACHED && cost[p] + COST_REFERENCE == cost[q])
                    item = PackItem{l, distance[p]};
            }
            for (u32 k = 1; k <= back && item.length == 0; ++k) {
                const u32 p = q - k;
                if (cost[p] != COST_UNREACHED && cost[p] + COST_RUN_ITEM + COST_LITERAL * k == cost[q])
                    item = PackItem{k, 0};
            }
            if (item.length == 0) item = PackItem{1, 0};  // unreachable: cost[q] came from one of the two
            items[count++] = item;
            q -= item.length;
        }
        u32 pos = start;
        while (count > 0 && !writer_->overflow) {
            const PackItem item = items[--count];
            if (item.distance == 0) {
                writer_->literals(input_ + pos, item.length);
            } else {
                const u32 span = pos < window_ ? pos : window_;
                writer_->reference(span - item.distance, item.length);
            }
            pos += item.length;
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
