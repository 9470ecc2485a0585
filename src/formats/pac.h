// PAC archive: a 1022-byte header holding the record count, an index of 40-byte records
// (name, size, offset) and the entries' bytes. Read through the common decoder shape.
#pragma once
#include "formats/decoder.h"

// Layout. The header is 1022 bytes, not 1024: the index starts at offset 1022.
inline constexpr u32 PAC_HEADER_SIZE = 1022;
inline constexpr u32 PAC_COUNT_OFFSET = 0;  // u16, 1..65535
inline constexpr u32 PAC_MAX_ENTRIES = 0xFFFF;
inline constexpr u32 PAC_RECORD_SIZE = 40;
inline constexpr u32 PAC_NAME_SIZE = 32;  // no NUL when the name fills it; first byte 0 = unnamed
inline constexpr u32 PAC_SIZE_OFFSET = 32;
inline constexpr u32 PAC_OFFSET_OFFSET = 36;

struct PacDecoder {
    DecoderHead head;
    u8* index;        // the records as read, empty ones removed; 40-byte layout kept
    u32 index_size;   // 40 x the count read from the header
    u32 entry_count;  // records left in index
    DecoderEntryOps ops;
};

// The decoder part of the format's row (PAC_CONTAINER, formats/container.h).
extern const DecoderFormat& PAC_DECODER_FORMAT;

// The recogniser: validates the archive at head.start_position (head.data_size bytes) and
// loads its index. 1 with the entry ops set; 0 with no message when it is not a PAC; 0 with
// a message on an I/O or allocation failure. The stream is put back at start_position.
int pac_read_index(PacDecoder* decoder, ErrorRecord* err);

// name: the container's name; the archive starts at the stream's position and is
// (size_low, size_high) long (all bits set = the rest of the stream; clipped to it).
// Null with err clear: not a PAC. Null with err set: a failure to report.
PacDecoder* pac_decoder_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                               const FileTime* file_time, ErrorRecord* err);
int pac_decoder_destroy(PacDecoder* decoder, ErrorRecord* err);
// For data that no format took, at the stream's position: 1 with what does not fit in err when
// it carries an archive's own marks (a record count and the first record's offset just past
// the index of that count) yet breaks a rule; 0 with err untouched when it is no archive.
// The stream is put back.
int pac_describe_damage(Stream* stream, u32 size_low, u32 size_high, ErrorRecord* err);

// A record of the index as it stands in the file (an empty one included: size 0).
struct PacRawRecord {
    u8 name[PAC_NAME_SIZE];
    u32 size;
    u32 offset;  // from the archive's start
};

// The count of records the archive's header gives (the empty ones included).
u32 pac_raw_count(const PacDecoder* decoder);
// Reads the archive's header and its pac_raw_count records from the decoder's stream.
// False when they cannot be read.
bool pac_read_raw(PacDecoder* decoder, u8 (&header)[PAC_HEADER_SIZE], PacRawRecord* records);

// Entry operations (also reachable through decoder_entry_ops).
int pac_open_entry(void* decoder, u32 index, Stream** stream, void** owned_marker, u32* size_low,
                   u32* size_high, u32 reserved, ErrorRecord* err);
char* pac_get_entry_name(void* decoder, u32 index);
u32 pac_get_entry_count(void* decoder);
int pac_get_entry_time(void* decoder, FileTime* time, u32 index);
