// LZ32: reading files in the SZDD compressed format as if they were expanded.
#pragma once

#include "win32/types.h"

#define OFS_MAXPATHNAME 128
struct OFSTRUCT {
  BYTE cBytes;
  BYTE fFixedDisk;
  WORD nErrCode;
  WORD Reserved1;
  WORD Reserved2;
  CHAR szPathName[OFS_MAXPATHNAME];
};
typedef OFSTRUCT* LPOFSTRUCT;
static_assert(sizeof(OFSTRUCT) == 136, "OFSTRUCT is 136 bytes");

// Negative results of LZOpenFileA and LZCopy, as this layer gives them.
// clang-format off
#define LZERROR_BADINHANDLE (-1)   // open failed (OFSTRUCT.nErrCode says why), or not an LZ source
#define LZERROR_BADOUTHANDLE (-2)  // LZCopy: the destination is not an LZ destination
#define LZERROR_READ (-3)          // the source could not be read, or its SZDD stream ends early
#define LZERROR_WRITE (-4)         // the destination could not be written (disk full, I/O error)
#define LZERROR_GLOBALLOC (-5)     // not produced: no global memory is taken
#define LZERROR_GLOBLOCK (-6)      // not produced
#define LZERROR_BADVALUE (-7)      // unsupported open style; SZDD data corrupt, longer than its stated
                                   // length, or an expanded size beyond LONG
#define LZERROR_UNKNOWNALG (-8)    // an SZDD header with a compression mode other than 'A'
// clang-format on

// LZ handles are non-negative values from 0x40000000 up, in a table of their
// own: never equal to an HFILE of _lopen/_lcreat, which are descriptors kept
// below that value. LZCopy and LZClose take only LZ handles.

// Opens a file for LZ32. Without OF_CREATE and with OF_READ it opens a source:
// one that starts with the SZDD signature, or one zstd frame (lib/zstd: its
// content size recorded, a window of at most 128 MiB), is read expanded and
// must give exactly the length its header records; anything else reads as it
// is. OF_CREATE creates (or empties) a destination for LZCopy; OF_WRITE or
// OF_READWRITE opens an existing one. Sharing modes as for _lopen.
// lpReOpenBuf, when given, gets cBytes 136, nErrCode (0, or the Win32 error
// on failure) and the full path, cut to its 128 bytes.
INT LZOpenFileA(LPSTR lpFileName, LPOFSTRUCT lpReOpenBuf, WORD wStyle);
// Writes the whole source, from its start and expanded if SZDD or zstd, to
// the destination with bounded memory; the bytes written, or an LZERROR_*
// value. Never success on a damaged stream.
LONG LZCopy(INT hfSource, INT hfDest);
void LZClose(INT hFile);
