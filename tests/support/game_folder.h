// A small but realistic game folder made with the project's own writers: PAC archives of
// user-interface images (PGD C_11 with alpha and offsets, PGD holding a plain BMP, 8-bit
// run-length BMP, PNG and TGA entries) and scenario data, C_00 backgrounds with a nested
// archive of voices, BGM files with Ogg and WAVE payloads, a stand-alone event picture and
// a text file that is no game file. The pictures are drawn (gradients, shapes, lettering)
// and the sounds are tones, so the converted files are worth opening. It scales: the demo,
// the comparison with the Windows build and the benchmarks use it. (The worker's end-to-end
// fixture with its expected trees is sample_game.h.)
#pragma once
#include <string>
#include <vector>

#include "base/types.h"

struct GameFolderLayout {
    u32 scale = 1;  // more buttons, backgrounds, voices and scenario files, and for N > 1
                    // N - 1 further archives
    u32 button_width = 160;  // ui buttons: PGD C_11 with alpha and offsets
    u32 button_height = 48;
    u32 frame_width = 240;  // message window: PGD holding a plain 24-bit BMP
    u32 frame_height = 72;
    u32 background_width = 320;  // backgrounds: PGD C_00 of a 24-bit BMP
    u32 background_height = 240;
    u32 event_width = 256;  // ev/cg01.pgd: PGD C_11 with alpha and offsets
    u32 event_height = 192;
    u32 voice_ms = 300;       // each voice: 16-bit mono WAVE at 22050 Hz
    u32 bgm_ms = 1500;        // each BGM: 16-bit stereo
    u32 bgm_rate = 22050;
    std::vector<u32> scenario_sizes = {1500, 4096};  // plain data entries (at least the text)
    u32 nesting = 1;  // archives inside bg.pac: voice.pac, and below it further levels
};

// The benchmark's realistic folder: 1280x720 event pictures, 800x600 backgrounds, BGM of a
// few MiB, scenario entries from 4 KiB to 8 MiB, archives nested three levels deep.
GameFolderLayout game_folder_realistic(u32 scale);

struct GameFolderSummary {
    u32 files = 0;      // files written into the folder
    u32 entries = 0;    // archive entries, nested archives counted as entries
    u64 bytes = 0;      // total size of the files written
    std::vector<std::string> paths;  // relative paths of the files written (internal form)
};

// Writes the folder (internal path, cp932 with '\' separators; created when missing).
// False when a file cannot be written.
bool write_game_folder(const std::string& folder, u32 scale);
bool write_game_folder(const std::string& folder, const GameFolderLayout& layout,
                       GameFolderSummary* summary = nullptr);
