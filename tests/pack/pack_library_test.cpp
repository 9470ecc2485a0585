// The pack mode as a library: its events for each kind of outcome, the abort and the pause
// slots, the pack on its own thread, the output below a folder and the lone PGD or BGM.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "formats/container.h"
#include "base/heap.h"
#include "pack/pack.h"
#include "platform/platform.h"
#include "support/audio_writer.h"
#include "support/file_tree.h"
#include "support/pac_writer.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

namespace {

// Holds copies of the event's strings, not its pointers, so a check can still read them after the
// slot has returned.
struct Seen {
    PackEventKind kind;
    std::string entry;  // "" for none
    std::string file;
    std::string text;  // English
    // Lets a check name the message without depending on its wording.
    PackMessage id;
};

// What a pack told its front end. The slots run on the pack's thread, the checks on the
// test's: every member is read and written under the lock.
class Recorder {
public:
    // The handles are made in the order the members are declared, and the destructor releases them
    // in reverse.
    Recorder()
        : lock_(plat_mutex_create()),
          finished_event_(plat_event_create(false)),
          paused_event_(plat_event_create(false)),
          resume_event_(plat_event_create(false)) {}
    // The slots carry this object's address, so the pack must be done with them before the
    // recorder goes. Tests that use pack_start() call plat_thread_wait_detached() before their
    // recorders leave scope.
    ~Recorder() {
        plat_event_destroy(resume_event_);
        plat_event_destroy(paused_event_);
        plat_event_destroy(finished_event_);
        plat_mutex_destroy(lock_);
    }

    // The abort is requested once this many entries are planned (0: never).
    void abort_after(u64 entries) {
        PlatLock lock(lock_);
        abort_after_ = entries;
    }
    // The pack pauses once this many entries are planned (0: never), until resume().
    void pause_after(u64 entries) {
        PlatLock lock(lock_);
        pause_after_ = entries;
    }
    // The wait is bounded, so a pack that never reaches its pause fails the test instead of
    // hanging it.
    bool wait_paused() { return plat_event_wait(paused_event_, 60000); }
    // Releases the thread blocked in wait_if_paused, which has already cleared its threshold and
    // so does not stop again.
    void resume() { plat_event_set(resume_event_); }
    // A copy would destroy the same handles a second time, and slots already handed out would
    // still point at the first object.
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Builds the table a pack is run with. The lambdas capture nothing; each gets its recorder
    // back from the user pointer.
    PackSlots slots() {
        PackSlots slots;
        slots.user = this;
        slots.on_event = [](void* user, const PackEvent& event) {
            auto* self = static_cast<Recorder*>(user);
            // Rendered before the lock is taken, so the lock covers only the copying. The text is
            // a heap block this slot must free, and a null one is recorded as "".
            char* text = pack_text_render(MessageLanguage::english, event.text);
            PlatLock lock(self->lock_);
            self->events_.push_back(Seen{event.kind, event.entry ? event.entry : "", event.file ? event.file : "",
                                         text ? text : "", event.text.id});
            heap_free(text);
            return true;
        };
        // Keeps only the latest count of the planning phase; other phases leave planned_ alone.
        // The abort and pause thresholds are both measured against it.
        slots.on_progress = [](void* user, PackPhase phase, u64 done, u64) {
            auto* self = static_cast<Recorder*>(user);
            PlatLock lock(self->lock_);
            if (phase == PackPhase::planning) self->planned_ = done;
        };
        // With abort_after_ at 1 the answer is 0 while planned_ is 0 and becomes 1 once the first
        // entry is reported. A threshold of 0 never asks for an abort.
        slots.is_abort_requested = [](void* user) {
            auto* self = static_cast<Recorder*>(user);
            PlatLock lock(self->lock_);
            return self->abort_after_ > 0 && self->planned_ >= self->abort_after_ ? 1 : 0;
        };
        slots.wait_if_paused = [](void* user) {
            auto* self = static_cast<Recorder*>(user);
            {
                // The lock ends with this inner block, before the wait below. If it were held
                // while waiting, the test would block in events() or finished() and never get to
                // resume().
                PlatLock lock(self->lock_);
                if (self->pause_after_ == 0 || self->planned_ < self->pause_after_) return;
                // Makes the pause happen once. With the threshold left in place, the next call
                // would find planned_ still at or above it and wait again.
                self->pause_after_ = 0;
            }
            // Wakes wait_paused() first, then blocks the pack's thread until the test calls
            // resume().
            plat_event_set(self->paused_event_);
            plat_event_wait(self->resume_event_, U32_ALL);
        };
        slots.on_finished = [](void* user, const PackResult& result) {
            auto* self = static_cast<Recorder*>(user);
            {
                PlatLock lock(self->lock_);
                // Counted, not flagged, so that a second finished call shows up as 2.
                ++self->finished_;
                self->result_ = result;
                // The path is copied into a string of the recorder's own, and the pointer is
                // cleared in the stored result, so no check can follow it after the pack has let
                // go of it.
                self->output_ = result.output ? result.output : "";
                self->result_.output = nullptr;
            }
            // Signalled last, after the result is stored and the lock released: whoever wakes from
            // wait_finished() finds every field filled in.
            plat_event_set(self->finished_event_);
        };
        return slots;
    }

    bool wait_finished() { return plat_event_wait(finished_event_, 60000); }
    // Returns a copy made under the lock, because the pack's thread may still be appending while
    // the test looks at it.
    std::vector<Seen> events() {
        PlatLock lock(lock_);
        return events_;
    }
    // The output pointer in this result is null even after a successful pack; the path comes from
    // output().
    PackResult result() {
        PlatLock lock(lock_);
        return result_;
    }
    std::string output() {
        PlatLock lock(lock_);
        return output_;
    }
    int finished() {
        PlatLock lock(lock_);
        return finished_;
    }
    u64 planned() {
        PlatLock lock(lock_);
        return planned_;
    }

private:
    PlatMutex* lock_;
    PlatEvent* finished_event_;
    PlatEvent* paused_event_;
    PlatEvent* resume_event_;
    u64 abort_after_ = 0;
    u64 pause_after_ = 0;
    std::vector<Seen> events_;
    PackResult result_{};
    std::string output_;
    int finished_ = 0;
    u64 planned_ = 0;
};

// Reduces the events to their kinds, so one comparison checks both their number and their order.
std::vector<PackEventKind> kinds_of(const std::vector<Seen>& events) {
    std::vector<PackEventKind> kinds;
    for (const Seen& seen : events) kinds.push_back(seen.kind);
    return kinds;
}

// An archive with a data entry and a nested archive holding a voice, and the folder its
// conversion writes.
class PackLibrary : public ::testing::Test {
protected:
    // Runs before each test, and EachOutcomeIsItsEvents also calls it once per row to start from
    // unedited files.
    void SetUp() override {
        work_ = test_temp_dir();
        original_ = work_ + "orig.pac";
        // In folder names the dot of an archive's name becomes an underscore: orig.pac is
        // orig_pac, and the nested voice.pac is voice_pac inside it.
        folder_ = work_ + "orig_pac";
        voice_ = make_wave(std::string(64, '\x40'));
        const std::string nested = make_pac({{"v1.wav", voice_}});
        original_bytes_ = make_pac({{"a.dat", "some data"}, {"voice.pac", nested}});
        ASSERT_TRUE(test_write_file(original_, original_bytes_));
        ASSERT_TRUE(test_write_file(folder_ + "\\a.dat", "some data"));
        ASSERT_TRUE(test_write_file(folder_ + "\\voice_pac\\v1.wav", voice_));
        // Only the path is set here. Tests that expect no output rely on nothing having been
        // written below out.
        output_ = work_ + "out\\new.pac";
    }

    // The request borrows the fixture's strings through c_str(). Build it after SetUp(), and keep
    // those strings unchanged while it is in use.
    PackRequest rebuild() const {
        PackRequest request;
        request.form = PackForm::rebuild;
        request.original = original_.c_str();
        request.folder = folder_.c_str();
        request.output_path = output_.c_str();
        return request;
    }

    std::string work_, original_, folder_, output_, voice_, original_bytes_;
};

TEST_F(PackLibrary, EachOutcomeIsItsEvents) {
    struct Row {
        const char* what;
        const char* edited;  // below the folder; null: nothing edited
        std::string bytes;
        std::vector<PackEventKind> kinds;
        // Entry names keep the archive's own spelling, voice.pac\v1.wav, while the edited file is
        // found below voice_pac.
        const char* entry;  // of the replaced or refused entry's event
        PackMessage last;
        int status;
    };
    using K = PackEventKind;
    // The kinds follow the archive's order, a.dat and then the voice inside voice.pac. The nested
    // archive gets no event of its own, and a refusal stands alone without a summary.
    const std::vector<Row> rows = {
        {"nothing edited", nullptr, "", {K::same, K::same, K::summary}, nullptr, PackMessage::wrote, PACK_EXIT_OK},
        {"one entry edited", "a.dat", "edited data", {K::replaced, K::same, K::summary}, "a.dat", PackMessage::wrote,
         PACK_EXIT_OK},
        {"a nested entry edited", "voice_pac\\v1.wav", make_wave(std::string(80, '\x41')),
         {K::same, K::replaced, K::summary}, "voice.pac\\v1.wav", PackMessage::wrote, PACK_EXIT_OK},
        {"an entry emptied", "a.dat", "", {K::refusal}, nullptr, PackMessage::empty_file_entry, PACK_EXIT_REFUSED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Undoes the edit of the row before. The refused row also needs out to be empty, although
        // earlier rows wrote a file there.
        SetUp();
        if (row.edited) {
            ASSERT_TRUE(test_write_file(folder_ + "\\" + row.edited, row.bytes));
        }
        Recorder recorder;
        PackResult result = pack_run(rebuild(), recorder.slots());
        const std::vector<Seen> events = recorder.events();
        EXPECT_EQ(kinds_of(events), row.kinds);
        EXPECT_EQ(result.exit_status, row.status);
        EXPECT_EQ(recorder.finished(), 1);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().id, row.last);
        const std::map<std::string, std::string> out = test_read_tree(work_ + "out\\");
        if (row.status != PACK_EXIT_OK) {
            EXPECT_FALSE(result.written);
            EXPECT_TRUE(out.empty()) << "nothing is written after a refusal";
        } else {
            EXPECT_TRUE(result.written);
            EXPECT_EQ(std::string(result.output), output_);
            // Exactly one file may stand below out, so a leftover working file would fail here
            // too.
            ASSERT_EQ(out.size(), 1u);
            // Both sides are booleans: the output must equal the original when nothing was edited,
            // and must differ from it when something was.
            EXPECT_EQ(out.begin()->second == original_bytes_, row.edited == nullptr);
        }
        for (const Seen& seen : events) {
            if (seen.kind == K::replaced) {
                EXPECT_EQ(seen.entry, row.entry);
                EXPECT_EQ(seen.file, folder_ + "\\" + row.edited);
                EXPECT_EQ(seen.text, std::string("replace ") + row.entry + " <- " + seen.file);
            }
            if (seen.kind == K::same) {
                // The word is padded to the eight characters of "replace ", so entry names line up
                // in the output.
                EXPECT_EQ(seen.text, "same    " + seen.entry);
            }
        }
        if (row.status == PACK_EXIT_OK) {
            // The two counts cover the two innermost entries, a.dat and v1.wav: 0 replaced and 2
            // kept without an edit, 1 and 1 with one. The nested archive is not counted.
            EXPECT_EQ(result.replaced, row.edited ? 1u : 0u);
            EXPECT_EQ(result.kept, row.edited ? 1u : 2u);
        }
        // Comes after the last use of result.output, which belongs to the result.
        pack_result_free(&result);
    }
}

// Each row spoils one argument of an otherwise good request. A missing or unnamed folder ends with
// the usage status, an unusable original with the refused status.
TEST_F(PackLibrary, ArgumentsThatAreNotWhatTheyMustBeAreRefused) {
    struct Row {
        const char* what;
        std::string original, folder;
        PackMessage message;
        int status;
    };
    const std::string text = work_ + "readme.txt";
    ASSERT_TRUE(test_write_file(text, "not a game file"));
    const std::vector<Row> rows = {
        {"no folder", original_, work_ + "missing", PackMessage::not_a_folder, PACK_EXIT_USAGE},
        {"no archive", text, folder_, PackMessage::not_a_pac_top, PACK_EXIT_REFUSED},
        {"no original", work_ + "missing.pac", folder_, PackMessage::cannot_open_original, PACK_EXIT_REFUSED},
        {"a request without its folder", original_, "", PackMessage::incomplete_request, PACK_EXIT_USAGE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PackRequest request = rebuild();
        request.original = row.original.c_str();
        // The row without a folder passes a null pointer, which is how a request lacks a field.
        request.folder = row.folder.empty() ? nullptr : row.folder.c_str();
        Recorder recorder;
        PackResult result = pack_run(request, recorder.slots());
        const std::vector<Seen> events = recorder.events();
        // One event and no more: the refusal is not followed by a summary. The assertion also
        // guards the indexing below.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, PackEventKind::refusal);
        EXPECT_EQ(events[0].id, row.message);
        EXPECT_EQ(result.exit_status, row.status);
        EXPECT_FALSE(result.written);
        EXPECT_TRUE(test_read_tree(work_ + "out\\").empty());
        pack_result_free(&result);
    }
}

// The abort slot, asked once the plan has begun: the refusal says so and nothing stands
// under the output's name, nor anything else in its folder.
TEST_F(PackLibrary, AnAbortLeavesNothingBehind) {
    // Both ways of naming the output share one fixture without a new SetUp(), which works because
    // neither round leaves a file behind.
    for (const bool below_folder : {false, true}) {
        SCOPED_TRACE(below_folder ? "below a folder" : "at a path");
        Recorder recorder;
        recorder.abort_after(1);
        PackRequest request = rebuild();
        const std::string folder = work_ + "out";
        if (below_folder) {
            // The path and the folder are alternatives, so the path set by rebuild() is cleared
            // before the folder is given.
            request.output_path = nullptr;
            request.output_folder = folder.c_str();
        }
        PackResult result = pack_run(request, recorder.slots());
        EXPECT_EQ(result.exit_status, PACK_EXIT_INTERRUPTED);
        EXPECT_TRUE(result.interrupted);
        EXPECT_FALSE(result.written);
        const std::vector<Seen> events = recorder.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, PackEventKind::refusal);
        EXPECT_EQ(events.back().id, PackMessage::interrupted);
        // The result names the intended output even though nothing was written, and the message
        // quotes that same name.
        EXPECT_EQ(events.back().text, "interrupted; nothing was written to '" + std::string(result.output) + "'");
        EXPECT_TRUE(test_read_tree(work_ + "out\\").empty());
        pack_result_free(&result);
    }
}

// On its own thread: paused after the first entry, the pack says nothing more until it is
// resumed, and then ends with one finished call.
TEST_F(PackLibrary, APausedPackWaitsAndGoesOnWhenResumed) {
    ASSERT_TRUE(test_write_file(folder_ + "\\a.dat", "edited data"));
    Recorder recorder;
    recorder.pause_after(1);
    ASSERT_TRUE(pack_start(rebuild(), recorder.slots()));
    ASSERT_TRUE(recorder.wait_paused());
    // The count is taken while the pack is held and compared after a short sleep. This can only
    // show that no event came in that time, not that none ever could.
    const size_t seen = recorder.events().size();
    plat_sleep(50);
    EXPECT_EQ(recorder.events().size(), seen);
    EXPECT_EQ(recorder.finished(), 0);
    EXPECT_EQ(plat_path_attributes(output_.c_str()), PLAT_ATTR_MISSING) << "no name before the file is complete";
    recorder.resume();
    ASSERT_TRUE(recorder.wait_finished());
    EXPECT_EQ(recorder.finished(), 1);
    EXPECT_EQ(recorder.result().exit_status, PACK_EXIT_OK);
    EXPECT_TRUE(recorder.result().written);
    EXPECT_EQ(recorder.output(), output_);
    EXPECT_EQ(kinds_of(recorder.events()),
              (std::vector<PackEventKind>{PackEventKind::replaced, PackEventKind::same, PackEventKind::summary}));
    // The finished event is set from inside a slot, so the pack's thread may still be running at
    // that point. Waiting for it here keeps the recorder alive until the thread has ended.
    plat_thread_wait_detached();
}

// Several packs at once, each on its own thread, each with its own output: every one ends
// with one finished call and the same bytes.
TEST_F(PackLibrary, PacksOnThreadsOfTheirOwnRunSideBySide) {
    ASSERT_TRUE(test_write_file(folder_ + "\\voice_pac\\v1.wav", make_wave(std::string(90, '\x42'))));
    constexpr int COUNT = 4;
    // The recorders and output paths are declared outside the loop because the running packs keep
    // using them after the iteration that started them.
    Recorder recorders[COUNT];
    std::string outputs[COUNT];
    for (int i = 0; i < COUNT; ++i) {
        outputs[i] = work_ + "out" + std::to_string(i) + "\\new.pac";
        PackRequest request = rebuild();
        request.output_path = outputs[i].c_str();
        ASSERT_TRUE(pack_start(request, recorders[i].slots()));
    }
    // A separate loop, so that every pack has been started before the first wait; waiting in the
    // loop above would run them one after another.
    for (int i = 0; i < COUNT; ++i) {
        ASSERT_TRUE(recorders[i].wait_finished());
        EXPECT_EQ(recorders[i].finished(), 1);
        EXPECT_EQ(recorders[i].result().exit_status, PACK_EXIT_OK);
        EXPECT_EQ(recorders[i].result().replaced, 1u);
    }
    plat_thread_wait_detached();
    const std::string first = test_read_file(outputs[0]);
    // Four empty reads would compare equal below, so the first must be shown to hold something.
    EXPECT_FALSE(first.empty());
    for (int i = 1; i < COUNT; ++i) EXPECT_TRUE(test_read_file(outputs[i]) == first);
}

// Below an output folder the original's name is taken when free, else the converter's next
// candidate; what stands there is never touched, and the result names the file written.
TEST_F(PackLibrary, BelowAFolderATakenNameGetsTheNextCandidate) {
    const std::string packed = work_ + "packed";
    PackRequest request = rebuild();
    request.output_path = nullptr;
    request.output_folder = packed.c_str();
    // The request stays the same and each round leaves its file in place, so every round finds one
    // more name taken and adds one more underscore.
    const std::vector<std::string> expected = {packed + "\\orig.pac", packed + "\\_orig.pac", packed + "\\__orig.pac"};
    for (const std::string& want : expected) {
        Recorder recorder;
        PackResult result = pack_run(request, recorder.slots());
        EXPECT_EQ(result.exit_status, PACK_EXIT_OK);
        // Stops the test before a null pointer reaches std::string.
        ASSERT_TRUE(result.output);
        EXPECT_EQ(std::string(result.output), want);
        EXPECT_TRUE(test_read_file(want) == original_bytes_);
        EXPECT_NE(recorder.events().back().text.find("'" + want + "'"), std::string::npos);
        pack_result_free(&result);
    }
    EXPECT_EQ(test_read_tree(packed + "\\").size(), 3u);
}

// A lone BGM rebuilt from the folder its conversion wrote into, among other files.
TEST_F(PackLibrary, ALoneBgmIsRebuiltWhenTheRequestAllowsIt) {
    const std::string wave = make_wave(std::string(40, '\x30'));
    const std::string bgm = work_ + "op.bgm";
    ASSERT_TRUE(test_write_file(bgm, make_bgm(wave)));
    const std::string folder = work_ + "converted";
    // The wave in the folder has 48 sample bytes against the original's 40, so the entry must come
    // out as replaced.
    ASSERT_TRUE(test_write_file(folder + "\\op.wav", make_wave(std::string(48, '\x31'))));
    ASSERT_TRUE(test_write_file(folder + "\\other.png", "another conversion's output"));
    PackRequest request = rebuild();
    request.original = bgm.c_str();
    request.folder = folder.c_str();
    // The refusal goes first and writes nothing, so the second round finds the output path still
    // free.
    for (const bool lone : {false, true}) {
        SCOPED_TRACE(lone ? "lone allowed" : "archives only");
        request.lone_pgd_bgm = lone;
        Recorder recorder;
        PackResult result = pack_run(request, recorder.slots());
        const std::vector<Seen> events = recorder.events();
        if (!lone) {
            EXPECT_EQ(result.exit_status, PACK_EXIT_REFUSED);
            ASSERT_EQ(events.size(), 1u);
            // Without the flag a BGM gets the same refusal as a file that is no archive at all.
            EXPECT_EQ(events[0].id, PackMessage::not_a_pac_top);
            pack_result_free(&result);
            continue;
        }
        EXPECT_EQ(result.exit_status, PACK_EXIT_OK);
        EXPECT_EQ(kinds_of(events), (std::vector<PackEventKind>{PackEventKind::replaced, PackEventKind::summary}));
        // A lone file has no entries inside it, so the event carries the original's own file name.
        EXPECT_EQ(events[0].entry, "op.bgm");
        EXPECT_TRUE(test_read_file(output_) == make_bgm(make_wave(std::string(48, '\x31'))));
        pack_result_free(&result);
    }
}

// Archives nested one level deeper than the conversion opens: the archive at the last level
// was written as it stands, and the pack takes it back as that one file.
TEST_F(PackLibrary, AnArchiveBeyondTheNestingLimitIsPackedAsItsFile) {
    const u32 limit = CONTAINER_MAX_DEPTH;
    const size_t head = nested_pac_level_size();
    // One archive more than the limit. Cutting off head * limit bytes removes the outer levels and
    // leaves the innermost archive whole, with its leaf.
    const std::string bytes = nested_pacs(limit + 1, "leaf");
    const std::string deep = work_ + "deep.pac";
    ASSERT_TRUE(test_write_file(deep, bytes));
    std::string below, path;
    // Runs limit - 1 times, since the last level is a file and not a folder. If the limit were 3,
    // the file would be deep_pac\n_pac\n_pac\n.pac and its entry n.pac\n.pac\n.pac.
    for (u32 i = 1; i < limit; ++i) {
        below += "n_pac\\";
        path += "n.pac\\";
    }
    const std::string folder = work_ + "deep_pac";
    const std::string file = folder + "\\" + below + "n.pac";
    ASSERT_TRUE(test_write_file(file, bytes.substr(head * limit)));
    PackRequest request = rebuild();
    request.original = deep.c_str();
    request.folder = folder.c_str();
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "its file edited" : "unchanged");
        const std::string inner = edited ? std::string("another file") : bytes.substr(head * limit);
        // Written anew in each round: first the innermost archive as it was, then bytes that are
        // no archive, which must be packed just the same.
        ASSERT_TRUE(test_write_file(file, inner));
        const std::string output = work_ + (edited ? "out\\edited.pac" : "out\\same.pac");
        request.output_path = output.c_str();
        Recorder recorder;
        PackResult result = pack_run(request, recorder.slots());
        const std::vector<Seen> events = recorder.events();
        EXPECT_EQ(result.exit_status, PACK_EXIT_OK);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].kind, edited ? PackEventKind::replaced : PackEventKind::same);
        EXPECT_EQ(events[0].entry, path + "n.pac");
        // Each opened level holds one entry, which makes limit entries. A count of limit + 1 would
        // mean the innermost archive had been opened and its leaf planned.
        EXPECT_EQ(recorder.planned(), limit);
        const std::string out = test_read_file(output);
        if (!edited) {
            EXPECT_TRUE(out == bytes);
        } else {
            // The outer levels keep their size whatever they hold, so only the length of the inner
            // file changes the total.
            ASSERT_EQ(out.size(), head * limit + inner.size());
            EXPECT_EQ(out.substr(head * limit), inner);
            // Only the outermost header is compared with the original's; the other outer levels
            // are covered by the total length alone.
            EXPECT_EQ(out.substr(0, PAC_TEST_HEADER_SIZE), bytes.substr(0, PAC_TEST_HEADER_SIZE));
        }
        pack_result_free(&result);
    }
}

// One event's line in both languages: the command line's English and its Japanese entry.
TEST(PackMessages, AnEventSaysTheSameInEitherLanguage) {
    const PackText text = pack_text(PackMessage::replace, {pack_arg_path("voice.pac\\v1.wav"), pack_arg_path("C:\\a\\v1.wav")});
    char* english = pack_text_render(MessageLanguage::english, text);
    char* japanese = pack_text_render(MessageLanguage::japanese, text);
    ASSERT_TRUE(english && japanese);
    EXPECT_STREQ(english, "replace voice.pac\\v1.wav <- C:\\a\\v1.wav");
    const char* format = pack_message_format(MessageLanguage::japanese, PackMessage::replace);
    // If the lookup gave the English format back, the search for the path below would still
    // succeed; this check would not.
    EXPECT_STRNE(format, pack_message_english(PackMessage::replace)) << "po/ja.po has the entry";
    // The path must appear unchanged in the Japanese line, whose wording is otherwise left open.
    EXPECT_NE(std::string(japanese).find("voice.pac\\v1.wav"), std::string::npos);
    heap_free(english);
    heap_free(japanese);
    // A nested message, a core message and a quoted path take their places.
    const PackText detail = pack_text(PackMessage::bmp_width, {pack_arg_plain("-3")});
    char* nested = pack_text_render(MessageLanguage::english,
                                    pack_text(PackMessage::bad_bmp, {pack_arg_path("a.bmp"), pack_arg_message(&detail)}));
    ASSERT_TRUE(nested);
    EXPECT_STREQ(nested, "a.bmp: cannot be read as a BMP image: the width (biWidth) is -3");
    heap_free(nested);
    // A quoted argument brings its own quotation marks, whereas the path arguments above appear
    // bare.
    char* quoted = pack_text_render(MessageLanguage::english, pack_text(PackMessage::folder_not_a_folder, {pack_arg_quoted("x")}));
    ASSERT_TRUE(quoted);
    EXPECT_STREQ(quoted, "not a folder: 'x'");
    heap_free(quoted);
}

}  // namespace
