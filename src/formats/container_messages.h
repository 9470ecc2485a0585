// The messages every container format sets, by id: each format has the same steps, and its
// ids are <format>_<step> (messages/message_id.h, with their texts in po/ja.po and po/en.po),
// so that a format's row names them all by its format's prefix, CONTAINER_MESSAGES(pac).
#pragma once
#include "messages/message_id.h"

struct ContainerMessages {
    // The decoder frame's (formats/decoder.h).
    MessageId seek_start;      // "ストリーム位置初期化エラー(..)" (recognition)
    MessageId recognise_back;  // "ストリーム位置復元エラー(..)" (recognition)
    MessageId bad_index;   // "指定されたファイル番号は無効です(..データ展開)"
    MessageId size_query;  // "ストリームからのサイズ、 位置取得エラー(..デコーダオブジェクト作成)"
    MessageId position_invalid;  // "ストリーム位置が不正(..)"
    MessageId purpose_decoder;   // "..デコーダオブジェクト領域(..)"
    MessageId purpose_name;      // "ファイル名領域(..)"
    MessageId seek_back;         // "ストリーム位置復元エラー(..)"
    MessageId destroy_seek;      // "ストリーム..位置..復元に失敗(..デコーダ削除)"
    // The walk's (formats/expander.cpp).
    MessageId purpose_expander;  // "展開オブジェクト領域(..展開オブジェクト作成)"
    MessageId no_name;           // "ファイル名が取得できません(..展開)"
    MessageId push_file_name;    // "エラーファイル名設定エラー(..展開)"
    MessageId output;            // "データの出力エラー(..展開)"
    MessageId pop_file_name;  // "エラーファイル名の復元に失敗しました(..展開)"
    // A format that nests only (none otherwise).
    MessageId push_extra_dir;  // "追加相対ディレクトリ設定エラー(..展開)"
    MessageId pop_extra_dir;   // "追加相対パスの復元に失敗しました(..展開)"
    MessageId too_deep;        // "アーカイブの入れ子が深すぎます(..展開)"
};

#define CONTAINER_MESSAGES_OF(format, push_extra_dir, pop_extra_dir, too_deep)             \
    ContainerMessages {                                                                    \
        MessageId::format##_seek_start, MessageId::format##_recognise_back,                \
            MessageId::format##_bad_index, MessageId::format##_size_query,                 \
            MessageId::format##_position_invalid, MessageId::format##_purpose_decoder,     \
            MessageId::format##_purpose_name, MessageId::format##_seek_back,               \
            MessageId::format##_destroy_seek, MessageId::format##_purpose_expander,        \
            MessageId::format##_no_name, MessageId::format##_push_file_name,               \
            MessageId::format##_output, MessageId::format##_pop_file_name, push_extra_dir, \
            pop_extra_dir, too_deep                                                        \
    }
// The messages of a format whose entries are not offered to the formats again.
#define CONTAINER_MESSAGES(format) \
    CONTAINER_MESSAGES_OF(format, MessageId::none, MessageId::none, MessageId::none)
// The messages of a format that nests.
#define CONTAINER_NESTING_MESSAGES(format)                            \
    CONTAINER_MESSAGES_OF(format, MessageId::format##_push_extra_dir, \
                          MessageId::format##_pop_extra_dir, MessageId::format##_too_deep)
