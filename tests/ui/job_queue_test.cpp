// The queue of dropped and command-line jobs: which paths make one job, in which order, and
// what a failed allocation leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/heap.h"
#include "ui/job_queue.h"
#include "ui/settings.h"

namespace {

struct Added {
    PendingKind kind;
    const char* path;
    const char* folder = nullptr;  // a pack's converted folder
};
constexpr PendingKind FILES = PendingKind::files;
constexpr PendingKind FOLDER = PendingKind::folder;
constexpr PendingKind PACK = PendingKind::pack;

bool add(JobQueue* queue, const Added& added) {
    switch (added.kind) {
        case PendingKind::files: return job_queue_add_file(queue, added.path);
        case PendingKind::folder: return job_queue_add_folder(queue, added.path);
        case PendingKind::pack: return job_queue_add_pack(queue, added.path, added.folder);
    }
    return false;
}

// A waiting job as text: "folder:PATH", "pack:ORIGINAL<-FOLDER" or the selection buffer's
// texts joined by '|'.
using Jobs = std::vector<std::string>;

Jobs take_all(JobQueue* queue) {
    Jobs jobs;
    while (PendingJob* job = job_queue_take(queue)) {
        std::string text(job->text, job->size);
        if (job->kind == PendingKind::folder) {
            jobs.push_back("folder:" + std::string(job->text));
        } else if (job->kind == PendingKind::pack) {
            jobs.push_back("pack:" + std::string(job->text) + "<-" + pending_pack_folder(job));
        } else {
            for (char& c : text)
                if (c == '\0') c = '|';
            jobs.push_back(text);
        }
        pending_job_free(job);
    }
    return jobs;
}

TEST(JobQueue, FilesOfOneFolderMakeOneJobAndEveryFolderItsOwn) {
    struct Row {
        const char* name;
        std::vector<Added> added;
        Jobs jobs;
    };
    const Row rows[] = {
        {"one file", {{FILES, "C:\\g\\a.pac"}}, {"C:\\g\\|a.pac||"}},
        {"files of two folders, interleaved",
         {{FILES, "C:\\g\\a.pac"}, {FILES, "C:\\h\\b.pgd"}, {FILES, "C:\\g\\c.bgm"}},
         {"C:\\g\\|a.pac|c.bgm||", "C:\\h\\|b.pgd||"}},
        {"folders keep their order, files join the first job of their folder",
         {{FOLDER, "D:\\one"}, {FILES, "C:\\g\\a.pac"}, {FOLDER, "D:\\two\\"}, {FILES, "C:\\g\\b.pac"}},
         {"folder:D:\\one", "C:\\g\\|a.pac|b.pac||", "folder:D:\\two\\"}},
        // "表" ends in the byte 0x5C, which is no separator.
        {"a trail byte 0x5C", {{FILES, "C:\\表\\ソ.pac"}}, {"C:\\表\\|ソ.pac||"}},
        {"a drive's root", {{FILES, "C:\\a.pac"}}, {"C:\\|a.pac||"}},
        {"no folder at all", {{FILES, "a.pac"}}, {"a.pac||"}},
        // A pack is a job of its own; a file of the same folder after it starts a new files job.
        {"a pack between files",
         {{FILES, "C:\\g\\a.pac"}, {PACK, "C:\\g\\b.pac", "C:\\w\\b_pac"}, {FILES, "C:\\g\\c.pac"}},
         {"C:\\g\\|a.pac|c.pac||", "pack:C:\\g\\b.pac<-C:\\w\\b_pac"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JobQueue queue;
        job_queue_init(&queue);
        for (const Added& added : row.added) EXPECT_TRUE(add(&queue, added));
        EXPECT_EQ(take_all(&queue), row.jobs);
        EXPECT_TRUE(job_queue_empty(&queue));
    }
}

// Every allocation of building a queue and of reading and writing settings may fail: the
// operation then reports it (or leaves the value out), keeps what it had and leaks nothing.
TEST(JobQueue, EveryFailedAllocationKeepsTheQueueAndTheSettingsWhole) {
    const char* settings_text =
        "[rvconv-gui]\nopen_folder=C:\\\xE8\xA1\xA8\nbatch_folder=D:\\b\nimage_format=png\n";
    bool all_done = false;
    for (u64 n = 1; n <= 200 && !all_done; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n);
        const i64 live = heap_test_live_blocks();
        JobQueue queue;
        job_queue_init(&queue);
        DialogSettings settings;
        settings_init(&settings);
        heap_test_fail_nth(n);
        const bool first = job_queue_add_file(&queue, "C:\\g\\a.pac");
        const bool second = job_queue_add_file(&queue, "C:\\g\\b.pac");
        const bool folder = job_queue_add_folder(&queue, "D:\\one");
        const bool pack = job_queue_add_pack(&queue, "C:\\g\\c.pac", "D:\\c_pac");
        settings_parse(&settings, settings_text, std::string(settings_text).size());
        char* text = settings_format(&settings);
        heap_test_fail_nth(0);

        Jobs expected;
        if (first || second) {
            std::string files = "C:\\g\\|";
            if (first) files += "a.pac|";
            if (second) files += "b.pac|";
            expected.push_back(files + "|");
        }
        if (folder) expected.push_back("folder:D:\\one");
        if (pack) expected.push_back("pack:C:\\g\\c.pac<-D:\\c_pac");
        EXPECT_EQ(take_all(&queue), expected);
        EXPECT_EQ(std::string(settings.open_folder ? settings.open_folder : "C:\\表"), "C:\\表");
        EXPECT_EQ(std::string(settings.batch_folder ? settings.batch_folder : "D:\\b"), "D:\\b");
        EXPECT_EQ(settings.image_format, 1);
        EXPECT_EQ(std::string(text ? text : "; rvconv-gui").rfind("; rvconv-gui", 0), 0u);
        all_done = first && second && folder && pack && settings.open_folder && settings.batch_folder && text;
        heap_free(text);
        settings_clear(&settings);
        EXPECT_EQ(heap_test_live_blocks(), live);
    }
    EXPECT_TRUE(all_done) << "the sweep ends with a run in which nothing failed";
}

}  // namespace
