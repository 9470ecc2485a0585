// The pack mode: the way back from converted files to the game's own. Four forms: an archive
// rebuilt from the folder that converting it wrote, a new archive from a folder tree, one PGD
// from a picture and one BGM from an audio file. The plan (which entries are kept, replaced
// or added, and what each is encoded as), the writing and the read-back of what was written
// all happen here; the front end hears of them only through the events of PackSlots.
#pragma once
#include "formats/pgd_write.h"
#include "base/types.h"
#include "pack/pack_message.h"

enum class PackForm : u8 {
    rebuild,      // original (a PAC archive) from folder
    new_archive,  // a PAC archive of every file below folder (folders X_pac become X.pac)
    pgd,          // one PGD from the picture input
    bgm,          // one BGM from the audio file input
};

// What to pack and where to. Paths are full internal paths (cp932, '\' separators, no
// trailing separator). Borrowed by pack_run; pack_start copies them.
struct PackRequest {
    PackForm form = PackForm::rebuild;
    const char* original = nullptr;  // rebuild
    const char* folder = nullptr;    // rebuild, new_archive
    const char* input = nullptr;     // pgd, bgm
    // The output: exactly one of the two (else the request is refused, PACK_EXIT_USAGE).
    // output_path: the file to write; refused when anything stands there.
    const char* output_path = nullptr;
    // output_folder: the file is written below this folder (made when missing) under the
    // original's name (rebuild), the folder's name + ".pac" (new_archive; a folder X_pac gives
    // X.pac), the input's name with ".pgd" or ".bgm" (pgd, bgm). Nothing is overwritten: a
    // taken name gets the converter's next candidate (1-9 leading underscores).
    const char* output_folder = nullptr;
    // pgd: the form, and the position (else taken from a name such as cg01_pgdx100y-20.png,
    // with a warning event that says so, else 0,0).
    PgdMethod pgd_method = PgdMethod::c00;
    bool has_offset = false;
    i32 offset_x = 0;
    i32 offset_y = 0;
    // rebuild: an original that is a lone PGD or BGM is rebuilt from its folder too (as an
    // archive of one entry would be); false: refused as no PAC archive (the command line).
    bool lone_pgd_bgm = false;
    bool dry_run = false;    // plan and report, write nothing
    bool no_verify = false;  // the written file is not read back before it takes its name
};

enum class PackEventKind : u8 {
    same,      // an entry kept: its file in the folder matches it
    kept,      // an entry kept: the folder holds no file for it
    replaced,  // an entry replaced by the file it comes from
    added,     // an entry added from a file (new_archive, pgd, bgm)
    warning,   // something the user should know; the pack goes on
    refusal,   // why nothing is written: at most one, and the last event
    summary,   // the size and counts, once the plan stands and before the file is written
               // (with dry_run, instead): at most once; a refusal may still follow (a write,
               // the read-back or the naming failed), and the result says whether the file
               // took its name
};

struct PackEvent {
    PackEventKind kind;
    // The entry's whole path through the nested archives ("voice.pac\v0103.wav", the top
    // archive's own name left out), or null when the event concerns no entry.
    const char* entry;
    // The file of the folder (or the input) it comes from, or null.
    const char* file;
    // The line to show, in every language through pack_text_render / pack_text_walk.
    PackText text;
};

// Where the pack is: planning (done/total: entries, the total growing as nested archives are
// found), writing and reading back (bytes of the output).
enum class PackPhase : u8 { planning, writing, verifying };

// The exit status the command line gives for a result.
inline constexpr int PACK_EXIT_OK = 0;
inline constexpr int PACK_EXIT_REFUSED = 1;
inline constexpr int PACK_EXIT_USAGE = 2;  // an argument that is not what it must be (a folder)
inline constexpr int PACK_EXIT_INTERRUPTED = 130;

struct PackResult {
    int exit_status;   // PACK_EXIT_*
    bool written;      // the output stands complete under its name
    bool interrupted;  // stopped by the abort query
    // The output's path (written, or with dry_run the one it would be; the requested path or
    // the candidate chosen below output_folder), null when none was chosen. Borrowed during
    // on_finished; pack_run's result holds it until pack_result_free.
    const char* output;
    u64 size;  // bytes written (or that would be)
    u32 kept;
    u32 replaced;
    u32 added;
};

// The front end's side. Every slot may be empty. All are called on the pack's thread.
struct PackSlots {
    void* user = nullptr;
    // One event. False when it could not be shown (out of memory): the pack is then refused
    // as out of memory. A refusal's answer is ignored.
    bool (*on_event)(void* user, const PackEvent& event) = nullptr;
    void (*on_progress)(void* user, PackPhase phase, u64 done, u64 total) = nullptr;
    // Non-zero: stop at the next entry (or piece of writing); nothing is written, the refusal
    // is PackMessage::interrupted and the status PACK_EXIT_INTERRUPTED.
    int (*is_abort_requested)(void* user) = nullptr;
    // Returns when the pack is not paused; asked where the abort query is.
    void (*wait_if_paused)(void* user) = nullptr;
    // Exactly once, the last call of the pack (pack_start; pack_run calls it too).
    void (*on_finished)(void* user, const PackResult& result) = nullptr;
};

// Runs the pack on the calling thread. The result's output is the caller's: pack_result_free.
PackResult pack_run(const PackRequest& request, const PackSlots& slots);
void pack_result_free(PackResult* result);

// Runs the pack on a thread of its own (the request copied). True when it started: on_finished
// then comes exactly once, as the last use of the slots; the thread may still be on its way
// out after it (plat_thread_wait_detached before the program ends). False (nothing ran, no
// slot called) when the thread or the copy could not be made.
bool pack_start(const PackRequest& request, const PackSlots& slots);

// The name of the folder converting the file at original_path writes (below the output
// folder: "sys_pac" for ...\sys.pac), as a heap text; null when out of memory.
char* pack_converted_folder_name(const char* original_path);
