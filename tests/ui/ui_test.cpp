#include "ui/ui_test.h"

#include "base/heap.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"
#include "ui/settings.h"
#include "ui/ui_text.h"

std::string test_settings_file() {
    char* path = settings_file_path();
    std::string file = path ? path : "";
    heap_free(path);
    return file;
}

void UiTest::SetUp() {
    temp = test_temp_dir();
    ASSERT_FALSE(temp.empty());
    // Every test starts as on the first start; closing the dialog writes the file again.
    settings_file = test_settings_file();
    ASSERT_FALSE(settings_file.empty());
    expect_outputs({settings_file});
    // The texts as specified for a Japanese UI language; UiLanguageTest checks the user's.
    ui_set_language(MessageLanguage::japanese);
    dialog = std::make_unique<DialogHarness>();
    ASSERT_NE(dialog->window(), nullptr);
}

void UiTest::TearDown() {
    if (dialog && !dialog->closed()) {
        // A test that failed half-way may leave a common dialog open or a job paused: the
        // dialog is cancelled, and closing lifts the pause.
        cancel_own_dialogs(dialog->window());
        dialog->close();
    }
    dialog.reset();
    for (const std::string& path : outputs_) remove_path(path);
    // The folder the BGM outputs share goes too once it is empty.
    plat_remove_directory((executable_folder() + "convert").c_str());
}

void UiTest::expect_outputs(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        remove_path(path);
        outputs_.push_back(path);
    }
}

bool UiTest::start_job(const std::string& folder, const std::vector<std::string>& names,
                       bool paused) {
    const std::string selection = selection_of(folder, names);
    bool started = false;
    dialog->run_on_ui([&] {
        started = start_job_for_selection(dialog->window(), selection.data());
        // The job's thread waits for this thread (its first progress message) before it
        // reaches its first pause point.
        if (started && paused)
            SendMessageW(dialog->window(), WM_COMMAND, MAKEWPARAM(IDC_PAUSE, BN_CLICKED), 0);
    });
    return started;
}

std::string summary_of(const std::string& counts, const std::string& job) {
    return counts + "、対象 " + job;
}

bool UiTest::wait_for_idle() {
    return wait_until([&] {
        return !main_dialog_busy(dialog->window()) && dialog->text(IDC_STATUS) == DIALOG_IDLE_TEXT;
    });
}
