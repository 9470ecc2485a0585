#include "paths/output_file.h"

#include "content/output_report.h"

#include "report/error_record.h"
#include "base/heap.h"
#include "base/text.h"
#include "paths/path_manager.h"
#include "platform/platform.h"
#include "support/unprivileged.h"
#include "support/native_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Tree = std::vector<std::string>;

// One job's PathManager with base root\out\ and relative directory "convert".
struct Job {
    std::string root;
    std::string base;
    PathManager pm{};
    ErrorRecord* err = error_record_create(0);
    explicit Job(const std::string& shared_root = test_temp_dir(), const char* rel = "convert")
        : root(shared_root), base(shared_root + "out\\") {
        EXPECT_EQ(path_manager_init(&pm), 1);
        EXPECT_EQ(path_manager_set_base(&pm, base.c_str()), 1);
        EXPECT_EQ(path_manager_push_relative_dir(&pm, rel), 1);
    }
    ~Job() {
        path_manager_destroy(&pm);
        error_record_destroy(err);
    }
    OutputFile* reserve(const char* name) {
        error_clear(err);
        return output_reserve(&pm, name, nullptr, {MessageId::file_no_name, MessageId::file_create_failed}, nullptr, err, nullptr);
    }
    // The path below the base, or "(null)".
    std::string relative(const OutputFile* file) const {
        if (!file) return "(null)";
        const std::string full = output_file_path(file);
        EXPECT_EQ(full.compare(0, base.size(), base), 0) << full;
        return full.substr(base.size());
    }
    // Reserves, writes content and publishes; the path below the base.
    std::string write(const char* name, const std::string& content) {
        OutputFile* file = reserve(name);
        const std::string rel = relative(file);
        if (!file) return rel;
        Stream* stream = output_file_stream(file);
        EXPECT_EQ(stream->write(stream, content.data(), static_cast<u32>(content.size())), content.size());
        EXPECT_TRUE(output_publish(file, nullptr, nullptr, err));
        return rel;
    }
    std::string message() const { return error_message(err); }
    // A new job into the same base: the record of names starts afresh.
    void next_job() { ASSERT_EQ(path_manager_set_base(&pm, base.c_str()), 1); }
};

// Runs a function from the platform's hook whenever a given component is about to be
// opened or created, then removes itself.
struct Hook {
    std::string component;
    std::function<void()> action;
    int calls = 0;  // every component looked at while installed
    Hook() { plat_output_set_test_hook(on_component, this); }
    ~Hook() { plat_output_set_test_hook(nullptr, nullptr); }
    static void on_component(const char* name, void* data) {
        auto* hook = static_cast<Hook*>(data);
        ++hook->calls;
        if (hook->action && hook->component == name) {
            auto action = std::move(hook->action);
            hook->action = nullptr;
            action();
        }
    }
};

bool is_temporary(const std::string& entry) {
    return entry.find("rvconv-unfinished-") != std::string::npos;
}

TEST(OutputFile, NothingStandsUnderTheNameUntilItIsComplete) {
    Job job;
    OutputFile* file = job.reserve("a.bin");
    ASSERT_NE(file, nullptr);
    // While it is written nothing stands under the name; the data sits in an unnamed file or,
    // where the file system has none, in a temporary whose name no output can have (it has
    // no cp932 form: listed with '?').
    for (const std::string& entry : test_tree(job.base))
        EXPECT_TRUE(entry == "convert\\" || entry.rfind("convert\\?rvconv-unfinished-", 0) == 0) << entry;
    Stream* stream = output_file_stream(file);
    ASSERT_EQ(stream->write(stream, "data", 4), 4u);
    EXPECT_EQ(plat_path_attributes((job.base + "convert\\a.bin").c_str()), PLAT_ATTR_MISSING);
    // A later output of the job never gets the name meanwhile.
    EXPECT_EQ(job.write("a.bin", "next"), "convert\\_a.bin");
    ASSERT_TRUE(output_publish(file, nullptr, nullptr, job.err));
    EXPECT_EQ(test_tree(job.base), (Tree{"convert\\", "convert\\_a.bin", "convert\\a.bin"}));
    EXPECT_EQ(test_read_file(job.base + "convert\\a.bin"), "data");

    // A discarded output leaves nothing, but its name stays taken for the job.
    file = job.reserve("b.bin");
    ASSERT_NE(file, nullptr);
    stream = output_file_stream(file);
    ASSERT_EQ(stream->write(stream, "part", 4), 4u);
    output_file_discard(file);
    EXPECT_EQ(test_tree(job.base), (Tree{"convert\\", "convert\\_a.bin", "convert\\a.bin"}));
    EXPECT_EQ(job.write("b.bin", "x"), "convert\\_b.bin");
    job.next_job();
    EXPECT_EQ(job.write("b.bin", "y"), "convert\\b.bin");
    EXPECT_EQ(job.write("a.bin", "z"), "convert\\__a.bin");
}

TEST(OutputFile, FailedOutputSaysNothingWasKept) {
    Job job;
    OutputFile* file = job.reserve("a.bin");
    ASSERT_NE(file, nullptr);
    // A message without a separator of its own gets ": " before the path.
    output_fail(file, MessageId::file_write_failed, job.err);
    EXPECT_EQ(job.message(), "出力ストリームへの書き込みエラー(ファイル出力): " + job.base + "convert\\a.bin" +
                                 "(出力ファイルは残していません)");
    EXPECT_EQ(test_tree(job.base), Tree{"convert\\"});
    // A message set first (by the writer) is kept, and the note follows it.
    file = job.reserve("c.bin");
    ASSERT_NE(file, nullptr);
    error_set_text(job.err, "first");
    output_fail(file, MessageId::image_write_failed, job.err);
    EXPECT_EQ(job.message(), "first(出力ファイルは残していません)");
    EXPECT_EQ(test_tree(job.base), Tree{"convert\\"});
}

// Links placed in the output tree before the job: whatever is a link where a folder or a
// file of the output goes counts as taken.
TEST(OutputFile, LinksBelowTheBaseAreNeverFollowed) {
    Job job;
    const std::string victim = job.root + "victim\\";
    ASSERT_TRUE(test_write_file(victim + "keep", "mine"));
    ASSERT_TRUE(test_write_file(job.base + "convert\\other", ""));
    if (!test_make_folder_link(job.base + "convert\\se", victim) ||
        !test_make_file_link(job.base + "convert\\x.png", job.root + "nowhere.png") ||
        !test_make_folder_link(job.base + "convert01", victim))
        GTEST_SKIP() << "no symbolic links here";
    EXPECT_EQ(job.write("se\\a.ogg", "a"), "convert02\\se\\a.ogg");
    EXPECT_EQ(job.write("x.png", "x"), "convert\\_x.png");
    EXPECT_EQ(job.write("keep", "k"), "convert\\keep");
    EXPECT_EQ(test_tree(victim), Tree{"keep"});
    EXPECT_EQ(test_read_file(victim + "keep"), "mine");

    // A link above the numbered folders leaves no candidate at all.
    Job data(job.root + "second\\", "data\\sys.pac");
    ASSERT_TRUE(test_write_file(data.base + "other", ""));
    ASSERT_TRUE(test_make_folder_link(data.base + "data", victim));
    EXPECT_EQ(data.reserve("a.bin"), nullptr);
    EXPECT_EQ(data.message().rfind(std::string("出力ファイル名の生成エラー(ファイル出力): ") + data.base + "data: ", 0), 0u) << data.message();
    EXPECT_EQ(test_tree(victim), Tree{"keep"});
}

// A link in the base path itself is the user's choice and is followed.
TEST(OutputFile, LinkInTheBasePathIsFollowed) {
    const std::string root = test_temp_dir();
    ASSERT_TRUE(test_write_file(root + "real\\out\\.keep", ""));
    if (!test_make_folder_link(root + "chosen", root + "real")) GTEST_SKIP() << "no symbolic links here";
    Job job(root + "chosen\\");
    EXPECT_EQ(job.write("a.bin", "a"), "convert\\a.bin");
    EXPECT_EQ(test_read_file(root + "real\\out\\convert\\a.bin"), "a");
}

// Another user swaps a folder or a name for a link during the job, at the very moment the
// component is looked at: the link is taken for taken, and nothing outside is touched.
TEST(OutputFile, LinksSwappedInDuringTheJobAreNeverFollowed) {
    Job job;
    const std::string victim = job.root + "victim\\";
    ASSERT_TRUE(test_write_file(victim + "keep", "mine"));
    ASSERT_EQ(job.write("se\\a.ogg", "a"), "convert\\se\\a.ogg");
    if (!test_make_file_link(job.root + "probe", victim + "keep")) GTEST_SKIP() << "no symbolic links here";
    // The folders of the last output folder stay open for its next entries: the swap is
    // seen by the next job, which opens them again.
    job.next_job();
    {
        Hook hook;
        hook.component = "se";
        hook.action = [&] {
            EXPECT_TRUE(test_rename(job.base + "convert\\se", job.base + "convert\\moved"));
            EXPECT_TRUE(test_make_folder_link(job.base + "convert\\se", victim));
        };
        EXPECT_EQ(job.write("se\\b.ogg", "b"), "convert01\\se\\b.ogg");
        EXPECT_FALSE(hook.action);  // it ran
    }
    {
        Hook hook;
        hook.component = "c.ogg";
        hook.action = [&] {
            EXPECT_TRUE(test_make_file_link(job.base + "convert01\\se\\c.ogg", victim + "keep"));
        };
        EXPECT_EQ(job.write("se\\c.ogg", "c"), "convert01\\se\\_c.ogg");
    }
    // Someone puts a link (or anything) under the name while the data is written: the name
    // is theirs, and the output goes to the next candidate.
    OutputFile* file = job.reserve("d.ogg");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(test_make_file_link(job.base + "convert\\d.ogg", victim + "keep"));
    Stream* stream = output_file_stream(file);
    ASSERT_EQ(stream->write(stream, "d", 1), 1u);
    ASSERT_TRUE(output_publish(file, nullptr, nullptr, job.err));
    EXPECT_EQ(plat_path_attributes((job.base + "convert\\_d.ogg").c_str()), PLAT_ATTR_NORMAL);
    EXPECT_EQ(test_read_file(job.base + "convert\\_d.ogg"), "d");
    EXPECT_EQ(test_tree(victim), Tree{"keep"});
    EXPECT_EQ(test_read_file(victim + "keep"), "mine");
    EXPECT_EQ(test_read_file(job.base + "convert\\moved\\a.ogg"), "a");
}

// Another writer takes the name while the output is written, or at the very moment it is
// published: the name stays theirs, the output goes to the next free candidate, and the
// job's later outputs of that name follow it.
TEST(OutputFile, NameTakenMeanwhileSendsTheOutputToTheNextCandidate) {
    Job job;
    OutputFile* file = job.reserve("d.ogg");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(test_write_file(job.base + "convert\\d.ogg", "theirs"));
    Stream* stream = output_file_stream(file);
    ASSERT_EQ(stream->write(stream, "d", 1), 1u);
    ASSERT_TRUE(output_publish(file, nullptr, nullptr, job.err));
    EXPECT_EQ(test_read_file(job.base + "convert\\d.ogg"), "theirs");
    EXPECT_EQ(test_read_file(job.base + "convert\\_d.ogg"), "d");
    EXPECT_EQ(job.write("d.ogg", "d2"), "convert\\__d.ogg");

    file = job.reserve("e.ogg");
    ASSERT_NE(file, nullptr);
    OutputFile* second = job.reserve("e.ogg");
    ASSERT_NE(second, nullptr);
    {
        Hook hook;
        hook.component = "e.ogg";
        hook.action = [&] { EXPECT_TRUE(test_write_file(job.base + "convert\\e.ogg", "theirs")); };
        stream = output_file_stream(file);
        ASSERT_EQ(stream->write(stream, "e", 1), 1u);
        ASSERT_TRUE(output_publish(file, nullptr, nullptr, job.err));
        EXPECT_FALSE(hook.action);
    }
    stream = output_file_stream(second);
    ASSERT_EQ(stream->write(stream, "e2", 2), 2u);
    ASSERT_TRUE(output_publish(second, nullptr, nullptr, job.err));
    EXPECT_EQ(test_read_file(job.base + "convert\\e.ogg"), "theirs");
    EXPECT_EQ(test_read_file(job.base + "convert\\__e.ogg"), "e");
    EXPECT_EQ(test_read_file(job.base + "convert\\_e.ogg"), "e2");

    // Where letter case does not tell names apart, names given out and not yet published
    // do not either (ASCII letters only: the second byte of a double-byte character is no
    // letter, whatever its value).
    file = job.reserve("Case.bin");
    second = job.reserve("case.bin");
    OutputFile* third = job.reserve("\x83\x41.bin");   // two katakana whose second bytes
    OutputFile* fourth = job.reserve("\x83\x61.bin");  // are 'A' and 'a'
    ASSERT_TRUE(file && second && third && fourth);
    EXPECT_EQ(job.relative(second), PLAT_NAMES_IGNORE_CASE ? "convert\\_case.bin" : "convert\\case.bin");
    EXPECT_EQ(job.relative(fourth), "convert\\\x83\x61.bin");
    for (OutputFile* each : {file, second, third, fourth}) EXPECT_TRUE(output_publish(each, nullptr, nullptr, job.err));

    // With skip_existing the entry is skipped instead: nothing of it is kept.
    job.pm.skip_existing = 1;
    file = job.reserve("f.ogg");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(test_write_file(job.base + "convert\\f.ogg", "theirs"));
    OutputProblem problem;
    EXPECT_FALSE(output_file_publish(file, nullptr, &problem));
    EXPECT_EQ(problem.kind, OutputProblemKind::skipped);
    output_problem_clear(&problem);
    EXPECT_EQ(test_read_file(job.base + "convert\\f.ogg"), "theirs");
    for (const std::string& entry : test_tree(job.base)) EXPECT_FALSE(is_temporary(entry)) << entry;
}

// The candidates in their order, each looked for once per job: many entries of
// one name cost time linear in their number.
TEST(OutputFile, ManyEntriesOfOneNameWalkTheCandidatesOnce) {
    Job job;
    Hook hook;
    std::vector<std::string> made;
    for (int i = 0; i < 1000; ++i) made.push_back(job.write("se\\a.dat", std::to_string(i)));
    EXPECT_EQ(made[0], "convert\\se\\a.dat");
    EXPECT_EQ(made[1], "convert\\se\\_a.dat");
    EXPECT_EQ(made[9], "convert\\se\\_________a.dat");
    EXPECT_EQ(made[10], "convert01\\se\\a.dat");
    EXPECT_EQ(made[999], "convert99\\se\\_________a.dat");
    // Per entry: the numbered folder, "se" and the name.
    EXPECT_LE(hook.calls, 1000 * 3);
    EXPECT_EQ(job.reserve("se\\a.dat"), nullptr);
    EXPECT_EQ(job.message().rfind(std::string("出力ファイル名の生成エラー(ファイル出力): ") + job.base + "convert\\se\\a.dat: ", 0), 0u)
        << job.message();
    const int before = hook.calls;
    EXPECT_EQ(job.reserve("se\\a.dat"), nullptr);
    EXPECT_EQ(hook.calls, before);
    EXPECT_EQ(test_read_file(job.base + "convert42\\se\\___a.dat"), "423");
}

// A base that cannot be made or written fails once, with the path and the system's reason,
// and every later reservation fails at once the same way.
TEST(OutputFile, BaseThatCannotBeWrittenFailsAtOnceWithItsReason) {
    const std::string root = test_temp_dir();
    ASSERT_TRUE(test_write_file(root + "file", "not a folder"));
    Job job(root + "file\\");
    EXPECT_FALSE(output_names_base_failed(&job.pm));
    OutputProblem problem;
    EXPECT_FALSE(output_base_check(&job.pm, &problem));
    EXPECT_TRUE(output_names_base_failed(&job.pm));
    EXPECT_EQ(problem.kind, OutputProblemKind::refused);
    const std::string path = problem.path ? problem.path : "";
    const std::string reason = problem.reason_text ? problem.reason_text : "";
    EXPECT_EQ(problem.reason, MessageId::foreign_text);
    output_problem_clear(&problem);
    EXPECT_EQ(path, root + "file\\out");
    EXPECT_FALSE(reason.empty());  // the system's
    Hook hook;
    EXPECT_EQ(job.reserve("a.bin"), nullptr);
    EXPECT_EQ(job.message().rfind(std::string("出力ファイル作成エラー(ファイル出力)/") + root + "file\\out: ", 0), 0u) << job.message();
    EXPECT_EQ(hook.calls, 0);
    EXPECT_EQ(test_read_file(root + "file"), "not a folder");
}

// A base that the user may not write. Permissions do not hold for root: as root (in CI) the
// test runs as the user nobody.
TEST(OutputFile, BaseWithoutPermissionFailsAtOnce) {
    Job locked;
    ASSERT_TRUE(test_write_file(locked.base + ".keep", ""));
    const UnprivilegedRun run = test_run_unprivileged(locked.root, [&] {
        if (!test_set_folder_readable(locked.base, false)) GTEST_SKIP() << "no permissions here";
        const bool refused = !test_write_file(locked.base + "try", "");
        if (refused) {
            EXPECT_EQ(locked.reserve("a.bin"), nullptr);
            EXPECT_TRUE(output_names_base_failed(&locked.pm));
            // The base is named without its final separator, then the system's reason.
            const std::string base = locked.base.substr(0, locked.base.size() - 1);
            EXPECT_EQ(locked.message().rfind(std::string("出力ファイル作成エラー(ファイル出力)/") + base + ": ", 0), 0u) << locked.message();
        }
        test_set_folder_readable(locked.base, true);
        if (!refused) GTEST_SKIP() << "permissions do not hold for this user";
    });
    if (run == UnprivilegedRun::skipped) GTEST_SKIP();
}

// Two jobs (as two processes would) taking the same names in one folder at the same time:
// every output is a file of its own, complete.
TEST(OutputFile, TwoJobsAtOnceNeverShareAFile) {
    const std::string root = test_temp_dir();
    constexpr int PER_JOB = 300;
    auto content = [](int job, int i) { return std::string(1500, static_cast<char>('a' + job)) + std::to_string(i); };
    auto run = [&](int id) {
        Job job(root);
        for (int i = 0; i < PER_JOB; ++i) {
            OutputFile* file = job.reserve("e.dat");
            if (!file) {
                ADD_FAILURE() << job.message();
                return;
            }
            Stream* stream = output_file_stream(file);
            const std::string bytes = content(id, i);
            // In two parts, so that the writes of the two jobs interleave.
            stream->write(stream, bytes.data(), 700);
            std::this_thread::yield();
            stream->write(stream, bytes.data() + 700, static_cast<u32>(bytes.size() - 700));
            EXPECT_TRUE(output_publish(file, nullptr, nullptr, job.err));
        }
    };
    std::thread first(run, 0);
    std::thread second(run, 1);
    first.join();
    second.join();
    std::set<std::string> expected;
    for (int id = 0; id < 2; ++id)
        for (int i = 0; i < PER_JOB; ++i) expected.insert(content(id, i));
    std::set<std::string> found;
    u32 files = 0;
    for (const std::string& entry : test_tree(root + "out\\")) {
        if (entry.back() == '\\') continue;
        EXPECT_FALSE(is_temporary(entry)) << entry;
        ++files;
        found.insert(test_read_file(root + "out\\" + entry));
    }
    EXPECT_EQ(files, 2u * PER_JOB);
    EXPECT_EQ(found, expected);
}

}  // namespace
