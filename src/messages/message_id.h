// The ids of the core's messages. Each has its Japanese text in po/ja.po and its English in
// po/en.po (context "core", the id as msgid); the build compiles both into tables indexed by
// id (cmake/po_catalog.cmake) and stops when an id lacks a text in either or the two texts'
// %s/%lu placeholders differ. Purposes (purpose_*, <format>_purpose_*) name the memory an
// out-of-memory message is about; notes (note_*) are appended to another message;
// foreign_text ("%s") is a text from outside the catalogs (a system's reason), shown as it
// stands in every language.
#pragma once
#include "base/types.h"

// X(name) for every id, in table order. A container format's messages are <format>_<step>,
// the same steps for every format.
#define RV_MESSAGE_IDS(X)             \
    X(worker_paths_init)              \
    X(worker_exe_folder)              \
    X(worker_base_folder)             \
    X(worker_aborted)                 \
    X(worker_no_path_memory)          \
    X(worker_no_stream)               \
    X(worker_open_failed)             \
    X(worker_error_name)              \
    X(worker_archive_dir)             \
    X(worker_convert_dir)             \
    X(not_a_game_file)                \
    X(engine_no_input)                \
    X(engine_no_position)             \
    X(engine_no_folders)              \
    X(out_of_memory)                  \
    X(purpose_data)                   \
    X(listing_bad_folder)             \
    X(listing_folder_too_long)        \
    X(listing_folder_memory)          \
    X(listing_bad_request)            \
    X(listing_enum_memory)            \
    X(listing_relative_memory)        \
    X(listing_text_memory)            \
    X(listing_path_too_long)          \
    X(listing_find_first)             \
    X(listing_find_next)              \
    X(listing_list_memory)            \
    X(listing_name_memory)            \
    X(listing_no_file)                \
    X(listing_root_too_long)          \
    X(listing_array_memory)           \
    X(listing_array_too_long)         \
    X(listing_write_memory)           \
    X(listing_end_memory)             \
    X(bgm_seek_start)                 \
    X(bgm_probe_header)               \
    X(bgm_probe_wave)                 \
    X(bgm_probe_ogg)                  \
    X(bgm_recognise_back)             \
    X(bgm_bad_index)                  \
    X(bgm_entry_seek)                 \
    X(bgm_size_query)                 \
    X(bgm_position_invalid)           \
    X(bgm_purpose_decoder)            \
    X(bgm_purpose_name)               \
    X(bgm_seek_back)                  \
    X(bgm_destroy_seek)               \
    X(pac_push_extra_dir)             \
    X(pac_pop_extra_dir)              \
    X(pac_too_deep)                   \
    X(pac_purpose_expander)           \
    X(pac_no_name)                    \
    X(pac_push_file_name)             \
    X(pac_output)                     \
    X(pac_pop_file_name)              \
    X(bgm_purpose_expander)           \
    X(bgm_no_name)                    \
    X(bgm_push_file_name)             \
    X(bgm_output)                     \
    X(bgm_pop_file_name)              \
    X(pgd_purpose_expander)           \
    X(pgd_no_name)                    \
    X(pgd_push_file_name)             \
    X(pgd_output)                     \
    X(pgd_pop_file_name)              \
    X(pac_purpose_header)             \
    X(pac_seek_start)                 \
    X(pac_index_header)               \
    X(pac_purpose_index)              \
    X(pac_index_read)                 \
    X(pac_recognise_back)             \
    X(pac_bad_index)                  \
    X(pac_entry_seek)                 \
    X(pac_size_query)                 \
    X(pac_position_invalid)           \
    X(pac_purpose_decoder)            \
    X(pac_purpose_name)               \
    X(pac_seek_back)                  \
    X(pac_destroy_seek)               \
    X(pgd_seek_start)                 \
    X(pgd_probe_header)               \
    X(pgd_probe_tell)                 \
    X(pgd_probe_pack_info)            \
    X(pgd_probe_restore_position)     \
    X(pgd_probe_bitmap)               \
    X(pgd_probe_targa)                \
    X(pgd_purpose_data)               \
    X(pgd_probe_data_read)            \
    X(pgd_recognise_back)             \
    X(pgd_purpose_packed)             \
    X(pgd_probe_packed_read)          \
    X(pgd_purpose_unpacked)           \
    X(pgd_purpose_unpacked_temporary) \
    X(pgd_bad_index)                  \
    X(pgd_purpose_marker)             \
    X(pgd_entry_stream)               \
    X(pgd_size_query)                 \
    X(pgd_position_invalid)           \
    X(pgd_purpose_decoder)            \
    X(pgd_purpose_name)               \
    X(pgd_seek_back)                  \
    X(pgd_destroy_seek)               \
    X(file_size_query)                \
    X(file_offset_beyond)             \
    X(file_output_stream)             \
    X(file_png_check)                 \
    X(file_ogg_check)                 \
    X(file_wave_check)                \
    X(file_targa_check)               \
    X(file_bitmap_check)              \
    X(purpose_copy_buffer)            \
    X(purpose_entry_bytes)            \
    X(file_no_name)                   \
    X(file_create_failed)             \
    X(file_read_failed)               \
    X(file_write_failed)              \
    X(purpose_bitmap_load)            \
    X(purpose_row)                    \
    X(purpose_rle_canvas)             \
    X(purpose_32bpp)                  \
    X(purpose_png_encoder)            \
    X(purpose_png_filtered)           \
    X(purpose_png_compressed)         \
    X(image_output_stream)            \
    X(image_alpha_check)              \
    X(image_unknown_format)           \
    X(image_no_name)                  \
    X(image_open_failed)              \
    X(image_write_failed)             \
    X(note_nothing_kept)              \
    X(output_publish_failed)          \
    X(worker_base_unwritable)         \
    X(reason_all_taken)               \
    X(reason_not_a_folder)            \
    X(pac_damage_index)               \
    X(pac_damage_entry)               \
    X(pac_damage_total)               \
    X(pac_damage_gap)                 \
    X(pgd_damage_packed)              \
    X(pgd_damage_trailing)            \
    X(pgd_damage_unpack)              \
    X(note_copied_unconverted)        \
    X(foreign_text)

// The width is part of the packed layout: message_pack writes an id, a message argument and a note
// as two bytes each, and message_packed_size counts them so. A wider type here would be cut by
// those casts unless they change too. As the underlying type is fixed, any 16-bit number read back
// is a valid value of the enum even when no name has it, and message_id_text can compare it with
// count and answer "" for it.
enum class MessageId : u16 {
    // Zero so that it matches index 0 of the text tables, which is "", and so that the zero-filled
    // notes of a new Message hold it. message_render returns at once for a message with this id,
    // before any arguments or notes; as a message argument or a note it adds no piece, because its
    // text is empty.
    none = 0,  // no message: renders as nothing
// Makes each name of the list an enumerator followed by a comma. The comma after the last name is
// what separates it from count, so the list itself needs none. The helper is undefined again right
// after its use and does not reach the files that include this header, while RV_MESSAGE_IDS stays
// defined.
#define RV_MESSAGE_ID_ENUM(name) name,
    // The names are numbered from 1 in list order: worker_paths_init is 1, worker_exe_folder 2 and
    // out_of_memory 15. count follows the last name, so it is one more than the number of names,
    // and the valid indexes run from 0 to count - 1. Inserting, removing or moving a name shifts
    // the numbers after it, so the text tables must be built from the same list, and packed
    // messages must be read with the numbering they were written with. New names go inside the
    // list, as one placed after count would fail the range check in message_id_text.
    RV_MESSAGE_IDS(RV_MESSAGE_ID_ENUM)
#undef RV_MESSAGE_ID_ENUM
        count
};

// The two languages of the catalogs.
enum class MessageLanguage { english, japanese };
