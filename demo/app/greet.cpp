/*
 * Returns a string literal, so the caller must not free it.
 */
#include "greet.h"

extern "C" const char* quorin_greeting(void) { return "Hello from Quorin Demo, installed by quorin-sfx!"; }
