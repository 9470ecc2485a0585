/*
 * Turns the command line into a filled CliOptions, or into one error message and a false result.
 * Each argument is sorted into an input file, a long option or a cluster of short ones; options
 * are looked up in one table and carried out by Parser::apply. Checks on how options combine wait
 * until the whole line has been read, so the order of options does not matter to them. Packing has
 * its own set of checks, and help or version skips them all. The input list is allocated here and
 * released by cli_options_free, while its strings stay those of the arguments. The help texts at
 * the end are catalog entries too.
 */
#include "cli/options.h"

#include "cli/messages.h"

#include "base/heap.h"
#include "base/text.h"

namespace {

// Ties a row of OPTIONS to its case in Parser::apply. Several spellings could share one id, since
// apply sees only the id and the name as the user typed it.
enum class OptionId {
    output, format, level, jobs, batch, log, no_recursive, list, quiet, help, version,
    // Re-running and reporting.
    skip_existing, verbose, reproducible,
    // Packing back.
    pack, pack_new, pgd, offset, bgm, dry_run, no_verify,
};

struct OptionInfo {
    const char* long_name;
    char short_name;  // '\0': none
    OptionId id;
    // Decides whether the parser finds a value before it calls apply. The cases that read value[0]
    // rely on true here, because a flag is applied with a null value.
    bool takes_value;
};

// Both the long and the short form are looked up here. A new option needs a row, an OptionId and a
// case in apply; long names and short letters must stay unique, because the lookup loops keep the
// last match.
constexpr OptionInfo OPTIONS[] = {
    {"output", 'o', OptionId::output, true},
    {"format", '\0', OptionId::format, true},
    {"level", '\0', OptionId::level, true},
    {"jobs", 'j', OptionId::jobs, true},
    {"batch", '\0', OptionId::batch, true},
    {"log", '\0', OptionId::log, true},
    {"no-recursive", '\0', OptionId::no_recursive, false},
    {"list", '\0', OptionId::list, false},
    {"quiet", 'q', OptionId::quiet, false},
    {"help", 'h', OptionId::help, false},
    {"version", '\0', OptionId::version, false},
    // Re-running and reporting.
    {"skip-existing", 'n', OptionId::skip_existing, false},
    {"verbose", 'v', OptionId::verbose, false},
    {"reproducible", '\0', OptionId::reproducible, false},
    // Packing back.
    {"pack", '\0', OptionId::pack, false},
    {"new", '\0', OptionId::pack_new, true},
    {"pgd", '\0', OptionId::pgd, true},
    {"offset", '\0', OptionId::offset, true},
    {"bgm", '\0', OptionId::bgm, false},
    {"dry-run", '\0', OptionId::dry_run, false},
    {"no-verify", '\0', OptionId::no_verify, false},
};

// A signed decimal number of at most nine digits from text up to end; false otherwise.
bool parse_offset_part(const char* text, const char* end, i32* value) {
    bool negative = false;
    // Steps over the sign in either case and remembers only a minus, so the digit count below does
    // not include it.
    if (text < end && (*text == '-' || *text == '+')) negative = *text++ == '-';
    // An empty part and a lone sign both end here. Nine digits reach at most 999999999, which fits
    // an i32, so the sum below cannot overflow. For "-20" the sign is taken off, 20 is built up
    // and the result is -20.
    if (text == end || end - text > 9) return false;
    i32 v = 0;
    for (; text < end; ++text) {
        if (*text < '0' || *text > '9') return false;
        v = v * 10 + (*text - '0');
    }
    *value = negative ? -v : v;
    return true;
}

bool same_text(const char* a, size_t a_length, const char* b) {
    const size_t b_length = text_length(b);
    // The text at a may go on after a_length, as in "output=DIR", so its length is compared first.
    // That keeps "out" from matching "output" and the byte comparison inside both texts.
    return a_length == b_length && mem_compare(a, b, a_length) == 0;
}

bool same_ascii_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        // Folds only A to Z, without any locale, so "PNG" equals "png". The end is tested after
        // the characters proved equal, which means both texts end together; "pn" and "png" already
        // differ at the third place.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// Quotes a user's text in a message, cut so that a stray long argument keeps the message on
// one line.
void append_quoted(TextBuffer* out, const char* text, size_t n) {
    // Counted in bytes, not characters, so a text outside ASCII shows fewer than 60 characters.
    constexpr size_t SHOWN = 60;
    out->append_char('\'');
    if (n <= SHOWN) {
        out->append(text, n);
    } else {
        // text[cut] is the first byte left out; while it is a continuation byte (10xxxxxx), the
        // cut moves back. A three-byte character at bytes 59 to 61 gives cut 60, then 59, and is
        // dropped whole. Reading text[60] is within the text because n is above 60 here.
        size_t cut = SHOWN;
        // Do not split a UTF-8 sequence.
        while (cut > 0 && (static_cast<u8>(text[cut]) & 0xC0) == 0x80) --cut;
        out->append(text, cut);
        out->append("...");
    }
    out->append_char('\'');
}

// State of one run of cli_parse_options. The flags record which options were typed, so that the
// checks after the loop can judge combinations; values go straight into options.
struct Parser {
    CliOptions* options;
    TextBuffer* error;
    bool list = false;
    bool help = false;
    bool version = false;
    // Kept beside options->recursive to remember that the option was given, which is an error
    // without --batch or with --pack.
    bool no_recursive = false;
    bool pack = false;

    // Replaces whatever error held and returns false, so a caller can return its result directly.
    // With n left at SIZE_MAX the whole terminated text is quoted; a length cuts it, so "--jbos=4"
    // with length 6 is shown as '--jbos'.
    bool fail(const char* what, const char* text = nullptr, size_t n = SIZE_MAX) {
        error->clear();
        // The user's text is added after the format rather than through it, so a "%s" typed by the
        // user is not taken for a placeholder.
        cli_format(error, what, {});
        if (text) {
            error->append_char(' ');
            append_quoted(error, text, n == SIZE_MAX ? text_length(text) : n);
        }
        return false;
    }

    // Expects a non-null value exactly for options whose row says takes_value. A value option
    // given twice keeps the later value. shown_name is used only for messages and need not end at
    // shown_length.
    bool apply(const OptionInfo& option, const char* shown_name, size_t shown_length,
               const char* value) {
        switch (option.id) {
            case OptionId::output:
                if (value[0] == '\0') return fail(cli_tr("empty folder name for"), shown_name, shown_length);
                options->output_folder = value;
                return true;
            case OptionId::log:
                if (value[0] == '\0') return fail(cli_tr("empty file name for"), shown_name, shown_length);
                options->log_file = value;
                return true;
            case OptionId::batch:
                if (value[0] == '\0') return fail(cli_tr("empty folder name for"), shown_name, shown_length);
                options->batch_folder = value;
                return true;
            case OptionId::format:
                options->format_given = true;
                if (same_ascii_ignoring_case(value, "bmp")) {
                    options->image_format = IMAGE_FORMAT_ALL_BMP;
                } else if (same_ascii_ignoring_case(value, "png")) {
                    options->image_format = IMAGE_FORMAT_ALL_PNG;
                } else if (same_ascii_ignoring_case(value, "alpha")) {
                    options->image_format = IMAGE_FORMAT_PNG_FOR_ALPHA;
                } else {
                    return fail(cli_tr("--format must be bmp, png or alpha, not"), value);
                }
                return true;
            case OptionId::level: {
                // value[1] is read only after value[0] proved to be a digit, so an empty value
                // stops at its terminator. "10" is refused for its second character.
                const bool one_digit = value[0] >= '0' && value[0] <= '9' && value[1] == '\0';
                if (!one_digit) return fail(cli_tr("--level must be a whole number from 0 to 9, not"), value);
                options->png_level = value[0] - '0';
                return true;
            }
            case OptionId::jobs: {
                // 0 (the default) is one worker per online processor.
                u32 n = 0;
                size_t i = 0;
                // The loop stops once n is above the limit, so a long run of digits cannot
                // overflow it. With the limit of 256 that the message names, "9999" stops at n =
                // 999 with a digit left over, and the check below refuses it.
                for (; value[i] >= '0' && value[i] <= '9' && n <= CLI_MAX_JOBS; ++i)
                    n = n * 10 + static_cast<u32>(value[i] - '0');
                // i is 0 for an empty value or one that starts with something other than a digit.
                // Leading zeros pass: "007" gives 7.
                if (i == 0 || value[i] != '\0' || n > CLI_MAX_JOBS)
                    return fail(cli_tr("--jobs must be a whole number from 0 to 256, not"), value);
                options->jobs = n;
                return true;
            }
            case OptionId::no_recursive:
                options->recursive = false;
                no_recursive = true;
                return true;
            case OptionId::list: list = true; return true;
            case OptionId::quiet: options->quiet = true; return true;
            case OptionId::help: help = true; return true;
            case OptionId::version: version = true; return true;
            // Re-running and reporting.
            case OptionId::skip_existing: options->skip_existing = true; return true;
            case OptionId::verbose: options->verbose = true; return true;
            case OptionId::reproducible: options->reproducible = true; return true;
            // Packing back.
            case OptionId::pack: pack = true; return true;
            case OptionId::pack_new:
                if (value[0] == '\0') return fail(cli_tr("empty name for"), shown_name, shown_length);
                options->pack_new = value;
                return true;
            case OptionId::pgd:
                if (same_ascii_ignoring_case(value, "c00")) {
                    options->pgd_method = PgdMethod::c00;
                } else if (same_ascii_ignoring_case(value, "c11")) {
                    options->pgd_method = PgdMethod::c11;
                } else if (same_ascii_ignoring_case(value, "plain")) {
                    options->pgd_method = PgdMethod::plain;
                } else {
                    return fail(cli_tr("--pgd must be c00, c11 or plain, not"), value);
                }
                // This flag alone selects packing in cli_parse_options, so --pgd works without
                // --pack; --bgm does the same through pack_bgm.
                options->pack_pgd = true;
                return true;
            case OptionId::offset: {
                const char* comma = value;
                while (*comma != '\0' && *comma != ',') ++comma;
                // Without a comma the first test ends the condition, so comma + 1 is not read past
                // the terminator. "100,-20" gives x = 100 and y = -20; "1,2,3" fails because the
                // second part, "2,3", holds a comma.
                if (*comma != ',' || !parse_offset_part(value, comma, &options->offset_x) ||
                    !parse_offset_part(comma + 1, comma + 1 + text_length(comma + 1), &options->offset_y))
                    return fail(cli_tr("--offset must be X,Y (two whole numbers), not"), value);
                options->has_offset = true;
                return true;
            }
            case OptionId::bgm: options->pack_bgm = true; return true;
            case OptionId::dry_run: options->dry_run = true; return true;
            case OptionId::no_verify: options->no_verify = true; return true;
        }
        // Every id listed above returns from its own case. An id added without a case would arrive
        // here and be accepted with no effect.
        return true;
    }
};

// The combinations of --pack: ORIGINAL DIR; --new DIR; --pgd METHOD --new IMAGE [--offset];
// --bgm --new AUDIO. Each writes the one file named by -o.
bool check_pack(Parser& parser, CliOptions* options) {
    options->action = CliAction::pack;
    if (parser.list || options->batch_folder || parser.no_recursive || options->skip_existing)
        return parser.fail(cli_tr("--pack cannot be combined with --list, --batch, --no-recursive or --skip-existing"));
    if (options->pack_pgd && options->pack_bgm) return parser.fail(cli_tr("--pgd and --bgm cannot be used together"));
    if (options->has_offset && !options->pack_pgd) return parser.fail(cli_tr("--offset only applies to --pgd"));
    // In this mode output_folder holds the name of the one file to write, not a folder.
    if (!options->output_folder) return parser.fail(cli_tr("--pack needs -o FILE: the file to write"));
    // A picture or a sound comes from --new alone, so a positional file has no meaning here and
    // the first one is named in the error.
    if (options->pack_pgd || options->pack_bgm) {
        if (!options->pack_new)
            return parser.fail(options->pack_pgd ? cli_tr("--pgd needs --new IMAGE") : cli_tr("--bgm needs --new AUDIO"));
        if (options->input_count > 0) return parser.fail(cli_tr("no other files are taken here, got"), options->inputs[0]);
        return true;
    }
    if (options->pack_new) {
        if (options->input_count > 0)
            return parser.fail(cli_tr("--pack --new DIR takes no other files, got"), options->inputs[0]);
        return true;
    }
    // Rebuilding takes exactly ORIGINAL and DIR, in that order, as inputs[0] and inputs[1]. Fewer
    // or more get the same message.
    if (options->input_count != 2)
        return parser.fail(cli_tr("--pack needs ORIGINAL and DIR (or --new DIR, --pgd, --bgm)"));
    return true;
}

}  // namespace

// Resets options without releasing an earlier input list, so a struct that was filled before must
// go through cli_options_free first. After a failure the list allocated here still belongs to
// options and needs the same call.
bool cli_parse_options(const ConsoleArguments& arguments, CliOptions* options, TextBuffer* error) {
    if (!options || !error) return false;
    *options = CliOptions{};
    // An argument adds at most one input, so a slot for each is enough and the loop needs no
    // bounds check. The extra slot holds the closing null.
    options->inputs = static_cast<const char**>(heap_alloc(sizeof(char*) * (arguments.count + 1)));
    if (!options->inputs) {
        cli_format(error, cli_tr("out of memory"), {});
        return false;
    }
    Parser parser{options, error};
    bool options_ended = false;
    for (u32 i = 0; i < arguments.count; ++i) {
        const char* arg = arguments.texts[i];
        // A lone "-" and an empty argument count as input files. After "--" everything does, even
        // a name that starts with a dash.
        if (options_ended || arg[0] != '-' || arg[1] == '\0') {
            options->inputs[options->input_count++] = arg;
            continue;
        }
        if (arg[1] == '-' && arg[2] == '\0') {
            options_ended = true;
            continue;
        }
        if (arg[1] == '-') {
            const char* name = arg + 2;
            size_t name_length = 0;
            while (name[name_length] != '\0' && name[name_length] != '=') ++name_length;
            // An '=' splits name and value: in "--output=DIR" the name is 6 bytes long and the
            // value starts right after the '='. "--output=" has an empty value, which is not the
            // same as a missing one; apply refuses it.
            const bool has_value = name[name_length] == '=';
            const OptionInfo* option = nullptr;
            for (const OptionInfo& candidate : OPTIONS)
                if (same_text(name, name_length, candidate.long_name)) option = &candidate;
            // Adding 2 puts the leading dashes back into the quoted name and leaves out any
            // "=value".
            if (!option) return parser.fail(cli_tr("unknown option"), arg, name_length + 2);
            const char* value = nullptr;
            if (option->takes_value) {
                if (has_value) {
                    value = name + name_length + 1;
                } else if (i + 1 < arguments.count) {
                    // Takes the next argument whatever it looks like, so "--output -q" names a
                    // folder "-q". Moving i on keeps that argument from being read again as an
                    // option or a file.
                    value = arguments.texts[++i];
                } else {
                    return parser.fail(cli_tr("missing value for"), arg);
                }
            } else if (has_value) {
                return parser.fail(cli_tr("no value is taken by"), arg, name_length + 2);
            }
            if (!parser.apply(*option, arg, name_length + 2, value)) return false;
            continue;
        }
        // A cluster of short options: "-qo DIR", "-oDIR".
        for (const char* c = arg + 1; *c != '\0'; ++c) {
            const OptionInfo* option = nullptr;
            for (const OptionInfo& candidate : OPTIONS)
                if (candidate.short_name != '\0' && candidate.short_name == *c) option = &candidate;
            // Inside a cluster such as "-qx" the text "-x" does not occur, so the name is built
            // for messages. The array lasts for one letter only; fail copies it into the error.
            const char shown[3] = {'-', *c, '\0'};
            if (!option) return parser.fail(cli_tr("unknown option"), shown);
            const char* value = nullptr;
            if (option->takes_value) {
                if (c[1] != '\0') {
                    // The rest of the cluster is the value as it stands: "-oDIR" gives "DIR", and
                    // "-o=DIR" gives "=DIR", because '=' has no special meaning here.
                    value = c + 1;
                } else if (i + 1 < arguments.count) {
                    value = arguments.texts[++i];
                } else {
                    return parser.fail(cli_tr("missing value for"), shown);
                }
            }
            if (!parser.apply(*option, shown, 2, value)) return false;
            // The value used up the rest of the argument; going on would read the letters of DIR
            // as options.
            if (value) break;
        }
    }
    options->inputs[options->input_count] = nullptr;
    // Help wins over version, and both skip the combination checks and the need for input files.
    // Since the loop has already finished, an unknown option or a bad value anywhere on the line
    // still fails first.
    if (parser.help || parser.version) {
        options->action = parser.help ? CliAction::help : CliAction::version;
        return true;
    }
    // Stands before the packing branch because check_pack does not look at this option.
    if (options->reproducible && (parser.pack || options->pack_pgd || options->pack_bgm || parser.list))
        return parser.fail(cli_tr("--reproducible only applies to conversion"));
    // Has to come before the checks below, which refuse --new, --offset, --dry-run and --no-verify
    // as options of packing. From here on the line can only mean conversion or listing.
    if (parser.pack || options->pack_pgd || options->pack_bgm) return check_pack(parser, options);
    if (options->pack_new) return parser.fail(cli_tr("--new only applies to --pack"));
    if (options->has_offset) return parser.fail(cli_tr("--offset only applies to --pgd"));
    if (options->dry_run) return parser.fail(cli_tr("--dry-run only applies to --pack"));
    if (options->no_verify) return parser.fail(cli_tr("--no-verify only applies to --pack"));
    if (parser.list) options->action = CliAction::list;
    // --batch takes its files from the folder, so it replaces the input list instead of adding to
    // it. It may still be combined with --list.
    if (options->batch_folder && options->input_count > 0)
        return parser.fail(cli_tr("--batch converts one folder; no files may be given with it, got"),
                           options->inputs[0]);
    if (parser.no_recursive && !options->batch_folder)
        return parser.fail(cli_tr("--no-recursive only applies to --batch"));
    if (parser.list && options->output_folder) return parser.fail(cli_tr("--list writes nothing; -o cannot be used with it"));
    // Holds for --list as well: without --batch it needs at least one file.
    if (!options->batch_folder && options->input_count == 0) return parser.fail(cli_tr("no input files"));
    return true;
}

// Releases the list only; the strings in it belong to the arguments. The reset then drops the
// freed pointer, along with the other settings.
void cli_options_free(CliOptions* options) {
    if (!options) return;
    heap_free(options->inputs);
    *options = CliOptions{};
}

// The whole English text is the catalog id. Changing a word here needs the same change in the
// catalog's id, otherwise the lookup finds no entry and the English text is shown in every
// language.
const char* cli_help_text() {
    return cli_tr("Usage: rvconv [OPTIONS] FILE...\n"
           "       rvconv [OPTIONS] --batch DIR\n"
           "       rvconv --list FILE...\n"
           "Converts the game's data files (PAC archives, PGD images, BGM audio) into ordinary\n"
           "files: PNG, BMP, TGA, Ogg, WAVE and plain data.\n"
           "\n"
           "  -o, --output DIR       base output folder (default: the current folder); created\n"
           "                         when missing\n"
           "      --format bmp|png|alpha\n"
           "                         image format: all BMP (default), all PNG, or PNG only for\n"
           "                         images with a real alpha channel\n"
           "      --level N          PNG compression level 0..9 (default 9)\n"
           "  -j, --jobs N           convert on N threads (default 0: one per processor);\n"
           "                         the output is the same for every N\n"
           "      --batch DIR        convert every file below DIR; relative paths are relative\n"
           "                         to DIR\n"
           "      --no-recursive     with --batch: only the files directly in DIR\n"
           "      --list             show what each container holds; write nothing\n"
           "      --log FILE         also write every log line to FILE, oldest first\n"
           "  -n, --skip-existing    skip an entry whose output name exists (nothing is renamed);\n"
           "                         a re-run into the same folder then writes nothing\n"
           "  -v, --verbose          print each written file's path on standard output as soon\n"
           "                         as it is complete, and a summary at the end\n"
           "      --reproducible     PNG files carry each input file's modification time, not\n"
           "                         the moment they are written, so two conversions compare\n"
           "  -q, --quiet            no progress display\n"
           "  -h, --help             show this help and exit\n"
           "      --version          show the version and exit\n"
           "\n"
           "Output goes below the current folder, or below DIR with -o.\n"
           "The entries of an archive go into a folder named after its path with every '.'\n"
           "turned into '_' (data/sys.pac gives DIR/data/sys_pac/); what a stand-alone BGM or\n"
           "PGD file yields goes below DIR/convert/. Nothing is ever overwritten: a taken name\n"
           "gets leading underscores, then the folder a two-digit number.\n"
           "PNG files carry the moment they were written (tIME and \"Created Time\"), or the\n"
           "one SOURCE_DATE_EPOCH names (seconds since 1970-01-01 UTC) when it is set.\n"
           "\n"
           "Messages are in English unless LANGUAGE, LC_ALL, LC_MESSAGES or LANG (on Windows\n"
           "the user interface language) says Japanese.\n"
           "\n"
           "Exit status: 0 everything was converted, 1 at least one log line was written (a\n"
           "FILE that could not be opened or is not a game file counts), 2 usage error, 3 the\n"
           "job ended early (the output folder cannot be written), 130 interrupted. With\n"
           "--batch, files that are not game files are listed, one line each, and counted in\n"
           "the summary, but do not make the status 1. --list exits the same way.\n");
}

// An id of its own, so this text is translated, or falls back to English, independently of the
// general help. The combinations it lists have to stay in step with check_pack.
const char* cli_pack_help_text() {
    return cli_tr("Packing back (the game's own files from edited ones):\n"
           "  rvconv --pack ORIGINAL.pac DIR -o NEW.pac [--dry-run] [-v] [--log FILE]\n"
           "  rvconv --pack --new DIR -o NEW.pac [--dry-run] [--log FILE]\n"
           "  rvconv --pack --pgd c00|c11|plain --new IMAGE [--offset X,Y] -o NEW.pgd\n"
           "  rvconv --pack --bgm --new AUDIO -o NEW.bgm\n"
           "      --pack             rebuild ORIGINAL from DIR, the folder its conversion wrote\n"
           "                         (entries whose file is missing or shows the same content\n"
           "                         keep their bytes); with --new a new archive of DIR's files\n"
           "                         (X_pac folders become X.pac), a PGD (--pgd) or a BGM\n"
           "                         (--bgm); -o names the file to write, which must not exist\n"
           "                         Each replaced or added entry is named on a line of its own;\n"
           "                         links, FIFOs, sockets and devices in DIR are never read\n"
           "      --dry-run          show the same lines, and write nothing\n"
           "      -v                 also name each entry kept (its file the same, or missing)\n"
           "      --log FILE         also write the lines to FILE\n"
           "      --offset X,Y       the PGD's position; without it, the one in the name the\n"
           "                         conversion gave the picture (cg01_pgdx100y-20.png)\n"
           "      --no-verify        do not read the written file back before it takes its name\n"
           "                         (by default every entry is checked against the original or\n"
           "                         the edited file)\n"
           "Exit status with --pack: 0 written (warnings included), 1 refused or failed (nothing\n"
           "is left behind), 2 usage error, 130 interrupted (nothing is left behind).\n");
}
