// The catalogs both front ends share: the dialog's own texts and the core's messages by id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/heap.h"
#include "messages/catalog.h"
#include "messages/message.h"

namespace {

// A message with the texts it must give in each language.
struct Row {
    // The id with its arguments and notes, copied into the row. A message changed after the table
    // is built leaves its row as it was, so notes have to be added first.
    Message message;
    // The whole text expected, with argument values and notes already in place. It also labels the
    // row in failure output.
    const char* japanese;
    // Compared as exactly as the Japanese, so a trailing blank counts: "cannot create output file
    // " ends in one because a path is meant to follow it.
    const char* english;
};

// Makes the message's text in both languages and compares each with its row. The assertion in here
// returns from this function only, so the calling loop still goes on to the next row.
void expect_texts(const Row& row) {
    // Several ids share one English text, "cannot read audio file" for one, so the English would
    // not tell which row failed.
    SCOPED_TRACE(row.japanese);
    // message_text hands over a heap block that the caller frees with heap_free.
    char* ja = message_text(MessageLanguage::japanese, row.message);
    char* en = message_text(MessageLanguage::english, row.message);
    // Must come before the comparisons, since building a std::string from a null pointer is
    // undefined behaviour. An empty message has to give an empty text, not null.
    ASSERT_TRUE(ja && en);
    // The std::string makes this a comparison of contents, not of pointers. These are expectations
    // and not assertions, so both languages are checked and both blocks freed even after a
    // mismatch.
    EXPECT_EQ(std::string(ja), row.japanese);
    EXPECT_EQ(std::string(en), row.english);
    heap_free(ja);
    heap_free(en);
}

// Walks the dialog's texts and looks each one up in the English catalog, where the text itself is
// the key and null means no entry. A text that is added or reworded in the dialog fails here until
// the catalog holds it under exactly that wording.
TEST(MessageCatalog, EveryTextOfTheDialogHasAnEnglishText) {
    int count = 0;
    // The list ends in a null pointer and carries no length. The expectation does not stop the
    // loop, so one run names every text without an entry.
    for (const char* const* m = DIALOG_MESSAGES; *m; ++m, ++count)
        EXPECT_NE(catalog_lookup(DIALOG_CATALOG_en, *m), nullptr)
            << "po/en.po has no entry of the context dialog for: " << *m;
    // Found in the sources and the resource script: a scan that finds nothing is a fault.
    EXPECT_GT(count, 40);
    // The resource script's font is a name, not a text.
    for (const char* const* m = DIALOG_MESSAGES; *m; ++m)
        EXPECT_NE(std::string(*m), "ＭＳ Ｐゴシック");
}

// Each message of the core by id: the specified Japanese, byte for byte, and the English,
// with the values in their places.
TEST(MessageTexts, EachIdGivesItsJapaneseAndItsEnglish) {
    // Values go into the places a text has for them: out_of_memory with purpose_copy_buffer and
    // 524288 gives "out of memory: copy buffer (524288 bytes)", the purpose being an id that is
    // itself turned into text in the same language. The numbers within a row differ from one
    // another, so swapped places would show: pac_damage_entry with 7, 1024, 65536, 3, 99 must read
    // "entry 7 (at 1024, 65536 bytes)" and "(3 to 99)". Texts that expect a path behind them, such
    // as file_create_failed, stand here without arguments and keep their open end, a '/' or a
    // blank.
    const Row rows[] = {
        {message_make(MessageId::worker_paths_init), "パス管理オブジェクトの初期化に失敗しました(抽出スレッド最上位)", "cannot prepare the output paths (out of memory)"},
        {message_make(MessageId::worker_exe_folder), "実行ファイルの置かれているディレクトリの取得に失敗しました(抽出スレッド最上位)", "cannot find the program's own folder"},
        {message_make(MessageId::worker_base_folder), "出力先フォルダの設定に失敗しました(抽出スレッド最上位)", "cannot use the output folder"},
        {message_make(MessageId::worker_aborted), "ユーザによる中断が発生しました", "stopped by the user"},
        {message_make(MessageId::worker_no_path_memory), "入力ファイルパス用のメモリが確保できませんでした(抽出スレッド最上位)", "out of memory for an input file's path"},
        {message_make(MessageId::worker_no_stream), "ファイルストリームが作成できませんでした(抽出スレッド最上位)", "out of memory for an input file"},
        {message_make(MessageId::worker_open_failed), "ファイルが開けませんでした(抽出スレッド最上位)", "cannot open file"},
        {message_make(MessageId::worker_error_name), "エラーファイル名の設定に失敗しました(抽出スレッド最上位)", "out of memory for an input file's name"},
        {message_make(MessageId::worker_archive_dir), "アーカイブ用相対ディレクトリの設定に失敗しました(抽出スレッド最上位)", "cannot make the archive's output folder name"},
        {message_make(MessageId::worker_convert_dir), "相対ディレクトリの設定に失敗しました(抽出スレッド最上位)", "cannot make the output folder name"},
        {message_make(MessageId::not_a_game_file), "対応していないファイルです", "not a game file, skipped"},
        {message_make(MessageId::engine_no_input), "ファイルが開けませんでした(並列変換)", "cannot open the input file again for this entry"},
        {message_make(MessageId::engine_no_position), "エントリの位置に移動できませんでした(並列変換)", "cannot go to the entry in the input file"},
        {message_make(MessageId::engine_no_folders), "出力先フォルダの設定に失敗しました(並列変換)", "out of memory for the entry's output folders"},
        {message_make(MessageId::out_of_memory, {msg_message(MessageId::purpose_copy_buffer), msg_number(524288)}), "メモリの確保に失敗(用途: ストリームコピー領域(ファイル出力), size:524288[Byte])", "out of memory: copy buffer (524288 bytes)"},
        {message_make(MessageId::purpose_data), "データ用領域", "data"},
        {message_make(MessageId::listing_bad_folder), "ディレクトリの指定が異常です(ディレクトリリスティング呼び出し)", "invalid folder name"},
        {message_make(MessageId::listing_folder_too_long), "ディレクトリが長すぎます(ディレクトリリスティング呼び出し)", "folder name too long"},
        {message_make(MessageId::listing_folder_memory), "ディレクトリ補正用のメモリ領域が確保できません(ディレクトリリスティング呼び出し)", "out of memory while reading a folder"},
        {message_make(MessageId::listing_bad_request), "引数が異常(ディレクトリリスティング)", "invalid folder listing request"},
        {message_make(MessageId::listing_enum_memory), "ディレクトリ列挙用のメモリが確保できません(ディレクトリリスティング)", "out of memory while reading a folder"},
        {message_make(MessageId::listing_relative_memory), "ディレクトリ列挙リストの相対パス用メモリ領域が確保できません(ディレクトリリスティング)", "out of memory while reading a folder"},
        {message_make(MessageId::listing_text_memory), "文字列作成用メモリ領域が確保できません(ディレクトリリスティング)", "out of memory while reading a folder"},
        {message_make(MessageId::listing_path_too_long), "ファイルパスが長すぎます(ディレクトリリスティング)", "file path too long"},
        {message_make(MessageId::listing_find_first), "FindFirstFileでINVALID_HANDLE_VALUEが返った後の\r\nGetLastErrorがERROR_FILE_NOT_FOUND以外(ディレクトリリスティング)", "cannot read folder"},
        {message_make(MessageId::listing_find_next), "FindNextFileで0が返った後のGetLastErrorが\r\nERROR_NO_MORE_FILES以外(ディレクトリリスティング)", "cannot read folder to its end"},
        {message_make(MessageId::listing_list_memory), "ファイルリスト用のメモリ領域が確保できません(ディレクトリリスティング)", "out of memory for the list of files"},
        {message_make(MessageId::listing_name_memory), "ファイル名用のメモリ領域が確保できません(ディレクトリリスティング)", "out of memory for the list of files"},
        {message_make(MessageId::listing_no_file), "ファイルが見つかりません(ディレクトリリスティング)", "no files found in folder"},
        {message_make(MessageId::listing_root_too_long), "ルートパスが長過ぎます(ディレクトリリスティング)", "folder name too long"},
        {message_make(MessageId::listing_array_memory), "パス配列用のメモリ領域が確保できません(ディレクトリリスティング)", "out of memory for the list of files"},
        {message_make(MessageId::listing_array_too_long), "パス配列が長過ぎます(ディレクトリリスティング)", "too many files in folder"},
        {message_make(MessageId::listing_write_memory), "パス配列書き出し用メモリ領域が確保できません(ディレクトリリスティング)", "out of memory for the list of files"},
        {message_make(MessageId::listing_end_memory), "パスリストの終端が出来ません(ディレクトリリスティング)", "out of memory for the list of files"},
        {message_make(MessageId::bgm_seek_start), "ストリーム位置初期化エラー(BGM対応判定)", "cannot read audio file"},
        {message_make(MessageId::bgm_probe_header), "ヘッダが読み込めない(BGM対応判定)", "cannot read the header of audio file"},
        {message_make(MessageId::bgm_probe_wave), "WAVEチェック時の致命的エラー(BGM対応判定)", "cannot read the WAVE data of audio file"},
        {message_make(MessageId::bgm_probe_ogg), "Oggチェック時の致命的エラー(BGM対応判定)", "cannot read the Ogg data of audio file"},
        {message_make(MessageId::bgm_recognise_back), "ストリーム位置復元エラー(BGM対応判定)", "cannot read audio file"},
        {message_make(MessageId::bgm_bad_index), "指定されたファイル番号は無効です(BGMデータ展開)", "no such entry in audio file"},
        {message_make(MessageId::bgm_entry_seek), "データ位置までシークできない(BGMデータ展開)", "cannot read the audio data"},
        {message_make(MessageId::bgm_size_query), "ストリームからのサイズ、 位置取得エラー(BGMデコーダオブジェクト作成)", "cannot read audio file"},
        {message_make(MessageId::bgm_position_invalid), "ストリーム位置が不正(BGMデコーダオブジェクト作成)", "cannot read audio file"},
        {message_make(MessageId::bgm_purpose_decoder), "BGMデコーダオブジェクト領域(BGMデコーダオブジェクト作成)", "audio file reader"},
        {message_make(MessageId::bgm_purpose_name), "ファイル名領域(BGMデコーダオブジェクト作成)", "audio entry name"},
        {message_make(MessageId::bgm_seek_back), "ストリーム位置復元エラー(BGMデコーダオブジェクト作成)", "cannot read audio file"},
        {message_make(MessageId::bgm_destroy_seek), "ストリームの位置復元に失敗(BGMデコーダ削除)", "cannot read audio file"},
        {message_make(MessageId::pac_push_extra_dir), "追加相対ディレクトリ設定エラー(PAC展開)", "cannot make the output folder name of a nested archive"},
        {message_make(MessageId::pac_pop_extra_dir), "追加相対パスの復元に失敗しました(PAC展開)", "cannot go back to the archive's output folder"},
        {message_make(MessageId::pac_too_deep), "アーカイブの入れ子が深すぎます(PAC展開)", "archives nested too deeply; written as plain data"},
        {message_make(MessageId::pac_purpose_expander), "展開オブジェクト領域(PAC展開オブジェクト作成)", "archive extraction"},
        {message_make(MessageId::pac_no_name), "ファイル名が取得できません(PAC展開)", "cannot read an entry name in archive"},
        {message_make(MessageId::pac_push_file_name), "エラーファイル名設定エラー(PAC展開)", "out of memory for an entry name in archive"},
        {message_make(MessageId::pac_output), "データの出力エラー(PAC展開)", "cannot write an entry of archive"},
        {message_make(MessageId::pac_pop_file_name), "エラーファイル名の復元に失敗しました(PAC展開)", "out of memory for an entry name in archive"},
        {message_make(MessageId::bgm_purpose_expander), "展開オブジェクト領域(BGM展開オブジェクト作成)", "audio extraction"},
        {message_make(MessageId::bgm_no_name), "ファイル名が取得できません(BGM展開)", "cannot read the entry name of audio file"},
        {message_make(MessageId::bgm_push_file_name), "エラーファイル名設定エラー(BGM展開)", "out of memory for the entry name of audio file"},
        {message_make(MessageId::bgm_output), "データの出力エラー(BGM展開)", "cannot write the audio"},
        {message_make(MessageId::bgm_pop_file_name), "エラーファイル名の復元に失敗しました(BGM展開)", "out of memory for the entry name of audio file"},
        {message_make(MessageId::pgd_purpose_expander), "展開オブジェクト領域(PGD展開オブジェクト作成)", "image extraction"},
        {message_make(MessageId::pgd_no_name), "ファイル名が取得できません(PGD展開)", "cannot read the entry name of image file"},
        {message_make(MessageId::pgd_push_file_name), "エラーファイル名設定エラー(PGD展開)", "out of memory for the entry name of image file"},
        {message_make(MessageId::pgd_output), "データの出力エラー(PGD展開)", "cannot write the image"},
        {message_make(MessageId::pgd_pop_file_name), "エラーファイル名の復元に失敗しました(PGD展開)", "out of memory for the entry name of image file"},
        {message_make(MessageId::pac_purpose_header), "ヘッダ領域(PACインデックス読み込み)", "archive header"},
        {message_make(MessageId::pac_seek_start), "ストリーム位置初期化エラー(PACインデックス読み込み)", "cannot read archive"},
        {message_make(MessageId::pac_index_header), "ヘッダが読み込めない(PACインデックス読み込み)", "cannot read the header of archive"},
        {message_make(MessageId::pac_purpose_index), "インデックス領域(PACインデックス読み込み)", "archive index"},
        {message_make(MessageId::pac_index_read), "インデックスが読み込めない(PACインデックス読み込み)", "cannot read the index of archive"},
        {message_make(MessageId::pac_recognise_back), "ストリーム位置復元エラー(PACインデックス読み込み)", "cannot read archive"},
        {message_make(MessageId::pac_bad_index), "指定されたファイル番号は無効です(PACデータ展開)", "no such entry in archive"},
        {message_make(MessageId::pac_entry_seek), "データ位置までシークできない(PACデータ展開)", "cannot read an entry of archive"},
        {message_make(MessageId::pac_size_query), "ストリームからのサイズ、 位置取得エラー(PACデコーダオブジェクト作成)", "cannot read archive"},
        {message_make(MessageId::pac_position_invalid), "ストリーム位置が不正(PACデコーダオブジェクト作成)", "cannot read archive"},
        {message_make(MessageId::pac_purpose_decoder), "PACデコーダオブジェクト領域(PACデコーダオブジェクト作成)", "archive reader"},
        {message_make(MessageId::pac_purpose_name), "ファイル名領域(PACデコーダオブジェクト作成)", "archive entry name"},
        {message_make(MessageId::pac_seek_back), "ストリーム位置復元エラー(PACデコーダオブジェクト作成)", "cannot read archive"},
        {message_make(MessageId::pac_destroy_seek), "ストリーム位置の復元に失敗(PACデコーダ削除)", "cannot read archive"},
        {message_make(MessageId::pgd_seek_start), "ストリーム位置初期化エラー(PGD対応判定)", "cannot read image file"},
        {message_make(MessageId::pgd_probe_header), "ヘッダが読み込めない(PGD対応判定)", "cannot read the header of image file"},
        {message_make(MessageId::pgd_probe_tell), "ストリーム位置の取得に失敗(PGD対応判定)", "cannot read image file"},
        {message_make(MessageId::pgd_probe_pack_info), "C_xx情報が読み込めない(PGD対応判定)", "cannot read the image description"},
        {message_make(MessageId::pgd_probe_restore_position), "ストリーム位置の復元に失敗(PGD対応判定)", "cannot read image file"},
        {message_make(MessageId::pgd_probe_bitmap), "BITMAP対応判定時の致命的エラー(PGD対応判定)", "cannot read the bitmap in image file"},
        {message_make(MessageId::pgd_probe_targa), "TARGA対応判定時の致命的エラー(PGD対応判定)", "cannot read the TGA image in image file"},
        {message_make(MessageId::pgd_purpose_data), "データ読み込み領域(PGD対応判定)", "image data"},
        {message_make(MessageId::pgd_probe_data_read), "データ読み込みに失敗(PGD対応判定)", "cannot read the data of image file"},
        {message_make(MessageId::pgd_recognise_back), "ストリーム位置復元エラー(PGD対応判定)", "cannot read image file"},
        {message_make(MessageId::pgd_purpose_packed), "データ読み込みバッファ(PGD対応判定)", "packed image data"},
        {message_make(MessageId::pgd_probe_packed_read), "データ読み込みエラー(PGD対応判定)", "cannot read the packed data of image file"},
        {message_make(MessageId::pgd_purpose_unpacked), "データ展開先バッファ(PGD対応判定)", "unpacked image"},
        {message_make(MessageId::pgd_purpose_unpacked_temporary), "データ展開先一時バッファ(PGD対応判定)", "unpacked image"},
        {message_make(MessageId::pgd_bad_index), "指定されたファイル番号は無効です(PGDデータ展開)", "no such entry in image file"},
        {message_make(MessageId::pgd_purpose_marker), "ダミー領域(PGDデータ展開)", "image entry"},
        {message_make(MessageId::pgd_entry_stream), "出力ストリームの作成エラー(PGDデータ展開)", "out of memory for the image"},
        {message_make(MessageId::pgd_size_query), "ストリームからのサイズ、 位置取得エラー(PGDデコーダオブジェクト作成)", "cannot read image file"},
        {message_make(MessageId::pgd_position_invalid), "ストリーム位置が不正(PGDデコーダオブジェクト作成)", "cannot read image file"},
        {message_make(MessageId::pgd_purpose_decoder), "PGDデコーダオブジェクト領域(PGDデコーダオブジェクト作成)", "image file reader"},
        {message_make(MessageId::pgd_purpose_name), "ファイル名領域(PGDデコーダオブジェクト作成)", "image entry name"},
        {message_make(MessageId::pgd_seek_back), "ストリーム位置復元エラー(PGDデコーダオブジェクト作成)", "cannot read image file"},
        {message_make(MessageId::pgd_destroy_seek), "ストリームの位置復元に失敗(PGDデコーダ削除)", "cannot read image file"},
        {message_make(MessageId::file_size_query), "入力ストリームからサイズ、 位置の取得エラー(ファイル出力)", "cannot read entry"},
        {message_make(MessageId::file_offset_beyond), "入力ストリームのオフセットがサイズを超えている(ファイル出力)", "entry lies beyond the end of its container"},
        {message_make(MessageId::file_output_stream), "出力ストリームの構築エラー(ファイル出力)", "out of memory for an output file"},
        {message_make(MessageId::file_png_check), "PNGチェック時のエラー(ファイル出力)", "cannot read entry (looking for PNG data)"},
        {message_make(MessageId::file_ogg_check), "Oggチェック時のエラー(ファイル出力)", "cannot read entry (looking for Ogg data)"},
        {message_make(MessageId::file_wave_check), "RIFF-WAVEチェック時のエラー(ファイル出力)", "cannot read entry (looking for WAVE data)"},
        {message_make(MessageId::file_targa_check), "TARGAチェック時のエラー(ファイル出力)", "cannot read entry (looking for a TGA image)"},
        {message_make(MessageId::file_bitmap_check), "ビットマップチェック時のエラー(ファイル出力)", "cannot read entry (looking for a bitmap)"},
        {message_make(MessageId::purpose_copy_buffer), "ストリームコピー領域(ファイル出力)", "copy buffer"},
        {message_make(MessageId::purpose_entry_bytes), "エントリのデータ(ファイル出力)", "the entry's data"},
        {message_make(MessageId::file_no_name), "出力ファイル名の生成エラー(ファイル出力)", "cannot make an output name (all taken, or the folder is not writable)"},
        {message_make(MessageId::file_create_failed), "出力ファイル作成エラー(ファイル出力)/", "cannot create output file "},
        {message_make(MessageId::file_read_failed), "入力ストリームからの読み込みエラー(ファイル出力)", "cannot read entry"},
        {message_make(MessageId::file_write_failed), "出力ストリームへの書き込みエラー(ファイル出力)", "cannot write output file"},
        {message_make(MessageId::purpose_bitmap_load), "ビットマップ読み込み領域(画像出力)", "bitmap being read"},
        {message_make(MessageId::purpose_row), "行変換領域(画像出力)", "row being converted"},
        {message_make(MessageId::purpose_rle_canvas), "ランレングス展開領域(画像出力)", "run-length image being expanded"},
        {message_make(MessageId::purpose_32bpp), "32ビット変換領域(画像出力)", "image being converted to 32 bits"},
        {message_make(MessageId::purpose_png_encoder), "PNG符号化領域(画像出力)", "PNG encoder"},
        {message_make(MessageId::purpose_png_filtered), "PNGフィルタ済み画像領域(画像出力)", "filtered rows of a PNG image"},
        {message_make(MessageId::purpose_png_compressed), "PNG圧縮データ領域(画像出力)", "compressed data of a PNG image"},
        {message_make(MessageId::image_output_stream), "出力ファイルストリームの構築エラー(画像出力)", "out of memory for an output image"},
        {message_make(MessageId::image_alpha_check), "ビットマップ内のアルファチャネル存在確認時のエラー(画像出力)", "cannot read the bitmap (looking for an alpha channel)"},
        {message_make(MessageId::image_unknown_format), "不明なフォーマット指定(画像出力): ", "unknown image format "},
        {message_make(MessageId::image_no_name), "出力パスの確定エラー(画像出力)", "cannot make an output name (all taken, or the folder is not writable)"},
        {message_make(MessageId::image_open_failed), "出力ファイルストリームのオープンエラー(画像出力): ", "cannot create output file "},
        {message_make(MessageId::image_write_failed), "ストリームへの出力エラー(画像出力): ", "cannot write output file "},
        {message_make(MessageId::note_nothing_kept), "(出力ファイルは残していません)", " (nothing of it was kept)"},
        {message_make(MessageId::output_publish_failed), "出力ファイルの確定エラー: ", "cannot complete output file "},
        {message_make(MessageId::worker_base_unwritable), "出力先フォルダに書き込めません(抽出スレッド最上位): ", "cannot write to the output folder "},
        {message_make(MessageId::reason_all_taken), "1000個の候補がすべて使用済みです", "all 1000 candidate names are taken"},
        {message_make(MessageId::reason_not_a_folder), "フォルダの位置にリンクかファイルがあります", "a link or a file stands where a folder must go"},
        {message_make(MessageId::pac_damage_index, {msg_number(7), msg_number(1024), msg_number(65536)}), "PACアーカイブが壊れています: 7件のインデックス(1024バイト)がファイルの残り65536バイトに収まりません(PACインデックス読み込み)", "damaged PAC archive: its index of 7 records (1024 bytes) does not fit in the 65536 bytes after its header"},
        {message_make(MessageId::pac_damage_entry, {msg_number(7), msg_number(1024), msg_number(65536), msg_number(3), msg_number(99)}), "PACアーカイブが壊れています: 7番目のエントリ(位置1024、65536バイト)がデータ領域(位置3～99)の外にあります(PACインデックス読み込み)", "damaged PAC archive: entry 7 (at 1024, 65536 bytes) lies outside its data area (3 to 99)"},
        {message_make(MessageId::pac_damage_total, {msg_number(7), msg_number(1024)}), "PACアーカイブが壊れています: エントリの合計7バイトがデータ領域の1024バイトを超えます(PACインデックス読み込み)", "damaged PAC archive: its entries add up to 7 bytes, more than the 1024 bytes of its data area"},
        {message_make(MessageId::pac_damage_gap, {msg_number(7)}), "PACアーカイブが壊れています: データ領域の7バイトがどのエントリにも属しません(PACインデックス読み込み)", "damaged PAC archive: 7 bytes of its data area belong to no entry"},
        {message_make(MessageId::pgd_damage_packed, {msg_number(7), msg_number(1024)}), "PGD画像が壊れています: 圧縮データ(7バイト)がヘッダの後の1024バイトに収まりません(PGD対応判定)", "damaged PGD picture: its packed data (7 bytes) does not fit in the 1024 bytes after its header"},
        {message_make(MessageId::pgd_damage_trailing, {msg_number(7)}), "PGD画像が壊れています: 圧縮データの後の7バイトがどこにも属しません(PGD対応判定)", "damaged PGD picture: 7 bytes after its packed data belong to nothing"},
        {message_make(MessageId::pgd_damage_unpack, {msg_number(7)}), "PGD画像が壊れています: 圧縮データが記載の7バイトに展開できません(PGD対応判定)", "damaged PGD picture: its packed data does not unpack to the 7 bytes it states"},
        {message_make(MessageId::note_copied_unconverted), "(変換せずにそのままコピーしました)", "; copied unconverted"},
    };
    // One flag per id, indexed by the id's number. The enumerator count is the number after the
    // last id, so it serves as the size.
    std::vector<bool> seen(static_cast<size_t>(MessageId::count), false);
    for (const Row& row : rows) {
        // Marked before the texts are compared: a row with a wrong text counts as present and is
        // reported for its text alone.
        seen[static_cast<size_t>(row.message.id)] = true;
        expect_texts(row);
    }
    // The way back from ids to rows: an id added to MessageId without a row above fails here.
    // Counting starts at 1, so the id 0 is not asked for.
    for (u32 i = 1; i < static_cast<u32>(MessageId::count); ++i) {
        // This id has no text of its own to compare. What it shows is its argument, as the row
        // with foreign_text in the next test has it.
        if (static_cast<MessageId>(i) == MessageId::foreign_text) continue;
        // Goes on after a miss, so one run lists every id without a row. CORE_TEXTS_ja is indexed
        // by the id's number as well and supplies the Japanese text to look for.
        EXPECT_TRUE(seen[i]) << "no row for the id " << i << ": " << CORE_TEXTS_ja[i];
    }
}

// What follows a text: a path directly after a separator, else after ": "; a reason after
// ": "; notes at the end; in both languages. A text from outside the catalogs stands as it is.
TEST(MessageTexts, AppendedArgumentsAndNotesFollowTheText) {
    // 16 goes into a place inside the text, as in "16 bytes of its data area", so nothing is
    // appended for it and the note comes straight after the text.
    Message kept = message_make(MessageId::pac_damage_gap, {msg_number(16)});
    // The note's text brings its own separator, "; " in English and a bracket in Japanese, so the
    // English result ends in "belong to no entry; copied unconverted".
    message_add_note(&kept, MessageId::note_copied_unconverted);
    // Neither argument has a place inside the text, so both are appended: the path directly, as
    // the English ends in a blank, then ": " and the reason, which gives "cannot write output file
    // \o\a.bmp: disk full".
    Message both = message_make(MessageId::image_write_failed, {msg_path("\\o\\a.bmp"), msg_text("disk full")});
    // Shown after the appended arguments: " (nothing of it was kept)" closes the line, behind the
    // reason.
    message_add_note(&both, MessageId::note_nothing_kept);
    // The separator depends on how the text ends. file_create_failed ends in '/' or a blank, so
    // the path joins it directly: "cannot create output file \o\x.png". file_no_name ends in a
    // bracket, so ": " goes in between: "not writable): \o\x". A reason given as an id, such as
    // reason_all_taken, changes with the language, while one given by msg_text, such as "disk
    // full", reads the same in both. out_of_memory accepts a text where the table above passes an
    // id for the purpose. The id none gives an empty text, not a null pointer.
    const Row rows[] = {
        {message_make(MessageId::file_create_failed, {msg_path("\\o\\x.png"), msg_message(MessageId::reason_all_taken)}),
         "出力ファイル作成エラー(ファイル出力)/\\o\\x.png: 1000個の候補がすべて使用済みです",
         "cannot create output file \\o\\x.png: all 1000 candidate names are taken"},
        {message_make(MessageId::file_no_name, {msg_path("\\o\\x"), msg_message(MessageId::reason_not_a_folder)}),
         "出力ファイル名の生成エラー(ファイル出力): \\o\\x: フォルダの位置にリンクかファイルがあります",
         "cannot make an output name (all taken, or the folder is not writable): \\o\\x: a link or a file stands where a folder must go"},
        {both, "ストリームへの出力エラー(画像出力): \\o\\a.bmp: disk full(出力ファイルは残していません)",
         "cannot write output file \\o\\a.bmp: disk full (nothing of it was kept)"},
        {kept, "PACアーカイブが壊れています: データ領域の16バイトがどのエントリにも属しません(PACインデックス読み込み)(変換せずにそのままコピーしました)",
         "damaged PAC archive: 16 bytes of its data area belong to no entry; copied unconverted"},
        {message_make(MessageId::image_unknown_format, {msg_text("0000000A")}),
         "不明なフォーマット指定(画像出力): 0000000A", "unknown image format 0000000A"},
        {message_make(MessageId::out_of_memory, {msg_text("外の用途"), msg_number(1)}),
         "メモリの確保に失敗(用途: 外の用途, size:1[Byte])", "out of memory: 外の用途 (1 bytes)"},
        {message_make(MessageId::foreign_text, {msg_text("未知")}), "未知", "未知"},
        {message_make(MessageId::none), "", ""},
    };
    for (const Row& row : rows) {
        expect_texts(row);
    }
}

// The layers below the front ends give every message by id: their sources hold no message
// text of their own (a non-ASCII literal).
TEST(MessageTexts, TheCoresSourcesHoldNoMessageTexts) {
    // An empty list is the passing case here, the reverse of the dialog's list, where too few
    // texts are a fault. ADD_FAILURE does not end the test, so one run names every such text.
    for (const char* const* m = CORE_MESSAGES; *m; ++m) ADD_FAILURE() << "a message given as text: " << *m;
}

// A message packed and unpacked is the same message, its texts copied.
TEST(MessageTexts, APackedMessageKeepsItsArgumentsAndNotes) {
    // Kept in a variable of its own and not const, so that its bytes can be overwritten once the
    // message is packed.
    std::string path = "\\o\\表.png";
    // Four sorts of argument: a path, an empty text, a number and the id of another message. The
    // number ~0ull is 18446744073709551615, all 64 bits set, so storing it in fewer bits would
    // show. The empty text checks that a length of zero survives the way there and back.
    Message message = message_make(MessageId::file_write_failed,
                                   {msg_path(path.c_str()), msg_text(""), msg_number(~0ull), msg_message(MessageId::purpose_row)});
    // Must be added before the size is asked for, since the notes are part of the packed form.
    message_add_note(&message, MessageId::note_nothing_kept);
    // message_pack is given no length, so the buffer has to be made beforehand with the size that
    // message_packed_size reports for this same message.
    std::vector<u8> packed(message_packed_size(message));
    message_pack(message, packed.data());
    // Same length as before, so only the bytes change. Had packing stored a pointer to path, the
    // check on args[0] below would see a row of 'x'. From here on message itself is not used
    // again, as its path argument was built from this string.
    path.assign(path.size(), 'x');  // the packed message holds its own copy
    Message back;
    // message_unpack returns how many bytes it has taken. A result equal to the whole size shows
    // that packing and unpacking agree on the layout and leave nothing over.
    EXPECT_EQ(message_unpack(packed.data(), &back), packed.size());
    ASSERT_EQ(back.id, MessageId::file_write_failed);
    // An assertion, because the checks below index args up to 3 and would read meaningless entries
    // if fewer had come back.
    ASSERT_EQ(back.arg_count, 4u);
    // The expected path is written out, since the variable path holds only 'x' by now.
    EXPECT_EQ(std::string(back.args[0].text), "\\o\\表.png");
    // The kind has to survive as well as the text, for a path is joined to a message differently
    // from a reason.
    EXPECT_EQ(back.args[0].kind, MessageArgKind::path);
    // A null text here would be undefined behaviour in std::string, so the empty text has to come
    // back as a valid, empty string.
    EXPECT_EQ(std::string(back.args[1].text), "");
    EXPECT_EQ(back.args[2].number, ~0ull);
    // The argument is still an id and not a finished text, so the language can be chosen after
    // unpacking.
    EXPECT_EQ(back.args[3].message, MessageId::purpose_row);
    ASSERT_EQ(back.note_count, 1u);
    EXPECT_EQ(back.notes[0], MessageId::note_nothing_kept);
    // A note added to the packed form.
    std::vector<u8> grown(packed);
    // A note takes two bytes in the packed form, and the caller provides them: the call below gets
    // only a pointer, so it cannot enlarge the buffer.
    grown.resize(packed.size() + 2);
    // Gets neither the size nor the message, so it has to find the place for the new note from the
    // packed bytes alone.
    message_packed_add_note(grown.data(), MessageId::note_copied_unconverted);
    // All bytes taken means the two new ones belong to the message. The same back is filled again,
    // so unpacking has to replace its old contents.
    EXPECT_EQ(message_unpack(grown.data(), &back), grown.size());
    // One note from packing plus one added makes 2; a count of 3 would mean that the note from the
    // first unpacking had been kept.
    ASSERT_EQ(back.note_count, 2u);
    // Notes keep the order in which they were added, so the new one comes second.
    EXPECT_EQ(back.notes[1], MessageId::note_copied_unconverted);
}

}  // namespace
