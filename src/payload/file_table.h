// The payload's resource formats: the file table (FILEINFO), the entries'
// bytes (FILEDATA) and the caption (TITLE). All numbers are little-endian and
// the table is read in place, at whatever alignment the resource has, so the
// structures are packed.
#pragma once

#include "win32.h"

#include "payload/format.h"
#include "resource.h"

#define FIE_EXPAND 0x01  // an SZDD file: written as a raw copy, then expanded under its name
#define FIE_README 0x02  // the read-me text shown in the read-me dialog
#define FIE_SETUP 0x04   // the setup program started after Continue

#define FILE_INFO_NAME_SIZE 16

struct __attribute__((packed)) FileInfoEntry {
  CHAR name[FILE_INFO_NAME_SIZE];  // NUL-terminated inside the field, NUL-filled
  DWORD offset;                    // from the first byte of FILEDATA
  DWORD size;
  DWORD flags;  // only the lowest byte has meaning
};
static_assert(sizeof(FileInfoEntry) == 28, "a file table row is 28 bytes");

struct __attribute__((packed)) FileInfoTable {
  DWORD count;
  // `count` rows of FileInfoEntry follow; reach them through FileTableEntry.
};
static_assert(sizeof(FileInfoTable) == 4, "the table's header is its count");

#define FILE_INFO_TABLE_SIZE(count) (sizeof(FileInfoTable) + sizeof(FileInfoEntry) * (count))

// Row `index` of the table: rows lie one behind the other right after the count.
inline const FileInfoEntry* FileTableEntry(const FileInfoTable* table, DWORD index) {
  return reinterpret_cast<const FileInfoEntry*>(reinterpret_cast<const BYTE*>(table) + sizeof(FileInfoTable) +
                                                sizeof(FileInfoEntry) * (SIZE_T)index);
}

inline BYTE EntryFlags(const FileInfoEntry* entry) { return (BYTE)(entry->flags & 0xFF); }

// The stub reads rows in place, so its structures must be the format's.
static_assert(FIE_EXPAND == payload::kFlagExpand && FIE_README == payload::kFlagReadme &&
                  FIE_SETUP == payload::kFlagSetup,
              "entry flags");
static_assert(FILE_INFO_NAME_SIZE == payload::kNameField, "name field");
static_assert(sizeof(FileInfoEntry) == payload::kRowSize && sizeof(FileInfoTable) == payload::kCountSize,
              "row and count sizes");
static_assert(offsetof(FileInfoEntry, offset) == payload::kOffsetAt &&
                  offsetof(FileInfoEntry, size) == payload::kSizeAt &&
                  offsetof(FileInfoEntry, flags) == payload::kFlagsAt,
              "row fields");
static_assert(FILE_INFO_TABLE_SIZE(1) == payload::kCountSize + payload::kRowSize, "table size");
static_assert(IDR_FILEDATA == payload::kFileDataId && IDR_FILEINFO == payload::kFileInfoId &&
                  IDR_TITLE == payload::kTitleId,
              "resource ids");
