// Deciding whether a file is a program the layer can start: an ELF, or a
// script that names its interpreter on a #! line. Nothing else is started:
// there is no file-type association and no shell to fall back on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "kernel/held_folder.h"
#include "process_internal.h"
#include "posix/io.h"

namespace platform::process {

namespace {

// The kernel reads this much of a file to find its #! line; a longer line is
// refused rather than cut, so the interpreter is never a truncated name.
constexpr size_t kHeadSize = 256;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::optional<std::string> absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return std::nullopt;
  std::string result = cwd;
  if (result.back() != '/') result.push_back('/');
  return result + path;
}

}  // namespace

std::optional<ShebangLine> parse_shebang(std::string_view head, bool whole_file) {
  if (head.size() < 2 || head[0] != '#' || head[1] != '!') return std::nullopt;
  size_t end = head.find('\n');
  if (end == std::string_view::npos) {
    // A file that ends on its #! line is fine; a line that runs past what was
    // read is not.
    if (!whole_file) return std::nullopt;
    end = head.size();
  }
  std::string_view line = head.substr(2, end - 2);
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  // Trailing blanks go, and a carriage return too: a script saved with CRLF
  // line ends should name "/bin/sh", not "/bin/sh\r".
  while (!line.empty() && (is_blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
  size_t start = 0;
  while (start < line.size() && is_blank(line[start])) ++start;
  line.remove_prefix(start);
  if (line.empty()) return std::nullopt;

  size_t blank = 0;
  while (blank < line.size() && !is_blank(line[blank])) ++blank;
  ShebangLine result;
  result.interpreter = std::string(line.substr(0, blank));
  // A relative interpreter would be looked up in whatever directory the
  // child starts in; only an absolute one names a definite program.
  if (result.interpreter[0] != '/') return std::nullopt;
  std::string_view rest = line.substr(blank);
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  if (!rest.empty()) result.argument = std::string(rest);
  return result;
}

ImageResult open_program_image(const std::string& posix_path) {
  ImageResult result;
  if (posix_path.empty()) {
    result.failure = Failure::win32(ERROR_FILE_NOT_FOUND);
    return result;
  }
  // O_NONBLOCK so that a FIFO given as the file cannot block the caller; it
  // is refused below as not a regular file.
  std::shared_ptr<platform::HeldFolder> held;
  const int opened = platform::open_resolved(posix_path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, &held);
  if (opened < 0) {
    result.failure = opened == -EACCES ? Failure::win32(ERROR_ACCESS_DENIED) : Failure::from_errno(-opened);
    // A held folder that is no longer the one made, or no longer private.
    const size_t slash = posix_path.rfind('/');
    result.swapped = opened == -EACCES && slash != std::string::npos &&
                     platform::held_folder_at(posix_path.substr(0, slash)) != nullptr;
    return result;
  }
  posix::UniqueFd owned(opened);
  const int fd = owned.get();
  auto fail = [&](Failure failure) {
    result.failure = failure;
    return std::move(result);
  };

  struct stat st;
  if (fstat(fd, &st) != 0) return fail(Failure::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return fail(Failure::win32(ERROR_BAD_EXE_FORMAT));
  // In a folder of ours, only what we wrote there is started: a file put in
  // its place by someone else is not the program that was extracted.
  if (held && !held->wrote(st)) {
    result.swapped = true;
    return fail(Failure::win32(ERROR_ACCESS_DENIED));
  }

  char head[kHeadSize];
  size_t got = 0;
  if (int err = posix::pread_full(fd, head, sizeof head, 0, &got); err != 0) return fail(Failure::from_errno(err));
  std::string_view view(head, got);

  std::optional<std::string> absolute = absolute_path(posix_path);
  if (!absolute) return fail(Failure::from_errno(errno));

  ProgramImage image;
  image.fd = std::move(owned);
  image.path = *absolute;
  static constexpr char kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
  if (view.size() >= 4 && std::memcmp(view.data(), kElfMagic, 4) == 0) {
    image.kind = ImageKind::Elf;
    if ((st.st_mode & S_IXUSR) == 0) {
      // The owner's bit alone: the file stays as private as it was written.
      // Failing here is not final; another execute bit may still allow it,
      // and the exec reports the real outcome.
      (void)fchmod(fd, (st.st_mode & 07777) | S_IXUSR);
    }
  } else {
    bool whole_file = static_cast<off_t>(got) >= st.st_size;
    std::optional<ShebangLine> shebang = parse_shebang(view, whole_file);
    if (!shebang) return fail(Failure::win32(ERROR_BAD_EXE_FORMAT));
    image.kind = ImageKind::Script;
    image.interpreter = std::move(shebang->interpreter);
    image.interpreter_arg = std::move(shebang->argument);
    image.script_by_descriptor = held != nullptr;
  }
  result.image = std::move(image);
  return result;
}

}  // namespace platform::process
