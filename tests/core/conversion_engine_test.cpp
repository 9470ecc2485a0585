// The job on several workers: the same tree, log, counters and destinations as one worker,
// also where names collide; abort and pause at entry boundaries.
#include "core/conversion_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/conversion_worker.h"
#include "formats/pgd.h"
#include "base/heap.h"
#include "paths/path_manager.h"
#include "platform/platform.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/file_tree.h"
#include "support/game_folder.h"
#include "support/native_files.h"
#include "support/pac_writer.h"
#include "support/pgd_writer.h"
#include "support/png_reader.h"
#include "support/png_writer.h"
#include "support/recording_sink.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/test_picture.h"

namespace {

const char MSG_ABORTED[] = "ユーザによる中断が発生しました";

// What a job left behind, as a user compares two runs: the files (PNG files without their
// time and text chunks, which carry the moment of writing), the log, what was shown and the
// final counters.
struct JobResult {
    std::map<std::string, std::string> tree;
    std::vector<LogLine> log;
    std::vector<std::string> sources;
    std::vector<std::string> destinations;  // relative to the base
    std::vector<std::string> completed;     // the output slot's files, relative to the base
    u32 renamed = 0;
    u32 skipped = 0;
    u32 files_done = 0;
    u32 entries_done = 0;
    u32 entry_total = 0;
    u32 files_written = 0;
    bool counter_went_back = false;
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Runs one job over selection into base with the given number of workers and reads back what
// it did; paths in the log and the destinations are made relative to the base, so that runs
// into different folders compare equal.
JobResult run_job(const std::vector<std::string>& selection, const std::string& base,
                  u32 workers, int image_format, RecordingSink& recorder) {
    JobResult result;
    const i64 live_before = heap_test_live_blocks();
    recorder.image_format = image_format;
    ConversionJob* job = recording_job(recorder, selection, base);
    EXPECT_NE(job, nullptr);
    if (!job) return result;
    job->workers = workers;
    EXPECT_TRUE(run_job_threaded(job, recorder, live_before));
    EXPECT_EQ(recorder.finished.load(), 1u);
    EXPECT_FALSE(recorder.called_after_finish);
    EXPECT_EQ(heap_test_live_blocks(), live_before);
    for (const auto& [path, bytes] : test_read_tree(base)) result.tree[path] = png_without_time_chunks(bytes);
    for (LogLine line : recorder.log) {
        line.message = replace_all(line.message, base, "<base>");
        line.detail = replace_all(line.detail, base, "<base>");
        result.log.push_back(line);
    }
    result.sources = recorder.sources;
    for (const std::string& path : recorder.destinations)
        result.destinations.push_back(replace_all(path, base, "<base>"));
    for (const std::string& path : recorder.completed)
        result.completed.push_back(replace_all(path, base, "<base>"));
    result.renamed = recorder.renamed;
    result.skipped = recorder.skipped;
    result.files_done = recorder.files_done;
    result.entries_done = recorder.entries_done;
    result.entry_total = recorder.entry_total;
    result.files_written = recorder.files_written;
    result.counter_went_back = recorder.counter_went_back;
    return result;
}

JobResult run_job(const std::vector<std::string>& selection, const std::string& base,
                  u32 workers, int image_format) {
    RecordingSink recorder;
    return run_job(selection, base, workers, image_format, recorder);
}

// The sources shown too: the walker's come in their turn, however far it has run ahead.
void expect_same_job(const JobResult& one, const JobResult& many) {
    EXPECT_EQ(one.tree.size(), many.tree.size());
    for (const auto& [path, bytes] : one.tree) {
        const auto found = many.tree.find(path);
        if (found == many.tree.end()) {
            ADD_FAILURE() << "missing: " << path;
            continue;
        }
        EXPECT_TRUE(found->second == bytes) << "different: " << path;
    }
    EXPECT_EQ(one.log, many.log);
    EXPECT_EQ(one.sources, many.sources);
    EXPECT_EQ(one.destinations, many.destinations);
    EXPECT_EQ(one.completed, many.completed);
    EXPECT_EQ(one.renamed, many.renamed);
    EXPECT_EQ(one.skipped, many.skipped);
    EXPECT_EQ(one.files_done, many.files_done);
    EXPECT_EQ(one.entries_done, many.entries_done);
    EXPECT_EQ(one.entry_total, many.entry_total);
    EXPECT_EQ(one.files_written, many.files_written);
    EXPECT_FALSE(many.counter_went_back);
}

// Every way names collide: one name many times over (underscores, then numbered folders), as
// different content (extensions by content and, in the alpha format, by the pixels), a file
// where a folder must go, entries that fail after taking their name, and nested archives of
// the same names. The first entries are the slowest to reach their name (large packed
// pictures, whose alpha is checked before the name is taken), so later entries are ready
// first.
std::vector<std::string> write_collision_folder(const std::string& folder) {
    const TestPicture big = with_varying_alpha(test_picture(384, 256, 200));
    const std::string big_bgra = picture_bgra(big);
    const TestPicture small = test_picture(16, 8, 12);
    std::vector<PacEntryRecipe> entries;
    for (u32 i = 0; i < 3; ++i)
        entries.push_back({"same.pgd", pgd_c11_file(PgdHeaderFields{}, big.width, big.height, big_bgra, 0)});
    const std::string contents[] = {
        bmp_file(small, BmpForm::rgb24),
        bmp_file(with_varying_alpha(small), BmpForm::rgb32),
        png_write(PngRecipe{}),
        "plain data",
        broken_bitmap(),
        make_wave(),
    };
    for (u32 i = 0; i < 26; ++i) entries.push_back({"same.dat", contents[i % 6]});
    entries.push_back({"x", "a file where a folder goes"});
    entries.push_back({"x\\same.dat", "below the file"});
    entries.push_back({"n_pac", "a file where the nested archive's folder goes"});
    entries.push_back({"n.pac", make_pac({{"same.dat", "nested"}, {"same.dat", bmp_file(small, BmpForm::bits8)}})});
    entries.push_back({"same.bgm", make_bgm(make_wave())});
    for (u32 i = 0; i < 12; ++i) entries.push_back({"same.bgm", make_bgm(make_wave(std::string(40 + i, 'w')))});
    EXPECT_TRUE(test_write_file(folder + "a.pac", make_pac(entries)));
    EXPECT_TRUE(test_write_file(folder + "b.pac", make_pac(entries)));
    EXPECT_TRUE(test_write_file(folder + "same.bgm", make_bgm(make_wave())));
    EXPECT_TRUE(test_write_file(folder + "same.pgd", pgd_c11_file(PgdHeaderFields{}, big.width, big.height, big_bgra, 0)));
    EXPECT_TRUE(test_write_file(folder + "readme.txt", "no game file"));
    return {folder, "a.pac", "same.bgm", "b.pac", "same.pgd", "readme.txt"};
}

// Archives with a log line for every other entry (bitmaps that cannot be converted, quickly,
// and pictures whose packed data is damaged, slowly), between entries of very different
// cost, so that the workers finish them far out of entry order.
std::vector<std::string> write_logged_folder(const std::string& folder) {
    const TestPicture big = test_picture(320, 200, 7);
    const std::string big_bgra = picture_bgra(big);
    // Its packed data ends early: the unpacker runs through all of it before it fails.
    std::string damaged = pgd_c11_file(PgdHeaderFields{}, big.width, big.height, big_bgra, 0);
    damaged.resize(damaged.size() - 40);
    put_u32le(damaged, PGD_HEADER_SIZE + PGD_PACK_PACKED_SIZE,
              static_cast<u32>(damaged.size() - PGD_HEADER_SIZE));
    std::vector<PacEntryRecipe> entries;
    for (u32 i = 0; i < 160; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "e%03u", i);
        const std::string stem = name;
        if (i % 2 == 0)
            entries.push_back({stem + (i % 4 == 0 ? ".bmp" : ".pgd"), i % 4 == 0 ? broken_bitmap() : damaged});
        else if (i % 5 == 1)
            entries.push_back({stem + ".pgd", pgd_c11_file(PgdHeaderFields{}, big.width, big.height, big_bgra, 0)});
        else
            entries.push_back({stem + ".bmp", bmp_file(test_picture(8 + i % 13, 4 + i % 7, i), BmpForm::rgb24)});
    }
    EXPECT_TRUE(test_write_file(folder + "a.pac", make_pac(entries)));
    std::reverse(entries.begin(), entries.end());
    EXPECT_TRUE(test_write_file(folder + "b.pac", make_pac(entries)));
    return {folder, "a.pac", "b.pac"};
}

class ConversionEngineTest : public testing::Test {
protected:
    void SetUp() override {
        root = test_temp_dir();
        ASSERT_FALSE(root.empty());
    }
    std::string root;
};

TEST_F(ConversionEngineTest, EveryNumberOfWorkersWritesTheTreeAndLogOfOne) {
    const SampleGame sample = write_sample_game(root + "sample\\");
    ASSERT_FALSE(sample.folder.empty());
    GameFolderLayout layout;
    layout.scale = 2;
    GameFolderSummary summary;
    ASSERT_TRUE(write_game_folder(root + "game\\", layout, &summary));
    std::vector<std::string> game = {root + "game\\"};
    game.insert(game.end(), summary.paths.begin(), summary.paths.end());
    const std::vector<std::string> collisions = write_collision_folder(root + "collide\\");
    const std::vector<std::string> logged = write_logged_folder(root + "logged\\");
    struct Row {
        const char* fixture;
        std::vector<std::string> selection;
        int image_format;
    };
    const Row rows[] = {
        {"sample game, BMP", sample.selection(), IMAGE_FORMAT_ALL_BMP},
        {"sample game, PNG", sample.selection(), IMAGE_FORMAT_ALL_PNG},
        {"sample game, alpha", sample.selection(), IMAGE_FORMAT_PNG_FOR_ALPHA},
        {"game folder, alpha", game, IMAGE_FORMAT_PNG_FOR_ALPHA},
        {"collisions, alpha", collisions, IMAGE_FORMAT_PNG_FOR_ALPHA},
        {"collisions, PNG", collisions, IMAGE_FORMAT_ALL_PNG},
        {"many logged entries, PNG", logged, IMAGE_FORMAT_ALL_PNG},
    };
    u32 run = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        const JobResult one = run_job(row.selection, root + "out" + std::to_string(run++) + "\\", 1, row.image_format);
        ASSERT_FALSE(one.tree.empty());
        if (row.selection == logged) {
            EXPECT_EQ(one.log.size(), 160u) << "a line for every other entry";
        }
        for (u32 workers : {2u, 3u, 8u}) {
            SCOPED_TRACE(testing::Message() << workers << " workers");
            const JobResult many = run_job(row.selection, root + "out" + std::to_string(run++) + "\\", workers, row.image_format);
            expect_same_job(one, many);
        }
    }
}

// A second run with skip_existing into the folder of the first skips every output, in the
// same order, at every number of workers.
TEST_F(ConversionEngineTest, SkipExistingSkipsTheSameOutputsAtEveryNumberOfWorkers) {
    const std::vector<std::string> selection = write_collision_folder(root + "collide\\");
    const std::string base = root + "out\\";
    run_job(selection, base, 4, IMAGE_FORMAT_ALL_PNG);
    auto again = [&](u32 workers) {
        RecordingSink recorder;
        recorder.image_format = IMAGE_FORMAT_ALL_PNG;
        const i64 live_before = heap_test_live_blocks();
        ConversionJob* job = recording_job(recorder, selection, base);
        EXPECT_NE(job, nullptr);
        job->workers = workers;
        job->skip_existing = 1;
        EXPECT_TRUE(run_job_threaded(job, recorder, live_before));
        EXPECT_EQ(recorder.files_written, 0u);
        return std::make_pair(recorder.skipped, recorder.log);
    };
    const auto one = again(1);
    EXPECT_GT(one.first, 50u);
    for (u32 workers : {2u, 8u}) EXPECT_EQ(again(workers), one) << workers << " workers";
}

TEST_F(ConversionEngineTest, CollisionsReachTheNumberedFoldersAndKeepFailedNamesTaken) {
    const std::vector<std::string> selection = write_collision_folder(root + "collide\\");
    const JobResult result = run_job(selection, root + "out\\", 4, IMAGE_FORMAT_PNG_FOR_ALPHA);
    // The fixture does what it is for: names spill into numbered folders, the file "x"
    // sends x\same.dat to the next folder, and broken bitmaps leave their name taken.
    EXPECT_TRUE(result.tree.count("a_pac01\\same.png"));
    EXPECT_TRUE(result.tree.count("a_pac01\\x\\same.dat"));
    EXPECT_TRUE(result.tree.count("a_pac01\\n_pac\\same.dat"));
    EXPECT_TRUE(result.tree.count("a_pac\\_same.png"));
    EXPECT_TRUE(result.tree.count("a_pac\\same.bmp"));
    u32 failed = 0;
    for (const LogLine& line : result.log) failed += line.message.find("<base>a_pac") != std::string::npos;
    EXPECT_GT(failed, 2u);
}

// A job stopped by abort when the third file is being written: entries already started
// finish, none starts after the abort, and the job ends as with one worker — also where the
// walker has gone on to later inputs meanwhile (a short first archive, pictures on their own).
TEST_F(ConversionEngineTest, AbortStartsNoNewEntryAndLeavesEveryWrittenFileComplete) {
    const std::string game = root + "game\\";
    auto pac_of = [](u32 count) {
        std::vector<PacEntryRecipe> entries;
        for (u32 i = 0; i < count; ++i)
            entries.push_back({"e" + std::to_string(i) + ".bmp", bmp_file(test_picture(96, 64, 30 + i), BmpForm::rgb24)});
        return make_pac(entries);
    };
    ASSERT_TRUE(test_write_file(game + "a.pac", pac_of(60)));
    ASSERT_TRUE(test_write_file(game + "b.pac", pac_of(60)));
    ASSERT_TRUE(test_write_file(game + "short.pac", pac_of(8)));  // more than 3 + 4 workers
    std::vector<std::string> lone = {game};
    for (u32 i = 0; i < 30; ++i) {
        const std::string name = "p" + std::to_string(i) + ".pgd";
        const std::string picture = bmp_file(test_picture(96, 64, 90 + i), BmpForm::rgb24);
        ASSERT_TRUE(test_write_file(game + name, pgd_plain_file(PgdHeaderFields{.width = 96, .height = 64}, picture, 0)));
        lone.push_back(name);
    }
    struct Case {
        const char* label;
        std::vector<std::string> selection;
        u32 first_archive;  // its entries; 0: the inputs are pictures on their own
    };
    const Case cases[] = {
        {"two long archives", {game, "a.pac", "b.pac"}, 60},
        {"a short archive, then a long one", {game, "short.pac", "b.pac"}, 8},
        {"pictures on their own", lone, 0},
    };
    u32 run = 0;
    for (const Case& c : cases) {
        for (u32 workers : {1u, 4u}) {
            SCOPED_TRACE(testing::Message() << c.label << ", " << workers << " workers");
            const std::string base = root + "out" + std::to_string(++run) + "\\";
            RecordingSink recorder;
            recorder.on_destination = [](RecordingSink& r, const std::string&) {
                if (r.destinations.size() == 3) r.abort = true;
            };
            const JobResult result = run_job(c.selection, base, workers, IMAGE_FORMAT_ALL_PNG, recorder);
            EXPECT_GE(result.files_written, 3u);
            EXPECT_LE(result.files_written, 3u + workers);
            EXPECT_EQ(result.tree.size(), result.files_written);
            for (const auto& [path, bytes] : test_read_tree(base)) {
                const PngDecoded png = png_decode(bytes);
                EXPECT_TRUE(png.ok) << path;
            }
            // An archive: the rest of it counts as done, the job stops before the second input
            // with the interrupted message, and the first input counts as done. Pictures on
            // their own: the job stops with that message before the first one not started; one
            // started just before the abort may still see it at its own entry and write nothing.
            ASSERT_FALSE(result.log.empty());
            EXPECT_EQ(result.log.back(), (LogLine{MSG_ABORTED, "", false}));
            EXPECT_EQ(result.log.size(), 1u);
            if (c.first_archive) {
                EXPECT_EQ(result.files_done, 1u);
                EXPECT_EQ(result.entries_done, c.first_archive);
            } else {
                EXPECT_GE(result.files_done, result.files_written);
                EXPECT_LE(result.files_done, 3u + workers);
                if (workers == 1) {
                    EXPECT_EQ(result.files_done, 3u);
                }
                EXPECT_EQ(result.entries_done, result.files_done);
            }
            EXPECT_EQ(result.entry_total, result.entries_done);
            EXPECT_FALSE(result.counter_went_back);
        }
    }
}

// A job paused half-way holds its workers; resumed, it ends with the tree of one worker.
TEST_F(ConversionEngineTest, PausedAndResumedJobWritesTheSameTree) {
    const std::string game = root + "game\\";
    std::vector<PacEntryRecipe> entries;
    for (u32 i = 0; i < 40; ++i)
        entries.push_back({"e" + std::to_string(i % 7) + ".bmp", bmp_file(test_picture(64, 48, 20 + i), BmpForm::rgb24)});
    ASSERT_TRUE(test_write_file(game + "a.pac", make_pac(entries)));
    const std::vector<std::string> selection = {game, "a.pac"};
    const JobResult one = run_job(selection, root + "one\\", 1, IMAGE_FORMAT_ALL_PNG);

    constexpr u32 WORKERS = 4;
    PlatEvent* resume = plat_event_create(false);
    ASSERT_NE(resume, nullptr);
    std::atomic<bool> paused{false};
    std::atomic<u32> held{0};
    std::atomic<u32> shown{0};
    RecordingSink recorder;
    recorder.on_destination = [&](RecordingSink&, const std::string&) {
        if (shown.fetch_add(1) + 1 == 5) paused = true;
    };
    recorder.on_pause_point = [&](RecordingSink&, u32) {
        if (!paused) return;
        ++held;
        plat_event_wait(resume, U32_ALL);
        --held;
    };
    const i64 live_before = heap_test_live_blocks();
    recorder.image_format = IMAGE_FORMAT_ALL_PNG;
    ConversionJob* job = recording_job(recorder, selection, root + "many\\");
    ASSERT_NE(job, nullptr);
    job->workers = WORKERS;
    ASSERT_TRUE(conversion_job_start(job));
    // Each worker stops at its next entry boundary, or, when its entry's naming turn comes
    // after an entry a held worker has, at that turn (the walker may wait for room instead).
    // Wait until nothing moves any more; however long that takes, the job cannot get past
    // the entries already handed out.
    u32 last = 0;
    u32 still_ms = 0;
    for (u32 waited = 0; waited < 60000 && (held.load() == 0 || still_ms < 300); waited += 5) {
        plat_sleep(5);
        const u32 now = shown.load();
        still_ms = now == last ? still_ms + 5 : 0;
        last = now;
    }
    ASSERT_GE(held.load(), 1u);
    EXPECT_LT(shown.load(), entries.size());
    paused = false;
    plat_event_set(resume);
    ASSERT_TRUE(recorder.wait_finished());
    for (int i = 0; i < 10000 && heap_test_live_blocks() != live_before; ++i) plat_sleep(1);
    EXPECT_EQ(heap_test_live_blocks(), live_before);
    plat_event_destroy(resume);
    EXPECT_EQ(recorder.destinations.size(), one.destinations.size());
    std::map<std::string, std::string> tree;
    for (const auto& [path, bytes] : test_read_tree(root + "many\\")) tree[path] = png_without_time_chunks(bytes);
    EXPECT_TRUE(tree == one.tree);
}

#ifndef _WIN32
// Sets or clears the immutable attribute of a folder: nothing can be created in it, not even
// by root. False when the file system or the user cannot.
bool set_immutable(const std::string& folder, bool on) {
    const std::string command = std::string("chattr ") + (on ? "+i" : "-i") + " '" + test_native_path(folder) + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// The base folder starts refusing new folders in the middle of a job: with one worker the
// job ends after the first entry that meets it; every number of workers ends there too, with
// the same tree, log and counters, although later entries were already handed out.
TEST_F(ConversionEngineTest, BaseFolderRefusingEndsTheJobWhereOneWorkerEnds) {
    const std::string game = root + "game\\";
    std::vector<std::string> selection = {game};
    for (u32 a = 0; a < 12; ++a) {
        std::vector<PacEntryRecipe> entries;
        for (u32 e = 0; e < 6; ++e)
            entries.push_back({"e" + std::to_string(e) + ".bmp", bmp_file(test_picture(40, 30, 10 + a + e), BmpForm::rgb24)});
        const std::string name = "p" + std::to_string(10 + a) + ".pac";
        ASSERT_TRUE(test_write_file(game + name, make_pac(entries)));
        selection.push_back(name);
    }
    const std::string probe = root + "probe\\";
    ASSERT_TRUE(plat_create_directory(probe.c_str()));
    if (!set_immutable(probe, true)) GTEST_SKIP() << "needs root and a file system with chattr";
    set_immutable(probe, false);

    u32 run = 0;
    auto job = [&](u32 workers) {
        const std::string base = root + "out" + std::to_string(run++) + "\\";
        EXPECT_TRUE(plat_create_directory(base.c_str()));
        RecordingSink recorder;
        recorder.on_destination = [&](RecordingSink& r, const std::string&) {
            if (r.destinations.size() == 15) {
                EXPECT_TRUE(set_immutable(base, true));
            }
        };
        JobResult result = run_job(selection, base, workers, IMAGE_FORMAT_ALL_PNG, recorder);
        set_immutable(base, false);
        return result;
    };
    const JobResult one = job(1);
    ASSERT_EQ(one.log.size(), 1u);  // the entry that met the refusing base
    EXPECT_EQ(one.files_written, 18u);  // the archive of the 15th file is finished
    EXPECT_EQ(one.files_done, 3u);
    EXPECT_EQ(one.entries_done, one.entry_total);
    for (u32 workers : {2u, 4u, 8u}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        expect_same_job(one, job(workers));
    }
}
#endif

// The engine driven directly, with the test as the walker, on one input (root's input.bin):
// its sink records into recorder, and the folders are those of that input.
struct DrivenEngine {
    ProgressSink* sink = sink_create();
    PathManager paths{};
    ErrorRecord* err = error_record_create(0);
    ConversionEngine* engine = nullptr;

    DrivenEngine(RecordingSink& recorder, const std::string& root, u32 workers) {
        if (!sink || !err || !path_manager_init(&paths) ||
            !path_manager_set_base(&paths, (root + "out\\").c_str()) ||
            !path_manager_push_relative_dir(&paths, "input.bin"))
            return;
        recorder.attach(sink);
        engine = engine_create(workers, sink, &paths);
        if (engine && !engine_begin_input(engine, (root + "input.bin").c_str(), false)) finish();
    }
    ~DrivenEngine() {
        finish();
        error_record_destroy(err);
        path_manager_destroy(&paths);
        sink_destroy(sink);
    }
    DrivenEngine(const DrivenEngine&) = delete;
    DrivenEngine& operator=(const DrivenEngine&) = delete;

    bool dispatch(const EntryWork& work) { return engine_dispatch(engine, work, &paths, err); }
    // Waits for every entry handed out, reports everything and ends the engine.
    void finish() {
        engine_destroy(engine);
        engine = nullptr;
    }
};

// While paused no entry starts and every worker waits at its entry boundary; after an abort
// no entry starts at all, and each entry not started is counted as done.
std::atomic<u32> g_runs{0};

void count_run(const EntryWork&, Stream*, PathManager*, ProgressSink* sink, ErrorRecord*) {
    ++g_runs;
    sink_add_entries_done(sink, 1);
}

TEST_F(ConversionEngineTest, PausedEngineStartsNoEntryAndAbortedEngineNone) {
    ASSERT_TRUE(test_write_file(root + "input.bin", "entries"));
    constexpr u32 WORKERS = 4;
    constexpr u32 ENTRIES = 12;  // within the window: handing out never waits
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "pause");
        g_runs = 0;
        PlatEvent* resume = plat_event_create(false);
        ASSERT_NE(resume, nullptr);
        std::atomic<u32> held{0};
        RecordingSink recorder;
        recorder.abort = abort;
        recorder.on_pause_point = [&](RecordingSink&, u32) {
            ++held;
            plat_event_wait(resume, U32_ALL);
        };
        DrivenEngine driven(recorder, root, WORKERS);
        ASSERT_NE(driven.engine, nullptr);
        sink_add_entry_total(engine_walk_sink(driven.engine), ENTRIES);  // as the walker announces them
        for (u32 i = 0; i < ENTRIES; ++i)
            ASSERT_TRUE(driven.dispatch({count_run, "entry", 0, 7, 0, nullptr, 1, nullptr, true, 7}));
        for (u32 waited = 0; held.load() < WORKERS && waited < 60000; waited += 5) plat_sleep(5);
        EXPECT_EQ(held.load(), WORKERS);
        EXPECT_EQ(g_runs.load(), 0u);
        plat_event_set(resume);
        driven.finish();
        EXPECT_EQ(g_runs.load(), abort ? 0u : ENTRIES);
        EXPECT_EQ(recorder.entries_done, ENTRIES);
        EXPECT_EQ(recorder.pause_points.load(), ENTRIES);
        plat_event_destroy(resume);
    }
}

// Entries start only while what the running ones need fits the bound (ENGINE_MEMORY_BASE +
// (workers + 2) x the largest entry); one that needs more than the bound runs alone once the
// ones before it are done, and the entries after it go on.
std::atomic<u32> g_running{0};
std::atomic<u32> g_most_running{0};
std::atomic<u32> g_alone{0};
std::atomic<u32> g_expected_running{0};
std::atomic<u32> g_started{0};
constexpr u32 HELD_ENTRIES = 18;

// Each entry waits (a while at most) until as many run as the bound should let run, or
// every entry has started.
void held_run(const EntryWork& work, Stream*, PathManager*, ProgressSink* sink, ErrorRecord*) {
    ++g_started;
    const u32 now = ++g_running;
    for (u32 most = g_most_running.load(); now > most && !g_most_running.compare_exchange_weak(most, now);) {
    }
    if (work.memory > ENGINE_MEMORY_BASE && now == 1) ++g_alone;
    for (u32 waited = 0; g_running.load() < g_expected_running.load() && g_started.load() < HELD_ENTRIES &&
                         waited < 10000;
         ++waited)
        plat_sleep(1);
    plat_sleep(2);
    --g_running;
    sink_add_entries_done(sink, 1);
}

TEST_F(ConversionEngineTest, EntriesStartWithinTheMemoryBoundByWhatTheyNeed) {
    ASSERT_TRUE(test_write_file(root + "input.bin", "entries"));
    constexpr u32 WORKERS = 6;
    constexpr u64 MIB = 1 << 20;
    struct Case {
        const char* label;
        u64 memory;
        u32 most_running;
    };
    // Entries of 7 bytes: the bound is ENGINE_MEMORY_BASE and a little.
    const Case cases[] = {
        {"little each: every worker busy", 1 * MIB, WORKERS},
        {"a third of the bound each", ENGINE_MEMORY_BASE / 3, 3},
        {"half of the bound each", ENGINE_MEMORY_BASE / 2, 2},
        {"more than the bound each: one at a time", ENGINE_MEMORY_BASE + MIB, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        g_running = 0;
        g_most_running = 0;
        g_alone = 0;
        g_expected_running = c.most_running;
        g_started = 0;
        RecordingSink recorder;
        DrivenEngine driven(recorder, root, WORKERS);
        ASSERT_NE(driven.engine, nullptr);
        constexpr u32 ENTRIES = HELD_ENTRIES;
        for (u32 i = 0; i < ENTRIES; ++i)
            ASSERT_TRUE(driven.dispatch({held_run, "entry", 0, 7, 0, nullptr, 1, nullptr, true, c.memory}));
        driven.finish();
        EXPECT_EQ(recorder.entries_done, ENTRIES);
        EXPECT_EQ(g_most_running.load(), c.most_running);
        if (c.memory > ENGINE_MEMORY_BASE) {
            EXPECT_EQ(g_alone.load(), ENTRIES);
        }
    }
}

// A slow entry next in turn does not hold up the hand-out: the walker runs ahead of it by
// quick entries far beyond the count window, until their slots fill ENGINE_REPORT_MEMORY;
// then it waits, and every report still comes, in order, once the slow entry is done.
PlatEvent* g_release_slow = nullptr;

void slow_run(const EntryWork&, Stream*, PathManager*, ProgressSink* sink, ErrorRecord*) {
    plat_event_wait(g_release_slow, 60000);
    sink_add_entries_done(sink, 1);
}

void quick_run(const EntryWork& work, Stream*, PathManager*, ProgressSink* sink, ErrorRecord*) {
    const std::string name = work.name;
    sink_log(sink, name.substr(name.find("quick")).c_str(), nullptr);
    sink_add_entries_done(sink, 1);
}

TEST_F(ConversionEngineTest, QuickEntriesGoOnBehindASlowOneWithinTheReportMemory) {
    ASSERT_TRUE(test_write_file(root + "input.bin", "entries"));
    constexpr u32 WORKERS = 2;
    constexpr u32 WINDOW = ENGINE_SLOTS_PER_WORKER * WORKERS;
    // Names of 4000 bytes: each slot holds more than that and, with its record, paths and
    // line, less than 8 KiB.
    constexpr size_t NAME = 4000;
    constexpr u32 AT_LEAST = static_cast<u32>(ENGINE_REPORT_MEMORY / 8192);
    constexpr u32 AT_MOST = WINDOW + static_cast<u32>(ENGINE_REPORT_MEMORY / NAME) + 1;
    constexpr u32 OFFERED = 4 * AT_MOST;
    static_assert(AT_LEAST > 10 * WINDOW);
    g_release_slow = plat_event_create(false);
    ASSERT_NE(g_release_slow, nullptr);
    RecordingSink recorder;
    DrivenEngine driven(recorder, root, WORKERS);
    ASSERT_NE(driven.engine, nullptr);
    std::vector<std::string> names;
    for (u32 i = 0; i < OFFERED; ++i) {
        std::string name(NAME, 'n');
        name += "quick" + std::to_string(i);
        names.push_back(name);
    }
    std::atomic<u32> handed{0};
    std::atomic<bool> all_taken{true};
    std::thread walker([&] {
        all_taken = driven.dispatch({slow_run, "slow", 0, 7, 0, nullptr, 1, nullptr, true, 7});
        for (u32 i = 0; i < OFFERED; ++i) {
            if (!driven.dispatch({quick_run, names[i].c_str(), 0, 7, 0, nullptr, 1, nullptr, true, 7}))
                all_taken = false;
            ++handed;
        }
    });
    for (u32 waited = 0; handed.load() < AT_LEAST && waited < 60000; waited += 5) plat_sleep(5);
    plat_sleep(200);  // room to run on, were there no bound
    const u32 ahead = handed.load();
    EXPECT_GE(ahead, AT_LEAST);
    EXPECT_LE(ahead, AT_MOST);
    EXPECT_EQ(recorder.entries_done, 0u);  // nothing reported before the slow entry
    plat_event_set(g_release_slow);
    walker.join();
    driven.finish();
    EXPECT_TRUE(all_taken.load());
    EXPECT_EQ(recorder.entries_done, OFFERED + 1);
    EXPECT_EQ(recorder.log.size(), OFFERED);
    for (u32 i = 0; i < OFFERED && i < recorder.log.size(); ++i)
        EXPECT_EQ(recorder.log[i].message, "quick" + std::to_string(i));
    plat_event_destroy(g_release_slow);
}

}  // namespace
