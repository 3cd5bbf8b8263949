// Removing what extraction wrote: every entry's final file, then the folder.
// Safe to run any number of times; nothing is reported.
#include "payload/payload.h"

void DeleteExtractedFiles() {
  if (g_extractor.workingFolder == NULL) return;

  CHAR path[MAX_PATH];
  DWORD count = g_extractor.fileTable->count;
  for (DWORD i = 0; i < count; ++i) {
    if (BuildEntryPath(FileTableEntry(g_extractor.fileTable, i), path, kEntryFinalPath)) DeleteFileA(path);
  }
  // Goes only when nothing else is left in it.
  RemoveDirectoryA(g_extractor.workingFolder);
}
