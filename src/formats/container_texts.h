// The texts every container format's messages share, made from the format's name at compile
// time: "データの出力エラー(" + "PAC" + "展開)" is the same code page 932 bytes as the literal
// "データの出力エラー(PAC展開)". A format's row (formats/container.h) takes them from
// ContainerTextsOf<its name, its recognition step>. Only the patterns live here; a format whose
// text departs from a pattern gives its own literal in its row.
#pragma once
#include <cstddef>

#include "io/types.h"

// A text given as a template argument (its terminating NUL included in N).
template <size_t N>
struct TextPart {
    char bytes[N]{};
    constexpr TextPart(const char (&text)[N]) {
        for (size_t i = 0; i < N; ++i) bytes[i] = text[i];
    }
    static constexpr size_t length = N - 1;
};

// The parts one after the other, as one NUL-terminated text of static storage.
template <TextPart... Parts>
struct TextJoin {
    static constexpr size_t length = (decltype(Parts)::length + ...);
    struct Bytes {
        char text[length + 1];
    };
    static constexpr Bytes make() {
        Bytes out{};
        size_t at = 0;
        auto append = [&](const auto& part) {
            for (size_t i = 0; i < part.length; ++i) out.text[at++] = part.bytes[i];
        };
        (append(Parts), ...);
        out.text[at] = '\0';
        return out;
    }
    static constexpr Bytes value = make();
    static constexpr const char* text = value.text;
};

// The step a format's recognition is named after in its messages.
inline constexpr TextPart CONTAINER_STEP_RECOGNISE{"対応判定"};
inline constexpr TextPart CONTAINER_STEP_READ_INDEX{"インデックス読み込み"};

// Name: the format's name ("PAC"); Step: its recognition step (one of the two above).
template <TextPart Name, TextPart Step>
struct ContainerTextsOf {
    static constexpr const char* name = TextJoin<Name>::text;

    // The decoder frame's (formats/decoder.h).
    static constexpr const char* seek_start =
        TextJoin<"ストリーム位置初期化エラー(", Name, Step, ")">::text;
    static constexpr const char* recognise_back =
        TextJoin<"ストリーム位置復元エラー(", Name, Step, ")">::text;
    static constexpr const char* bad_index =
        TextJoin<"指定されたファイル番号は無効です(", Name, "データ展開)">::text;
    static constexpr const char* size_query = TextJoin<"ストリームからのサイズ、 位置取得エラー(",
                                                       Name, "デコーダオブジェクト作成)">::text;
    static constexpr const char* position_invalid =
        TextJoin<"ストリーム位置が不正(", Name, "デコーダオブジェクト作成)">::text;
    static constexpr const char* purpose_record =
        TextJoin<Name, "デコーダオブジェクト領域(", Name, "デコーダオブジェクト作成)">::text;
    static constexpr const char* purpose_name =
        TextJoin<"ファイル名領域(", Name, "デコーダオブジェクト作成)">::text;
    static constexpr const char* seek_back =
        TextJoin<"ストリーム位置復元エラー(", Name, "デコーダオブジェクト作成)">::text;
    static constexpr const char* destroy_seek =
        TextJoin<"ストリームの位置復元に失敗(", Name, "デコーダ削除)">::text;

    // The walk's (formats/expander.cpp).
    static constexpr const char* purpose_expander =
        TextJoin<"展開オブジェクト領域(", Name, "展開オブジェクト作成)">::text;
    static constexpr const char* no_name =
        TextJoin<"ファイル名が取得できません(", Name, "展開)">::text;
    static constexpr const char* push_file_name =
        TextJoin<"エラーファイル名設定エラー(", Name, "展開)">::text;
    static constexpr const char* output = TextJoin<"データの出力エラー(", Name, "展開)">::text;
    static constexpr const char* pop_file_name =
        TextJoin<"エラーファイル名の復元に失敗しました(", Name, "展開)">::text;
    // A format that nests only.
    static constexpr const char* push_extra_dir =
        TextJoin<"追加相対ディレクトリ設定エラー(", Name, "展開)">::text;
    static constexpr const char* pop_extra_dir =
        TextJoin<"追加相対パスの復元に失敗しました(", Name, "展開)">::text;
    static constexpr const char* too_deep =
        TextJoin<"アーカイブの入れ子が深すぎます(", Name, "展開)">::text;
};
