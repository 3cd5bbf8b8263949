/*
 * Reads what an ELF program requires of the system it runs on and words it for display.
 * read_elf_needs goes from the program headers to the dynamic section, then to the string table
 * and version records, taking its values through bounds-checked reads, so a damaged file gives
 * nullopt. The resulting ElfNeeds passes through libraries_beyond_glibc, on which both runs_on and
 * beyond_release build. Scripts take a separate path: script_interpreter extracts the command and
 * interpreter_concern judges it.
 */
#include "inspect/elf_needs.h"

#include "inspect/setup_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace inspect {
namespace {

constexpr uint32_t kPtLoad = 1, kPtDynamic = 2;
constexpr uint64_t kDtNull = 0, kDtNeeded = 1, kDtStrtab = 5, kDtStrsz = 10;
constexpr uint64_t kDtVerneed = 0x6ffffffe, kDtVerneednum = 0x6fffffff;

// Bounds-checked little-endian reads; nullopt past the end.
class Bytes {
 public:
  // Keeps a view, not a copy, so the caller's bytes must outlive this object.
  explicit Bytes(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
  template <class T>
  std::optional<T> at(uint64_t offset) const {
    // The subtraction is reached only when offset is within the size, so it cannot wrap, and an
    // offset near the top of the 64-bit range is refused. In 10 bytes, a uint32_t at 6 fits (4
    // left), while one at 7 does not.
    if (offset > m_bytes.size() || sizeof(T) > m_bytes.size() - offset) return std::nullopt;
    T value = 0;
    // Runs from the highest byte down, so the result does not depend on the host's byte order or
    // on alignment: bytes 34 12 (hex) give 0x12, then 0x1234.
    for (size_t i = sizeof(T); i-- > 0;) value = static_cast<T>(value << 8 | m_bytes[offset + i]);
    return value;
  }
  // The NUL-terminated string at `offset`, within [begin, begin + size).
  std::optional<std::string> string(uint64_t begin, uint64_t size, uint64_t offset) const {
    // The whole table must lie inside the file, even when the string itself would fit. A size of
    // zero refuses every offset.
    if (offset >= size || begin > m_bytes.size() || size > m_bytes.size() - begin) return std::nullopt;
    const auto* from = m_bytes.data() + begin + offset;
    const auto* end = m_bytes.data() + begin + size;
    const auto* nul = std::find(from, end, uint8_t{0});
    // A string with no terminator before the table's end is refused instead of running on into the
    // bytes that follow.
    if (nul == end) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(from), static_cast<size_t>(nul - from));
  }

 private:
  std::span<const uint8_t> m_bytes;
};

struct Segment {
  uint64_t offset, vaddr, filesz;
};

// The dynamic section gives virtual addresses, while Bytes takes file offsets. The first loadable
// segment whose file-backed part holds the address translates it: with offset 0x1000, vaddr
// 0x401000 and filesz 0x500, address 0x401020 gives 0x1020, and 0x401500 gives nullopt. Comparing
// the difference avoids overflow in vaddr + filesz.
std::optional<uint64_t> file_offset(const std::vector<Segment>& loads, uint64_t address) {
  for (const Segment& s : loads)
    if (address >= s.vaddr && address - s.vaddr < s.filesz) return s.offset + (address - s.vaddr);
  return std::nullopt;
}

std::optional<GlibcVersion> glibc_version(const std::string& name) {
  GlibcVersion v;
  int used = 0;
  // %n is not counted in sscanf's result, so 2 means both numbers were read. Text after them is
  // ignored: GLIBC_2.2.5 reads as 2.2. GLIBC_PRIVATE has no number and gives nullopt.
  if (name.rfind("GLIBC_", 0) != 0 || std::sscanf(name.c_str() + 6, "%d.%d%n", &v.major, &v.minor, &used) != 2 ||
      static_cast<size_t>(used) + 6 > name.size())
    return std::nullopt;
  return v;
}

// Walks the version-needed records: the library each names and the versions asked of it.
bool read_verneed(const Bytes& b, uint64_t at, uint64_t count, uint64_t strtab, uint64_t strsz, ElfNeeds& needs) {
  // The count comes from the file, so the cap of 1024 bounds the work whatever it claims.
  for (uint64_t i = 0; i < count && i < 1024; ++i) {
    const auto cnt = b.at<uint16_t>(at + 2);
    const auto file = b.at<uint32_t>(at + 4), aux = b.at<uint32_t>(at + 8), next = b.at<uint32_t>(at + 12);
    if (!cnt || !aux || !next || !file) return false;
    const auto library = b.string(strtab, strsz, *file);
    if (!library) return false;
    // Both links are relative to the record that holds them: aux and next count from this
    // library's record, a_next from the current version entry.
    uint64_t a = at + *aux;
    for (uint16_t j = 0; j < *cnt && j < 1024; ++j) {
      const auto name_at = b.at<uint32_t>(a + 8), a_next = b.at<uint32_t>(a + 12);
      if (!name_at || !a_next) return false;
      const auto name = b.string(strtab, strsz, *name_at);
      if (!name) return false;
      // A GLIBC_ name without a readable version, such as GLIBC_PRIVATE, goes into neither result.
      if (const auto v = glibc_version(*name)) {
        if (!needs.glibc || *needs.glibc < *v) needs.glibc = *v;
      } else if (name->rfind("GLIBC_", 0) != 0) {
        // libraries_beyond_glibc matches on this "library version" form, so the single space
        // between them must stay.
        needs.other_versions.push_back(*library + " " + *name);
      }
      if (*a_next == 0) break;
      a += *a_next;
    }
    // A zero link ends the chain, even when the count promises more records.
    if (*next == 0) break;
    at += *next;
  }
  return true;
}

}  // namespace

std::optional<ElfNeeds> read_elf_needs(std::span<const uint8_t> elf) {
  const Bytes b(elf);
  // 64 bytes is the size of a 64-bit ELF header, so the reads at fixed offsets below can be
  // dereferenced unchecked; the last one ends at byte 58. The magic is split into two literals
  // because \x7F would otherwise take the E as another hex digit. Byte 4 must say 64-bit and byte
  // 5 little-endian.
  if (elf.size() < 64 ||
      std::memcmp(elf.data(),
                  "\x7F"
                  "ELF",
                  4) != 0 ||
      elf[4] != 2 || elf[5] != 1)
    return std::nullopt;
  ElfNeeds needs;
  needs.machine = *b.at<uint16_t>(18);
  const uint64_t phoff = *b.at<uint64_t>(32);
  const uint16_t phentsize = *b.at<uint16_t>(54), phnum = *b.at<uint16_t>(56);
  // The fields read below lie in the first 56 bytes of an entry. Larger entries are accepted,
  // since the loop steps by the size the file gives.
  if (phentsize < 56) return std::nullopt;
  std::vector<Segment> loads;
  std::optional<Segment> dynamic;
  for (uint16_t i = 0; i < phnum; ++i) {
    const uint64_t at = phoff + uint64_t{i} * phentsize;
    const auto type = b.at<uint32_t>(at);
    const auto offset = b.at<uint64_t>(at + 8), vaddr = b.at<uint64_t>(at + 16), filesz = b.at<uint64_t>(at + 32);
    if (!type || !offset || !vaddr || !filesz) return std::nullopt;
    if (*type == kPtLoad) loads.push_back({*offset, *vaddr, *filesz});
    if (*type == kPtDynamic) dynamic = Segment{*offset, *vaddr, *filesz};
  }
  if (!dynamic) return needs;  // linked statically: it needs nothing

  // These are offsets into the string table, whose address may come later in the section, so the
  // names are resolved only after the loop.
  std::vector<uint64_t> needed_at;
  uint64_t strtab_addr = 0, strsz = 0, verneed_addr = 0, verneednum = 0;
  for (uint64_t at = dynamic->offset; at + 16 <= dynamic->offset + dynamic->filesz; at += 16) {
    const auto tag = b.at<uint64_t>(at), value = b.at<uint64_t>(at + 8);
    if (!tag || !value) return std::nullopt;
    // DT_NULL ends the list; entries after it within the section have no meaning.
    if (*tag == kDtNull) break;
    if (*tag == kDtNeeded) needed_at.push_back(*value);
    if (*tag == kDtStrtab) strtab_addr = *value;
    if (*tag == kDtStrsz) strsz = *value;
    if (*tag == kDtVerneed) verneed_addr = *value;
    if (*tag == kDtVerneednum) verneednum = *value;
  }
  // Without names or versions to look up, a string table is not required, so its absence is no
  // error here.
  if (needed_at.empty() && verneednum == 0) return needs;
  const auto strtab = file_offset(loads, strtab_addr);
  if (!strtab) return std::nullopt;
  for (uint64_t name_at : needed_at) {
    auto name = b.string(*strtab, strsz, name_at);
    if (!name) return std::nullopt;
    needs.needed.push_back(std::move(*name));
  }
  if (verneednum) {
    const auto verneed = file_offset(loads, verneed_addr);
    // Unreadable version records fail the whole read, including the libraries already found, so a
    // caller does not take partial needs for complete ones.
    if (!verneed || !read_verneed(b, *verneed, verneednum, *strtab, strsz, needs)) return std::nullopt;
  }
  return needs;
}

// Compares the full name with its version suffix: libm.so.6 matches, libm.so does not. A name
// missing from this list is reported as a library beyond glibc.
bool is_glibc_library(const std::string& library) {
  static const char* const kOwn[] =
      {"libc.so.6",    "libm.so.6",      "libdl.so.2",  "libpthread.so.0",      "librt.so.1",
       "libutil.so.1", "libresolv.so.2", "libanl.so.1", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"};
  return std::any_of(std::begin(kOwn), std::end(kOwn), [&](const char* own) { return library == own; });
}

namespace {

// Dotted numbers compared one by one: 3.4.9 < 3.4.29.
bool version_less(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // strtoul stops at the dot, and at the end of a string it yields 0, so 3.4 and 3.4.0 count as
    // equal. For 3.4.9 and 3.4.29 the first two rounds tie and the third compares 9 with 29.
    const unsigned long x = std::strtoul(a.c_str() + i, nullptr, 10), y = std::strtoul(b.c_str() + j, nullptr, 10);
    if (x != y) return x < y;
    // Steps past the next dot, or to the end when there is none, which is what ends the loop.
    i = std::min(a.size(), a.find('.', i) == std::string::npos ? a.size() : a.find('.', i) + 1);
    j = std::min(b.size(), b.find('.', j) == std::string::npos ? b.size() : b.find('.', j) + 1);
  }
  return false;
}

}  // namespace

std::vector<std::string> libraries_beyond_glibc(const ElfNeeds& needs) {
  std::vector<std::string> beyond;
  for (const std::string& library : needs.needed) {
    if (is_glibc_library(library)) continue;
    // Of each family of versions (GLIBCXX_, CXXABI_, ...) the highest asked.
    std::vector<std::string> highest;
    for (const std::string& v : needs.other_versions) {
      // The space in the prefix keeps libx.so.1 from also taking the versions of libx.so.10.
      if (v.rfind(library + " ", 0) != 0) continue;
      const std::string version = v.substr(library.size() + 1);
      // The family runs up to and including the last underscore: GLIBCXX_3.4.30 gives GLIBCXX_,
      // leaving 3.4.30 to compare.
      const size_t cut = version.find_last_of('_');
      const std::string family = version.substr(0, cut == std::string::npos ? 0 : cut + 1);
      auto same =
          std::find_if(highest.begin(), highest.end(), [&](const std::string& h) { return h.rfind(family, 0) == 0; });
      if (same == highest.end()) highest.push_back(version);
      else if (version_less(same->substr(family.size()), version.substr(family.size()))) *same = version;
    }
    std::string versions;
    for (const std::string& v : highest) versions += (versions.empty() ? "" : ", ") + v;
    // If libstdc++.so.6 is asked for GLIBCXX_3.4.9, GLIBCXX_3.4.29 and CXXABI_1.3, the entry reads
    // "libstdc++.so.6 (GLIBCXX_3.4.29, CXXABI_1.3)". runs_on cuts it at the first space to get the
    // name back.
    beyond.push_back(versions.empty() ? library : library + " (" + versions + ")");
  }
  return beyond;
}

std::string script_interpreter(std::span<const uint8_t> head) {
  if (head.size() < 2 || head[0] != '#' || head[1] != '!') return {};
  // Without a newline in head, everything after "#!" is taken as the line.
  std::string line(head.begin() + 2, std::find(head.begin() + 2, head.end(), uint8_t{'\n'}));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // The program and its one argument, as the kernel splits them.
  const auto first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  line = line.substr(first);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  const auto blank = line.find_first_of(" \t");
  if (blank == std::string::npos) return line;
  // Trailing blanks are already gone, so a blank found above is always followed by an argument.
  // The rest of the line stays one argument, and the gap before it becomes a single space, which
  // interpreter_concern's prefix test relies on.
  const auto argument = line.find_first_not_of(" \t", blank);
  return line.substr(0, blank) + " " + line.substr(argument);
}

std::string interpreter_concern(const std::string& interpreter) {
  if (interpreter == "/bin/sh") return {};
  if (interpreter.rfind("/usr/bin/env ", 0) == 0) {
    // 13 is the length of "/usr/bin/env " with its space. What follows is quoted whole, including
    // any further words.
    const std::string name = interpreter.substr(13);
    if (name == "sh") return {};
    return "the setup script runs '" + name + "' from PATH (#!" + interpreter +
           "), which not every system has: where it is missing the setup program cannot start, and the "
           "installer then asks to restart the machine";
  }
  return "the setup script's interpreter " + interpreter +
         " is not on every system (only /bin/sh is): where it is missing the setup program cannot start, "
         "and the installer then asks to restart the machine";
}

namespace {

std::string machine_words(uint16_t machine) {
  if (machine == 62) return "x86-64";
  if (machine == 183) return "arm64";
  return machine_name(machine);
}

void add_unique(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const std::string& item : from)
    if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
}

}  // namespace

std::string runs_on(const ElfNeeds& stub, const std::optional<ElfNeeds>& setup, const std::string& interpreter) {
  // Both programs have to run, so the higher of their glibc versions is the one reported: 2.17 for
  // the stub and 2.28 for the setup program give 2.28.
  std::optional<GlibcVersion> glibc = stub.glibc;
  bool uses_glibc = !stub.needed.empty();
  std::vector<std::string> beyond = libraries_beyond_glibc(stub);
  if (setup) {
    if (setup->glibc && (!glibc || *glibc < *setup->glibc)) glibc = setup->glibc;
    uses_glibc = uses_glibc || !setup->needed.empty();
    // What the stub needs too is named once.
    for (const std::string& library : libraries_beyond_glibc(*setup)) {
      // Cuts off the version list, as stub.needed holds bare names. A name without a list has no
      // space and is kept whole.
      const std::string name = library.substr(0, library.find(' '));
      if (std::find(stub.needed.begin(), stub.needed.end(), name) == stub.needed.end())
        beyond.push_back(library + " for the setup program");
    }
  }
  // The test for empty comes first because interpreter_concern would return a warning for an empty
  // string too.
  if (!interpreter.empty() && !interpreter_concern(interpreter).empty()) {
    const bool env = interpreter.rfind("/usr/bin/env ", 0) == 0;
    beyond.push_back((env ? interpreter.substr(13) + " on PATH" : interpreter) + " for the setup script");
  }
  if (setup && setup->machine != stub.machine)
    beyond.push_back("an " + machine_words(setup->machine) + " machine for the setup program, which cannot start here");
  std::string line = "Runs on: Linux " + machine_words(stub.machine);
  // Libraries without any numbered GLIBC_ version give "any glibc"; when neither program names a
  // library or a version, glibc is not mentioned.
  if (glibc) line += ", glibc " + glibc->text() + " or later";
  else if (uses_glibc) line += ", any glibc";
  if (beyond.empty()) return line + "; needs nothing else";
  line += "; needs ";
  for (size_t i = 0; i < beyond.size(); ++i) line += (i ? ", " : "") + beyond[i];
  return line;
}

std::string beyond_release(const ElfNeeds& needs) {
  std::vector<std::string> what;
  // The limit itself passes: 2.31 adds nothing, 2.34 adds "glibc 2.34".
  if (needs.glibc && kReleaseGlibc < *needs.glibc) what.push_back("glibc " + needs.glibc->text());
  add_unique(what, libraries_beyond_glibc(needs));
  std::string words;
  for (size_t i = 0; i < what.size(); ++i) words += (i ? ", " : "") + what[i];
  return words;
}

}  // namespace inspect
