/* Constants for extractor.rc alone. The resource compiler runs its
   preprocessor without system headers, so the styles the script uses are
   defined here, with the values of platform/include/win32/. The C++ code
   never includes this file. */
#ifndef QUORIN_RC_DEFS_H
#define QUORIN_RC_DEFS_H

#define LANG_ENGLISH 0x09
#define SUBLANG_ENGLISH_UK 0x02

#define IDOK 1
#define IDCANCEL 2

#define WS_POPUP 0x80000000
#define WS_CHILD 0x40000000
#define WS_VISIBLE 0x10000000
#define WS_CAPTION 0x00C00000
#define WS_BORDER 0x00800000
#define WS_VSCROLL 0x00200000
#define WS_SYSMENU 0x00080000
#define WS_GROUP 0x00020000
#define WS_TABSTOP 0x00010000

#define DS_3DLOOK 0x0004
#define DS_SETFONT 0x0040
#define DS_MODALFRAME 0x0080

#define SS_LEFT 0x0000
#define ES_LEFT 0x0000
#define ES_MULTILINE 0x0004
#define ES_READONLY 0x0800
#define BS_PUSHBUTTON 0x0000
#define BS_DEFPUSHBUTTON 0x0001

#endif
