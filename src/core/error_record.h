// ErrorRecord: the job's message (the first one set after error_clear wins) and its
// stack of error file names.
#pragma once
#include <initializer_list>

#include "io/types.h"

struct ErrorRecord {
    char* message;
    u32 capacity;
    char** file_names;
    u32 file_names_top;
    u32 file_names_capacity;
    int is_set;
};

ErrorRecord* error_record_create(u16 initial_capacity);
void error_record_destroy(ErrorRecord* err);
void error_clear(ErrorRecord* err);
int error_is_set(const ErrorRecord* err);
const char* error_message(const ErrorRecord* err);
void error_set_text(ErrorRecord* err, const char* text);
void error_set_text2(ErrorRecord* err, const char* text, const char* detail);
// Adds text to the end of the message in force (nothing when none is set); on a failure to
// grow, the message stays as it was.
void error_append_text(ErrorRecord* err, const char* text);
// "メモリの確保に失敗(用途: %s, size:%lu[Byte])"; a null purpose means "データ用領域".
void error_set_out_of_memory(ErrorRecord* err, const char* purpose, u32 size);
// format with each "%lu" replaced by the decimal form of the next value (64-bit on every
// platform; a missing value counts as 0). For messages that state sizes and counts.
void error_set_numbers(ErrorRecord* err, const char* format, std::initializer_list<u64> values);
int error_push_file_name(ErrorRecord* err, const char* name);
int error_push_nested_file_name(ErrorRecord* err, const char* name);
int error_pop_file_name(ErrorRecord* err);
const char* error_file_name(const ErrorRecord* err);
void error_clear_file_names(ErrorRecord* err);
