// The hidden controller window: it owns the payload resources from its
// creation to its destruction and routes the private messages.
#include "controller/controller.h"
#include "payload/payload.h"

#define IDR_FILEDATA_ID 104
#define IDR_FILEINFO_ID 105
#define IDR_TITLE_ID 106

// Find, load and lock, in the order FILEINFO, FILEDATA, TITLE. Each handle and
// view is stored the moment it is returned, so WM_DESTROY releases exactly
// what was loaded. The resources' sizes are then checked against the table.
static LRESULT OnCreate(HWND window) {
  HINSTANCE instance = g_extractor.instance;

  HRSRC fileInfo = FindResourceA(instance, MAKEINTRESOURCEA(IDR_FILEINFO_ID), "FILEINFO");
  if (fileInfo == NULL) return -1;
  g_extractor.fileInfoResource = LoadResource(instance, fileInfo);
  if (g_extractor.fileInfoResource == NULL) return -1;
  g_extractor.fileTable = (const FileInfoTable*)LockResource(g_extractor.fileInfoResource);
  if (g_extractor.fileTable == NULL) return -1;

  HRSRC fileData = FindResourceA(instance, MAKEINTRESOURCEA(IDR_FILEDATA_ID), "FILEDATA");
  if (fileData == NULL) return -1;
  g_extractor.fileDataResource = LoadResource(instance, fileData);
  if (g_extractor.fileDataResource == NULL) return -1;
  g_extractor.fileData = (const BYTE*)LockResource(g_extractor.fileDataResource);
  if (g_extractor.fileData == NULL) return -1;

  HRSRC title = FindResourceA(instance, MAKEINTRESOURCEA(IDR_TITLE_ID), "TITLE");
  if (title == NULL) return -1;
  g_extractor.titleResource = LoadResource(instance, title);
  if (g_extractor.titleResource == NULL) return -1;
  g_extractor.titleText = (LPCSTR)LockResource(g_extractor.titleResource);
  if (g_extractor.titleText == NULL) return -1;

  if (!ValidatePayload(g_extractor.fileTable, SizeofResource(instance, fileInfo),
                       SizeofResource(instance, fileData), g_extractor.titleText,
                       SizeofResource(instance, title)))
    return -1;

  PostMessageA(window, WM_EXTRACTOR_START, 0, 0);
  return 0;
}

static LRESULT OnDestroy() {
  if (g_extractor.fileInfoResource != NULL) FreeResource(g_extractor.fileInfoResource);
  if (g_extractor.fileDataResource != NULL) FreeResource(g_extractor.fileDataResource);
  if (g_extractor.titleResource != NULL) FreeResource(g_extractor.titleResource);
  // Only the memory: the folder on disk is removal's business.
  if (g_extractor.workingFolder != NULL) GlobalFree(g_extractor.workingFolder);
  PostQuitMessage(0);
  return 0;
}

LRESULT CALLBACK ExtractorWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate(window);
    case WM_DESTROY:
      return OnDestroy();
    case WM_EXTRACTOR_START:
      return OnExtractorStart(window);
    case WM_EXTRACTOR_RESTART:
      return OnExtractorRestart(window);
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}
