#include "core/conversion_worker.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "formats/expander.h"
#include "base/heap.h"
#include "base/text.h"
#include "paths/path_manager.h"
#include "platform/platform.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/expected_tree.h"
#include "support/file_tree.h"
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
const char MSG_UNSUPPORTED[] = "対応していないファイルです";

std::string repeat(const std::string& text, u32 n) {
    std::string out;
    for (u32 i = 0; i < n; ++i) out += text;
    return out;
}

// Runs a job over selection into base on the worker's own thread and checks what every job
// must do: end with on_finished exactly once, call nothing afterwards, and free everything.
void run_job(RecordingSink& recorder, const std::vector<std::string>& selection,
             const std::string& base, bool skip_existing = false) {
    const i64 live_before = heap_test_live_blocks();
    ConversionJob* job = recording_job(recorder, selection, base);
    ASSERT_NE(job, nullptr);
    job->skip_existing = skip_existing;
    ASSERT_TRUE(run_job_threaded(job, recorder, live_before));
    EXPECT_EQ(recorder.finished.load(), 1u);
    EXPECT_FALSE(recorder.called_after_finish);
    EXPECT_EQ(heap_test_live_blocks(), live_before);
}

// a\b.txt -> a\_b.txt: where a second run into the same folder writes.
std::string with_underscore(const std::string& path) {
    const i32 cut = sjis_find_last(path.c_str(), '\\');
    return path.substr(0, cut + 1) + "_" + path.substr(cut + 1);
}

class ConversionWorkerTest : public testing::Test {
protected:
    void SetUp() override {
        root = test_temp_dir();
        ASSERT_FALSE(root.empty());
        game = write_sample_game(root + "game\\");
        ASSERT_FALSE(game.folder.empty());
        base = root + "out\\";
    }
    std::string root;
    std::string base;
    SampleGame game;
};

// The output's file system turns read-only in the middle of an archive: the entry that
// meets it gives one line with the reason, and the job ends there.
TEST_F(ConversionWorkerTest, OutputThatTurnsReadOnlyEndsTheJobOnce) {
    TestMount disk(base, "size=4m");
    if (!disk.mounted()) GTEST_SKIP() << "a file system of its own needs root";
    std::vector<PacEntryRecipe> entries;
    for (int i = 0; i < 6; ++i) entries.push_back({"e" + std::to_string(i) + ".txt", "entry"});
    ASSERT_TRUE(test_write_file(root + "in\\a.pac", make_pac(entries)));
    ASSERT_TRUE(test_write_file(root + "in\\b.pac", make_pac(entries)));
    struct Turn {
        TestMount* disk;
        bool done = false;
    } turn{&disk};
    plat_output_set_test_hook(
        [](const char* component, void* data) {
            auto* t = static_cast<Turn*>(data);
            if (!t->done && std::string(component) == "e2.txt") t->done = t->disk->make_read_only();
        },
        &turn);
    RecordingSink recorder;
    run_job(recorder, {root + "in\\", "a.pac", "b.pac"}, base);
    plat_output_set_test_hook(nullptr, nullptr);
    ASSERT_TRUE(turn.done);
    ASSERT_EQ(recorder.log.size(), 1u);
    EXPECT_NE(recorder.log[0].message.find(base + "a_pac\\e2.txt: "), std::string::npos)
        << recorder.log[0].text();
    EXPECT_EQ(recorder.files_done, 0u);
    EXPECT_EQ(test_tree(base), (std::vector<std::string>{"a_pac\\", "a_pac\\e0.txt", "a_pac\\e1.txt"}));
}

TEST_F(ConversionWorkerTest, ConvertsTheWholeGameForEveryImageFormatWhateverTheLocale) {
    for (int choice = 0; choice < 3; ++choice) {
        SCOPED_TRACE(testing::Message() << "image format " << choice);
        const std::string out = root + "out" + std::to_string(choice) + "\\";
        RecordingSink recorder;
        recorder.image_format = choice;
        run_job(recorder, game.selection(), out);

        EXPECT_EQ(tree_difference(game.expected[choice], test_read_tree(out)), "");
        EXPECT_EQ(recorder.log, game.expected_log(choice, out));
        std::vector<std::string> sources;
        for (const std::string& name : game.inputs) sources.push_back(game.folder + name);
        EXPECT_EQ(recorder.sources, sources);
        EXPECT_EQ(recorder.file_total, game.inputs.size());
        EXPECT_EQ(recorder.files_done, game.inputs.size());
        EXPECT_EQ(recorder.entry_total, game.entry_total);
        EXPECT_EQ(recorder.entries_done, game.entry_total);
        EXPECT_EQ(recorder.files_written, game.files_written(choice));
        // A failed image is shown as a destination but leaves no file.
        EXPECT_EQ(recorder.destinations.size(),
                  game.expected[choice].size() + game.failed_images.size());
        EXPECT_EQ(recorder.format_questions, game.images);
        EXPECT_EQ(recorder.level_questions, game.png_images[choice]);
        // One pause point and one abort question before every file and every entry.
        EXPECT_EQ(recorder.pause_points, game.inputs.size() + game.entry_total);
        EXPECT_EQ(recorder.abort_questions, recorder.pause_points);
    }
}

// A fixed moment (SOURCE_DATE_EPOCH) or each input's modification time (--reproducible) is
// what every PNG carries: two runs, on one thread or eight, give the same bytes.
TEST_F(ConversionWorkerTest, FixedMomentsGiveByteEqualTreesAtEveryWorkerCount) {
    for (const std::string& name : game.inputs) ASSERT_TRUE(test_set_modified_time(game.folder + name, 1600000000));
    const struct {
        const char* what;
        JobMoment moment;
        i64 seconds;
        std::string time;  // the tIME chunk's data
    } rows[] = {
        {"fixed", JobMoment::fixed, 1700000000, std::string("\x07\xE7\x0B\x0E\x16\x0D\x14", 7)},
        {"input time", JobMoment::input_time, 0, std::string("\x07\xE4\x09\x0D\x0C\x1A\x28", 7)},
    };
    u32 n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::map<std::string, std::string> first;
        for (u32 workers : {1u, 8u, 1u}) {
            SCOPED_TRACE(testing::Message() << workers << " workers");
            const std::string out = root + "out" + std::to_string(n++) + "\\";
            RecordingSink recorder;
            recorder.image_format = IMAGE_FORMAT_ALL_PNG;
            const i64 live_before = heap_test_live_blocks();
            ConversionJob* job = recording_job(recorder, game.selection(), out);
            ASSERT_NE(job, nullptr);
            job->workers = workers;
            job->moment = row.moment;
            job->moment_seconds = row.seconds;
            ASSERT_TRUE(run_job_threaded(job, recorder, live_before));
            const std::map<std::string, std::string> tree = test_read_tree(out);
            if (first.empty()) first = tree;
            EXPECT_TRUE(tree == first);
            u32 pngs = 0;
            for (const auto& [path, bytes] : tree) {
                if (!path.ends_with(".png") || bytes.compare(1, 3, "PNG") != 0) continue;
                // PNG entries of the game are copied as they are; only converted ones carry a time.
                for (const PngChunk& chunk : png_split_chunks(bytes))
                    if (chunk.type == "tIME" && chunk.data == row.time) ++pngs;
            }
            EXPECT_GE(pngs, 3u);
        }
    }
}

TEST(ConversionMoment, SourceDateEpochFromTheEnvironment) {
    const struct {
        const char* value;  // null: not set
        bool valid;
        JobMoment moment;
        i64 seconds;
    } cases[] = {
        {nullptr, true, JobMoment::now, -1},
        {"", true, JobMoment::now, -1},
        {"1700000000", true, JobMoment::fixed, 1700000000},
        {"17e8", false, JobMoment::now, -1},
        {"-1", false, JobMoment::now, -1},
    };
    for (const auto& c : cases) {
        test_set_environment(SOURCE_DATE_EPOCH_NAME, c.value);
        JobMoment moment = JobMoment::now;
        i64 seconds = -1;
        EXPECT_EQ(conversion_moment_from_environment(&moment, &seconds), c.valid) << (c.value ? c.value : "unset");
        EXPECT_EQ(moment, c.moment) << (c.value ? c.value : "unset");
        EXPECT_EQ(seconds, c.seconds) << (c.value ? c.value : "unset");
    }
    test_set_environment(SOURCE_DATE_EPOCH_NAME, nullptr);
}

TEST_F(ConversionWorkerTest, FormatChangesDuringTheJobCountForTheNextImage) {
    // After the first image the choice becomes "all PNG": every later bitmap is a PNG.
    RecordingSink recorder;
    recorder.on_destination = [](RecordingSink& r, const std::string&) {
        r.image_format = IMAGE_FORMAT_ALL_PNG;
    };
    run_job(recorder, game.selection(), base);
    const auto tree = test_read_tree(base);
    u32 bmp = 0, png = 0;
    for (const auto& [path, bytes] : tree) {
        bmp += path.ends_with(".bmp");
        png += path.ends_with(".png");
    }
    EXPECT_TRUE(tree.count("data\\sys_pac\\bg\\title.bmp"));  // the first image
    EXPECT_EQ(bmp, 1u);
    // Every later image but the one that fails, and the PNG entry cg.png.
    EXPECT_EQ(png, game.images - game.failed_images.size());
}

TEST_F(ConversionWorkerTest, SecondRunIntoTheSameFolderOverwritesNothing) {
    for (int run = 0; run < 2; ++run) {
        RecordingSink recorder;
        run_job(recorder, game.selection(), base);
        // A failed image leaves nothing, so the second run's takes its first name again.
        EXPECT_EQ(recorder.log, game.expected_log(0, base));
        // Every written file is reported once it is complete (the broken bitmap, whose
        // destination is shown, never is); the second run renamed all.
        std::vector<std::string> written = recorder.destinations;
        std::erase_if(written, [](const std::string& p) { return p.find("broken") != std::string::npos; });
        EXPECT_EQ(recorder.completed, written);
        EXPECT_EQ(recorder.completed.size(), recorder.files_written);
        EXPECT_EQ(recorder.renamed, run == 0 ? 0u : recorder.files_written);
        EXPECT_EQ(recorder.skipped, 0u);
    }
    ExpectedTree expected = game.expected[0];
    for (const auto& [path, file] : game.expected[0]) expected[with_underscore(path)] = file;
    EXPECT_EQ(tree_difference(expected, test_read_tree(base)), "");
}

TEST_F(ConversionWorkerTest, SkipExistingRerunWritesNothingAndCountsTheSkips) {
    RecordingSink first;
    run_job(first, game.selection(), base);
    const auto tree = test_read_tree(base);
    RecordingSink again;
    run_job(again, game.selection(), base, true);
    // The broken bitmap left nothing, so the rerun tries it again and logs it again.
    EXPECT_EQ(again.log, first.log);
    EXPECT_EQ(again.files_written, 0u);
    EXPECT_EQ(again.completed, std::vector<std::string>{});
    EXPECT_EQ(again.skipped, first.destinations.size() - 1);
    EXPECT_EQ(again.entries_done, game.entry_total);
    EXPECT_EQ(test_read_tree(base), tree) << "nothing renamed or added";
}

TEST_F(ConversionWorkerTest, FileInTheWayOfAFolderLeadsToANumberedFolder) {
    ASSERT_TRUE(test_write_file(base + "data\\sys_pac", "in the way"));
    RecordingSink recorder;
    run_job(recorder, game.selection(), base);
    const auto numbered = [](const std::string& path) {
        const std::string from = "data\\sys_pac\\";
        return path.starts_with(from) ? "data\\sys_pac01\\" + path.substr(from.size()) : path;
    };
    ExpectedTree expected;
    for (const auto& [path, file] : game.expected[0]) expected[numbered(path)] = file;
    expected["data\\sys_pac"] = "in the way";
    EXPECT_EQ(tree_difference(expected, test_read_tree(base)), "");
    EXPECT_EQ(recorder.log, game.expected_log(0, base, numbered));
}

// Entry names that try to leave the output folder or reach a device are written below the
// archive's folder under harmless names, one file per entry.
TEST_F(ConversionWorkerTest, HostileEntryNamesStayInsideTheOutputFolder) {
    const std::vector<PacEntryRecipe> entries = {
        {"..\\..\\x", "one"}, {"a:b", "two"}, {"NUL.png", "three"}, {"*", "four"},
        {"..\\n.pac", make_pac({{"..\\..\\..\\y", "five"}, {"CON", "six"}})},
        {"C:\\win.ini", "seven"}, {"\\abs.txt", "eight"},
    };
    ASSERT_TRUE(test_write_file(root + "evil\\evil.pac", make_pac(entries)));
    RecordingSink recorder;
    run_job(recorder, {root + "evil\\", "evil.pac"}, base);
    EXPECT_TRUE(recorder.log.empty()) << recorder.log[0].text();

    // Nothing appeared beside the output folder and the input.
    std::set<std::string> top;
    for (const auto& [path, bytes] : test_read_tree(root)) top.insert(path.substr(0, path.find('\\')));
    for (const std::string& folder : test_list_folders(root)) top.insert(folder.substr(0, folder.find('\\')));
    EXPECT_EQ(top, (std::set<std::string>{"evil", "game", "out"}));

    const std::set<std::string> devices = {"CON", "PRN", "AUX", "NUL", "COM1", "LPT1"};
    std::multiset<std::string> contents;
    for (const auto& [path, bytes] : test_read_tree(base)) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(path.starts_with("evil_pac\\"));
        EXPECT_EQ(path.find_first_of(":*?\"<>|"), std::string::npos);
        std::string rest = path;
        for (size_t start = 0; start <= rest.size();) {
            const size_t end = std::min(rest.find('\\', start), rest.size());
            std::string stem = rest.substr(start, end - start);
            stem = stem.substr(0, stem.find('.'));
            for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_FALSE(devices.count(stem)) << stem;
            start = end + 1;
        }
        contents.insert(bytes);
    }
    EXPECT_EQ(contents, (std::multiset<std::string>{"one", "two", "three", "four", "five", "six",
                                                    "seven", "eight"}));
    EXPECT_EQ(recorder.files_written, 8u);
}

// Archives nested 2,000 deep: the worker's stack is safe, the levels beyond the limit are
// written as one file, and one log line says so.
TEST_F(ConversionWorkerTest, ThousandsOfNestedArchivesAreConvertedSafely) {
    const u32 levels = 2000;
    const u32 limit = CONTAINER_MAX_DEPTH;
    const std::string bytes = nested_pacs(levels, "leaf");
    ASSERT_TRUE(test_write_file(root + "deep\\deep.pac", bytes));
    RecordingSink recorder;
    run_job(recorder, {root + "deep\\deep.pac"}, base);
    const ExpectedTree expected = {
        {"deep_pac\\" + repeat("n_pac\\", limit - 1) + "n.pac",
         bytes.substr(static_cast<size_t>(nested_pac_level_size()) * limit)}};
    EXPECT_EQ(tree_difference(expected, test_read_tree(base)), "");
    ASSERT_EQ(recorder.log.size(), 1u);
    EXPECT_EQ(recorder.log[0], (LogLine{"アーカイブの入れ子が深すぎます(PAC展開)",
                                        root + "deep\\deep.pac" + repeat("/n.pac", limit), true}));
    EXPECT_EQ(recorder.entries_done, limit);
    EXPECT_EQ(recorder.entry_total, limit);
    EXPECT_EQ(recorder.files_written, 1u);
    EXPECT_EQ(recorder.files_done, 1u);
}

// Three inputs: a.pac (two entries), b.bgm, c.txt. Pause points: 1 before a.pac, 2 and 3 its
// entries, 4 before b.bgm, 5 its entry, 6 before c.txt.
struct SmallJob {
    std::vector<std::string> selection;
    std::string wave = make_wave();
};

SmallJob write_small_job(const std::string& folder) {
    SmallJob job;
    EXPECT_TRUE(test_write_file(folder + "a.pac", make_pac({{"one.txt", "1"}, {"two.txt", "2"}})));
    EXPECT_TRUE(test_write_file(folder + "b.bgm", make_bgm(job.wave)));
    EXPECT_TRUE(test_write_file(folder + "c.txt", "not a container"));
    job.selection = {folder, "a.pac", "b.bgm", "c.txt"};
    return job;
}

TEST_F(ConversionWorkerTest, AbortIsHonouredBetweenEntriesAndBetweenFiles) {
    const SmallJob small = write_small_job(root + "small\\");
    const ExpectedTree one = {{"a_pac\\one.txt", "1"}};
    const ExpectedTree both = {{"a_pac\\one.txt", "1"}, {"a_pac\\two.txt", "2"}};
    ExpectedTree with_bgm = both;
    with_bgm["convert\\b.wav"] = small.wave;
    const LogLine aborted{MSG_ABORTED, "", false};
    struct Row {
        u32 abort_at;
        ExpectedTree written;
        u32 files_done;
        u32 entry_total;
        u32 pause_points;  // an abort inside a file is seen again before the next file
    };
    const std::vector<Row> rows = {
        {1, {}, 0, 0, 1},        // before the first file
        {2, {}, 1, 2, 3},        // before a.pac's first entry: the file still counts as done
        {3, one, 1, 2, 4},       // between a.pac's entries
        {4, both, 1, 2, 4},      // between files
        {5, both, 2, 3, 6},      // before the BGM's entry
        {6, with_bgm, 2, 3, 6},  // before the last file
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.abort_at);
        const std::string out = root + "abort" + std::to_string(row.abort_at) + "\\";
        RecordingSink recorder;
        recorder.on_pause_point = [&row](RecordingSink& r, u32 point) {
            if (point == row.abort_at) r.abort = true;
        };
        run_job(recorder, small.selection, out);
        EXPECT_EQ(tree_difference(row.written, test_read_tree(out)), "");
        EXPECT_EQ(recorder.log, std::vector<LogLine>{aborted});
        EXPECT_EQ(recorder.files_done, row.files_done);
        EXPECT_EQ(recorder.file_total, 3u);
        EXPECT_EQ(recorder.entry_total, row.entry_total);
        EXPECT_EQ(recorder.entries_done, row.entry_total);
        EXPECT_EQ(recorder.pause_points, row.pause_points);
    }
}

TEST_F(ConversionWorkerTest, AbortDuringTheLastFileEndsWithoutALogLine) {
    const SmallJob small = write_small_job(root + "small\\");
    RecordingSink recorder;
    recorder.on_pause_point = [](RecordingSink& r, u32 point) {
        if (point == 3) r.abort = true;
    };
    run_job(recorder, {small.selection[0], "a.pac"}, base);
    EXPECT_EQ(tree_difference({{"a_pac\\one.txt", "1"}}, test_read_tree(base)), "");
    EXPECT_TRUE(recorder.log.empty());
    EXPECT_EQ(recorder.files_done, 1u);
}

// The worker blocks in the pause slot; nothing moves until the test lets it go. An abort
// given while paused takes effect right after the pause.
TEST_F(ConversionWorkerTest, PauseBlocksAndResumes) {
    const SmallJob small = write_small_job(root + "small\\");
    for (bool abort_while_paused : {false, true}) {
        SCOPED_TRACE(abort_while_paused);
        const std::string out = root + (abort_while_paused ? "paused_abort\\" : "paused\\");
        PlatEvent* paused = plat_event_create(false);
        PlatEvent* resume = plat_event_create(false);
        RecordingSink recorder;
        recorder.on_pause_point = [&](RecordingSink&, u32 point) {
            if (point != 3) return;
            plat_event_set(paused);
            plat_event_wait(resume, U32_ALL);
        };
        const i64 live_before = heap_test_live_blocks();
        ConversionJob* job = recording_job(recorder, small.selection, out);
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(conversion_job_start(job));
        ASSERT_TRUE(plat_event_wait(paused, 60000));
        const u32 written = recorder.files_written;
        const u32 done = recorder.entries_done;
        plat_sleep(100);
        EXPECT_EQ(recorder.files_written, written);
        EXPECT_EQ(recorder.entries_done, done);
        EXPECT_EQ(recorder.finished.load(), 0u);
        EXPECT_EQ(test_read_tree(out).size(), 1u);
        if (abort_while_paused) recorder.abort = true;
        plat_event_set(resume);
        ASSERT_TRUE(recorder.wait_finished());
        for (int i = 0; i < 10000 && heap_test_live_blocks() != live_before; ++i) plat_sleep(1);
        EXPECT_EQ(heap_test_live_blocks(), live_before);

        if (abort_while_paused) {
            EXPECT_EQ(tree_difference({{"a_pac\\one.txt", "1"}}, test_read_tree(out)), "");
            EXPECT_EQ(recorder.log, (std::vector<LogLine>{{MSG_ABORTED, "", false}}));
        } else {
            EXPECT_EQ(test_read_tree(out).size(), 3u);
            EXPECT_EQ(recorder.log,
                      (std::vector<LogLine>{{MSG_UNSUPPORTED, small.selection[0] + "c.txt", true}}));
        }
        plat_event_destroy(paused);
        plat_event_destroy(resume);
    }
}

TEST_F(ConversionWorkerTest, EmptyInputListEndsAtOnce) {
    RecordingSink recorder;
    run_job(recorder, {}, base);
    EXPECT_GE(recorder.file_reports, 1u);
    EXPECT_EQ(recorder.file_total, 0u);
    EXPECT_EQ(recorder.files_done, 0u);
    EXPECT_GE(recorder.entry_reports, 1u);
    EXPECT_EQ(recorder.entry_total, 0u);
    EXPECT_TRUE(recorder.log.empty());
    EXPECT_TRUE(recorder.sources.empty());
}

TEST_F(ConversionWorkerTest, MissingInputEndsTheJob) {
    const SmallJob small = write_small_job(root + "small\\");
    RecordingSink recorder;
    run_job(recorder, {small.selection[0], "a.pac", "gone.pac", "b.bgm"}, base);
    EXPECT_EQ(recorder.log, (std::vector<LogLine>{{"ファイルが開けませんでした(抽出スレッド最上位)",
                                                   small.selection[0] + "gone.pac", true}}));
    EXPECT_EQ(recorder.files_done, 1u);
    EXPECT_EQ(recorder.sources.size(), 2u);
    EXPECT_EQ(test_read_tree(base).size(), 2u);
}

TEST(SetBaseToExeFolder, UsesTheExecutablesFolder) {
    char* exe = plat_executable_path();
    ASSERT_NE(exe, nullptr);
    std::string expected = exe;
    heap_free(exe);
    expected.resize(sjis_find_last(expected.c_str(), '\\') + 1);
    PathManager paths{};
    ASSERT_TRUE(path_manager_init(&paths));
    EXPECT_EQ(set_base_to_exe_folder(&paths), 1);
    EXPECT_STREQ(paths.base_dir, expected.c_str());
    path_manager_destroy(&paths);
    EXPECT_EQ(set_base_to_exe_folder(nullptr), 0);
}

// Output naming takes a location it cannot probe (for want of memory, too) as taken and
// moves on to the next name, and a probe file it cannot delete stays behind empty. Such a
// run writes the same files as a clean one, some under names with more leading underscores.
std::map<std::string, std::string> without_naming_detours(
    const std::map<std::string, std::string>& tree) {
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : tree) {
        const size_t cut = static_cast<size_t>(sjis_find_last(path.c_str(), '\\') + 1);
        const size_t name = path.find_first_not_of('_', cut);
        const std::string key = path.substr(0, cut) + path.substr(name == std::string::npos ? cut : name);
        if (!bytes.empty() || !out.count(key)) out[key] = bytes;
    }
    return out;
}

// Fails every allocation of one whole job in turn. Each run must end cleanly: on_finished
// once, every block freed, and the failure either reported in the log or absorbed without
// losing or changing any output. With several workers the failing allocation may be a
// worker's or the engine's own (the engine that cannot start, an entry that cannot be
// handed out, a report that cannot be held back).
void sweep_every_allocation(u32 workers) {
    const std::string root = test_temp_dir();
    ASSERT_FALSE(root.empty());
    const std::string game = root + "game\\";
    const TestPicture picture = test_picture(2, 2, 3);
    ASSERT_TRUE(test_write_file(
        game + "small.pac",
        make_pac({{"a.txt", "alpha"},
                  {"in.pac", make_pac({{"b.bmp", bmp_file(picture, BmpForm::rgb24)}})},
                  {"c.pgd", pgd_plain_file(PgdHeaderFields{}, bmp_file(picture, BmpForm::bits8), 0)}})));
    ASSERT_TRUE(test_write_file(game + "s.bgm", make_bgm(make_wave(std::string(10, 'w')))));
    ASSERT_TRUE(test_write_file(game + "x.txt", "unsupported"));
    const std::vector<std::string> selection = {game, "small.pac", "s.bgm", "x.txt"};

    struct Outcome {
        std::vector<LogLine> log;
        std::map<std::string, std::string> tree;
        u32 files_done = 0;
        u32 files_written = 0;
        u64 allocations = 0;  // made by the worker
    };
    // Runs the worker on this thread, so the failing allocation is always the job's own.
    auto run = [&](const std::string& out, u64 fail_nth, bool* started) {
        Outcome outcome;
        RecordingSink recorder;
        recorder.image_format = IMAGE_FORMAT_ALL_PNG;
        ConversionJob* job = recording_job(recorder, selection, out);
        *started = job != nullptr;
        if (!job) return outcome;
        job->workers = workers;
        const u64 count_before = heap_test_alloc_count();
        heap_test_fail_nth(fail_nth);
        ConversionWorker(job);
        heap_test_fail_nth(0);
        outcome.allocations = heap_test_alloc_count() - count_before;
        EXPECT_EQ(recorder.finished.load(), 1u);
        EXPECT_FALSE(recorder.called_after_finish);
        outcome.log = recorder.log;
        outcome.tree = test_read_tree(out);
        outcome.files_done = recorder.files_done;
        outcome.files_written = recorder.files_written;
        return outcome;
    };

    bool started = false;
    const i64 live_start = heap_test_live_blocks();
    const Outcome clean = run(root + "clean\\", 0, &started);
    ASSERT_TRUE(started);
    ASSERT_EQ(heap_test_live_blocks(), live_start);
    ASSERT_EQ(clean.tree.size(), 4u);  // a.txt, in_pac\b.png, c.png, convert\s.wav
    ASSERT_EQ(clean.log.size(), 1u);   // x.txt is unsupported
    // PNG files carry their creation time, so they are compared by their pixels.
    ExpectedTree clean_tree;
    for (const auto& [path, bytes] : clean.tree) {
        if (path.ends_with(".png"))
            clean_tree[path] = png_decode(bytes).picture;
        else
            clean_tree[path] = bytes;
    }

    const std::set<std::string> clean_lines = [&] {
        std::set<std::string> lines;
        for (const LogLine& line : clean.log) lines.insert(line.text());
        return lines;
    }();
    for (u64 n = 1; n <= clean.allocations; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << clean.allocations);
        const Outcome outcome = run(root + "run" + std::to_string(n) + "\\", n, &started);
        ASSERT_TRUE(started);
        EXPECT_EQ(heap_test_live_blocks(), live_start);
        bool reported = false;
        for (const LogLine& line : outcome.log) reported |= !clean_lines.count(line.text());
        if (!reported) {
            EXPECT_EQ(tree_difference(clean_tree, without_naming_detours(outcome.tree)), "");
            EXPECT_EQ(outcome.files_done, clean.files_done);
            EXPECT_EQ(outcome.files_written, clean.files_written);
        }
    }
}

TEST(ConversionWorkerAllocation, EveryAllocationFailureEndsCleanly) { sweep_every_allocation(1); }

TEST(ConversionWorkerAllocation, EveryAllocationFailureEndsCleanlyOnSeveralWorkers) {
    sweep_every_allocation(2);
}

}  // namespace
