// Directory listing: every file under a folder, optionally through its subfolders, as one
// selection buffer (the folder, then each file's path relative to it, then an empty text).
// Any failure ends the listing with one message through the error handler and no result.
#pragma once
#include "base/types.h"
#include "messages/message_id.h"

using ListingErrorHandler = void (*)(void* user_data, MessageId message);
// Called once for each entry whose name cannot be represented in cp932 and is therefore
// left out (a file, or a folder that would have been descended into); the listing goes on.
// folder: the cp932 folder that holds it (ending with '\'); display_name: cp932 for messages
// (what cannot be represented as %XX); native_name: the system's own form (UTF-8).
using ListingUnusableHandler = void (*)(void* user_data, const char* folder,
                                        const char* display_name, const char* native_name);

struct ListingRequest {
    char* result;          // selection buffer being built; the caller's on success
    const char* folder;    // ends with '\'
    const char* patterns;  // ';'-separated file name patterns
    i32 depth;             // subfolder levels to descend: -1 unlimited, 0 none
    ListingErrorHandler on_error;
    void* user_data;
    ListingUnusableHandler on_unusable;  // may be null
    // Called once for each entry that is no file to convert (PlatFindData::not_a_file): a
    // FIFO, socket, device or dangling link, left out. May be null.
    ListingUnusableHandler on_not_a_file;
};

// A listing that found no file fails with MessageId::listing_no_file (a caller may say more
// about the folder).

// The handler that does nothing (used when the caller gives none).
void ignore_error(void* user_data, MessageId message);

// Checks and corrects the arguments (a '\' is appended to folder; invalid patterns become
// "*"), then lists. On success *result is the selection buffer (freed with heap_free).
int list_directory(ListingErrorHandler on_error, const char* folder, char** result,
                   const char* patterns, i32 depth, void* user_data,
                   ListingUnusableHandler on_unusable,
                   ListingUnusableHandler on_not_a_file = nullptr);
// Lists request->folder into request->result (left null on failure). Folder links
// (symbolic links, junctions) are not descended into.
int enumerate_directory(ListingRequest* request);

// 1 when the pattern element text[0, length) (length -1: up to the NUL) is non-empty, is
// neither "." nor "..", and holds no '\'.
int is_valid_pattern(const char* text, i32 length);
// 1 when at least one ';'-separated element of list is valid.
int has_valid_pattern(const char* list);
