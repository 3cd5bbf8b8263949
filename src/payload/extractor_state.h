// The stub's process-wide state and private window messages. Everything is
// null at process start, and members are set as the run goes on. When the
// controller window is destroyed, the resources, the table, the title, the
// working folder and the two recorded rows are released and set back to null,
// so that a sequence still running in a nested loop finds nothing dangling;
// the instance stays, and the read-me font is the dialog's own (made when it
// opens, deleted when it goes).
#pragma once

#include "payload/file_table.h"
#include "win32.h"

// Private messages of the controller window.
#define WM_EXTRACTOR_START (WM_USER + 101)    // 1125: run the installation sequence
#define WM_EXTRACTOR_RESTART (WM_USER + 389)  // 1413: delete the extracted files, restart
// Private message of the read-me dialog; it only ever posts it to itself.
#define WM_README_DESELECT (WM_USER + 389)  // 1413: remove the read-me box's selection

struct ExtractorState {
  HINSTANCE instance;

  HGLOBAL fileInfoResource;
  const FileInfoTable* fileTable;
  HGLOBAL fileDataResource;
  const BYTE* fileData;
  HGLOBAL titleResource;
  LPCSTR titleText;

  // A zero-filled MAX_PATH block holding the working folder's path; null until
  // the folder exists, freed when the controller window is destroyed.
  LPSTR workingFolder;

  // Rows of the loaded table, recorded once their files are on disk.
  const FileInfoEntry* readmeEntry;
  const FileInfoEntry* setupEntry;

  HFONT readmeFont;
};

extern ExtractorState g_extractor;
