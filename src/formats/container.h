// One descriptor per container format: a single row holds the format's name, its decoder
// (recognition, entry operations, size limit), whether it nests, how it tells damaged data of
// its own, and every message its decoder and its walk set (by id). A format's row is defined in the
// format's own .cpp; CONTAINER_FORMATS (container.cpp) lists the rows in their order of trial.
#pragma once
#include "report/error_record.h"
#include "formats/container_messages.h"
#include "formats/decoder.h"
#include "io/stream.h"

struct ContainerFormat {
    const char* name;  // "PAC": the format's name
    const char* kind;  // "pac": the listing's kind column
    DecoderFormat decoder;
    // The archive format: its entries are offered to the container formats again (those that
    // nest first, one level deeper), and an input of it is extracted into a folder of its own;
    // what the others hold goes below convert\ instead.
    bool nests;
    // For data no format took, at the stream's position and data_size long: 1 with what is
    // damaged in err when the data carries this format's own marks yet breaks its rules, else
    // 0 with err untouched (null: the format cannot tell). The caller puts the stream back.
    int (*describe_damage)(Stream* stream, u64 data_size, ErrorRecord* err);
    // Every message its decoder and its walk set (the decoder's also in its DecoderFormat).
    ContainerMessages messages;
};

// A format's decoder table with the decoder's messages of messages.
constexpr DecoderFormat container_decoder_format(const ContainerMessages& messages, size_t record_size,
                                                 size_t ops_offset, int (*recognise)(void*, ErrorRecord*),
                                                 void (*release)(void*), DecoderEntryOps entry_ops,
                                                 u64 max_data_size) {
    return DecoderFormat{record_size,
                         ops_offset,
                         recognise,
                         release,
                         entry_ops,
                         max_data_size,
                         messages.seek_start,
                         messages.recognise_back,
                         messages.bad_index,
                         messages.size_query,
                         messages.position_invalid,
                         messages.purpose_decoder,
                         messages.purpose_name,
                         messages.seek_back,
                         messages.destroy_seek};
}

// Archives nest as deep as the input's size allows; extraction goes no deeper than this
// many levels of a nesting format (the input file being level 1). An entry of an archive at
// the last level is not opened as an archive: it is logged and then converted or written
// like any other.
inline constexpr u32 CONTAINER_MAX_DEPTH = 64;

// The rows, each defined in its format's own .cpp.
extern const ContainerFormat PAC_CONTAINER;
extern const ContainerFormat BGM_CONTAINER;
extern const ContainerFormat PGD_CONTAINER;

inline constexpr u32 CONTAINER_FORMAT_COUNT = 3;
// In the order of trial: PAC, BGM, PGD. The worker, the walk, --list and the fuzz targets all
// read it.
extern const ContainerFormat* const CONTAINER_FORMATS[CONTAINER_FORMAT_COUNT];

// Which of the formats one trial offers data to, in the table's order.
enum class ContainerTrial {
    every,    // every format (an input file, as --list offers it)
    nesting,  // the formats that nest (an input's archive, or an archive's entry one level deeper)
    others,   // the formats that do not nest (an input no archive took, or an archive's entry)
};
inline bool container_in_trial(const ContainerFormat& format, ContainerTrial trial) {
    return trial == ContainerTrial::every || format.nests == (trial == ContainerTrial::nesting);
}

// Data at the stream's position that no format took (size all bits set: the rest of the
// stream, else clipped to it): 1 with the message of the first format whose marks it carries
// and whose rules it breaks (a damaged archive or picture, not merely other data); 0 with err
// untouched otherwise. The stream is put back.
int container_describe_damage(Stream* stream, u64 size, ErrorRecord* err);
int container_describe_damage(Stream* stream, u32 size_low, u32 size_high, ErrorRecord* err);
// The damage's message is followed by the note MessageId::note_copied_unconverted when the
// data was written as it stands.
