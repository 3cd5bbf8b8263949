// ipc_peer: the other process of the IPC tests, a plain program on the layer.
//
//   ipc_peer serve  CLASS TITLE  create a top-level window, print "ready <hwnd>",
//                                then run GetMessageA and print every message of
//                                WM_USER and above that reaches the window as
//                                "msg <message> <wparam hex> <lparam>"; kQuit
//                                destroys the window, and "done" ends the run
//   ipc_peer wait   CLASS TITLE  the same, but read one line from stdin before
//                                the loop ("post-local" first posts kLocal to its
//                                own window); nothing is drained while it waits
//   ipc_peer linger CLASS TITLE  create the window, print "ready", return from
//                                main at end of stdin with the window still open
//   ipc_peer find   CLASS TITLE  print "found <hwnd>" (0 when none) and exit;
//                                "-" for CLASS or TITLE passes NULL
//   ipc_peer parent CLASS TITLE  create the window, print "ready", then for each
//                                line of stdin start "ipc_peer find CLASS TITLE"
//                                as its child and pass on what it prints; at
//                                end of stdin destroy the window and exit
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "win32.h"

namespace {

constexpr UINT kQuit = WM_USER + 1;
constexpr UINT kLocal = WM_USER + 3;

LRESULT CALLBACK PeerWndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == kQuit) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  if (msg >= WM_USER) {
    printf("msg %u %" PRIxPTR " %" PRIdPTR "\n", msg, (uintptr_t)wparam, (intptr_t)lparam);
    fflush(stdout);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

const char* arg_or_null(const char* arg) { return strcmp(arg, "-") == 0 ? nullptr : arg; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: ipc_peer serve|wait|linger|find|parent CLASS TITLE\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "find") {
    HWND found = FindWindowA(arg_or_null(argv[2]), arg_or_null(argv[3]));
    printf("found %" PRIxPTR "\n", (uintptr_t)found);
    return 0;
  }

  WNDCLASSA wc{};
  wc.lpfnWndProc = PeerWndProc;
  wc.lpszClassName = argv[2];
  if (RegisterClassA(&wc) == 0) {
    fprintf(stderr, "ipc_peer: RegisterClassA failed (%u)\n", GetLastError());
    return 3;
  }
  HWND hwnd = CreateWindowExA(0, argv[2], argv[3], WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (hwnd == nullptr) {
    fprintf(stderr, "ipc_peer: CreateWindowExA failed (%u)\n", GetLastError());
    return 3;
  }
  printf("ready %" PRIxPTR "\n", (uintptr_t)hwnd);
  fflush(stdout);

  char line[256];
  if (mode == "linger") {
    while (fgets(line, sizeof(line), stdin) != nullptr) {
    }
    return 0;  // the window is still registered: exit must remove it
  }
  if (mode == "parent") {
    // The finder is this process's child, as a setup program is its
    // installer's: FindWindowA there must prefer this window.
    while (fgets(line, sizeof(line), stdin) != nullptr) {
      std::string command =
          std::string("'/proc/") + std::to_string(getpid()) + "/exe' find '" + argv[2] + "' '" + argv[3] + "'";
      FILE* child = popen(command.c_str(), "r");
      char answer[128] = "";
      if (child == nullptr || fgets(answer, sizeof(answer), child) == nullptr)
        snprintf(answer, sizeof answer, "failed\n");
      if (child) pclose(child);
      fputs(answer, stdout);
      fflush(stdout);
    }
    DestroyWindow(hwnd);
    return 0;
  }
  if (mode == "wait") {
    if (fgets(line, sizeof(line), stdin) == nullptr) return 4;
    if (strncmp(line, "post-local", 10) == 0) PostMessageA(hwnd, kLocal, 0x10c, 0);
  } else if (mode != "serve") {
    fprintf(stderr, "ipc_peer: unknown mode %s\n", mode.c_str());
    return 2;
  }
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  printf("done\n");
  fflush(stdout);
  return 0;
}
