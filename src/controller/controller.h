// The controller: the program's entry, its hidden window, the installation
// sequence and the restart.
#pragma once

#include "payload/extractor_state.h"
#include "stub/identity.h"

int RegisterExtractorClass(HINSTANCE instance);
int CreateExtractorWindow(HINSTANCE instance);
LRESULT CALLBACK ExtractorWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Handlers of the controller's private messages.
LRESULT OnExtractorStart(HWND window);
LRESULT OnExtractorRestart(HWND window);

BOOL IsWindowsNT();
void RestartWindows();
