// The dialog's job on every processor: the tree of one worker, and Pause and Abort in the
// middle of an archive holding every worker at its next entry.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "core/conversion_worker.h"
#include "base/heap.h"
#include "platform/platform.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/file_tree.h"
#include "support/native_files.h"
#include "support/pac_writer.h"
#include "support/png_reader.h"
#include "support/png_writer.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "support/test_picture.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"
#include "ui/ui_test.h"

namespace {

constexpr u32 ENTRIES = 240;


class ParallelJobTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        folder = temp + "並列\\";
        std::vector<PacEntryRecipe> entries;
        // Names repeat, so that underscores and numbered folders are in play.
        for (u32 i = 0; i < ENTRIES; ++i)
            entries.push_back({"cg" + std::to_string(i % 23) + ".bmp",
                               bmp_file(test_picture(160, 120, 40 + i % 50), BmpForm::rgb24)});
        ASSERT_TRUE(make_folders(folder));
        ASSERT_TRUE(test_write_file(folder + "ui_par.pac", make_pac(entries)));
        ASSERT_TRUE(test_write_file(folder + "ui_par.bgm", make_bgm(make_wave())));
        output = executable_folder() + "ui_par_pac\\";
        output01 = executable_folder() + "ui_par_pac01\\";
        expect_outputs({output, output01, executable_folder() + "convert\\ui_par.wav"});
        SendMessageW(dialog->item(IDC_ALL_PNG), BM_CLICK, 0, 0);
    }

    u32 written() const { return static_cast<u32>(std::stoul("0" + dialog->text(IDC_FILES_WRITTEN))); }

    std::string folder;
    std::string output;
    std::string output01;
};

TEST_F(ParallelJobTest, DialogJobWritesTheTreeOfOneWorker) {
    // The reference: the same job on one worker, into a folder of the test's own.
    const std::string reference = temp + "one\\";
    RecordingSink recorder;
    recorder.image_format = IMAGE_FORMAT_ALL_PNG;
    ConversionJob* job = recording_job(recorder, {folder, "ui_par.pac"}, reference);
    ASSERT_NE(job, nullptr);
    job->workers = 1;
    ASSERT_TRUE(run_job_threaded(job, recorder, heap_test_live_blocks()));
    ASSERT_EQ(recorder.files_written, ENTRIES);

    ASSERT_GT(plat_cpu_count(), 1u) << "the dialog's job runs on every processor";
    ASSERT_TRUE(start_job(folder, {"ui_par.pac"}));
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(written(), ENTRIES);
    EXPECT_EQ(dialog->position(IDC_ENTRY_PROGRESS), 100);
    // Only the job's summary line: nothing failed.
    const std::vector<std::string> lines = dialog->log_lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string done = std::to_string(ENTRIES);
    EXPECT_EQ(lines.front(), summary_of("【変換終了】ファイル 1/1、エントリ " + done + "/" + done + "、出力 " + done + "、問題 0",
                                        folder + "ui_par.pac"));
    std::map<std::string, std::string> actual;
    for (const auto& [path, bytes] : test_read_tree_without_png_times(output)) actual["ui_par_pac\\" + path] = bytes;
    for (const auto& [path, bytes] : test_read_tree_without_png_times(output01)) actual["ui_par_pac01\\" + path] = bytes;
    EXPECT_TRUE(actual == test_read_tree_without_png_times(reference));
}

TEST_F(ParallelJobTest, PauseHoldsEveryWorkerAndAbortEndsTheJob) {
    ASSERT_TRUE(start_job(folder, {"ui_par.pac", "ui_par.bgm"}));
    ASSERT_TRUE(wait_until([&] { return written() >= 3; }));
    dialog->command(IDC_PAUSE);
    ASSERT_TRUE(dialog->checked(IDC_PAUSE));
    // Every worker finishes its entry and waits: the count settles below the total, and
    // every file written so far is complete (nothing unfinished is left beside them).
    u32 settled = written();
    ASSERT_TRUE(wait_until([&] {
        Sleep(200);
        const u32 now = written();
        const bool still = now == settled;
        settled = now;
        return still;
    }));
    EXPECT_LT(settled, ENTRIES);
    EXPECT_TRUE(main_dialog_busy(dialog->window()));
    const std::vector<std::string> files = test_tree(output);
    u32 images = 0;
    for (const std::string& file : files) {
        if (file.back() == '\\') continue;
        ++images;
        EXPECT_TRUE(png_decode(test_read_file(output + file)).ok) << file;
    }
    EXPECT_EQ(images + test_tree(output01).size(), settled);

    // Abort while paused, then resume: no entry starts any more, the second input is not
    // converted, and the job ends with the interrupted message.
    dialog->command(IDC_ABORT);
    dialog->command(IDC_PAUSE);
    ASSERT_TRUE(wait_for_idle());
    EXPECT_EQ(written(), settled);
    // Newest first: the job's summary, then the interrupted message.
    const std::vector<std::string> lines = dialog->log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("【変換中止】ファイル 1/2、エントリ ", 0), 0u) << lines[0];
    const std::string tail = "、出力 " + std::to_string(settled) + "、対象 " + without_separator(folder);
    EXPECT_TRUE(lines[0].size() > tail.size() && lines[0].substr(lines[0].size() - tail.size()) == tail) << lines[0];
    EXPECT_EQ(lines[1], "ユーザによる中断が発生しました");
    EXPECT_EQ(plat_path_attributes((executable_folder() + "convert\\ui_par.wav").c_str()), PLAT_ATTR_MISSING);
    EXPECT_EQ(dialog->text(IDC_FILE_COUNT), "1/2");
    EXPECT_EQ(dialog->position(IDC_ENTRY_PROGRESS), 100);
}

}  // namespace
