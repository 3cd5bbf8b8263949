// The reference setup program: what the stub starts after Continue. It reads
// SETUP.INF from the working folder (its command line), installs the files
// it lists below a destination the user confirms, records what it installed
// so that a second run offers removal, and asks for a restart when the
// information file says one is needed.
//
// Exit codes: 0 installed or removed, 1 failed, 2 cancelled by the user,
// 3 the setup information file is missing or malformed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "setup_info.h"
#include "win32.h"

namespace fs = std::filesystem;
using setup::FileRule;
using setup::SetupInfo;

namespace {

enum ExitCode { kDone = 0, kFailed = 1, kCancelled = 2, kBadInfo = 3 };

const char kInfoName[] = "SETUP.INF";
const char kStubClass[] = "SetupExtractorWindow";
const char kStubWindow[] = "Quorin Self Extracting Setup";
const UINT kRestartRequest = WM_USER + 389;

int Box(const SetupInfo& info, const std::string& text, UINT type) {
  return MessageBoxA(NULL, text.c_str(), info.title.c_str(), type);
}

std::string RecordName(const std::string& title) {
  std::string name;
  for (char c : title) name += (isalnum((unsigned char)c) ? (char)tolower((unsigned char)c) : '-');
  return name + ".installed";
}

// Expands (or copies, for a file that is not compressed) one stored file.
bool InstallFile(const fs::path& source, const fs::path& target, bool executable, std::string& error) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    error = "cannot create " + target.parent_path().string() + ": " + ec.message();
    return false;
  }
  OFSTRUCT sourceInfo = {}, targetInfo = {};
  sourceInfo.cBytes = targetInfo.cBytes = sizeof(OFSTRUCT);
  std::string sourcePath = source.string(), targetPath = target.string();
  INT in = LZOpenFileA(sourcePath.data(), &sourceInfo, OF_READ | OF_SHARE_DENY_WRITE);
  if (in < 0) {
    error = "cannot open " + sourcePath;
    return false;
  }
  INT out = LZOpenFileA(targetPath.data(), &targetInfo, OF_CREATE | OF_SHARE_EXCLUSIVE);
  if (out < 0) {
    LZClose(in);
    error = "cannot create " + targetPath;
    return false;
  }
  LONG size = LZCopy(in, out);
  LZClose(out);
  LZClose(in);
  if (size < 0) {
    error = "cannot expand " + sourcePath + " (damaged file?)";
    return false;
  }
  chmod(targetPath.c_str(), executable ? 0755 : 0644);
  return true;
}

void RemoveInstalled(const fs::path& destination, const std::vector<std::string>& targets) {
  std::error_code ec;
  for (const std::string& target : targets) {
    fs::remove(destination / target, ec);
    // Take away folders the installation made, as long as they are empty.
    for (fs::path dir = (destination / target).parent_path(); dir != destination && dir.has_parent_path();
         dir = dir.parent_path()) {
      if (!fs::is_empty(dir, ec) || !fs::remove(dir, ec)) break;
    }
  }
}

std::vector<std::string> ReadRecord(const fs::path& record) {
  std::vector<std::string> targets;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) targets.push_back(line);
  return targets;
}

bool WriteRecord(const fs::path& record, const std::vector<FileRule>& files) {
  std::error_code ec;
  fs::create_directories(record.parent_path(), ec);
  fs::path temporary = record;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const FileRule& rule : files) out << rule.target << '\n';
    if (!out.flush()) return false;
  }
  fs::rename(temporary, record, ec);
  return !ec;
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

int Uninstall(const SetupInfo& info, const fs::path& destination, const fs::path& record) {
  if (Box(info, info.title + " is installed in " + destination.string() + ".\n\nRemove it?",
          MB_YESNO | MB_ICONQUESTION) != IDYES)
    return kCancelled;
  RemoveInstalled(destination, ReadRecord(record));
  std::error_code ec;
  fs::remove(record, ec);
  // The records' folder is ours; it goes with the last record (fails harmlessly otherwise).
  fs::remove(record.parent_path(), ec);
  Box(info, info.title + " has been removed.", MB_OK | MB_ICONINFORMATION);
  return kDone;
}

int Install(const SetupInfo& info, const fs::path& folder, const fs::path& destination, const fs::path& record) {
  if (Box(info, "Install " + info.title + " into " + destination.string() + "?",
          MB_YESNO | MB_ICONQUESTION) != IDYES) {
    std::printf("%s: installation cancelled; nothing was installed.\n", info.title.c_str());
    return kCancelled;
  }

  std::vector<std::string> done;
  size_t index = 0;
  for (const FileRule& rule : info.files) {
    std::printf("[%zu/%zu] %s\n", ++index, info.files.size(), (destination / rule.target).c_str());
    std::fflush(stdout);
    std::string error;
    if (!InstallFile(folder / rule.source, destination / rule.target, rule.executable, error)) {
      RemoveInstalled(destination, done);
      Box(info, "Installation failed: " + error + ".\n\nNothing has been installed.", MB_OK | MB_ICONERROR);
      return kFailed;
    }
    done.push_back(rule.target);
  }
  if (!WriteRecord(record, info.files)) {
    RemoveInstalled(destination, done);
    Box(info, "Installation failed: cannot write " + record.string() + ".", MB_OK | MB_ICONERROR);
    return kFailed;
  }

  std::string text = info.title + " has been installed in " + destination.string() + ".";
  for (const FileRule& rule : info.files)
    if (rule.executable) text += "\n\nRun it with: " + (destination / rule.target).string();
  Box(info, text, MB_OK | MB_ICONINFORMATION);

  if (info.restart &&
      Box(info, info.title + " needs a restart of the computer to finish.\n\nRestart now?",
          MB_YESNO | MB_ICONQUESTION) == IDYES)
    RequestRestart();
  return kDone;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  // The stub passes the working folder, unquoted, as the whole command line.
  fs::path folder = (commandLine != NULL && commandLine[0] != '\0') ? fs::path(commandLine) : fs::current_path();

  SetupInfo info;
  std::ifstream in(folder / kInfoName);
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  if (!in || !setup::ParseSetupInfo(text.str(), info, error)) {
    std::string message = in ? "The setup information file is damaged (" + error + ")."
                             : std::string("The setup information file ") + kInfoName + " is missing.";
    MessageBoxA(NULL, message.c_str(), "Setup", MB_OK | MB_ICONERROR);
    return kBadInfo;
  }

  fs::path destination = setup::ExpandHome(info.destination);
  fs::path record = destination / "share" / "quorin-setup" / RecordName(info.title);
  std::error_code ec;
  if (fs::exists(record, ec)) return Uninstall(info, destination, record);
  return Install(info, folder, destination, record);
}
