// The read-me confirmation dialog and the hand-over to the setup program.
#pragma once

#include "payload/extractor_state.h"

BOOL ShowReadmeDialog();
INT_PTR CALLBACK ReadmeDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

void LaunchSetupProgram(HWND window);
