// quorin-demo: the application the demo installer installs. It prints its
// greeting in a frame; with --help it shows the help file installed beside it.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "frame.h"
#include "greet.h"

static std::string InstallRoot() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = '\0';
  std::string path = self;
  path = path.substr(0, path.rfind('/'));  // .../bin
  return path.substr(0, path.rfind('/'));  // the installation root
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::ifstream help(InstallRoot() + "/share/quorin-demo/quorin-demo.hlp");
    if (!help) {
      std::cerr << "quorin-demo: help file not found\n";
      return 1;
    }
    std::cout << help.rdbuf();
    return 0;
  }
  quorin_print_framed(quorin_greeting(), stdout);
  return 0;
}
