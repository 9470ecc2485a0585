// Resource and control identifiers of the main dialog; shared by the resource script and
// the code, so plain macros.
#pragma once

#define IDD_MAIN_DIALOG 101

#define IDC_ENTRY_PROGRESS 1000
#define IDC_FILE_PROGRESS 1001
#define IDC_CONVERT 1002
#define IDC_ABORT 1003
#define IDC_SAVE_LOG 1004
#define IDC_FILES_WRITTEN 1005
#define IDC_FILE_COUNT 1006
#define IDC_CLEAR_LOG 1007
#define IDC_DESTINATION 1009
#define IDC_SOURCE 1010
#define IDC_ALL_BMP 1011
#define IDC_ALL_PNG 1012
#define IDC_PNG_FOR_ALPHA 1013
#define IDC_LOG 1014
#define IDC_PAUSE 1020
#define IDC_STATUS 1021
#define IDC_PNG_LEVEL 1026
#define IDC_BATCH_CONVERT 1027
#define IDC_INCLUDE_SUBFOLDERS 1028
#define IDC_OUTPUT_FOLDER 1030
#define IDC_CHOOSE_OUTPUT 1031
#define IDC_OPEN_OUTPUT 1032
#define IDC_PACK 1033

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
