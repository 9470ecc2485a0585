// ErrorRecord: the job's message (the first one set after error_clear wins) and its
// stack of error file names. The message is held by id with its arguments (messages/message.h);
// error_message gives its Japanese text, which the dialog shows under a Japanese user
// language, and error_get the message itself, which each front end shows in its language.
#pragma once
#include <initializer_list>

#include "base/types.h"
#include "messages/message.h"

struct ErrorRecord {
    char* message;  // the message's Japanese text
    u32 capacity;
    char** file_names;
    u32 file_names_top;
    u32 file_names_capacity;
    int is_set;
    u8* packed;  // the message by id (message_pack), its texts included
    u32 packed_capacity;
};

ErrorRecord* error_record_create(u16 initial_capacity);
void error_record_destroy(ErrorRecord* err);
void error_clear(ErrorRecord* err);
int error_is_set(const ErrorRecord* err);
const char* error_message(const ErrorRecord* err);
// The message in force, its texts borrowed from the record until it changes; false (and
// *out none) when none is set or it was lost for want of memory.
bool error_get(const ErrorRecord* err, Message* out);

// Sets the message id with its arguments (the texts are copied); MessageId::none sets
// nothing. A record that cannot hold it stays set with no message (the log line then shows
// only its detail).
void error_set(ErrorRecord* err, MessageId id, std::initializer_list<MessageArg> args = {});
void error_set_message(ErrorRecord* err, const Message& message);
// "メモリの確保に失敗(用途: %s, size:%lu[Byte])" with the purpose's text and the size.
void error_set_out_of_memory(ErrorRecord* err, MessageId purpose, u64 size);
// Adds a note (a note_* id) to the end of the message in force (nothing when none is set);
// on a failure to grow, the message stays as it was.
void error_append_note(ErrorRecord* err, MessageId note);

// Setters of a text from outside the catalogs (foreign_text): it is shown as it stands in
// every language.
void error_set_text(ErrorRecord* err, const char* text);
// text followed directly by detail; a null one of the two counts as "".
void error_set_text2(ErrorRecord* err, const char* text, const char* detail);
// out_of_memory with a purpose given as text; a null purpose means purpose_data
// ("データ用領域").
void error_set_out_of_memory(ErrorRecord* err, const char* purpose, u32 size);

int error_push_file_name(ErrorRecord* err, const char* name);
int error_push_nested_file_name(ErrorRecord* err, const char* name);
int error_pop_file_name(ErrorRecord* err);
const char* error_file_name(const ErrorRecord* err);
void error_clear_file_names(ErrorRecord* err);
