// Shows the dialog in the middle of a batch conversion of a sample game (written to
// C:\ゲーム\ルヴェネッタ\) and holds it there (Pause) until scripts/screenshot-dialog.sh has
// taken its picture. Handshake through two files beside this program: "screenshot.ready"
// (written here, holding the dialog's screen rectangle as "x y width height") and
// "screenshot.done" (written by the script). Everything it wrote is removed at the end.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "report/progress_sink.h"
#include "base/text.h"
#include "platform/platform.h"
#include "support/bmp_writer.h"
#include "support/pac_writer.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/test_picture.h"
#include "ui/dialog_harness.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"

namespace {

// An archive of many small pictures, so that the job takes long enough to be caught in it.
std::string picture_archive(u32 pictures) {
    std::vector<PacEntryRecipe> entries;
    for (u32 i = 0; i < pictures; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "ev/ev%03u.bmp", i);
        entries.push_back({name, bmp_file(test_picture(96, 72, 200 + i % 50), BmpForm::rgb24)});
    }
    return make_pac(entries);
}

bool write_extras(const std::string& game) {
    std::string broken = make_pac({{"sys/config.dat", std::string(64, 'c')}});
    put_u32le(broken, pac_offset_pos(0), 0x7FFFFFF0);  // the entry lies beyond the archive
    return make_folders(game + "data\\ev\\") && make_folders(game + "save\\") &&
           test_write_file(game + "data\\ev\\イベント.pac", picture_archive(400)) &&
           test_write_file(game + "data\\broken.pac", broken) &&
           test_write_file(game + "save\\save01.dat", std::string(128, 's')) &&
           test_write_file(game + "save\\system.sav", std::string(32, 'x'));
}

int text_number(const DialogHarness& dialog, int id) { return std::atoi(dialog.text(id).c_str()); }

}  // namespace

int main() {
    const std::string folder = executable_folder();
    const std::string ready = folder + "screenshot.ready";
    const std::string done = folder + "screenshot.done";
    remove_path(ready);
    remove_path(done);

    const std::string games = "C:\\ゲーム\\";
    remove_path(games);
    const SampleGame game = make_folders(games) ? write_sample_game(games + "ルヴェネッタ\\")
                                                : SampleGame{};
    if (game.folder.empty() || !write_extras(game.folder)) {
        std::fprintf(stderr, "could not write the sample game\n");
        return 1;
    }
    // What the job writes beside this program: the first folder of every expected output.
    std::set<std::string> outputs = {"data\\"};
    for (const auto& entry : game.expected[IMAGE_FORMAT_ALL_PNG]) {
        const i32 slash = sjis_find_first(entry.first.c_str(), '\\');
        if (slash >= 0) outputs.insert(entry.first.substr(0, static_cast<size_t>(slash) + 1));
    }
    for (const std::string& output : outputs) remove_path(folder + output);

    DialogHarness dialog;
    SendMessageW(dialog.item(IDC_ALL_PNG), BM_CLICK, 0, 0);
    dialog.post_on_ui([&] { batch_convert_folder(dialog.window(), game.folder.c_str()); });

    // Hold the job well into the picture archive, then wait until it stands still.
    wait_until([&] { return text_number(dialog, IDC_FILES_WRITTEN) >= 150; });
    dialog.command(IDC_PAUSE);
    for (int last = -1; last != text_number(dialog, IDC_FILES_WRITTEN);) {
        last = text_number(dialog, IDC_FILES_WRITTEN);
        Sleep(500);
    }

    RECT rect;
    GetWindowRect(dialog.window(), &rect);
    char line[64];
    std::snprintf(line, sizeof line, "%ld %ld %ld %ld\n", rect.left, rect.top,
                  rect.right - rect.left, rect.bottom - rect.top);
    test_write_file(ready, line);
    const bool taken = wait_until([&] { return plat_path_attributes(done.c_str()) != PLAT_ATTR_MISSING; });

    dialog.command(IDC_PAUSE);
    wait_until([&] { return !main_dialog_busy(dialog.window()); });
    dialog.close();
    for (const std::string& output : outputs) remove_path(folder + output);
    remove_path(ready);
    remove_path(done);
    remove_path(games);
    return taken ? 0 : 1;
}
