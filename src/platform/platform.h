// The portable layer: every operating-system service the system uses, with a win32 and a
// posix backend. All texts are code page 932 with '\' separators; conversion to the
// native form happens only inside the backends.
//
// POSIX: an internal absolute path starts with a single '\' (the root). Internal -> native:
// '\' becomes '/', cp932 becomes UTF-8; a byte sequence that is not valid cp932 becomes %XX
// per byte. Native -> internal: UTF-8 -> cp932; a name that cannot be represented (or that
// contains a '\') is reported as unusable, never silently changed. Drive ("C:\") and UNC
// ("\\server") paths have no POSIX form: every operation on them fails.
//
// Windows: the wide functions, with cp932 <-> UTF-16 through code page 932 explicitly, so
// nothing depends on the system's ANSI code page. Invalid cp932 becomes %XX there as well.
#pragma once
#include "base/types.h"

// True where a single leading '\' is the root of the file system (POSIX). On Windows such a
// path is relative like any other that is neither a drive nor a UNC path.
#ifdef _WIN32
inline constexpr bool PLAT_BACKSLASH_IS_ROOT = false;
#else
inline constexpr bool PLAT_BACKSLASH_IS_ROOT = true;
#endif
// True where the file system takes names that differ only in letter case for one (Windows).
inline constexpr bool PLAT_NAMES_IGNORE_CASE = !PLAT_BACKSLASH_IS_ROOT;

// ---- files ----
struct PlatFile;

enum class PlatDisposition { open_existing, create_always, open_always };

// Shared reading, sequential-scan hint. Only plain files open (never a folder). Null on
// failure.
PlatFile* plat_file_open(const char* path, bool read, bool write, PlatDisposition disposition);
// False on failure; *done receives the count transferred. A read stops short only at the
// end of the file.
bool plat_file_read(PlatFile* file, void* buffer, u32 n, u32* done);
// Reads at offset, whatever the file's position (which it may or may not move): for a
// stream that keeps its own position. Short only at the end of the file.
bool plat_file_read_at(PlatFile* file, u64 offset, void* buffer, u32 n, u32* done);
bool plat_file_write(PlatFile* file, const void* buffer, u32 n, u32* done);
// origin 0 begin, 1 current, 2 end; distance is signed. Fails for a negative result or any
// other origin, leaving the position alone.
bool plat_file_seek(PlatFile* file, i64 distance, int origin, u64* new_position);
bool plat_file_size(PlatFile* file, u64* size);
// Pushes written data to the device.
bool plat_file_flush(PlatFile* file);
void plat_file_close(PlatFile* file);
// Sets the creation time; does nothing (and succeeds) on POSIX, which has none to set.
bool plat_file_set_creation_time(PlatFile* file, FileTime time);
// The time of the last change of the file's data, in seconds since 1970-01-01 UTC.
bool plat_file_modified_time(PlatFile* file, i64* unix_seconds);
bool plat_file_delete(const char* path);

// ---- output files: taken atomically below a base folder ----
// A system error code (errno on POSIX, GetLastError on Windows); 0 means none.
using PlatError = u32;
// The system's text for an error code, code page 932, without a final line break or '.'.
// Heap text, or null when out of memory.
char* plat_error_text(PlatError code);
// The code that says memory ran out.
PlatError plat_error_out_of_memory();
// True for the codes that say nothing can be written there: no permission, a read-only or
// full file system.
bool plat_error_means_unwritable(PlatError code);
// True for the codes that concern a whole file system: read-only, full, out of quota.
bool plat_error_is_volume_wide(PlatError code);

enum class PlatTake {
    done,    // created (or opened) as asked
    taken,   // something stands there: a file, a folder where a file was asked, or a link
    failed,  // the system refused for another reason (*error says which)
};

// An open folder. Folders below a base are opened without following links, and a folder
// held open cannot be swapped for another one while it is used (POSIX: the descriptor is
// the folder; Windows: the handle shares no delete access).
struct PlatDir;
// Opens the folder at path, following links: the base the user chose. Null with *error.
PlatDir* plat_dir_open(const char* path, PlatError* error);
// Opens the folder name (one component, no '') inside parent, creating it when missing.
// A link, a file or a reparse point standing at name is taken; nothing is followed.
PlatTake plat_dir_open_below(PlatDir* parent, const char* name, PlatDir** out, PlatError* error);
void plat_dir_close(PlatDir* dir);
// Whether files can be made in dir: creates a temporary (see PlatOutput) and removes it.
bool plat_dir_try_write(PlatDir* dir, PlatError* error);

// Whether name (one component) is free in dir: done when nothing stands there, taken when
// anything does (a file, a folder, a link, whatever it points to), failed otherwise.
PlatTake plat_dir_probe_name(PlatDir* dir, const char* name, PlatError* error);

// One output file, written without a name and given its final name only once complete, by a
// call that fails when anything stands there: nothing under a final name is ever partial,
// replaced or a link. POSIX: an unnamed file (O_TMPFILE) linked by its descriptor; where the
// file system has none, an exclusive temporary beside it, linked by its descriptor or renamed
// without replacing. Windows: an exclusive temporary renamed through its own handle without
// replacing. A temporary's name holds a character code page 932 has none of, so no output
// can ever have it, and says "rvconv-unfinished"; it is known to
// plat_output_remove_unfinished until the output is published or discarded.
struct PlatOutput;
// Creates the file in dir, which must stay open until the output is published or discarded.
// done or failed.
PlatTake plat_output_create(PlatDir* dir, PlatOutput** out, PlatError* error);
// The file, open for writing, reading back and seeking.
PlatFile* plat_output_file(PlatOutput* output);
// Gives the complete file the name (one component) in dir: the folder it was created in or
// another one on the same file system. Sets the creation time (when given) and frees the
// output when done. taken: something stands at the name, nothing was changed and the output
// stays, to be published under another name or discarded; failed (*error): likewise kept.
PlatTake plat_output_publish(PlatOutput* output, PlatDir* dir, const char* name,
                             const FileTime* creation_time, PlatError* error);
// Closes and removes the file, and frees the output.
void plat_output_discard(PlatOutput* output);
// Removes every temporary of outputs not yet published or discarded, in any thread. Safe
// inside a POSIX signal handler and a Windows console control handler: it is what ends the
// process at once on a second interrupt. An output published at the same moment is complete
// under its name or not there at all; its thread then waits for the exit.
void plat_output_remove_unfinished();
// The calling thread's last system error code, read at once after a failed call.
PlatError plat_last_error();
// Test hook: called with the component just before plat_dir_open_below, plat_dir_probe_name
// and plat_output_publish look at it, so a test can swap a folder for a link at that very
// point.
using PlatOutputHook = void (*)(const char* component, void* user_data);
void plat_output_set_test_hook(PlatOutputHook hook, void* user_data);

// ---- reading below a folder: nothing followed ----
enum class PlatReadOpen {
    opened,   // a plain file, open for reading
    missing,  // nothing there, or a file where a folder of the path was expected
    folder,   // a folder stands at the last name
    link,     // a symbolic link, junction or other reparse point on the way or at the name
    special,  // a FIFO, socket or device at the last name: never opened
    failed,   // the system refused (*error says why)
};
// Opens relative (one or more components separated by '\', none of them "." or "..") below
// dir for reading: every folder on the way is opened as itself without following a link and
// held in place while the next one opens (as plat_dir_open_below does), and the last name
// only when a plain file stands there, so no FIFO blocks and no device is touched.
PlatReadOpen plat_file_open_below(PlatDir* dir, const char* relative, PlatFile** out, PlatError* error);

// ---- folders and names ----
inline constexpr u32 PLAT_ATTR_MISSING = 0xFFFFFFFFu;  // nothing there
inline constexpr u32 PLAT_ATTR_DIRECTORY = 0x10;
inline constexpr u32 PLAT_ATTR_NORMAL = 0x80;     // a file without other attributes
inline constexpr u32 PLAT_ATTR_REPARSE = 0x400;  // symbolic link, junction
// Attribute bits of what stands at path, or PLAT_ATTR_MISSING.
u32 plat_path_attributes(const char* path);
// The same where a lookup that could not be made (out of memory, a path without a native
// form) must not pass for a missing file: false then, else true with *attributes set.
bool plat_path_lookup(const char* path, u32* attributes);
bool plat_create_directory(const char* path);
// True when both paths exist and name the same file (links followed, hard links alike).
bool plat_same_file(const char* a, const char* b);
// Removes an empty folder.
bool plat_remove_directory(const char* path);

struct PlatFindData {
    char name[1024];          // cp932 name (empty when unusable)
    bool is_directory;
    bool is_link;             // a symbolic link or junction (folders: not descended into)
    bool not_a_file;          // POSIX: a FIFO, socket or device, or a link that leads to
                              // neither a plain file nor a folder (dangling, for example)
    bool unusable;            // the native name cannot be represented in cp932
    char native_name[1024];   // the native name as UTF-8 (invalid bytes as %XX)
    char display_name[1024];  // cp932 for messages: the name, or for an unusable one the
                              // representable characters and %XX for the UTF-8 of the rest
};
struct PlatFind;
// Windows wildcard semantics ('*', '?', ASCII-only case-insensitive matching, never folding
// a byte inside a double-byte character; see plat_wildcard_match) on both backends. pattern
// is "folder\pattern"; a last part without wildcards names one entry exactly, with the file
// system's own rules for letter case. Null when nothing matches or the folder cannot be
// read; plat_find_status tells which.
PlatFind* plat_find_first(const char* pattern, PlatFindData* data);
// False at the end of the search or on a failure; plat_find_status tells which.
bool plat_find_next(PlatFind* find, PlatFindData* data);
void plat_find_close(PlatFind* find);

enum class PlatFindStatus {
    found,      // the last call returned an entry
    no_match,   // the folder was read, nothing (more) matches: ERROR_FILE_NOT_FOUND / NO_MORE_FILES
    no_folder,  // the folder does not exist: ERROR_PATH_NOT_FOUND
    failed,     // the folder cannot be read (access denied, I/O error, no memory)
};
// Outcome of the calling thread's last plat_find_first / plat_find_next.
PlatFindStatus plat_find_status();

// Windows wildcard match of one name against one pattern (exposed for tests): '*' matches
// any run of characters, '?' exactly one (a double-byte character is one), other
// characters match themselves with ASCII letters folded; a '.' followed only by '*'s at
// the end of the pattern also matches the end of a name ("*.*" matches "README", "a.*"
// matches "a"). Names of 1024 bytes or more never match.
bool plat_wildcard_match(const char* pattern, const char* name);

// Heap texts (heap_free) or null.
char* plat_executable_path();
char* plat_current_directory();  // ends without a trailing '\' (except a root)
bool plat_set_current_directory(const char* path);
// The system's folder for temporary files, ending with '\'. Heap text or null.
char* plat_temp_directory();
// The value of the environment variable name (cp932). Heap text, or null when it is not
// set, empty, has no cp932 form or memory runs out.
char* plat_environment(const char* name);

// ---- memory ----
// Makes large blocks (1 MiB and more) go back to the system when they are freed, for a
// process whose threads each allocate and free blocks of megabytes: glibc otherwise raises
// its threshold for mapping blocks to the largest block freed and keeps such blocks in every
// thread's arena, so the process holds far more than it uses. Nothing on Windows, whose heap
// maps large blocks by itself.
void plat_heap_return_large_blocks();

// ---- events, threads, time ----
struct PlatEvent;
PlatEvent* plat_event_create(bool initially_set);  // manual reset
void plat_event_destroy(PlatEvent* event);
void plat_event_set(PlatEvent* event);
void plat_event_reset(PlatEvent* event);
// True when the event is set within timeout_ms (U32_ALL waits forever).
bool plat_event_wait(PlatEvent* event, u32 timeout_ms);
void plat_sleep(u32 ms);
// The current time in UTC, broken down; safe on any thread (no shared static buffer).
UtcTime plat_utc_now();
// Starts a detached thread; false when it cannot be started.
bool plat_thread_start(void (*entry)(void* argument), void* argument);
// Waits until every thread that plat_thread_start started has ended, for a program about to
// exit: such a thread may still be on its way out after it has told anyone it is done, and a
// process that exits meanwhile is not safe everywhere.
void plat_thread_wait_detached();

// A thread that is waited for: plat_thread_join waits for its end and frees the record.
struct PlatThread;
PlatThread* plat_thread_create(void (*entry)(void* argument), void* argument);
void plat_thread_join(PlatThread* thread);
// Processors online (at least 1).
u32 plat_cpu_count();

// A lock for data shared between threads (not recursive). Null when it cannot be made;
// locking and unlocking a null mutex do nothing.
struct PlatMutex;
PlatMutex* plat_mutex_create();
void plat_mutex_destroy(PlatMutex* mutex);
void plat_mutex_lock(PlatMutex* mutex);
void plat_mutex_unlock(PlatMutex* mutex);
struct PlatCondition;
PlatCondition* plat_condition_create();
void plat_condition_destroy(PlatCondition* condition);
// Releases mutex (held by the caller), waits for a wake-up and takes mutex again. May also
// return without one: callers wait in a loop over their own predicate.
void plat_condition_wait(PlatCondition* condition, PlatMutex* mutex);
void plat_condition_wake_all(PlatCondition* condition);

// Holds a PlatMutex for one scope.
class PlatLock {
public:
    explicit PlatLock(PlatMutex* mutex) : mutex_(mutex) { plat_mutex_lock(mutex_); }
    PlatLock(const PlatLock&) = delete;
    PlatLock& operator=(const PlatLock&) = delete;
    ~PlatLock() { plat_mutex_unlock(mutex_); }

private:
    PlatMutex* mutex_;
};

// ---- text boundary ----
// UTF-8 -> cp932. Heap text, or null when it is not valid UTF-8 or cannot be represented
// exactly (no best-fit or one-way mappings: U+00A5 never becomes '\').
char* plat_utf8_to_cp932(const char* utf8);
// cp932 -> UTF-8; invalid sequences become %XX per byte. Heap text or null (out of memory).
char* plat_cp932_to_utf8(const char* cp932);
// Internal path -> the platform's own form for display ('/' on POSIX), UTF-8. Heap text.
char* plat_path_for_display(const char* internal_path);
// Internal path -> native path (UTF-8 with '/' on POSIX; on Windows the cp932 text). Heap
// text, or null when out of memory or when the path has no native form (drive and UNC
// paths on POSIX).
char* plat_path_to_native(const char* internal_path);
// Native path (UTF-8 with '/' on POSIX, for example a command-line argument; UTF-8 on
// Windows) -> internal path. Null when it cannot be represented or, on POSIX, when a name
// in it contains a '\'.
char* plat_path_from_native(const char* native_path);
