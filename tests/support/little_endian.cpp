/*
 * Stores and fetches 16- and 32-bit fields byte by byte, lowest byte first, so the result does not
 * depend on the host's byte order.
 */
#include "support/little_endian.h"

void put_u16le(std::string& bytes, std::size_t pos, std::uint16_t value) {
    if (bytes.size() < pos + 2) bytes.resize(pos + 2, '\0');
    bytes[pos] = static_cast<char>(value & 0xFF);
    bytes[pos + 1] = static_cast<char>(value >> 8);
}

void put_u32le(std::string& bytes, std::size_t pos, std::uint32_t value) {
    if (bytes.size() < pos + 4) bytes.resize(pos + 4, '\0');
    for (int i = 0; i < 4; ++i) bytes[pos + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void append_u16le(std::string& bytes, std::uint16_t value) {
    // The position is the current end, so the put function does the growing.
    put_u16le(bytes, bytes.size(), value);
}
void append_u32le(std::string& bytes, std::uint32_t value) {
    put_u32le(bytes, bytes.size(), value);
}

std::uint16_t get_u16le(const std::string& bytes, std::size_t pos) {
    // at() throws when the field runs past the end; the unsigned char cast keeps bytes from 0x80
    // up from sign-extending.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes.at(pos)) |
                                      (static_cast<unsigned char>(bytes.at(pos + 1)) << 8));
}

std::uint32_t get_u32le(const std::string& bytes, std::size_t pos) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(pos + i));
    return v;
}
