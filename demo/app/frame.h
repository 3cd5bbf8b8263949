// libquorin-frame: draws a frame of '*' around one line of text.
#pragma once

#include <cstdio>

extern "C" void quorin_print_framed(const char* text, FILE* out);
