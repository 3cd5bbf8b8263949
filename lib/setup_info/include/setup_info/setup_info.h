// The setup information file (SETUP.INF): what a setup program installs from
// the installer's working folder, and where. Written by `quorin-pack create
// --tree`, or by hand; read by quorin-setup. docs/setup-info.md describes it
// for packagers. Both sides run the same checks, so a hostile or mistaken
// file is refused wherever it is met.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// The flat form: one stored file to one target, optionally executable.
struct FileRule {
  std::string source;  // a plain file name in the working folder
  std::string target;  // relative to the destination
  bool executable = false;
};

enum class ItemKind { Folder, File, Link };

// The tree form: a folder, a file or a symbolic link below the destination.
struct TreeItem {
  ItemKind kind = ItemKind::File;
  std::string path;    // relative, '/'-separated, no "." or ".." components
  unsigned mode = 0;   // folders and files: the permission bits (0777 at most)
  uint64_t size = 0;   // files: the installed size in bytes
  std::string source;  // files: an entry of the working folder, or empty for the next bytes of the solid stream
  std::string target;  // links: the link's contents
};

struct SetupInfo {
  std::string title = "Setup";
  std::string destination = "~/.local";  // for a user
  std::string root_destination;          // when setup runs as root; empty: as for a user
  bool restart = false;
  bool allow_absolute_links = false;
  bool keep_folder_modes = false;  // as root too, folders get group and others' write permission as listed
  std::string solid;  // the entry holding the solid stream, if any
  std::vector<FileRule> files;
  std::vector<TreeItem> tree;
};

// Setup information is a few lines a file: a larger one is refused before
// it is read or expanded.
inline constexpr uint64_t kMaxSetupInfoSize = 16u << 20;

// Parses the text of a setup information file and checks it (see CheckSetupInfo).
// On failure returns false and describes the first problem (with its line
// number where there is one) in `error`.
bool ParseSetupInfo(const std::string& text, SetupInfo& info, std::string& error);

// The text of `info`, which ParseSetupInfo reads back as it is.
std::string FormatSetupInfo(const SetupInfo& info);

// SETUP.INF as an installer stores it (plain text, an SZDD file or a zstd
// frame), expanded within kMaxSetupInfoSize and parsed: what the packer
// checks before it writes an installer and again when it verifies one.
bool ReadStoredSetupInfo(std::span<const uint8_t> stored, SetupInfo& info, std::string& error);

// The checks every setup information file must pass, whoever wrote it: no
// field holds a control character or a lone surrogate (see FieldProblem);
// for the [Files] and [Tree] items together, safe relative paths, no path
// twice, nothing below a file or a link, link targets that stay inside the
// destination (absolute ones only when allowed), modes that are permission
// bits, and a solid stream named whenever a file needs one.
bool CheckSetupInfo(const SetupInfo& info, std::string& error);

// Why the link `link` would lead out of the destination ("link l points
// outside the destination (../..)"), or "" when it stays inside; absolute
// targets only when allowed.
std::string LinkProblem(const TreeItem& link, bool allow_absolute);

// Why `text` cannot be a field of setup information ("holds the control
// character 0x0a"), or "" when it can: C0 controls, DEL, C1 controls
// (U+0080-U+009F, or such a byte outside a valid UTF-8 sequence) and UTF-8
// encoded surrogates would change the file's lines or a terminal's state.
std::string FieldProblem(std::string_view text);

// A relative path without empty, "." or ".." components and without NUL.
bool IsSafeRelativePath(const std::string& path);

// Paths and link targets in the tree form: bytes outside '!'..'~' and '%'
// itself are written as %XX, so every field is one blank-free word.
std::string EncodeField(const std::string& raw);
bool DecodeField(const std::string& encoded, std::string& raw);

// "~", "~/...", "$HOME", "${HOME}" and "$HOME/..." become $HOME's value, on
// the machine where setup runs; anything else is returned as it is.
std::string ExpandHome(const std::string& path);

}  // namespace setup
