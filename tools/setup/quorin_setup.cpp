// The reference setup program (quorin-setup): what the stub starts after
// Continue. It reads SETUP.INF from the working folder (its command line),
// installs what it lists below a destination the user confirms (folders,
// files with their modes, links), records what it installed so that a
// second run offers removal, and asks for a restart when the information
// file says one is needed. `--prefix DIR` after the working folder (an
// installer started with `-- --prefix DIR` passes it), else
// QUORIN_SETUP_PREFIX, when set, is the destination.
//
// Exit codes: 0 installed or removed, 1 failed, 2 cancelled by the user or
// interrupted by a termination signal (what it wrote is removed again),
// 3 the setup information file is missing or malformed.
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "install_record.h"
#include "kernel/termination.h"
#include "process/process.h"
#include "setup_info/content_stream.h"
#include "setup_info/setup_info.h"
#include "setup_info/tree_writer.h"
#include "stub/identity.h"
#include "text/escape.h"
#include "win32.h"

using namespace setup;

namespace {

enum ExitCode { kDone = 0, kFailed = 1, kCancelled = 2, kBadInfo = 3 };

const char kInfoName[] = "SETUP.INF";
const char kStubClass[] = EXTRACTOR_CLASS_NAME;
const char kStubWindow[] = EXTRACTOR_WINDOW_NAME;
const UINT kRestartRequest = WM_EXTRACTOR_RESTART;
const size_t kConflictsShown = 5;

// What the installer's text says, fit for a terminal (see text::escape_for_terminal).
std::string Shown(const std::string& text) { return text::escape_for_terminal(text); }

void Cancelled(const SetupInfo& info) {
  std::printf("%s: installation cancelled; nothing was installed.\n", Shown(info.title).c_str());
}

int Box(const SetupInfo& info, const std::string& text, UINT type) {
  return MessageBoxA(NULL, text.c_str(), info.title.c_str(), type);
}

// The working folder and the options after it.
struct Arguments {
  std::string folder;
  std::string prefix;   // --prefix
  std::string problem;  // an option this program does not take
};

// The stub passes the working folder unquoted, so a folder with blanks comes
// as several words: the folder is every word before the first option.
Arguments ParseArguments(const std::string& commandLine) {
  Arguments args;
  const std::vector<std::string> words = platform::process::split_command_line(commandLine);
  size_t i = 0;
  for (; i < words.size() && words[i].rfind("--", 0) != 0; ++i) args.folder += (i > 0 ? " " : "") + words[i];
  for (; i < words.size(); ++i) {
    if (words[i] == "--prefix" && i + 1 < words.size()) {
      args.prefix = words[++i];
    } else if (words[i].rfind("--prefix=", 0) == 0) {
      args.prefix = words[i].substr(9);
    } else {
      args.problem = words[i] == "--prefix" ? "--prefix needs a folder" : "unknown option " + words[i];
      break;
    }
  }
  return args;
}

std::string Destination(const SetupInfo& info, const std::string& prefix_option) {
  if (!prefix_option.empty()) return prefix_option;
  const char* prefix = std::getenv("QUORIN_SETUP_PREFIX");
  if (prefix != nullptr && prefix[0] != '\0') return prefix;
  const bool root = geteuid() == 0 && !info.root_destination.empty();
  return ExpandHome(root ? info.root_destination : info.destination);
}

// Leaves the restart to the stub, which deletes its files first; without a
// stub to ask, asks for the restart itself.
void RequestRestart() {
  HWND stub = FindWindowA(kStubClass, kStubWindow);
  if (stub != NULL && PostMessageA(stub, kRestartRequest, 1, 0)) return;

  HANDLE token;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    BOOL known = LookupPrivilegeValueA(NULL, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
    if (known) AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL);
    CloseHandle(token);
    if (known) ExitWindowsEx(EWX_REBOOT, 0);
  }
}

int Uninstall(const SetupInfo& info, const std::string& destination, const TreeRoot& root, const std::string& record,
              const InstalledItems& installed) {
  if (Box(info, info.title + " is installed in " + destination + ".\n\nRemove it?", MB_YESNO | MB_ICONQUESTION) !=
      IDYES)
    return kCancelled;
  RemoveRecord(root, record);
  RemoveItems(root, installed);
  Box(info, info.title + " has been removed.", MB_OK | MB_ICONINFORMATION);
  return kDone;
}

// Files that are in the way and that no earlier installation of this
// product made are replaced only when the user agrees.
bool MayReplace(const SetupInfo& info, const std::string& destination, const std::vector<std::string>& conflicts) {
  if (conflicts.empty()) return true;
  std::string text = std::to_string(conflicts.size()) + (conflicts.size() == 1 ? " file" : " files") + " in " +
                     destination + " would be replaced, though " + info.title + " did not install them:\n";
  for (size_t i = 0; i < conflicts.size() && i < kConflictsShown; ++i) text += "\n    " + conflicts[i];
  if (conflicts.size() > kConflictsShown) text += "\n    ...";
  text += "\n\nReplace them?";
  return Box(info, text, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

std::string Installed(const SetupInfo& info, const std::string& destination, const std::vector<TreeItem>& items) {
  std::string text = info.title + " has been installed in " + destination + ".";
  size_t shown = 0;
  for (const TreeItem& item : items) {
    const bool program = item.kind == ItemKind::File && (item.mode & 0111) != 0 &&
                         (item.path.rfind("bin/", 0) == 0 || !info.files.empty());
    if (program && shown++ < 3) text += "\n\nRun it with: " + destination + "/" + item.path;
  }
  return text;
}

// Folders made for the destination itself, removed again (innermost first)
// when nothing was installed into them.
void RemoveMadeFolders(const std::vector<std::string>& made) {
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) ::rmdir(folder->c_str());
}

// `root` is open when the destination exists; it is made only once the user agreed.
int Install(const SetupInfo& info, const std::string& folder, const std::string& destination, TreeRoot& root,
            const RecordOwner& owner, const std::string& record) {
  if (Box(info, "Install " + info.title + " into " + destination + "?", MB_YESNO | MB_ICONQUESTION) != IDYES) {
    Cancelled(info);
    return kCancelled;
  }
  std::vector<TreeItem> items = ItemsToInstall(info);
  // Installed as root, no folder lets another user change what is in it, unless the packager said so.
  if (geteuid() == 0 && !info.keep_folder_modes)
    for (TreeItem& item : items)
      if (item.kind == ItemKind::Folder) item.mode &= ~0022u;
  if (root.fd() >= 0 && !MayReplace(info, destination, ForeignConflicts(root, items, {}))) {
    Cancelled(info);
    return kCancelled;
  }
  std::vector<std::string> made;
  std::string error;
  if (root.fd() < 0 && !root.open(destination, error, &made)) {
    RemoveMadeFolders(made);
    Box(info, "Installation failed: " + error + ".\n\nNothing has been installed.", MB_OK | MB_ICONERROR);
    return kFailed;
  }

  InstalledItems done;
  const auto progress = [&](size_t index, size_t count, const std::string& path) {
    std::printf("[%zu/%zu] %s\n", index, count, Shown(destination + "/" + path).c_str());
    std::fflush(stdout);
    return !platform::termination_requested();
  };
  if (!InstallItems(info, items, folder, root, progress, done, error) || !WriteRecord(root, record, owner, done, error)) {
    RemoveItems(root, done);
    RemoveMadeFolders(made);
    if (error == kInterrupted) {
      // A termination signal: clean up and end at once, with no box to answer.
      std::printf("%s: installation interrupted; nothing was installed.\n", Shown(info.title).c_str());
      return kCancelled;
    }
    Box(info, "Installation failed: " + error + ".\n\nNothing has been installed.", MB_OK | MB_ICONERROR);
    return kFailed;
  }
  Box(info, Installed(info, destination, items), MB_OK | MB_ICONINFORMATION);

  if (info.restart && Box(info, info.title + " needs a restart of the computer to finish.\n\nRestart now?",
                          MB_YESNO | MB_ICONQUESTION) == IDYES)
    RequestRestart();
  return kDone;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  // The stub passes the working folder first; without one, this folder.
  Arguments args = ParseArguments(commandLine != NULL ? commandLine : "");
  if (!args.problem.empty()) {
    MessageBoxA(NULL, ("Setup was started with " + args.problem + ".").c_str(), "Setup", MB_OK | MB_ICONERROR);
    return kFailed;
  }
  char here[4096];
  const std::string folder = !args.folder.empty()     ? args.folder
                             : getcwd(here, sizeof here) ? std::string(here)
                                                         : std::string(".");

  SetupInfo info;
  std::string text, error;
  // Read only from a regular file, and only up to what setup information can be.
  const bool read = ReadRegularFile(folder + "/" + kInfoName, kMaxSetupInfoSize, text, error);
  const bool missing = !read && errno == ENOENT;
  if (!read || !ParseSetupInfo(text, info, error)) {
    std::string message = missing ? std::string("The setup information file ") + kInfoName + " is missing."
                                  : "The setup information file is damaged (" + error + ").";
    MessageBoxA(NULL, message.c_str(), "Setup", MB_OK | MB_ICONERROR);
    return kBadInfo;
  }

  const std::string destination = Destination(info, args.prefix);
  TreeRoot root;
  if (destination.empty() || destination[0] != '/') {
    Box(info, "The destination must be an absolute path (" + destination + ").", MB_OK | MB_ICONERROR);
    return kFailed;
  }
  // Another user who could write a folder on the way could swap the destination under the run.
  if (const std::string problem = FolderOnTheWayProblem(destination); !problem.empty()) {
    Box(info, "The destination " + destination + " is not safe to install into: " + problem + ".", MB_OK | MB_ICONERROR);
    return kFailed;
  }
  // A destination that does not exist yet holds no earlier installation,
  // and is made only once the user agreed to install.
  if (!root.open_existing(destination, error) && errno != ENOENT) {
    Box(info, "Installation failed: " + error + ".", MB_OK | MB_ICONERROR);
    return kFailed;
  }
  const std::string record = RecordPath(info.title);
  const RecordOwner owner{info.title, destination};
  InstalledItems installed;
  std::string why;
  const RecordRead found = root.fd() >= 0 ? ReadRecord(root, record, owner, installed, why) : RecordRead::None;
  if (found == RecordRead::Believed) return Uninstall(info, destination, root, record, installed);
  // A record that is not this user's own, or not of this installation, is never acted upon.
  if (found == RecordRead::Ignored) std::fprintf(stderr, "quorin-setup: ignoring %s\n", Shown(why).c_str());
  return Install(info, folder, destination, root, owner, record);
}
