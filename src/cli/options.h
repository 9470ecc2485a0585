// The command line of rvconv: what to do, on which inputs, and how.
#pragma once
#include "report/progress_sink.h"
#include "formats/pgd_write.h"
#include "io/text_buffer.h"
#include "platform/console.h"

enum class CliAction { convert, list, pack, help, version };

inline constexpr u32 CLI_MAX_JOBS = 256;

struct CliOptions {
    CliAction action = CliAction::convert;
    // UTF-8 texts borrowed from the ConsoleArguments.
    const char* batch_folder = nullptr;  // --batch DIR; inputs are then empty
    const char** inputs = nullptr;       // FILE... (heap array, cli_options_free)
    u32 input_count = 0;
    const char* output_folder = nullptr;  // -o; null = the current folder
    const char* log_file = nullptr;
    int image_format = IMAGE_FORMAT_ALL_BMP;
    bool format_given = false;  // --format was on the command line (--list then names outputs)
    int png_level = SINK_DEFAULT_PNG_LEVEL;
    u32 jobs = 0;  // -j: conversion threads; 0 = one per online processor
    bool recursive = true;
    bool quiet = false;
    // Re-running and reporting (-n, -v).
    bool skip_existing = false;  // an output whose first-choice name exists is skipped
    bool verbose = false;        // each written file's path on standard output
    // PNG outputs carry each input file's modification time, not the moment of writing.
    bool reproducible = false;
    // --pack: inputs are ORIGINAL DIR, or pack_new names the folder, picture or audio file;
    // output_folder is then the file to write.
    const char* pack_new = nullptr;  // --new
    bool pack_pgd = false;           // --pgd METHOD
    PgdMethod pgd_method = PgdMethod::c00;
    bool pack_bgm = false;  // --bgm
    bool has_offset = false;
    i32 offset_x = 0;  // --offset X,Y
    i32 offset_y = 0;
    bool dry_run = false;
    bool no_verify = false;  // --pack: the written file is not read back
};

// Fills options from the arguments. False on a usage error, with a one-line reason in
// error (without the program name).
bool cli_parse_options(const ConsoleArguments& arguments, CliOptions* options, TextBuffer* error);
void cli_options_free(CliOptions* options);

// The --help text in the program's language (cp932, lines ending with '\n').
const char* cli_help_text();
// The part of the --help text about --pack, shown after a blank line (cp932, as cli_help_text).
const char* cli_pack_help_text();
