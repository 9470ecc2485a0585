// BGM audio container: a 12-byte header (not examined) followed by a RIFF-WAVE file (at most
// 16 bytes after it) or a run of Ogg pages. Presents the payload as its single entry.
#pragma once
#include "formats/decoder.h"

struct BgmDecoder {
    DecoderHead head;
    u32 entry_count;  // 1 once recognised
    DecoderEntryOps ops;
};

// The decoder part of the format's row (BGM_CONTAINER, formats/container.h).
extern const DecoderFormat& BGM_DECODER_FORMAT;

// The recogniser: 1 with the entry ops set; 0 with no message when the data is no BGM; 0 with
// a message on an I/O failure. The stream is put back at start_position.
int bgm_recognise(BgmDecoder* decoder, ErrorRecord* err);

// As pac_decoder_create, for BGM containers (which must be shorter than 4 GiB).
BgmDecoder* bgm_decoder_create(const char* name, Stream* stream, u32 size_low, u32 size_high,
                               const FileTime* file_time, ErrorRecord* err);
int bgm_decoder_destroy(BgmDecoder* decoder, ErrorRecord* err);

// Entry operations (also reachable through decoder_entry_ops). The entry is everything
// after the header, trailing bytes included, and carries the container's own name.
int bgm_open_entry(void* decoder, u32 index, Stream** stream, void** owned_marker, u32* size_low,
                   u32* size_high, u32 reserved, ErrorRecord* err);
char* bgm_get_entry_name(void* decoder, u32 index);
u32 bgm_get_entry_count(void* decoder);
int bgm_get_entry_time(void* decoder, FileTime* time, u32 index);
