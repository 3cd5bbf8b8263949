// The working folder in the temporary directory and the paths of entries in it.
#include "payload/payload.h"

static const CHAR kFolderPrefix[] = "KVW";
static const CHAR kRawCopyPrefix[] = "KVZ";
static const CHAR kSeparator[] = "\\";

static void ForgetWorkingFolder() {
  GlobalFree(g_extractor.workingFolder);
  g_extractor.workingFolder = NULL;
}

int CreateWorkingFolder() {
  g_extractor.workingFolder = (LPSTR)GlobalAlloc(GMEM_ZEROINIT, MAX_PATH);
  if (g_extractor.workingFolder == NULL) return 0;

  CHAR tempPath[MAX_PATH];
  DWORD tempLength = GetTempPathA(MAX_PATH, tempPath);
  // A result of MAX_PATH or more is the length the path would need: it did not fit.
  if (tempLength == 0 || tempLength >= MAX_PATH) {
    ForgetWorkingFolder();
    return 0;
  }

  // With a non-zero unique number this only composes the name; the platform
  // refuses a name that would not fit MAX_PATH.
  if (GetTempFileNameA(tempPath, kFolderPrefix, GetTickCount(), g_extractor.workingFolder) == 0) {
    ForgetWorkingFolder();
    return 0;
  }

  if (!CreateDirectoryA(g_extractor.workingFolder, NULL)) {
    ForgetWorkingFolder();
    return 0;
  }
  return 1;
}

int BuildEntryPath(const FileInfoEntry* entry, LPSTR buffer, int rawCopy) {
  if (g_extractor.workingFolder == NULL || buffer == NULL || entry == NULL) return 0;

  if ((EntryFlags(entry) & FIE_EXPAND) && rawCopy) {
    lstrcpyA(buffer, g_extractor.workingFolder);
    // Composed, not created: the raw copy is written by the caller.
    return GetTempFileNameA(g_extractor.workingFolder, kRawCopyPrefix, GetTickCount(), buffer) != 0;
  }

  // The payload check guarantees the NUL inside the field; a name that is not
  // a plain file name, or a path that would not fit MAX_PATH, is no path.
  LPCSTR name = entry->name;
  if (!IsPlainFileName(name)) return 0;
  if (lstrlenA(g_extractor.workingFolder) + 1 + lstrlenA(name) + 1 > MAX_PATH) return 0;

  lstrcpyA(buffer, g_extractor.workingFolder);
  lstrcatA(buffer, kSeparator);
  lstrcatA(buffer, name);
  return 1;
}
