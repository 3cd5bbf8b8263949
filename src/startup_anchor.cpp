// WinMain lives in the extractor_core library; this file only gives the
// executable a translation unit that pulls it in.
#include "win32.h"

extern "C++" int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int);
[[maybe_unused]] static auto* const kEntry = &WinMain;
