// Heap blocks and the lstr* string calls.
#include <cstdlib>
#include <cstring>

#include "kernel_internal.h"

// Maps Win32 heap and string calls onto the C library; blocks come from malloc or calloc, so
// GlobalFree can pass them to free.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  // malloc(0) may return null, which would look like failure.
  size_t size = dwBytes == 0 ? 1 : dwBytes;
  void* block = (uFlags & GMEM_ZEROINIT) ? calloc(1, size) : malloc(size);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  free(hMem);
  return nullptr;
}

LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  memmove(lpString1, lpString2, strlen(lpString2) + 1);
  return lpString1;
}

LPSTR lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  size_t length = strlen(lpString1);
  memmove(lpString1 + length, lpString2, strlen(lpString2) + 1);
  return lpString1;
}

int lstrlenA(LPCSTR lpString) {
  if (!lpString) return 0;
  // The bound keeps the length within int.
  return static_cast<int>(strnlen(lpString, 0x7FFFFFFF));
}
