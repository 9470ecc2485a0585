/*
 * Builds the files the dialog tests convert, and the paths, tree and log text they then expect.
 * The batch folder comes from two runs of the plain writer with the surplus files removed. Inputs
 * and expected outputs derive from the same prefix, so a naming change on one side needs the same
 * change on the other.
 */
#include "ui/game_files.h"

#include <gtest/gtest.h>

#include "support/audio_writer.h"
#include "support/pac_writer.h"
#include "support/temp_dir.h"
#include "ui/dialog_harness.h"

GameFiles write_game_files(const std::string& folder, const std::string& prefix) {
    // In cp932 both ソ and 表 end in the byte 0x5C, the code of '\', so splitting this name byte by
    // byte would cut it.
    GameFiles files{folder, prefix + ".pac", prefix + "ソ表.bgm", prefix + "メモ.txt"};
    EXPECT_TRUE(make_folders(folder)) << folder;
    // pac_output_tree lists these two entries as converted, so change both together.
    const std::string pac = make_pac({{"voice01", make_ogg({"first page", "last page"})},
                                      {"scene/readme.txt", "plain text"}});
    EXPECT_TRUE(test_write_file(folder + files.pac, pac));
    EXPECT_TRUE(test_write_file(folder + files.bgm, make_bgm(make_wave())));
    EXPECT_TRUE(test_write_file(folder + files.other, "neither PAC, BGM nor PGD"));
    return files;
}

BatchFolder write_batch_folder(const std::string& folder, const std::string& prefix) {
    BatchFolder batch{folder + "一括\\", prefix};
    const GameFiles top = write_game_files(batch.root, prefix);
    remove_path(top.folder + top.bgm);
    remove_path(top.folder + top.other);
    const GameFiles sub = write_game_files(batch.root + "サブ\\", prefix);
    remove_path(sub.folder + sub.pac);
    remove_path(sub.folder + sub.other);
    return batch;
}

std::string pac_output_folder(const std::string& prefix) {
    return executable_folder() + prefix + "_pac\\";
}

std::vector<std::string> pac_output_tree() {
    return {"scene\\", "scene\\readme.txt", "voice01.ogg"};
}

std::string bgm_output_file(const std::string& prefix, const std::string& relative_folder) {
    return executable_folder() + "convert\\" + relative_folder + prefix + "ソ表.wav";
}

std::string unsupported_line(const std::string& path) {
    return "対応していないファイルです(" + path + ")";
}

// With folder "C:\g\" and the name a.pac the bytes are "C:\g\", NUL, "a.pac", NUL, NUL.
std::string selection_of(const std::string& folder, const std::vector<std::string>& names) {
    std::string selection = folder;
    selection.push_back('\0');
    for (const std::string& name : names) {
        selection += name;
        selection.push_back('\0');
    }
    selection.push_back('\0');
    return selection;
}
