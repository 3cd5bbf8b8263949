// What other programs know the stub by: its controller window, found with
// FindWindowA(class, title), and the private messages that window answers.
// The setup program posts the restart request with these values, and the
// tests and fuzz/seeds/ipc_seeds.py read them from here.
#pragma once

#include "win32.h"

#define EXTRACTOR_CLASS_NAME "SetupExtractorWindow"
#define EXTRACTOR_WINDOW_NAME "Quorin Self Extracting Setup"

// Private messages of the controller window.
#define WM_EXTRACTOR_START (WM_USER + 101)    // 1125: run the installation sequence
#define WM_EXTRACTOR_RESTART (WM_USER + 389)  // 1413: delete the extracted files, restart
