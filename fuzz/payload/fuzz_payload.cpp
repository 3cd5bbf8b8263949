// libFuzzer target for a whole installer's payload: the input is the .RES image
// an installer carries. The stub's own code takes it from there, as it does at
// start-up: the controller's WM_CREATE finds, loads and checks the three payload
// resources (ValidatePayload), ExtractAllFiles writes and expands every entry
// into a working folder under a private temporary directory, DeleteExtractedFiles
// removes them, WM_DESTROY releases the resources. The read-me dialog and the
// setup program are left out: they do not read the payload.
//
// Invariants checked on every input, beyond "no crash, no read outside":
// - a payload refused at WM_CREATE writes nothing;
// - after a successful extraction the folder holds exactly the entries' names,
//   a stored entry's file holds its bytes, an expanded one its SZDD or zstd
//   expansion (or its bytes when they are neither), and no raw copy is left;
// - after removal, failed extraction or not, nothing is left in the temporary
//   directory;
// - the stub and the packer's checked reader (lib/payload) agree: a payload the
//   stub refuses at start-up is one the reader refuses, and one the reader
//   accepts, with every expanded entry a sound SZDD stream, is extracted.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "controller/controller.h"
#include "kernel/testing.h"
#include "payload/checked_reader.h"
#include "payload/payload.h"
#include "posix/dir_walk.h"
#include "posix/open_at.h"
#include "private_dir.h"
#include "thread_queue.h"
#include "szdd/szdd.h"
#include "zstd/zstd_entry.h"

namespace {

std::string g_temp;  // the private temporary directory, without a trailing '/'
HWND g_window = nullptr;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "payload fuzz: %s\n", what);
    std::abort();
  }
}

// Every path below `dir`, relative to it, folders with a trailing '/'.
void list_tree(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
  const posix::UniqueFd root = posix::open_at(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (!root) return;
  posix::walk_tree(root.get(), [&](const posix::WalkEntry& e) {
    out.push_back(prefix + e.path + (S_ISDIR(e.entry.st.st_mode) ? "/" : ""));
    return posix::WalkStep::Continue;
  });
}

void check_nothing_left(const char* when) {
  std::vector<std::string> left;
  list_tree(g_temp, "", left);
  if (left.empty()) return;
  for (const std::string& name : left) std::fprintf(stderr, "payload fuzz: left %s: %s\n", when, name.c_str());
  check(false, "something of the run was left in the temporary directory");
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  check(bool(in), "an extracted file cannot be read");
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An expanded entry's content, decoded here as LZ32 must: SZDD, a zstd frame,
// or (neither) the bytes as they are. False for a damaged stream.
bool expand(std::span<const uint8_t> raw, std::vector<uint8_t>& out) {
  if (szdd::has_signature(raw)) return szdd::decode(raw, out) == szdd::Status::Ok;
  if (!zstd_entry::has_magic(raw)) {
    out.assign(raw.begin(), raw.end());
    return true;
  }
  int fd = memfd_create("zstd-out", MFD_CLOEXEC);
  check(fd >= 0, "memfd_create");
  bool ok = zstd_entry::decode_to_fd(raw, fd, nullptr) == zstd_entry::Status::Ok;
  out.resize(size_t(lseek(fd, 0, SEEK_END)));
  check(pread(fd, out.data(), out.size(), 0) == ssize_t(out.size()), "reading the memfd");
  close(fd);
  return ok;
}

// What an entry's file must hold once extracted.
std::vector<uint8_t> expected_contents(const FileInfoEntry* entry) {
  std::span<const uint8_t> raw(g_extractor.fileData + entry->offset, entry->size);
  if (!(EntryFlags(entry) & FIE_EXPAND)) return {raw.begin(), raw.end()};
  std::vector<uint8_t> expanded;
  // A damaged stream fails the extraction, so a success with one is a fault.
  check(expand(raw, expanded), "an entry with a damaged stream was extracted");
  return expanded;
}

void check_extracted() {
  const std::string folder = g_extractor.workingFolder;
  std::map<std::string, int> seen;  // name -> rows naming it
  const DWORD count = g_extractor.fileTable->count;
  for (DWORD i = 0; i < count; ++i) ++seen[FileTableEntry(g_extractor.fileTable, i)->name];

  std::vector<std::string> present;
  list_tree(folder, "", present);
  std::set<std::string> want;
  for (const auto& [name, rows] : seen) want.insert(name);
  check(std::set<std::string>(present.begin(), present.end()) == want,
        "the working folder does not hold exactly the entries' names");

  for (DWORD i = 0; i < count; ++i) {
    const FileInfoEntry* entry = FileTableEntry(g_extractor.fileTable, i);
    if (seen[entry->name] != 1) continue;  // the last row of a name wins; not followed here
    check(read_file(folder + "/" + entry->name) == expected_contents(entry),
          "an extracted file differs from its entry");
  }
}

// The three payload resources as the layer gives them to anyone who asks; an
// empty span for one that is missing.
std::span<const uint8_t> resource(WORD id, LPCSTR type) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(instance, MAKEINTRESOURCEA(id), type);
  if (found == nullptr) return {};
  const void* bytes = LockResource(LoadResource(instance, found));
  return {static_cast<const uint8_t*>(bytes), SizeofResource(instance, found)};
}

// Every expanded entry's stream is sound: what the packer checks beyond the reader.
bool expansions_sound(const payload::Reading& reading, std::span<const uint8_t> data) {
  for (const payload::Row& row : reading.rows) {
    std::vector<uint8_t> expanded;
    if ((row.flags & FIE_EXPAND) && !expand(data.subspan(row.offset, row.size), expanded)) return false;
  }
  return true;
}

}  // namespace

// The temporary directory and the per-user IPC directory go to private folders. The
// controller's window is a plain one: WM_CREATE and WM_DESTROY are handed to the
// stub's window procedure for each input, so that its real start-up code runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_temp = fuzz_support::make_private_dir("payload");
  const std::string ipc = fuzz_support::make_private_dir("payload-ipc");
  setenv("TMPDIR", g_temp.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", ipc.c_str(), 1);
  g_window = CreateWindowExA(0, "Static", "controller", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
  check(g_window != nullptr, "the controller's window");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::set_module_image_for_testing({data, size});
  g_extractor = ExtractorState{};
  g_extractor.instance = GetModuleHandleA(nullptr);

  const std::span<const uint8_t> info = resource(payload::kFileInfoId, payload::kFileInfoType);
  const std::span<const uint8_t> file_data = resource(payload::kFileDataId, payload::kFileDataType);
  const std::span<const uint8_t> title = resource(payload::kTitleId, payload::kTitleType);
  const bool all_there = info.data() != nullptr && file_data.data() != nullptr && title.data() != nullptr;
  const payload::Reading reading = payload::read_payload(info, file_data.size(), title);
  const bool reader_ok = all_there && reading.ok();

  if (ExtractorWndProc(g_window, WM_CREATE, 0, 0) == 0) {
    const int extracted = ExtractAllFiles();
    if (extracted) check_extracted();
    if (reader_ok && expansions_sound(reading, file_data))
      check(extracted, "a payload the checked reader accepts was not extracted");
    DeleteExtractedFiles();
  } else {
    check(!reader_ok, "the stub refused a payload the checked reader accepts");
  }
  check_nothing_left("after removal");
  ExtractorWndProc(g_window, WM_DESTROY, 0, 0);
  fuzz_support::drain_queue();  // WM_EXTRACTOR_START and the quit request
  g_extractor = ExtractorState{};
  platform::set_module_image_for_testing({});
  return 0;
}
