// PGD image container: a 28-byte "GE" header, then either LZ-packed image data (methods
// C_00 and C_11) or a plain BMP or TGA file. Presented as a decoder with one entry: the
// image file in memory.
#pragma once
#include "formats/decoder.h"

// PgdHeader, at the container's first byte (little-endian).
// Bytes 20..27 are not read.
inline constexpr u32 PGD_HEADER_SIZE = 28;
inline constexpr u32 PGD_MAGIC = 0;          // 2 bytes "GE"
inline constexpr u32 PGD_HEADER_LENGTH = 2;  // u16, at least 28, otherwise unused
inline constexpr u32 PGD_OFFSET_X = 4;       // i32, only used in the entry name
inline constexpr u32 PGD_OFFSET_Y = 8;       // i32, only used in the entry name
inline constexpr u32 PGD_WIDTH = 12;         // u32, used by C_11
inline constexpr u32 PGD_HEIGHT = 16;        // u32, used by C_11

// PgdPackHeader, right after the header; offsets within it.
inline constexpr u32 PGD_PACK_HEADER_SIZE = 12;
inline constexpr u32 PGD_PACK_TAG = 0;            // 4 bytes "00_C" or "11_C"
inline constexpr u32 PGD_PACK_UNPACKED_SIZE = 4;  // u32 (C_11: at least width x height x 4)
inline constexpr u32 PGD_PACK_PACKED_SIZE = 8;    // u32, including the pack header

inline constexpr char PGD_MAGIC_BYTES[] = "GE";
inline constexpr char PGD_TAG_C00[] = "00_C";
inline constexpr char PGD_TAG_C11[] = "11_C";
inline constexpr u32 PGD_TAG_SIZE = 4;

// A C_11 image becomes a BMP file: file header and info header, then 32-bit pixel rows.
inline constexpr u32 PGD_C11_BMP_HEADERS = 54;

struct PgdDecoder {
    DecoderHead head;
    u8* payload;       // the 28 header bytes, then the image file handed on
    u32 payload_size;  // 28 + the image file's length
    u32 entry_count;   // 1 once recognised
    DecoderEntryOps ops;
};

// The decoder part of the format's row (PGD_CONTAINER, formats/container.h).
extern const DecoderFormat& PGD_DECODER_FORMAT;

// The recogniser run by decoder creation: fills payload and the entry operations, or
// returns 0 (with no message when the data is simply not a PGD). The stream goes back to
// start_position.
int pgd_recognise(PgdDecoder* decoder, ErrorRecord* err);

// Null with err clear: not a PGD. Null with err set: a failure to report. The stream is
// back at its starting position.
PgdDecoder* pgd_decoder_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                               const FileTime* file_time, ErrorRecord* err);
int pgd_decoder_destroy(PgdDecoder* decoder, ErrorRecord* err);
// What a recognised PGD holds: its PGD_HEADER_SIZE header bytes, and the image file after
// them (*size bytes; null when the header is not whole).
const u8* pgd_stored_header(const PgdDecoder* decoder);
u8* pgd_image(PgdDecoder* decoder, u32* size);
// For data that no format took, at the stream's position: 1 with what does not fit in err when
// it carries a packed picture's own marks (the signature, a header length of at least 28 and
// a pack tag) yet does not unpack; 0 with err untouched otherwise. The stream is put back.
int pgd_describe_damage(Stream* stream, u32 size_low, u32 size_high, ErrorRecord* err);
