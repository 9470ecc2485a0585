/*
 * Assembles small Ogg, RIFF-WAVE and BGM files as byte strings, with sizes and checksums worked
 * out from the content. For Ogg, make_ogg numbers and flags the pages, and make_ogg_page lays out
 * one page with a zero checksum and then patches in the value from ogg_crc. For WAVE, make_wave
 * collects chunks and make_riff adds their headers and padding. The only shared state is the CRC
 * table, built on first use.
 */
#include "support/audio_writer.h"

#include <array>

#include "support/pac_writer.h"

namespace {

constexpr std::uint32_t OGG_CRC_POLYNOMIAL = 0x04C11DB7;
// Offset of the checksum in a page: 4 (magic) + 1 (version) + 1 (flags) + 8 (granule) + 4 (serial)
// + 4 (sequence) = 22.
constexpr std::size_t OGG_CRC_FIELD = 22;
constexpr std::size_t OGG_MAX_BODY = 255 * 255;

const std::array<std::uint32_t, 256>& ogg_crc_table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            // The byte starts in the top bits because this CRC shifts left, highest bit first.
            std::uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b)
                r = (r & 0x80000000u) ? (r << 1) ^ OGG_CRC_POLYNOMIAL : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

void append_u64le(std::string& bytes, std::uint64_t value) {
    append_u32le(bytes, static_cast<std::uint32_t>(value));
    append_u32le(bytes, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace

std::uint32_t ogg_crc(const std::string& bytes) {
    const auto& table = ogg_crc_table();
    std::uint32_t crc = 0;
    for (unsigned char c : bytes) crc = (crc << 8) ^ table[((crc >> 24) ^ c) & 0xFF];
    return crc;
}

std::string make_ogg_page(const OggPage& page) {
    std::string lacing;
    if (!page.no_segments) {
        std::size_t n = page.body.size() > OGG_MAX_BODY ? OGG_MAX_BODY : page.body.size();
        // A lacing value below 255 ends the packet. A body of 600 bytes gives 255, 255, 90; one of
        // 255 bytes gives 255, 0, and an empty one a single 0.
        while (n >= 255 && lacing.size() < 255) {
            lacing.push_back('\xFF');
            n -= 255;
        }
        if (lacing.size() < 255) lacing.push_back(static_cast<char>(n));
    }
    std::string out = "OggS";
    out.push_back(static_cast<char>(page.version));
    out.push_back(static_cast<char>(page.header_type));
    append_u64le(out, page.granule);
    append_u32le(out, page.serial);
    append_u32le(out, page.sequence);
    append_u32le(out, 0);  // checksum, filled in below
    out.push_back(static_cast<char>(lacing.size()));
    out += lacing;
    out += page.no_segments ? std::string() : page.body.substr(0, OGG_MAX_BODY);
    // The checksum covers the whole page with its own field still zero, so this must be the last
    // change to the page.
    put_u32le(out, OGG_CRC_FIELD, ogg_crc(out));
    return out;
}

std::string make_ogg(const std::vector<std::string>& bodies, std::uint32_t serial) {
    std::string out;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        OggPage page;
        page.body = bodies[i];
        page.serial = serial;
        page.sequence = static_cast<std::uint32_t>(i);
        page.granule = i;
        // With a single body the same page carries both flags.
        if (i == 0) page.header_type |= OGG_FLAG_BOS;
        if (i + 1 == bodies.size()) page.header_type |= OGG_FLAG_EOS;
        out += make_ogg_page(page);
    }
    return out;
}

std::size_t ogg_page_length(const std::string& bytes, std::size_t pos) {
    // Byte 26 is the segment count and the lacing values start at 27. at() throws if the header or
    // table is cut short, but the body itself is not checked.
    const std::size_t segments = static_cast<unsigned char>(bytes.at(pos + 26));
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i)
        body += static_cast<unsigned char>(bytes.at(pos + 27 + i));
    return OGG_TEST_HEADER_SIZE + segments + body;
}

std::string make_riff(const std::vector<WaveChunk>& chunks, const std::string& form,
                      std::int64_t riff_size) {
    std::string body = form.substr(0, 4);
    body.resize(4, ' ');
    for (const WaveChunk& c : chunks) {
        std::string id = c.id.substr(0, 4);
        id.resize(4, ' ');
        body += id;
        append_u32le(body, static_cast<std::uint32_t>(c.data.size()));
        body += c.data;
        // The pad byte counts towards the RIFF size, but not towards the chunk's own size field
        // written above.
        if (c.data.size() % 2) body.push_back('\0');
    }
    std::string out = "RIFF";
    append_u32le(out, riff_size < 0 ? static_cast<std::uint32_t>(body.size())
                                    : static_cast<std::uint32_t>(riff_size));
    return out + body;
}

std::string wave_fmt_data(std::uint32_t sample_rate, std::uint16_t channels, std::uint16_t bits) {
    std::string d;
    // Bytes per sample are rounded up: 12 bits in 2 channels give 2 * 2 = 4.
    const std::uint16_t block_align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    append_u16le(d, 1);  // PCM
    append_u16le(d, channels);
    append_u32le(d, sample_rate);
    append_u32le(d, sample_rate * block_align);
    append_u16le(d, block_align);
    append_u16le(d, bits);
    return d;
}

std::string make_wave(const std::string& samples, bool with_list) {
    std::vector<WaveChunk> chunks{{"fmt ", wave_fmt_data()}};
    // The explicit length 18 keeps the embedded zeros: INFO, INAM, the size 5, "test" with its
    // terminator, and one pad byte.
    if (with_list) chunks.push_back({"LIST", std::string("INFOINAM\x05\0\0\0test\0\0", 18)});
    chunks.push_back({"data", samples});
    return make_riff(chunks);
}

std::string make_bgm(const std::string& payload, const std::string& header) {
    std::string h = header.substr(0, BGM_TEST_HEADER_SIZE);
    h.resize(BGM_TEST_HEADER_SIZE, '\0');
    return h + payload;
}
