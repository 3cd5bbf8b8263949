// A program on the layer, started by the kernel tests: it prints the command
// line WinMain got and looks up the resources named in it, each as TYPE/NAME
// (a decimal number is an ordinal), then returns 7. Given "--throw", its
// WinMain throws instead, for the start-up's handling of what escapes.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "kernel/module.h"
#include "win32.h"

namespace {

// Keeps the string alive for the call that uses its pointer.
LPCSTR as_resource_id(const std::string& text, std::string& storage) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    return MAKEINTRESOURCEA(std::atoi(text.c_str()));
  }
  storage = text;
  return storage.c_str();
}

}  // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd) {
  if (std::string(lpCmdLine) == "--throw") throw std::runtime_error("the probe was asked to throw");
  printf("cmdline=[%s]\n", lpCmdLine);
  printf("show=%d prev=%d module=%d\n", nShowCmd, hPrevInstance != nullptr, hInstance == GetModuleHandleA(nullptr));
  printf("error=[%s]\n", platform::module_image_error().c_str());
  std::istringstream tokens(lpCmdLine);
  std::string token;
  while (tokens >> token) {
    size_t slash = token.find('/');
    if (slash == std::string::npos) continue;
    std::string type_storage, name_storage;
    LPCSTR type = as_resource_id(token.substr(0, slash), type_storage);
    LPCSTR name = as_resource_id(token.substr(slash + 1), name_storage);
    HRSRC found = FindResourceA(hInstance, name, type);
    if (!found) {
      printf("%s missing error=%u\n", token.c_str(), static_cast<unsigned>(GetLastError()));
      continue;
    }
    const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(hInstance, found)));
    DWORD size = SizeofResource(hInstance, found);
    printf("%s size=%u data=", token.c_str(), static_cast<unsigned>(size));
    for (DWORD i = 0; i < size; ++i) printf("%c", data[i]);
    printf("\n");
  }
  fflush(stdout);
  return 7;
}
