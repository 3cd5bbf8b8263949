// The payload is read in place and trusted by the code that extracts it, so
// an installer whose table or title reaches past its resources is refused
// before anything is written.
#include "payload/payload.h"

// A name is one plain file name inside the working folder: not empty, not
// "." or "..", and without a separator of either kind, so that no entry can
// be written, expanded or deleted anywhere else.
BOOL IsPlainFileName(LPCSTR name) {
  if (name[0] == '\0') return FALSE;
  if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return FALSE;
  for (LPCSTR c = name; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') return FALSE;
  }
  return TRUE;
}

int ValidatePayload(const FileInfoTable* table, DWORD fileInfoSize, DWORD fileDataSize, LPCSTR title, DWORD titleSize) {
  // The count itself must be there before it can be read.
  if (fileInfoSize < sizeof(FileInfoTable)) return 0;
  // 64-bit arithmetic: a count near 2^32 must not wrap the table's size.
  if ((uint64_t)FILE_INFO_TABLE_SIZE((uint64_t)table->count) > fileInfoSize) return 0;

  for (DWORD i = 0; i < table->count; ++i) {
    const FileInfoEntry* entry = FileTableEntry(table, i);
    BOOL terminated = FALSE;
    for (int c = 0; c < FILE_INFO_NAME_SIZE; ++c) {
      if (entry->name[c] == '\0') {
        terminated = TRUE;
        break;
      }
    }
    if (!terminated) return 0;
    if (!IsPlainFileName(entry->name)) return 0;
    if ((uint64_t)entry->offset + entry->size > fileDataSize) return 0;
  }

  for (DWORD c = 0; c < titleSize; ++c) {
    if (title[c] == '\0') return 1;
  }
  return 0;  // the caption would be read past the end of TITLE
}
