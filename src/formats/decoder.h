// The container decoder shape shared by PAC, PGD and BGM: the decoder head, the four entry
// operations, and the common steps (creation, the recognise frame, the start of open_entry,
// the entry time, destruction), parameterised by a per-format table (recogniser body,
// buffer release, entry operations, message ids). A format's table is part of its row
// (formats/container.h), whose message ids are the format's (formats/container_messages.h).
#pragma once
#include "report/error_record.h"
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

// What the formats differ by in the common steps.
struct DecoderFormat {
    size_t record_size;  // sizeof the format's decoder record
    size_t ops_offset;   // offsetof the DecoderEntryOps member
    // The recogniser's body: runs with head.stream at head.start_position over
    // head.data_size bytes and fills the format's buffers and entry count. Not of the
    // format: 0 with no message. The frame (decoder_recognise) does the rest.
    int (*recognise)(void* decoder, ErrorRecord* err);
    // Frees the format buffer (index or payload) and forgets the entry count; tolerates a
    // partially built record.
    void (*release)(void* decoder);
    DecoderEntryOps entry_ops;  // installed when recognition succeeds
    u64 max_data_size;          // a longer container is not of the format
    MessageId msg_seek_start;        // "ストリーム位置初期化エラー(..)" (recognition)
    MessageId msg_recognise_back;    // "ストリーム位置復元エラー(..)" (recognition)
    MessageId msg_bad_index;         // "指定されたファイル番号は無効です(..データ展開)"
    MessageId msg_size_query;        // "ストリームからのサイズ、 位置取得エラー(..デコーダオブジェクト作成)"
    MessageId msg_position_invalid;  // "ストリーム位置が不正(..)"
    MessageId purpose_record;        // "..デコーダオブジェクト領域(..)"
    MessageId purpose_name;          // "ファイル名領域(..)"
    MessageId msg_seek_back;         // "ストリーム位置復元エラー(..)"
    MessageId msg_destroy_seek;      // "ストリーム..位置..復元に失敗(..デコーダ削除)"
};

// The container starts at the stream's position and is size bytes long (all bits set: the rest
// of the stream; clipped to it). Null with err clear: not of the format; null with err set: a
// failure to report. The stream is back at its starting position.
void* decoder_create(const DecoderFormat* format, const char* name, Stream* stream, u64 size,
                     const FileTime* file_time, ErrorRecord* err);
void* decoder_create(const DecoderFormat* format, const char* name, Stream* stream, u32 size_low,
                     u32 size_high, const FileTime* file_time, ErrorRecord* err);
// The recognise frame: releases the format's buffers and clears the entry operations; when
// the container is not longer than max_data_size, seeks to its start (msg_seek_start) and
// runs the format's body; always seeks back (msg_recognise_back, which fails the
// recognition). On success installs the format's entry operations and returns 1; otherwise
// releases what the body built and returns 0 (a message set only for a failure).
int decoder_recognise(const DecoderFormat* format, void* decoder, ErrorRecord* err);
int decoder_destroy(const DecoderFormat* format, void* decoder, ErrorRecord* err);

inline DecoderHead* decoder_head(void* decoder) { return static_cast<DecoderHead*>(decoder); }
inline DecoderEntryOps* decoder_entry_ops(const DecoderFormat* format, void* decoder) {
    return reinterpret_cast<DecoderEntryOps*>(static_cast<char*>(decoder) + format->ops_offset);
}
// The common start of open_entry: clears every output given and checks them all (0 when
// one is null) and the index (0 with msg_bad_index when it is not below the entry count).
int decoder_open_entry_start(const DecoderFormat* format, void* decoder, u32 index,
                             Stream** stream, void** owned_marker, u32* size_low,
                             u32* size_high, ErrorRecord* err);
// get_entry_time for every format: the container's own file time, when it has one, for index
// U32_ALL and the entries (0 for an index not below the entry count).
int decoder_entry_time(const DecoderFormat* format, void* decoder, FileTime* time, u32 index);
// The container's own file time whatever the index (the time of a decoder without a format).
int decoder_get_entry_time(void* decoder, FileTime* time, u32 index);
// The frame of a format's description of damaged data (formats/container.h): the data at the
// stream's position, its size clipped to what the stream holds as at creation, given to body
// (1 with the damage in err, 0 for no damage of this format); the stream is put back, and a
// failed seek back is reported with msg_recognise_back.
int decoder_describe_damage(const DecoderFormat* format, Stream* stream, u64 size, ErrorRecord* err,
                            int (*body)(Stream* stream, u64 data_size, ErrorRecord* err));
int decoder_describe_damage(const DecoderFormat* format, Stream* stream, u32 size_low, u32 size_high,
                            ErrorRecord* err, int (*body)(Stream* stream, u64 data_size, ErrorRecord* err));
// get_entry_name for index U32_ALL: a copy of the decoder's name.
char* decoder_copy_name(void* decoder);
