// PathManager: where extracted files go. A base output folder plus two stacks of relative
// folders: the per-input relative directory and the extra directories pushed for entries
// of nested archives. Texts are cp932 with '\' separators; folder texts end with '\'.
#pragma once
#include "io/clock.h"
#include "base/types.h"

inline constexpr u32 DIR_STACK_GROWTH = 256;

struct DirStack {
    char** slots;  // owned texts; null = empty slot; every slot above top is null
    u32 top;       // index of the current slot; slot 0 is the bottom
    u32 capacity;
};

struct OutputNames;
struct PathManager;

// How a job that converts entries on several threads keeps its names those of one thread:
// an entry's output name is taken only in its turn (entry order), and the turn passes on
// once the name is reserved, so that every later entry finds it taken. While it holds the
// turn, the entry's PathManager holds the job's OutputNames.
struct NamingTurn {
    // Returns when this entry may take its name, with the job's OutputNames in paths.
    void (*wait)(NamingTurn* turn, PathManager* paths);
    // The name is reserved (or none will be): gives the OutputNames back, passes the turn on.
    void (*done)(NamingTurn* turn, PathManager* paths);
};

struct PathManager {
    char* base_dir;  // ends with '\' (unless empty), normalised with its root kept
    DirStack relative_dirs;
    DirStack extra_dirs;
    // Set by the worker from its job after path_manager_init: an output whose first-choice
    // name is taken is skipped instead of being renamed (output_file_reserve).
    int skip_existing;
    // The job's record of output names (paths/output_file.h): made by the first
    // reservation together with its release, which path_manager_destroy and a change of the
    // base call.
    OutputNames* outputs;
    void (*release_outputs)(OutputNames* outputs);
    NamingTurn* naming_turn;  // not owned; null: names are taken at once
    // The moment written into outputs that carry one (PNG), set by the worker for each
    // input file: the moment of writing unless the job asks for a fixed one.
    OutputMoment moment;
};

// All return 1 on success, 0 on failure; a null record or text fails at once.
int path_manager_init(PathManager* pm);
void path_manager_destroy(PathManager* pm);
int path_manager_set_base(PathManager* pm, const char* path);
// Stores rel normalised, with '\' appended and every '.' turned into '_' (sys.pac -> sys_pac\).
int path_manager_push_relative_dir(PathManager* pm, const char* rel);
int path_manager_pop_relative_dir(PathManager* pm);
void path_manager_clear_relative_dirs(PathManager* pm);
// Pushes the current extra directory + name, stored as a relative directory is.
int path_manager_push_extra_dir(PathManager* pm, const char* name);
int path_manager_pop_extra_dir(PathManager* pm);
void path_manager_clear_extra_dirs(PathManager* pm);

// Readers for output naming: the current relative directory (null when its slot is empty)
// and the current extra directory ("" when its slot is empty).
const char* path_manager_relative_dir(const PathManager* pm);
const char* path_manager_extra_dir(const PathManager* pm);

// Copies src into dst (may be the same buffer; dst needs room for src) and removes "."
// components and ".." together with the component before it, never climbing above the
// start or, with keep_root, above a drive root (C:\), a share root (\\server\share\) or,
// on POSIX, the root '\'. Without keep_root the result is relative: empty components (a
// leading '\', doubled ones) are dropped as well; a final '\' stays. Fails only for a null
// argument.
int normalize_path(char* dst, const char* src, int keep_root);
