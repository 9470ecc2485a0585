// One descriptor per container format: a single row holds the format's name, its decoder
// (recognition, entry operations, size limit), whether it nests, how it tells damaged data of
// its own, and every text its decoder and its walk set. A format's row is defined in the
// format's own .cpp; CONTAINER_FORMATS (container.cpp) lists the rows in their order of trial.
#pragma once
#include "core/error_record.h"
#include "formats/container_texts.h"
#include "formats/decoder.h"
#include "io/stream.h"

// The texts the walk sets for a format (the decoder's own are in its DecoderFormat).
struct ContainerWalkTexts {
    const char* purpose_expander;  // "展開オブジェクト領域(..展開オブジェクト作成)"
    const char* no_name;           // "ファイル名が取得できません(..展開)"
    const char* push_file_name;  // "エラーファイル名設定エラー(..展開)"
    const char* output;          // "データの出力エラー(..展開)"
    const char* pop_file_name;  // "エラーファイル名の復元に失敗しました(..展開)"
    // A format that nests only (null otherwise).
    const char* push_extra_dir;  // "追加相対ディレクトリ設定エラー(..展開)"
    const char* pop_extra_dir;   // "追加相対パスの復元に失敗しました(..展開)"
    const char* too_deep;        // "アーカイブの入れ子が深すぎます(..展開)"
};

struct ContainerFormat {
    const char* name;  // "PAC": the tag of the format's messages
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
    ContainerWalkTexts texts;
};

// A format's decoder table with the texts of Texts (a ContainerTextsOf); destroy_seek for a
// format whose text departs from the pattern.
template <typename Texts>
constexpr DecoderFormat container_decoder_format(size_t record_size, size_t ops_offset,
                                                 int (*recognise)(void*, ErrorRecord*),
                                                 void (*release)(void*), DecoderEntryOps entry_ops,
                                                 u64 max_data_size,
                                                 const char* destroy_seek = Texts::destroy_seek) {
    return DecoderFormat{record_size,
                         ops_offset,
                         recognise,
                         release,
                         entry_ops,
                         max_data_size,
                         Texts::seek_start,
                         Texts::recognise_back,
                         Texts::bad_index,
                         Texts::size_query,
                         Texts::position_invalid,
                         Texts::purpose_record,
                         Texts::purpose_name,
                         Texts::seek_back,
                         destroy_seek};
}

// The walk's texts of a format (a ContainerTextsOf), those of nesting included when it nests.
template <typename Texts>
constexpr ContainerWalkTexts container_walk_texts(bool nests) {
    return ContainerWalkTexts{Texts::purpose_expander,
                              Texts::no_name,
                              Texts::push_file_name,
                              Texts::output,
                              Texts::pop_file_name,
                              nests ? Texts::push_extra_dir : nullptr,
                              nests ? Texts::pop_extra_dir : nullptr,
                              nests ? Texts::too_deep : nullptr};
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
// Appended to the damage's message when the data was written as it stands.
extern const char CONTAINER_COPIED_UNCONVERTED[];
