// Payload operations: the working folder, entry paths, extraction, removal and
// the check of a payload against its resources' real sizes.
#pragma once

#include "payload/extractor_state.h"

int CreateWorkingFolder();
// What BuildEntryPath composes: the entry's own path in the working folder,
// or, for an entry stored compressed, a fresh temporary name for the raw copy
// that is expanded into the final path (for other entries, the final path).
const int kEntryFinalPath = 0;
const int kEntryRawCopyPath = 1;
int BuildEntryPath(const FileInfoEntry* entry, LPSTR buffer, int rawCopy);

int ExtractAllFiles();
int ExtractEntry(const FileInfoEntry* entry);

void DeleteExtractedFiles();

// Non-zero when the three loaded resources hold a well-formed payload: every
// row inside FILEINFO, every entry's bytes inside FILEDATA, every name ended
// inside its field and a plain file name (not empty, "." or "..", no '/' or
// '\\'), and the title ended inside TITLE.
int ValidatePayload(const FileInfoTable* table, DWORD fileInfoSize, DWORD fileDataSize, LPCSTR title, DWORD titleSize);
// The name check of ValidatePayload, which BuildEntryPath makes again before
// joining a name to the working folder.
BOOL IsPlainFileName(LPCSTR name);
