// The container decoder shape shared by PAC, PGD and BGM: the decoder head, the four entry
// operations, and the common creation and destruction steps, parameterised by a per-format
// table (recogniser, buffer release, message texts).
#pragma once
#include "core/error_record.h"
#include "io/stream.h"

// First members of every format's decoder record, in this order.
struct DecoderHead {
    char* name;          // copy of the container's name ("noname" when empty)
    Stream* stream;      // not owned
    u64 start_position;  // where the container begins
    u64 stream_size;     // total stream size at creation
    u64 data_size;       // min(requested size, stream_size - start_position)
    u32 has_file_time;
    FileTime file_time;
};

// The four entry operations; they end each decoder record and stay null until recognition
// has succeeded. `decoder` is the format's decoder record.
struct DecoderEntryOps {
    // A non-null owned_marker means the stream is a new MemoryStream the caller destroys
    // (and the marker is freed with heap_free); null means the container's own stream.
    int (*open_entry)(void* decoder, u32 index, Stream** stream, void** owned_marker, u32* size_low,
                      u32* size_high, u32 reserved, ErrorRecord* err);
    // Heap text after slashes_to_backslashes; index U32_ALL gives the decoder's own name;
    // index >= count gives null.
    char* (*get_entry_name)(void* decoder, u32 index);
    u32 (*get_entry_count)(void* decoder);
    int (*get_entry_time)(void* decoder, FileTime* time, u32 index);
};

// What the three formats differ by in the common steps.
struct DecoderFormat {
    size_t record_size;  // sizeof the format's decoder record
    size_t ops_offset;   // offsetof the DecoderEntryOps member
    // Runs over head.stream at head.start_position for head.data_size bytes; fills the
    // entry ops and format buffers on success. Not of the format: 0 with no message.
    int (*recognise)(void* decoder, ErrorRecord* err);
    // Frees the format buffer (index or payload); tolerates a partially built record.
    void (*release)(void* decoder);
    const char* msg_size_query;        // "ストリームからのサイズ、 位置取得エラー(..デコーダオブジェクト作成)"
    const char* msg_position_invalid;  // "ストリーム位置が不正(..)"
    const char* purpose_record;        // "..デコーダオブジェクト領域(..)"
    const char* purpose_name;          // "ファイル名領域(..)"
    const char* msg_seek_back;         // "ストリーム位置復元エラー(..)"
    const char* msg_destroy_seek;      // "ストリーム..位置..復元に失敗(..デコーダ削除)"
};

void* decoder_create(const DecoderFormat* format, const char* name, Stream* stream, u32 size_low,
                     u32 size_high, const FileTime* file_time, ErrorRecord* err);
int decoder_destroy(const DecoderFormat* format, void* decoder, ErrorRecord* err);

inline DecoderHead* decoder_head(void* decoder) { return static_cast<DecoderHead*>(decoder); }
inline DecoderEntryOps* decoder_entry_ops(const DecoderFormat* format, void* decoder) {
    return reinterpret_cast<DecoderEntryOps*>(static_cast<char*>(decoder) + format->ops_offset);
}
// get_entry_time for every format: the container's own file time, when it has one.
int decoder_get_entry_time(void* decoder, FileTime* time, u32 index);
// get_entry_name for index U32_ALL: a copy of the decoder's name.
char* decoder_copy_name(void* decoder);
