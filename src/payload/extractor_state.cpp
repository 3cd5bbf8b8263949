/*
 * Defines the shared state object; static storage starts its pointers null.
 */
#include "payload/extractor_state.h"

ExtractorState g_extractor;
