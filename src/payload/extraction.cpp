// Writing the payload's entries into the working folder, expanding the
// entries flagged FIE_EXPAND through LZ32.
#include "payload/payload.h"

// Entries are written straight from the loaded resource in pieces of at most
// this size, with no buffer of our own.
static const DWORD kWriteChunk = 32768;

static int WriteEntryBytes(HFILE file, const FileInfoEntry* entry) {
  const BYTE* next = g_extractor.fileData + entry->offset;
  DWORD remaining = entry->size;
  while (remaining > 0) {
    UINT count = remaining > kWriteChunk ? kWriteChunk : remaining;
    UINT written = _lwrite(file, (LPCCH)next, count);
    if (written == (UINT)HFILE_ERROR || written < count) return 0;
    next += count;
    remaining -= count;
  }
  return 1;
}

static int ExpandRawCopy(const FileInfoEntry* entry, LPSTR rawCopyPath) {
  CHAR finalPath[MAX_PATH];
  if (!BuildEntryPath(entry, finalPath, kEntryFinalPath)) return 0;

  OFSTRUCT openInfo;
  BYTE* bytes = (BYTE*)&openInfo;
  for (SIZE_T i = 0; i < sizeof(openInfo); ++i) bytes[i] = 0;
  openInfo.cBytes = sizeof(OFSTRUCT);

  INT source = LZOpenFileA(rawCopyPath, &openInfo, OF_SHARE_DENY_WRITE);
  if (source < 0) return 0;
  INT destination = LZOpenFileA(finalPath, &openInfo, OF_CREATE | OF_SHARE_EXCLUSIVE);
  if (destination < 0) {
    LZClose(source);
    return 0;
  }

  LONG expanded = LZCopy(source, destination);
  LZClose(destination);
  LZClose(source);
  return expanded >= 0;
}

// Removal knows entries by their final names only, so a raw copy goes here
// whether its entry succeeded or not; one left behind would keep the folder.
static int WriteAndExpand(const FileInfoEntry* entry, LPSTR writePath) {
  HFILE file = _lopen(writePath, OF_WRITE | OF_SHARE_EXCLUSIVE);
  if (file == HFILE_ERROR) return 0;
  if (!WriteEntryBytes(file, entry)) {
    _lclose(file);
    return 0;
  }
  _lclose(file);
  if (EntryFlags(entry) & FIE_EXPAND) return ExpandRawCopy(entry, writePath);
  return 1;
}

int ExtractEntry(const FileInfoEntry* entry) {
  CHAR writePath[MAX_PATH];
  if (!BuildEntryPath(entry, writePath, kEntryRawCopyPath)) return 0;

  HFILE file = _lcreat(writePath, 0);
  if (file == HFILE_ERROR) return 0;
  _lclose(file);

  int written = WriteAndExpand(entry, writePath);
  if (EntryFlags(entry) & FIE_EXPAND) DeleteFileA(writePath);
  if (!written) return 0;

  if (EntryFlags(entry) & FIE_README) g_extractor.readmeEntry = entry;
  if (EntryFlags(entry) & FIE_SETUP) g_extractor.setupEntry = entry;
  return 1;
}

int ExtractAllFiles() {
  if (!CreateWorkingFolder()) return 0;

  DWORD count = g_extractor.fileTable->count;
  if (count == 0) return 0;  // a table without entries is a failed extraction
  for (DWORD i = 0; i < count; ++i) {
    if (!ExtractEntry(FileTableEntry(g_extractor.fileTable, i))) return 0;
  }
  return 1;
}
