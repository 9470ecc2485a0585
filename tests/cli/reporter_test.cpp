// The command line's reporter: its progress in input bytes, its terminal arithmetic and the
// note of a second Ctrl-C.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/reporter.h"
#include "cli/terminal_text.h"
#include "report/progress_sink.h"
#include "platform/common/boundary.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace {

// One step of a job as the sink reports it, and the bytes done the display may show then.
struct Step {
    enum Kind { files, entries } kind;
    u32 a, b;   // files: files_done; entries: entries_done, entry_total
    u64 shown;  // expected done()
};

TEST(ByteProgress, FollowsInputBytesAndNeverGoesBack) {
    // Two inputs of 1000 and 3000 bytes; the first is an archive of 4 entries, one of which
    // is an archive of 12 more; the second a single image.
    const u64 sizes[] = {1000, 3000};
    const std::vector<Step> steps = {
        {Step::files, 0, 0, 0},
        {Step::entries, 0, 4, 0},
        {Step::entries, 2, 4, 500},
        // The nested archive adds entries: the share would drop to 2/16, the bar stays.
        {Step::entries, 2, 16, 500},
        {Step::entries, 10, 16, 625},
        {Step::entries, 16, 16, 1000},
        {Step::files, 1, 0, 1000},
        {Step::entries, 16, 17, 1000},
        {Step::entries, 17, 17, 4000},
        {Step::files, 2, 0, 4000},
    };
    ByteProgress progress;
    progress.begin(4000);
    progress.begin_job(sizes, 2);
    u32 done = 0, total = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.a << " " << step.b);
        if (step.kind == Step::files) {
            progress.files_changed(step.a, done, total);
        } else {
            done = step.a;
            total = step.b;
        }
        EXPECT_EQ(progress.done(done, total), step.shown);
    }
    // A second job of the command goes on from the first one's bytes.
    progress.end_job();
    const u64 more[] = {1000};
    progress.begin(5000);
    progress.begin_job(more, 1);
    progress.files_changed(0, 0, 0);
    EXPECT_EQ(progress.done(0, 0), 0u) << "begin starts the command afresh";
}

TEST(ByteProgress, SharesAreExactForSmallAndHugeSizes) {
    struct Row {
        u64 value, total, scale, share;
    };
    const Row rows[] = {
        {25, 50, 100, 50},
        {1, 3, 100, 33},
        {0, 0, 100, 0},
        {7, 5, 100, 100},
        {u64(1) << 62, u64(1) << 63, 1000, 500},
        {~u64(0) - 1, ~u64(0), 40, 39},
    };
    for (const Row& row : rows) EXPECT_EQ(share_of(row.value, row.total, row.scale), row.share) << row.value;
}

// A display line drawn on a wider terminal takes several rows on a narrower one.
TEST(ReporterDisplay, RowsOfALineOnANarrowerTerminal) {
    struct Row {
        u32 columns, width, rows;
    };
    const Row rows[] = {{0, 80, 1}, {79, 80, 1}, {80, 80, 1}, {81, 80, 2}, {79, 40, 2}, {79, 39, 3}, {10, 0, 1}};
    for (const Row& row : rows) EXPECT_EQ(terminal_rows(row.columns, row.width), row.rows) << row.columns << " " << row.width;
}

std::string interrupt_note() {
    char note[CONSOLE_NOTE_MAX];
    return std::string(note, console_interrupt_note_copy(note));
}

// What a second Ctrl-C writes: the output file being written, until it is complete.
TEST(ReporterNote, SecondInterruptNamesTheUnfinishedFile) {
    const CliLanguage saved = cli_language();
    cli_set_language(CliLanguage::english);
    const char* internal = PLAT_BACKSLASH_IS_ROOT ? "\\o\\a.png" : "C:\\o\\a.png";
    const std::string shown = PLAT_BACKSLASH_IS_ROOT ? "/o/a.png" : "C:\\o\\a.png";
    const std::string end = CONSOLE_LINE_END;
    {
        Reporter reporter;
        reporter.begin(1, 0);
        EXPECT_EQ(interrupt_note(), "rvconv: stopped at once" + end);
        reporter.set_destination(internal);
        EXPECT_EQ(interrupt_note(), "rvconv: stopped at once; this file was not finished and nothing of it was kept: " + shown + end);
        reporter.output_done(internal, SINK_OUTPUT_WRITTEN);
        EXPECT_EQ(interrupt_note(), "rvconv: stopped at once" + end);
        // A file shown as being written that stands when the process ends was completed
        // meanwhile (several workers report in entry order): it is not said to be lost.
        const std::string written = test_temp_dir() + "b.png";
        ASSERT_TRUE(test_write_file(written, "complete"));
        reporter.set_destination(written.c_str());
        EXPECT_EQ(interrupt_note(), "rvconv: stopped at once" + end);
    }
    console_set_interrupt_note(nullptr);
    EXPECT_EQ(interrupt_note(), "");
    cli_set_language(saved);
}

}  // namespace
