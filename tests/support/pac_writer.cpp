#include "support/pac_writer.h"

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
    put_u16le(bytes, bytes.size(), value);
}
void append_u32le(std::string& bytes, std::uint32_t value) {
    put_u32le(bytes, bytes.size(), value);
}

std::uint32_t get_u32le(const std::string& bytes, std::size_t pos) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(pos + i));
    return v;
}

std::string make_pac(const std::vector<PacEntrySpec>& entries, const PacOptions& options) {
    const std::size_t count = entries.size();
    std::string out(PAC_TEST_HEADER_SIZE, options.header_fill);
    const std::uint32_t declared = options.declared_count < 0
                                       ? static_cast<std::uint32_t>(count)
                                       : static_cast<std::uint32_t>(options.declared_count);
    put_u16le(out, 0, static_cast<std::uint16_t>(declared));

    std::size_t data_pos = PAC_TEST_HEADER_SIZE + PAC_TEST_RECORD_SIZE * count;
    for (const PacEntrySpec& e : entries) {
        std::string name = e.name.substr(0, 32);
        name.resize(32, '\0');
        out += name;
        append_u32le(out, static_cast<std::uint32_t>(e.data.size()));
        append_u32le(out, static_cast<std::uint32_t>(data_pos));
        data_pos += e.data.size();
    }
    for (const PacEntrySpec& e : entries) out += e.data;
    out.append(options.spare_bytes, options.spare_fill);
    return out;
}
