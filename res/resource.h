// Resource ids of the extractor, shared by extractor.rc and the stub's code.
#pragma once

#define IDI_EXTRACTOR 101
#define IDD_README 102
#define IDR_FILEDATA 104
#define IDR_FILEINFO 105
#define IDR_TITLE 106

#define IDC_README_TEXT 1000
#define IDC_CONTINUE 1001

// win32.h defines it as well; whichever comes first wins, with the same value.
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
