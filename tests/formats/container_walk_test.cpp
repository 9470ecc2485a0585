// The container formats' rows and the one walk over them, seen through a visitor that writes
// down every step.
#include "formats/container_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/pac.h"
#include "support/audio_writer.h"
#include "support/bmp_writer.h"
#include "support/bytes_stream.h"
#include "support/owners.h"
#include "support/pac_writer.h"
#include "support/pgd_writer.h"
#include "support/test_picture.h"

namespace {

// The rows' messages by id give the specified Japanese texts.
TEST(ContainerFormats, RowsCarryTheSpecifiedTexts) {
    struct Row {
        const ContainerFormat* format;
        const char* kind;
        bool nests;
        std::vector<std::string> texts;  // the decoder's nine, then the walk's eight ("" = none)
    };
    // The last three texts concern nesting, so they are empty in the two rows whose nests is
    // false.
    const Row rows[] = {
        {&PAC_CONTAINER,
         "pac",
         true,
         {"ストリーム位置初期化エラー(PACインデックス読み込み)",
          "ストリーム位置復元エラー(PACインデックス読み込み)",
          "指定されたファイル番号は無効です(PACデータ展開)",
          "ストリームからのサイズ、 位置取得エラー(PACデコーダオブジェクト作成)",
          "ストリーム位置が不正(PACデコーダオブジェクト作成)",
          "PACデコーダオブジェクト領域(PACデコーダオブジェクト作成)",
          "ファイル名領域(PACデコーダオブジェクト作成)",
          "ストリーム位置復元エラー(PACデコーダオブジェクト作成)",
          "ストリーム位置の復元に失敗(PACデコーダ削除)",
          "展開オブジェクト領域(PAC展開オブジェクト作成)", "ファイル名が取得できません(PAC展開)",
          "エラーファイル名設定エラー(PAC展開)", "データの出力エラー(PAC展開)",
          "エラーファイル名の復元に失敗しました(PAC展開)",
          "追加相対ディレクトリ設定エラー(PAC展開)", "追加相対パスの復元に失敗しました(PAC展開)",
          "アーカイブの入れ子が深すぎます(PAC展開)"}},
        {&BGM_CONTAINER,
         "bgm",
         false,
         {"ストリーム位置初期化エラー(BGM対応判定)", "ストリーム位置復元エラー(BGM対応判定)",
          "指定されたファイル番号は無効です(BGMデータ展開)",
          "ストリームからのサイズ、 位置取得エラー(BGMデコーダオブジェクト作成)",
          "ストリーム位置が不正(BGMデコーダオブジェクト作成)",
          "BGMデコーダオブジェクト領域(BGMデコーダオブジェクト作成)",
          "ファイル名領域(BGMデコーダオブジェクト作成)",
          "ストリーム位置復元エラー(BGMデコーダオブジェクト作成)",
          "ストリームの位置復元に失敗(BGMデコーダ削除)",
          "展開オブジェクト領域(BGM展開オブジェクト作成)", "ファイル名が取得できません(BGM展開)",
          "エラーファイル名設定エラー(BGM展開)", "データの出力エラー(BGM展開)",
          "エラーファイル名の復元に失敗しました(BGM展開)", "", "", ""}},
        {&PGD_CONTAINER,
         "pgd",
         false,
         {"ストリーム位置初期化エラー(PGD対応判定)", "ストリーム位置復元エラー(PGD対応判定)",
          "指定されたファイル番号は無効です(PGDデータ展開)",
          "ストリームからのサイズ、 位置取得エラー(PGDデコーダオブジェクト作成)",
          "ストリーム位置が不正(PGDデコーダオブジェクト作成)",
          "PGDデコーダオブジェクト領域(PGDデコーダオブジェクト作成)",
          "ファイル名領域(PGDデコーダオブジェクト作成)",
          "ストリーム位置復元エラー(PGDデコーダオブジェクト作成)",
          "ストリームの位置復元に失敗(PGDデコーダ削除)",
          "展開オブジェクト領域(PGD展開オブジェクト作成)", "ファイル名が取得できません(PGD展開)",
          "エラーファイル名設定エラー(PGD展開)", "データの出力エラー(PGD展開)",
          "エラーファイル名の復元に失敗しました(PGD展開)", "", "", ""}},
    };
    // Has to stop the test on a mismatch, since the loop indexes rows by the table's count. A new
    // format needs a row here, at its place in the order of trial.
    ASSERT_EQ(CONTAINER_FORMAT_COUNT, std::size(rows));
    for (u32 i = 0; i < CONTAINER_FORMAT_COUNT; ++i) {
        const Row& row = rows[i];
        const ContainerFormat& f = *row.format;
        SCOPED_TRACE(row.kind);
        // Compares addresses, not contents: the table must point at these very objects, which is
        // also what lets the visitor below tell a format by its pointer.
        EXPECT_EQ(CONTAINER_FORMATS[i], row.format) << "the order of trial";
        EXPECT_STREQ(f.kind, row.kind);
        EXPECT_EQ(f.nests, row.nests);
        const DecoderFormat& d = f.decoder;
        const ContainerMessages& m = f.messages;
        // The order has to be that of Row::texts, nine ids from the decoder and then eight from
        // the walk. Swapping two lines here without swapping the texts compares the wrong pairs.
        const MessageId actual[] = {d.msg_seek_start,
                                    d.msg_recognise_back,
                                    d.msg_bad_index,
                                    d.msg_size_query,
                                    d.msg_position_invalid,
                                    d.purpose_record,
                                    d.purpose_name,
                                    d.msg_seek_back,
                                    d.msg_destroy_seek,
                                    m.purpose_expander,
                                    m.no_name,
                                    m.push_file_name,
                                    m.output,
                                    m.pop_file_name,
                                    m.push_extra_dir,
                                    m.pop_extra_dir,
                                    m.too_deep};
        // 9 + 8 = 17 on both sides; a shorter list of texts would otherwise let ids go unchecked
        // or be read past its end.
        ASSERT_EQ(std::size(actual), row.texts.size());
        for (size_t t = 0; t < row.texts.size(); ++t)
            EXPECT_EQ(std::string(message_id_text(MessageLanguage::japanese, actual[t])), row.texts[t])
                << "text " << t;
        // The decoder's messages are the row's.
        EXPECT_EQ(d.msg_seek_start, m.seek_start);
        // With the line above, this compares the first and the last of the nine decoder ids with
        // the container's own messages.
        EXPECT_EQ(d.msg_destroy_seek, m.destroy_seek);
    }
}

// Every step as one line; an entry and a container are named by their whole path, the way
// the packer finds them.
class RecordingVisitor : public ContainerVisitor {
public:
    // The record is borrowed and must be the one the walker writes to, or after_entry would find
    // no messages. It has to outlive the visitor.
    explicit RecordingVisitor(ErrorRecord* err) : err_(err) {}

    std::vector<std::string> steps;
    u32 stop_at = U32_ALL;  // before_entry of this index (in any container) ends the walk
    WalkStep stop_with = WalkStep::stop;

    static std::string path_of(const WalkContainer& container) {
        std::string path = container.name;
        // Climbs from the container to the entry that holds it, then to that entry's container,
        // putting each container's name in front. For pic.pgd the path grows from "pic.pgd" to
        // "inner.pac/pic.pgd" and then "arc.pac/inner.pac/pic.pgd". The outermost container has no
        // holder, which ends the loop.
        for (const WalkEntry* e = container.holder; e;
             e = e->container ? e->container->holder : nullptr)
            if (e->container) path = std::string(e->container->name) + "/" + path;
        return path;
    }
    static std::string path_of(const WalkEntry& entry) {
        return path_of(*entry.container) + "/" + entry.name;
    }

    bool enter(const WalkContainer& c) override {
        // depth and level are separate counts: a nested archive raises both, while a picture or
        // sound inside an archive raises only level.
        std::string line = std::string("enter ") + c.format->kind + " " + path_of(c) + " depth " +
                           std::to_string(c.depth) + " level " + std::to_string(c.level) +
                           " entries " + std::to_string(c.entry_count);
        // An archive's records as they stand, from the decoder the walk holds.
        if (c.format == &PAC_CONTAINER)
            line +=
                " records " + std::to_string(pac_raw_count(static_cast<PacDecoder*>(c.decoder)));
        steps.push_back(line);
        return true;
    }
    bool leave(const WalkContainer& c, bool completed) override {
        // A walk cut short still gets its leave, so enter and leave stay paired; the suffix is the
        // only trace of the difference.
        steps.push_back("leave " + path_of(c) + (completed ? "" : " (stopped)"));
        return true;
    }
    WalkStep before_entry(const WalkContainer&, u32 index) override {
        // Clearing here, before the entry is handled, keeps a message from one entry from being
        // recorded again after the next.
        error_clear(err_);
        // The index counts within one container, so in a nested walk the first container to reach
        // it is the one that ends.
        return index == stop_at ? stop_with : WalkStep::next;
    }
    void too_deep(WalkEntry& e, const ContainerFormat& f) override {
        steps.push_back("too deep " + path_of(e) + " " + f.kind);
    }
    bool plain(WalkEntry& e, WalkDamageCheck&) override {
        // Only the size is noted; the entry's bytes are not read and the damage check is not
        // consulted.
        steps.push_back("plain " + path_of(e) + " " + std::to_string(e.size));
        return true;
    }
    void damaged(WalkEntry& e) override { steps.push_back("damaged " + path_of(e)); }
    WalkStep after_entry(WalkEntry&, bool) override {
        // Runs once the entry is done, so the message line follows the entry's plain and damaged
        // lines.
        if (error_is_set(err_)) steps.push_back(std::string("message ") + error_message(err_));
        return WalkStep::next;
    }

private:
    ErrorRecord* err_;
};

std::string damaged_pgd() {
    PgdPackedLayout layout;
    layout.packed = "packed bytes";
    layout.unpacked_size = 100;
    // The packed data is only 12 bytes long, so a claim of 5000 cannot be met and the PGD check
    // has to refuse the file.
    layout.packed_size_field = 5000;  // more than the file holds
    return pgd_packed_file(PgdHeaderFields{}, layout);
}

struct Walked {
    bool taken = false;
    std::vector<std::string> steps;
    u64 position = 0;
};

// With the default stop_at no index matches and the walk runs to its end.
Walked walk(const std::string& bytes, u32 stop_at = U32_ALL, WalkStep stop_with = WalkStep::stop) {
    // The archive starts after the six bytes of "before", which is why the tests expect position 6
    // and not 0.
    StreamPtr stream = bytes_stream_at(bytes, "before");
    RecordPtr err(error_record_create(0));
    RecordingVisitor visitor(err.get());
    visitor.stop_at = stop_at;
    visitor.stop_with = stop_with;
    // Visitor and walker share one error record; the walker sets messages that the visitor reads
    // and clears.
    ContainerWalker walker(&visitor, err.get());
    Walked walked;
    walked.taken =
        walker.offer(ContainerTrial::every, "arc.pac", stream.get(), U64_ALL, nullptr, 1);
    walked.steps = visitor.steps;
    // Read after the offer has returned, so it shows where the walk leaves the caller's stream.
    stream_tell64(stream.get(), &walked.position);
    return walked;
}

TEST(ContainerWalk, VisitsNestedContainersInTheOrderOfTrial) {
    const std::string wave = make_wave();
    const std::string bmp = bmp_file(test_picture(2, 2, 16), BmpForm::rgb24);
    const std::string bad = damaged_pgd();
    // The inner archive holds a picture, which gives three containers inside one another: arc.pac,
    // inner.pac and pic.pgd. The bitmap and the wave are taken by no format, so they end up as
    // plain entries.
    const std::string inner =
        make_pac({{"b.txt", "bravo"}, {"pic.pgd", pgd_plain_file(PgdHeaderFields{}, bmp, 0)}});
    const Walked walked = walk(make_pac({
        {"a.txt", "alpha"},
        {"inner.pac", inner},
        {"se.bgm", make_bgm(wave)},
        {"bad.pgd", bad},
    }));
    // One damaged entry does not spoil the result: the archive still counts as taken.
    EXPECT_TRUE(walked.taken);
    // Entries appear in archive order, and a nested container is walked to its leave before the
    // next entry of its holder. An entry that becomes a container gets no plain line of its own;
    // the payload inside it does. The number in the damage message is the file's length less 28,
    // the room that the claimed 5000 bytes would have to fit into.
    const std::vector<std::string> expected = {
        "enter pac arc.pac depth 1 level 0 entries 4 records 4",
        "plain arc.pac/a.txt 5",
        "enter pac arc.pac/inner.pac depth 2 level 1 entries 2 records 2",
        "plain arc.pac/inner.pac/b.txt 5",
        // A picture in an archive is at the archive's depth; its one entry carries its name.
        "enter pgd arc.pac/inner.pac/pic.pgd depth 2 level 2 entries 1",
        "plain arc.pac/inner.pac/pic.pgd/pic.pgd " + std::to_string(bmp.size()),
        "leave arc.pac/inner.pac/pic.pgd",
        "leave arc.pac/inner.pac",
        "enter bgm arc.pac/se.bgm depth 1 level 1 entries 1",
        "plain arc.pac/se.bgm/se.bgm " + std::to_string(wave.size()),
        "leave arc.pac/se.bgm",
        // Taken by no format, written as it stands, and said to be damaged.
        "plain arc.pac/bad.pgd " + std::to_string(bad.size()),
        "damaged arc.pac/bad.pgd",
        "message PGD画像が壊れています: 圧縮データ(5000バイト)がヘッダの後の" +
            std::to_string(bad.size() - 28) +
            "バイトに収まりません(PGD対応判定)(変換せずにそのままコピーしました)",
        "leave arc.pac",
    };
    EXPECT_EQ(walked.steps, expected);
    EXPECT_EQ(walked.position, 6u) << "the stream is back where the archive starts";
}

TEST(ContainerWalk, AVisitorEndsAContainersWalk) {
    const std::string archive =
        make_pac({{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}});
    struct Row {
        WalkStep step;
        bool taken;
    };
    // Both steps cut the walk at index 1, so a.txt is written and b.txt and c.txt are not. The
    // recorded steps are the same; only the result of the offer differs, true for stop and false
    // for fail.
    for (const Row row : {Row{WalkStep::stop, true}, Row{WalkStep::fail, false}}) {
        const Walked walked = walk(archive, 1, row.step);
        EXPECT_EQ(walked.taken, row.taken);
        const std::vector<std::string> expected = {
            "enter pac arc.pac depth 1 level 0 entries 3 records 3", "plain arc.pac/a.txt 5",
            "leave arc.pac (stopped)"};
        EXPECT_EQ(walked.steps, expected);
        // The stream goes back to the archive's start even when the walk fails.
        EXPECT_EQ(walked.position, 6u);
    }
}

}  // namespace
