// The ids of the core's messages. Each has its Japanese text in po/ja.po and its English in
// po/en.po (context "core", the id as msgid); the build compiles both into tables indexed by
// id (cmake/po_catalog.cmake) and stops when an id lacks a text in either or the two texts'
// %s/%lu placeholders differ. Purposes (purpose_*) name the memory an out-of-memory message
// is about; notes (note_*) are appended to another message; foreign_text ("%s") is a text
// from outside the catalogs (a system's reason), shown as it stands in every language.
#pragma once
#include "io/types.h"

// X(name) for every id, in table order.
#define RV_MESSAGE_IDS(X) \
    X(worker_paths_init) \
    X(worker_exe_folder) \
    X(worker_base_folder) \
    X(worker_aborted) \
    X(worker_no_path_memory) \
    X(worker_no_stream) \
    X(worker_open_failed) \
    X(worker_error_name) \
    X(worker_archive_dir) \
    X(worker_convert_dir) \
    X(not_a_game_file) \
    X(engine_no_input) \
    X(engine_no_position) \
    X(engine_no_folders) \
    X(out_of_memory) \
    X(purpose_data) \
    X(listing_bad_folder) \
    X(listing_folder_too_long) \
    X(listing_folder_memory) \
    X(listing_bad_request) \
    X(listing_enum_memory) \
    X(listing_relative_memory) \
    X(listing_text_memory) \
    X(listing_path_too_long) \
    X(listing_find_first) \
    X(listing_find_next) \
    X(listing_list_memory) \
    X(listing_name_memory) \
    X(listing_no_file) \
    X(listing_root_too_long) \
    X(listing_array_memory) \
    X(listing_array_too_long) \
    X(listing_write_memory) \
    X(listing_end_memory) \
    X(bgm_probe_seek) \
    X(bgm_probe_header) \
    X(bgm_probe_wave) \
    X(bgm_probe_ogg) \
    X(bgm_probe_restore) \
    X(bgm_entry_invalid) \
    X(bgm_entry_seek) \
    X(bgm_create_size) \
    X(bgm_create_position) \
    X(purpose_bgm_decoder) \
    X(purpose_bgm_name) \
    X(bgm_create_restore) \
    X(bgm_destroy_restore) \
    X(pac_expand_dir) \
    X(pac_expand_dir_restore) \
    X(pac_expand_too_deep) \
    X(purpose_pac_expander) \
    X(pac_expand_no_name) \
    X(pac_expand_name_push) \
    X(pac_expand_output) \
    X(pac_expand_name_pop) \
    X(purpose_bgm_expander) \
    X(bgm_expand_no_name) \
    X(bgm_expand_name_push) \
    X(bgm_expand_output) \
    X(bgm_expand_name_pop) \
    X(purpose_pgd_expander) \
    X(pgd_expand_no_name) \
    X(pgd_expand_name_push) \
    X(pgd_expand_output) \
    X(pgd_expand_name_pop) \
    X(purpose_pac_header) \
    X(pac_index_seek) \
    X(pac_index_header) \
    X(purpose_pac_index) \
    X(pac_index_read) \
    X(pac_index_restore) \
    X(pac_entry_invalid) \
    X(pac_entry_seek) \
    X(pac_create_size) \
    X(pac_create_position) \
    X(purpose_pac_decoder) \
    X(purpose_pac_name) \
    X(pac_create_restore) \
    X(pac_destroy_restore) \
    X(pgd_probe_seek) \
    X(pgd_probe_header) \
    X(pgd_probe_tell) \
    X(pgd_probe_pack_info) \
    X(pgd_probe_restore_position) \
    X(pgd_probe_bitmap) \
    X(pgd_probe_targa) \
    X(purpose_pgd_data) \
    X(pgd_probe_data_read) \
    X(pgd_probe_restore) \
    X(purpose_pgd_packed) \
    X(pgd_probe_packed_read) \
    X(purpose_pgd_unpacked) \
    X(purpose_pgd_unpacked_temporary) \
    X(pgd_entry_invalid) \
    X(purpose_pgd_marker) \
    X(pgd_entry_stream) \
    X(pgd_create_size) \
    X(pgd_create_position) \
    X(purpose_pgd_decoder) \
    X(purpose_pgd_name) \
    X(pgd_create_restore) \
    X(pgd_destroy_restore) \
    X(file_size_query) \
    X(file_offset_beyond) \
    X(file_output_stream) \
    X(file_png_check) \
    X(file_ogg_check) \
    X(file_wave_check) \
    X(file_targa_check) \
    X(file_bitmap_check) \
    X(purpose_copy_buffer) \
    X(purpose_entry_bytes) \
    X(file_no_name) \
    X(file_create_failed) \
    X(file_read_failed) \
    X(file_write_failed) \
    X(purpose_bitmap_load) \
    X(purpose_row) \
    X(purpose_rle_canvas) \
    X(purpose_32bpp) \
    X(purpose_png_encoder) \
    X(purpose_png_filtered) \
    X(purpose_png_compressed) \
    X(image_output_stream) \
    X(image_alpha_check) \
    X(image_unknown_format) \
    X(image_no_name) \
    X(image_open_failed) \
    X(image_write_failed) \
    X(note_nothing_kept) \
    X(output_publish_failed) \
    X(worker_base_unwritable) \
    X(reason_all_taken) \
    X(reason_not_a_folder) \
    X(pac_damage_index) \
    X(pac_damage_entry) \
    X(pac_damage_total) \
    X(pac_damage_gap) \
    X(pgd_damage_packed) \
    X(pgd_damage_trailing) \
    X(pgd_damage_unpack) \
    X(note_copied_unconverted) \
    X(foreign_text)

enum class MessageId : u16 {
    none = 0,  // no message: renders as nothing
#define RV_MESSAGE_ID_ENUM(name) name,
    RV_MESSAGE_IDS(RV_MESSAGE_ID_ENUM)
#undef RV_MESSAGE_ID_ENUM
    count
};

// The two languages of the catalogs.
enum class MessageLanguage { english, japanese };
