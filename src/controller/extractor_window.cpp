// The hidden controller window: it owns the payload resources from its
// creation to its destruction and routes the private messages.
#include "controller/controller.h"
#include "payload/payload.h"

#include "resource.h"

// Finds, loads and locks one payload resource. The handle is stored the
// moment it is returned, so WM_DESTROY releases exactly what was loaded; the
// caller stores the view the same way. NULL when any step fails.
static const void* AcquireResource(WORD id, LPCSTR type, HGLOBAL* handle, DWORD* size) {
  HINSTANCE instance = g_extractor.instance;
  HRSRC found = FindResourceA(instance, MAKEINTRESOURCEA(id), type);
  if (found == NULL) return NULL;
  *handle = LoadResource(instance, found);
  if (*handle == NULL) return NULL;
  *size = SizeofResource(instance, found);
  return LockResource(*handle);
}

// The payload resources, in the order FILEINFO, FILEDATA, TITLE, then a check
// of the table against the resources' real sizes before anything is written.
static LRESULT OnCreate(HWND window) {
  DWORD fileInfoSize = 0, fileDataSize = 0, titleSize = 0;
  g_extractor.fileTable =
      (const FileInfoTable*)AcquireResource(IDR_FILEINFO, "FILEINFO", &g_extractor.fileInfoResource, &fileInfoSize);
  if (g_extractor.fileTable == NULL) return -1;
  g_extractor.fileData =
      (const BYTE*)AcquireResource(IDR_FILEDATA, "FILEDATA", &g_extractor.fileDataResource, &fileDataSize);
  if (g_extractor.fileData == NULL) return -1;
  g_extractor.titleText = (LPCSTR)AcquireResource(IDR_TITLE, "TITLE", &g_extractor.titleResource, &titleSize);
  if (g_extractor.titleText == NULL) return -1;

  if (!ValidatePayload(g_extractor.fileTable, fileInfoSize, fileDataSize, g_extractor.titleText, titleSize)) return -1;

  PostMessageA(window, WM_EXTRACTOR_START, 0, 0);
  return 0;
}

// The window can go while the sequence still runs (its loop is nested in a
// dialog or box): what was extracted goes first, while the table and the path
// are still there, and every member released is cleared, so the sequence
// finds nothing dangling and stops.
static LRESULT OnDestroy() {
  DeleteExtractedFiles();
  if (g_extractor.fileInfoResource != NULL) FreeResource(g_extractor.fileInfoResource);
  if (g_extractor.fileDataResource != NULL) FreeResource(g_extractor.fileDataResource);
  if (g_extractor.titleResource != NULL) FreeResource(g_extractor.titleResource);
  if (g_extractor.workingFolder != NULL) GlobalFree(g_extractor.workingFolder);
  g_extractor.fileInfoResource = NULL;
  g_extractor.fileTable = NULL;
  g_extractor.fileDataResource = NULL;
  g_extractor.fileData = NULL;
  g_extractor.titleResource = NULL;
  g_extractor.titleText = NULL;
  g_extractor.workingFolder = NULL;
  g_extractor.readmeEntry = NULL;
  g_extractor.setupEntry = NULL;
  PostQuitMessage(0);
  return 0;
}

LRESULT CALLBACK ExtractorWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: return OnCreate(window);
    case WM_DESTROY: return OnDestroy();
    case WM_EXTRACTOR_START: return OnExtractorStart(window);
    case WM_EXTRACTOR_RESTART: return OnExtractorRestart(window);
    default: return DefWindowProcA(window, message, wParam, lParam);
  }
}
