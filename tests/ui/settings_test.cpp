// The settings file beside the program: what it holds, what of it is taken, and the dialog
// that starts from it and writes it back when it closes.
#include <windows.h>

#include <string>
#include <vector>

#include "report/progress_sink.h"
#include "base/heap.h"
#include "platform/platform.h"
#include "support/native_files.h"
#include "support/temp_dir.h"
#include "ui/main_dialog.h"
#include "ui/resource.h"
#include "ui/settings.h"
#include "ui/ui_test.h"

namespace {

// settings_format starts its text with exactly this line, and the tests compare it byte for byte,
// CR LF included. The leading semicolon makes it a comment to settings_parse, so written text can
// be read back.
constexpr const char* HEADER = "; rvconv-gui: settings of the dialog, written when it closes (UTF-8)\r\n";

// What a parse should leave behind: a null folder or UNSET means that no line was taken for that
// key. output_folder comes last with a default, so rows without one can omit it.
struct Expected {
    const char* open_folder;   // cp932, null: none
    const char* batch_folder;
    i32 image_format, png_level, include_subfolders;
    const char* output_folder = nullptr;
};

void expect_settings(const DialogSettings& settings, const Expected& expected) {
    EXPECT_EQ(std::string(settings.open_folder ? settings.open_folder : "<none>"),
              expected.open_folder ? expected.open_folder : "<none>");
    EXPECT_EQ(std::string(settings.batch_folder ? settings.batch_folder : "<none>"),
              expected.batch_folder ? expected.batch_folder : "<none>");
    EXPECT_EQ(settings.image_format, expected.image_format);
    EXPECT_EQ(settings.png_level, expected.png_level);
    EXPECT_EQ(settings.include_subfolders, expected.include_subfolders);
    EXPECT_EQ(std::string(settings.output_folder ? settings.output_folder : "<none>"),
              expected.output_folder ? expected.output_folder : "<none>");
}

constexpr i32 UNSET = SETTING_UNSET;

// Each text is parsed into freshly initialised settings, so a field that differs from null or
// UNSET can only come from that row's text.
TEST(Settings, OnlySensibleValuesOfTheOwnSectionAreTaken) {
    // The text goes on after the NUL, so the row below passes a length; a std::string built from
    // the pointer alone would stop there and never offer png_level=6 to the parser. The -1 drops
    // only the literal's own terminator.
    static constexpr char WITH_NUL[] = "[rvconv-gui]\npng_level=4\n\0png_level=6\n";
    struct Row {
        const char* name;
        std::string text;  // the file's bytes (folders in UTF-8)
        Expected expected;
    };
    // Folders go in as UTF-8 and come out as cp932, where the second byte of 表 is 0x5C, the same
    // as a backslash. An é has no cp932 form, so that folder is refused. Levels 10 and -1 are
    // refused while 0 and 7 are taken, and of png_level=2 and then 5, the 5 stays.
    const Row rows[] = {
        {"empty", "", {nullptr, nullptr, UNSET, UNSET, UNSET}},
        {"everything, CR LF, a byte order mark",
         "\xEF\xBB\xBF[rvconv-gui]\r\nopen_folder=C:\\\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\r\n"
         "batch_folder=D:\\\xE8\xA1\xA8\r\nimage_format=png-for-alpha\r\npng_level=0\r\n"
         "include_subfolders=0\r\noutput_folder=E:\\\xE5\x87\xBA\r\n",
         {"C:\\ゲーム", "D:\\表", IMAGE_FORMAT_PNG_FOR_ALPHA, 0, 0, "E:\\出"}},
        {"LF only, blanks, letter case, comments",
         "; comment\n  [ RVCONV-GUI ]  \n# image_format=bmp\n Image_Format = PNG \npng_level = 7\n"
         "include_subfolders=1",
         {nullptr, nullptr, IMAGE_FORMAT_ALL_PNG, 7, 1}},
        {"keys outside the section",
         "image_format=png\n[other]\npng_level=3\n[rvconv-gui]\ninclude_subfolders=0\n[x]\nimage_format=bmp\n",
         {nullptr, nullptr, UNSET, UNSET, 0}},
        {"values that make no sense",
         "[rvconv-gui]\nimage_format=jpeg\npng_level=10\npng_level=-1\ninclude_subfolders=yes\n"
         "open_folder=\nbatch_folder=C:\\caf\xC3\xA9\nimage_format\nunknown=1\n",
         {nullptr, nullptr, UNSET, UNSET, UNSET}},
        {"invalid UTF-8 folder, later line wins",
         "[rvconv-gui]\nopen_folder=C:\\\xFF\nopen_folder=C:\\b\npng_level=2\npng_level=5\n",
         {"C:\\b", nullptr, UNSET, 5, UNSET}},
        {"a NUL ends the text", std::string(WITH_NUL, sizeof WITH_NUL - 1),
         {nullptr, nullptr, UNSET, 4, UNSET}},
    };
    for (const Row& row : rows) {
        // The checks run inside expect_settings, so a failure would report the same lines for
        // every row; the trace adds the row's name.
        SCOPED_TRACE(row.name);
        DialogSettings settings;
        settings_init(&settings);
        settings_parse(&settings, row.text.data(), row.text.size());
        expect_settings(settings, row.expected);
        settings_clear(&settings);
    }
}

// First formats untouched settings, which gives the header and section but no key lines, then a
// full set that must survive format and parse unchanged.
TEST(Settings, FormattedSettingsReadBackTheSame) {
    DialogSettings settings;
    settings_init(&settings);
    char* text = settings_format(&settings);
    EXPECT_EQ(std::string(text ? text : ""), std::string(HEADER) + "[rvconv-gui]\r\n");
    // The text from settings_format belongs to the caller, who releases it with heap_free.
    heap_free(text);

    // The paths cover a character whose cp932 form ends in the backslash byte and a share that
    // begins with two backslashes; neither may be altered on the way to UTF-8 and back.
    ASSERT_TRUE(settings_set_folder(&settings.open_folder, "C:\\ゲーム\\表"));
    ASSERT_TRUE(settings_set_folder(&settings.batch_folder, "\\\\server\\共有"));
    ASSERT_TRUE(settings_set_folder(&settings.output_folder, "D:\\out"));
    settings.image_format = IMAGE_FORMAT_ALL_PNG;
    settings.png_level = 3;
    settings.include_subfolders = 0;
    text = settings_format(&settings);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), std::string(HEADER) +
                                     "[rvconv-gui]\r\n"
                                     "open_folder=C:\\\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\\\xE8\xA1\xA8\r\n"
                                     "batch_folder=\\\\server\\\xE5\x85\xB1\xE6\x9C\x89\r\n"
                                     "output_folder=D:\\out\r\n"
                                     "image_format=png\r\npng_level=3\r\ninclude_subfolders=0\r\n");
    // Parsing into a second object means a key lost in the text shows up as unset instead of being
    // hidden by the old value.
    DialogSettings read;
    settings_init(&read);
    settings_parse(&read, text, std::string(text).size());
    expect_settings(read, {"C:\\ゲーム\\表", "\\\\server\\共有", IMAGE_FORMAT_ALL_PNG, 3, 0, "D:\\out"});
    heap_free(text);
    settings_clear(&read);
    settings_clear(&settings);
}

class SettingsFileTest : public UiTest {
protected:
    // The old dialog must close before the new one is built: closing writes the file that the next
    // start reads. The ASSERT leaves only this helper, not the calling test.
    void restart() {
        dialog->close();
        dialog = std::make_unique<DialogHarness>();
        ASSERT_NE(dialog->window(), nullptr);
    }
};

// The options chosen before closing are the options of the next start; the first start has
// the dialog's own defaults (UiTest removes the file).
TEST_F(SettingsFileTest, TheOptionsAreRememberedBesideTheProgram) {
    EXPECT_EQ(settings_file, executable_folder() + "rvconv_ui_tests.ini");
    EXPECT_TRUE(dialog->checked(IDC_ALL_BMP));
    SendMessageW(dialog->item(IDC_PNG_FOR_ALPHA), BM_CLICK, 0, 0);
    // CB_SETCURSEL sends the dialog no selection message, yet the level must still reach the file.
    // The list index equals the level, so index 4 is saved as png_level=4.
    SendMessageW(dialog->item(IDC_PNG_LEVEL), CB_SETCURSEL, 4, 0);
    // The box starts checked, so one click clears it and 0 is saved.
    SendMessageW(dialog->item(IDC_INCLUDE_SUBFOLDERS), BM_CLICK, 0, 0);
    restart();
    // No folder was chosen in this run, so the file has no folder lines.
    EXPECT_EQ(test_read_file(settings_file), std::string(HEADER) +
                                                 "[rvconv-gui]\r\nimage_format=png-for-alpha\r\n"
                                                 "png_level=4\r\ninclude_subfolders=0\r\n");
    EXPECT_TRUE(dialog->checked(IDC_PNG_FOR_ALPHA));
    EXPECT_FALSE(dialog->checked(IDC_ALL_BMP));
    EXPECT_EQ(SendMessageW(dialog->item(IDC_PNG_LEVEL), CB_GETCURSEL, 0, 0), 4);
    EXPECT_FALSE(dialog->checked(IDC_INCLUDE_SUBFOLDERS));

    // A file edited by hand: what makes sense is taken, the rest keeps its default.
    dialog->close();
    // Written only after the close, which would otherwise overwrite it. Level 12 is out of range,
    // so the default 9 shows, and the missing include_subfolders key leaves its box checked.
    ASSERT_TRUE(test_write_file(settings_file, "[rvconv-gui]\nimage_format=png\npng_level=12\n"));
    dialog = std::make_unique<DialogHarness>();
    EXPECT_TRUE(dialog->checked(IDC_ALL_PNG));
    EXPECT_EQ(SendMessageW(dialog->item(IDC_PNG_LEVEL), CB_GETCURSEL, 0, 0), 9);
    EXPECT_TRUE(dialog->checked(IDC_INCLUDE_SUBFOLDERS));
}

// Where the settings cannot be read or written (here a folder stands in the file's place, as
// good as a folder without write access), the dialog starts with its defaults, closes without a
// word, and changes nothing there.
TEST_F(SettingsFileTest, ASettingsFileThatCannotBeWrittenIsNoError) {
    dialog->close();  // writes the file
    remove_path(settings_file);
    ASSERT_TRUE(make_folders(settings_file + "\\"));
    // A file inside keeps the folder from being removed as an empty one, and its content shows
    // afterwards whether anything was touched.
    ASSERT_TRUE(test_write_file(settings_file + "\\keep.txt", "kept"));
    dialog = std::make_unique<DialogHarness>();
    EXPECT_TRUE(dialog->checked(IDC_ALL_BMP));
    EXPECT_EQ(SendMessageW(dialog->item(IDC_PNG_LEVEL), CB_GETCURSEL, 0, 0), 9);
    SendMessageW(dialog->item(IDC_ALL_PNG), BM_CLICK, 0, 0);

    // Posted, not sent: if closing raised a message box, a sent message would not return until the
    // box was answered, and the test could not look for it. The wait ends on either outcome,
    // window gone or box found.
    PostMessageW(dialog->window(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(dialog->window()) || find_message_box_now(dialog->window()); }));
    EXPECT_EQ(find_message_box_now(dialog->window()), nullptr);
    // Dismisses a box that the check above may have found, so that the close below is not held up
    // by it.
    cancel_own_dialogs(dialog->window());
    dialog->close();
    EXPECT_EQ(plat_path_attributes(settings_file.c_str()) & PLAT_ATTR_DIRECTORY, PLAT_ATTR_DIRECTORY);
    EXPECT_EQ(test_read_file(settings_file + "\\keep.txt"), "kept");
}

}  // namespace
