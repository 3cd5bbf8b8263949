// The setup information file: a small INI-style description of an
// installation, read by the reference setup program.
//
//   [Setup]
//   Title=Quorin Demo                 ; shown in every box
//   Destination=~/.local              ; default installation root ("~" is $HOME)
//   Restart=no                        ; yes: offer a restart when done
//
//   [Files]
//   ; stored name in the working folder = target below the destination [, exec]
//   QDEMO.EX_ = bin/quorin-demo, exec
//   LIBQDEMO.SO_ = lib/quorin-demo/libquorin-demo.so
//
// Blank lines and lines starting with ';' or '#' are ignored. Targets are
// relative paths without "." or ".." components.
#pragma once

#include <string>
#include <vector>

namespace setup {

struct FileRule {
  std::string source;  // a plain file name in the working folder
  std::string target;  // relative to the destination
  bool executable = false;
};

struct SetupInfo {
  std::string title = "Setup";
  std::string destination = "~/.local";
  bool restart = false;
  std::vector<FileRule> files;
};

// Parses the text of a setup information file. On failure returns false and
// describes the first problem (with its line number) in `error`.
bool ParseSetupInfo(const std::string& text, SetupInfo& info, std::string& error);

// "~" or "~/..." becomes $HOME/...; anything else is returned as it is.
std::string ExpandHome(const std::string& path);

}  // namespace setup
