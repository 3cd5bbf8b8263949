// GDI32: fonts as objects. The terminal keeps its own font; a font records
// what was asked for and can be given to a control.
#pragma once

#include "win32/types.h"

#define FW_NORMAL 400
#define ANSI_CHARSET 0
#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_MODERN 0x30

// Creates a font object that records the request; the font mapper of this
// platform is the terminal, which keeps its own face. A face name longer than
// 31 bytes is cut, as a LOGFONT would; NULL means the empty name.
HFONT CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName);
// Frees a font object. NULL and handles that are not live fonts give FALSE
// (ERROR_INVALID_HANDLE) and change nothing.
BOOL DeleteObject(HGDIOBJ ho);
