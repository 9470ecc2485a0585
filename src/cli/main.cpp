// rvconv: the command-line front end of the converter.
#include "cli/convert.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/pack.h"
#include "platform/console.h"

namespace {

// The reason goes out as it stands, so the caller must already have turned it into UTF-8 with
// cli_format; only the hint is translated here. Returning the exit status lets a caller report and
// leave in one statement.
int usage_error(const char* reason) {
    TextBuffer text;
    text.append("rvconv: ");
    text.append(reason);
    text.append(CONSOLE_LINE_END);
    cli_format(&text, cli_tr("Try 'rvconv --help' for more information."), {});
    text.append(CONSOLE_LINE_END);
    console_write(ConsoleStream::error, text.text(), text.length());
    return CLI_EXIT_USAGE;
}

// The help text has '\n' line ends; the platform's own are written instead.
void write_lines(ConsoleStream stream, const char* text) {
    TextBuffer out;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at == '\n')
            out.append(CONSOLE_LINE_END);
        else
            out.append_char(*at);
    }
    console_write(stream, out.text(), out.length());
}

// The parsed options keep pointers into the argument texts, so main may free the arguments only
// after this returns.
int run(const ConsoleArguments& arguments) {
    CliOptions options;
    TextBuffer error;
    int status = CLI_EXIT_OK;
    if (!cli_parse_options(arguments, &options, &error)) {
        status = usage_error(error.text());
    } else {
        switch (options.action) {
            case CliAction::help: {
                TextBuffer help;
                // Called with no arguments, for its conversion from cp932 to UTF-8; write_lines
                // then only looks for line ends.
                cli_format(&help, cli_help_text(), {});
                help.append("\n");
                cli_format(&help, cli_pack_help_text(), {});
                write_lines(ConsoleStream::output, help.text());
                break;
            }
            case CliAction::version: write_lines(ConsoleStream::output, "rvconv " RVCONV_VERSION "\n"); break;
            case CliAction::list: status = cli_list(options); break;
            case CliAction::convert: status = cli_convert(options); break;
            case CliAction::pack: status = cli_pack(options); break;
        }
    }
    // Reached after a failed parse too, because the list of inputs is allocated before the first
    // argument is looked at.
    cli_options_free(&options);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come first: cli_tr reads the language at each call, and the error just below would
    // otherwise be English for everyone.
    cli_set_language(console_prefers_japanese() ? CliLanguage::japanese : CliLanguage::english);
    ConsoleArguments arguments{};
    if (!console_arguments(argc, argv, &arguments)) {
        TextBuffer reason;
        cli_format(&reason, cli_tr("cannot read the command line"), {});
        return usage_error(reason.text());
    }
    const int status = run(arguments);
    console_arguments_free(&arguments);
    return status;
}
