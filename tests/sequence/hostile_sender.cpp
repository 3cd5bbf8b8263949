// hostile-sender CLASS TITLE MSG...: what any program of the same user can
// do to an installer's controller window without going through the layer's
// PostMessageA: find the window and send the raw post record of each MSG
// (decimal) to its process's socket. Prints "sent <count>"; exit 1 when no
// window is found, 2 when a datagram cannot be sent.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ipc/ipc_internal.h"
#include "win32.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: hostile-sender CLASS TITLE MSG...\n");
    return 2;
  }
  HWND target = FindWindowA(argv[1], argv[2]);
  if (target == nullptr) {
    std::fprintf(stderr, "hostile-sender: no window\n");
    return 1;
  }
  platform::ipc::UserDir dir = platform::ipc::open_user_dir(platform::ipc::DirMode::OpenExisting);
  sockaddr_un addr;
  socklen_t len;
  if (!dir.fd ||
      !platform::ipc::socket_address(dir, platform::ipc::socket_name(platform::ipc::owner_pid(target)), &addr, &len))
    return 2;
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0 || connect(sock, (const sockaddr*)&addr, len) != 0) return 2;
  int sent = 0;
  for (int i = 3; i < argc; ++i) {
    UINT msg = (UINT)std::strtoul(argv[i], nullptr, 10);
    platform::ipc::PostRecord record = platform::ipc::make_post_record(target, msg, 0, 0);
    if (send(sock, &record, sizeof record, 0) != (ssize_t)sizeof record) return 2;
    ++sent;
  }
  std::printf("sent %d\n", sent);
  return 0;
}
