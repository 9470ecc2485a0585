// Shared set-up of the dialog tests: a live dialog, a fixture folder in the temporary
// folder, and the clean-up of whatever the test's jobs wrote beside the test program.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/dialog_harness.h"
#include "ui/game_files.h"

// The settings file of the test program (beside it, named after it).
std::string test_settings_file();
// A job's summary line as the Japanese dialog shows it: the counts, then the job's file or
// folder.
std::string summary_of(const std::string& counts, const std::string& job);

class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Outputs this test may produce (removed before and after it).
    void expect_outputs(const std::vector<std::string>& paths);
    // Starts a job for names in folder on the dialog's thread, as the commands do; with
    // paused, Pause is pressed at once, before the job's thread can convert anything.
    bool start_job(const std::string& folder, const std::vector<std::string>& names,
                   bool paused = false);
    // Waits until the running job has ended (the status line is idle again).
    bool wait_for_idle();

    std::unique_ptr<DialogHarness> dialog;
    std::string temp;           // fresh folder, ends with '\'
    std::string settings_file;  // the dialog's settings file (removed before and after)

private:
    std::vector<std::string> outputs_;
};
