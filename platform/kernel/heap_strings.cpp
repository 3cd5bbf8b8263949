// Heap blocks and the lstr* string calls.
#include <cstdlib>
#include <cstring>

#include "kernel_internal.h"

// A block of dwBytes from the heap; GMEM_ZEROINIT zero-fills it. Every block
// is fixed, so the handle is the block's address (GMEM_MOVEABLE is treated
// as fixed as well). A zero-byte request still yields a distinct block.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  size_t size = dwBytes == 0 ? 1 : dwBytes;
  void* block = (uFlags & GMEM_ZEROINIT) ? calloc(1, size) : malloc(size);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

// Frees a block from GlobalAlloc; NULL on success (NULL is accepted too).
HGLOBAL GlobalFree(HGLOBAL hMem) {
  free(hMem);
  return nullptr;
}

// Copies lpString2 to lpString1 and returns lpString1; NULL when either is NULL.
LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  memmove(lpString1, lpString2, strlen(lpString2) + 1);
  return lpString1;
}

// Appends lpString2 to lpString1 and returns lpString1; NULL when either is NULL.
LPSTR lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  size_t length = strlen(lpString1);
  memmove(lpString1 + length, lpString2, strlen(lpString2) + 1);
  return lpString1;
}

// The length in bytes without the NUL; 0 for NULL.
int lstrlenA(LPCSTR lpString) {
  if (!lpString) return 0;
  return static_cast<int>(strnlen(lpString, 0x7FFFFFFF));
}
