// The portable layer: every operating-system service the system uses, with a win32 and a
// posix backend. All texts are code page 932 with '\' separators; conversion to the
// native form happens only inside the backends.
//
// POSIX: an internal absolute path starts with a single '\' (the root). Internal -> native:
// '\' becomes '/', cp932 becomes UTF-8; a byte sequence that is not valid cp932 becomes %XX
// per byte. Native -> internal: UTF-8 -> cp932; a name that cannot be represented (or that
// contains a '\') is reported as unusable, never silently changed.
#pragma once
#include "io/types.h"

// ---- files ----
struct PlatFile;

enum class PlatDisposition { open_existing, create_always, open_always };

// Shared reading, sequential-scan hint. Null on failure.
PlatFile* plat_file_open(const char* path, bool read, bool write, PlatDisposition disposition);
// False on failure; *done receives the count transferred.
bool plat_file_read(PlatFile* file, void* buffer, u32 n, u32* done);
bool plat_file_write(PlatFile* file, const void* buffer, u32 n, u32* done);
// origin 0 begin, 1 current, 2 end; distance is signed. Fails for a negative result.
bool plat_file_seek(PlatFile* file, i64 distance, int origin, u64* new_position);
bool plat_file_size(PlatFile* file, u64* size);
bool plat_file_flush(PlatFile* file);
void plat_file_close(PlatFile* file);
// Sets the creation time; does nothing (and succeeds) on POSIX, which has none to set.
bool plat_file_set_creation_time(PlatFile* file, FileTime time);
bool plat_file_delete(const char* path);

// ---- folders and names ----
inline constexpr u32 PLAT_ATTR_MISSING = 0xFFFFFFFFu;  // nothing there
inline constexpr u32 PLAT_ATTR_DIRECTORY = 0x10;
inline constexpr u32 PLAT_ATTR_REPARSE = 0x400;  // symbolic link, junction
// Attribute bits of what stands at path, or PLAT_ATTR_MISSING.
u32 plat_path_attributes(const char* path);
bool plat_create_directory(const char* path);

struct PlatFindData {
    char name[1024];         // cp932 name (empty when unusable)
    bool is_directory;
    bool is_link;            // a folder link / reparse point (not descended into)
    bool unusable;           // the native name cannot be represented in cp932
    char native_name[1024];  // the native name as UTF-8, for reporting unusable names
};
struct PlatFind;
// Windows wildcard semantics ('*', '?', ASCII-only case-insensitive matching, never folding
// a byte inside a double-byte character). pattern is "folder\pattern". Null when nothing
// matches or the folder cannot be read.
PlatFind* plat_find_first(const char* pattern, PlatFindData* data);
bool plat_find_next(PlatFind* find, PlatFindData* data);
void plat_find_close(PlatFind* find);
// Windows wildcard match of one name against one pattern (exposed for tests).
bool plat_wildcard_match(const char* pattern, const char* name);

// Heap texts (heap_free) or null.
char* plat_executable_path();
char* plat_current_directory();  // ends without a trailing '\' (except a root)
bool plat_set_current_directory(const char* path);
// The system's folder for temporary files, ending with '\'. Heap text or null.
char* plat_temp_directory();

// ---- events, threads, time ----
struct PlatEvent;
PlatEvent* plat_event_create(bool initially_set);  // manual reset
void plat_event_destroy(PlatEvent* event);
void plat_event_set(PlatEvent* event);
void plat_event_reset(PlatEvent* event);
// True when the event is set within timeout_ms (U32_ALL waits forever).
bool plat_event_wait(PlatEvent* event, u32 timeout_ms);
void plat_sleep(u32 ms);
// Starts a detached thread; false when it cannot be started.
bool plat_thread_start(void (*entry)(void* argument), void* argument);

// ---- text boundary ----
// Native (UTF-8 on POSIX, UTF-16 on Windows as wide text passed as UTF-8 here) -> cp932.
// Heap text or null when it cannot be represented.
char* plat_utf8_to_cp932(const char* utf8);
// cp932 -> UTF-8; invalid sequences become %XX per byte. Heap text or null (out of memory).
char* plat_cp932_to_utf8(const char* cp932);
// Internal path -> the platform's own form for display ('/' on POSIX), UTF-8. Heap text.
char* plat_path_for_display(const char* internal_path);
// Internal path -> native path (UTF-8 with '/' on POSIX; on Windows the cp932 text). Heap text.
char* plat_path_to_native(const char* internal_path);
