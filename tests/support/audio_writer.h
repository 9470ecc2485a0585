// Builds audio files in memory: Ogg page runs with correct page checksums, RIFF-WAVE files
// from a list of chunks, and BGM containers (a 12-byte header in front of the payload).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Ogg ----
inline constexpr std::size_t OGG_TEST_HEADER_SIZE = 27;
inline constexpr std::uint8_t OGG_FLAG_CONTINUED = 0x01;
inline constexpr std::uint8_t OGG_FLAG_BOS = 0x02;
inline constexpr std::uint8_t OGG_FLAG_EOS = 0x04;

struct OggPage {
    std::string body;  // at most 65025 bytes
    std::uint8_t header_type = 0;
    std::uint64_t granule = 0;
    std::uint32_t serial = 0x52560001;
    std::uint32_t sequence = 0;
    std::uint8_t version = 0;
    bool no_segments = false;  // a page with an empty segment table (body must be "")
};

// The Ogg page checksum: CRC-32, polynomial 0x04C11DB7, initial value 0, not reflected,
// no final xor.
std::uint32_t ogg_crc(const std::string& bytes);
// One page: header, segment table (the body laced as one packet; a body of exactly 65025
// bytes fills 255 segments and leaves the packet open), body, and the checksum filled in.
std::string make_ogg_page(const OggPage& page);
// A logical stream of one page per body: sequence numbers 0.., BOS on the first page, EOS on
// the last, granule = page number.
std::string make_ogg(const std::vector<std::string>& bodies, std::uint32_t serial = 0x52560001);
// Total length of the page at pos (27 + segments + body), for tests that cut pages.
std::size_t ogg_page_length(const std::string& bytes, std::size_t pos);

// ---- RIFF-WAVE ----
struct WaveChunk {
    std::string id;    // 4 bytes
    std::string data;  // an odd size is followed by one pad byte
};

// "RIFF", size, form type, then the chunks. riff_size: the value of the size field;
// -1 = the real one (4 + all chunks with their pad bytes).
std::string make_riff(const std::vector<WaveChunk>& chunks, const std::string& form = "WAVE",
                      std::int64_t riff_size = -1);
// The 16-byte PCM "fmt " body.
std::string wave_fmt_data(std::uint32_t sample_rate = 8000, std::uint16_t channels = 1,
                          std::uint16_t bits = 8);
// A playable PCM WAVE: "fmt " then "data" with the given samples (odd lengths padded),
// optionally a LIST/INFO chunk between them.
std::string make_wave(const std::string& samples = std::string(100, '\x80'),
                      bool with_list = false);

// ---- BGM ----
inline constexpr std::size_t BGM_TEST_HEADER_SIZE = 12;
// header is cut or zero-padded to 12 bytes.
std::string make_bgm(const std::string& payload,
                     const std::string& header = std::string(BGM_TEST_HEADER_SIZE, 'B'));
