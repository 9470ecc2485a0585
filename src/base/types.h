// Basic integer types and the (low, high) 64-bit pair helpers used throughout.
#pragma once
#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// Windows FILETIME layout: low dword, then high dword.
struct FileTime {
    u32 low;
    u32 high;
};

// A calendar time in UTC, broken down.
struct UtcTime {
    u16 year;
    u8 month;   // 1-12
    u8 day;     // 1-31
    u8 hour;
    u8 minute;
    u8 second;  // 0-60
};

inline constexpr u32 U32_ALL = 0xFFFFFFFFu;
// Bytes that may follow a container or a payload and belong to nothing: a PAC data area's
// uncovered tail, what follows PGD data or a BGM's WAVE payload, a TGA entry's tail.
inline constexpr u32 MAX_SPARE_BYTES = 16;

inline u64 u64_from_pair(u32 low, u32 high) { return (static_cast<u64>(high) << 32) | low; }
inline u32 u64_low(u64 v) { return static_cast<u32>(v); }
inline u32 u64_high(u64 v) { return static_cast<u32>(v >> 32); }
// Splits v into the halves asked for (either pointer may be null).
inline void u64_to_pair(u64 v, u32* low, u32* high) {
    if (low) *low = u64_low(v);
    if (high) *high = u64_high(v);
}
// A size with all bits set in both halves means "up to the end of the stream".
inline bool pair_is_all(u32 low, u32 high) { return low == U32_ALL && high == U32_ALL; }
// The bytes a (low, high) request takes of the rest bytes a stream still holds: all of them
// for all bits set, never more than there are.
inline u64 pair_clip(u32 low, u32 high, u64 rest) {
    const u64 requested = u64_from_pair(low, high);
    return pair_is_all(low, high) || requested > rest ? rest : requested;
}
// The same for a 64-bit size, where all bits set (U64_ALL) is "the rest" as any size past it is.
inline constexpr u64 U64_ALL = ~u64{0};
inline u64 size_clip(u64 requested, u64 rest) { return requested > rest ? rest : requested; }
