// What the dialog remembers between runs: the last folder of each picker, the output folder,
// the image format,
// the PNG level and the subfolder box, in an ini file beside the program (rvconv-gui.ini
// for rvconv-gui.exe), so that the portable tool keeps its settings with it. A missing or
// unreadable file, or a value that makes no sense, leaves that setting unset (the dialog's
// own default); a file that cannot be written is no error either.
//
// The file is UTF-8 (the folders are converted at the boundary):
//   [rvconv-gui]
//   open_folder=C:\games\data
//   batch_folder=C:\games
//   output_folder=D:\converted (empty or left out: beside the program)
//   image_format=png            (bmp, png or png-for-alpha)
//   png_level=6                 (0-9)
//   include_subfolders=0        (0 or 1)
#pragma once
#include <cstddef>

#include "base/types.h"

inline constexpr i32 SETTING_UNSET = -1;

struct DialogSettings {
    char* open_folder;       // the open-file dialog's last folder (cp932 heap text), or null
    char* batch_folder;      // the folder browser's last folder, or null
    char* output_folder;     // where jobs write (the output folder field), or null: beside
                             // the program
    i32 image_format;        // an ImageFormatChoice, or SETTING_UNSET
    i32 png_level;           // 0-9, or SETTING_UNSET
    i32 include_subfolders;  // 0 or 1, or SETTING_UNSET
};

// No folders, every value unset.
void settings_init(DialogSettings* settings);
// Frees the folders; back to settings_init's state.
void settings_clear(DialogSettings* settings);
// Replaces *slot (one of the folders) with a copy of folder; null or "" forgets it. False
// when out of memory (the old folder stays).
bool settings_set_folder(char** slot, const char* folder);

// Reads the settings from an ini text of length bytes ("key=value" lines below the section
// [rvconv-gui]; ';' and '#' start comments; an initial UTF-8 byte order mark is skipped).
// Only valid values are taken; everything else is left as it was.
void settings_parse(DialogSettings* settings, const char* text, size_t length);
// The file text for settings (CR LF lines, unset values left out). Heap text or null.
char* settings_format(const DialogSettings* settings);

// The settings file of the running program: its path with the extension replaced by
// ".ini". Heap text or null.
char* settings_file_path();
// Clears settings, then reads the file at path. False (settings unset) when there is no
// readable file of a sensible size.
bool settings_load(DialogSettings* settings, const char* path);
// Writes settings to path, unless the file already holds exactly that text. False when it
// could not be written.
bool settings_save(const DialogSettings* settings, const char* path);
