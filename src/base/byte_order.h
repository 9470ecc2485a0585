// Little-endian loads and stores for the fixed layouts of the file formats (and the
// big-endian ones of PNG).
#pragma once
#include "base/types.h"

inline u16 load_u16le(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline u32 load_u32le(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}
inline i32 load_i32le(const u8* p) { return static_cast<i32>(load_u32le(p)); }
// Big-endian, for PNG chunk fields.
inline u32 load_u32be(const u8* p) {
    return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) |
           (static_cast<u32>(p[2]) << 8) | static_cast<u32>(p[3]);
}

inline void store_u16le(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}
inline void store_u32le(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}
inline void store_i32le(u8* p, i32 v) { store_u32le(p, static_cast<u32>(v)); }
// Big-endian, for PNG chunk fields.
inline void store_u16be(u8* p, u16 v) {
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}
inline void store_u32be(u8* p, u32 v) {
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}
