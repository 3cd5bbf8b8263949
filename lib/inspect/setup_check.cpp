/*
 * Judges from the first bytes of a setup program whether the system could start it, and names the
 * processor an ELF file is built for. elf_machine reads the machine number, which machine_name and
 * machine_arch turn into text and setup_problem compares with the stub's. For an entry stored
 * compressed, expanded_head decodes only the start, giving bytes in the form that setup_problem
 * takes.
 */
#include "inspect/setup_check.h"

#include "szdd/szdd.h"
#include "zstd/zstd_entry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace inspect {

std::optional<uint16_t> elf_machine(std::span<const uint8_t> bytes) {
  // Twenty bytes reach to the end of the machine field at offsets 18 and 19. The literal is split
  // because E is a hex digit and would otherwise join the escape before it.
  if (bytes.size() < 20 || std::memcmp(bytes.data(),
                                       "\x7F"
                                       "ELF",
                                       4) != 0)
    return std::nullopt;
  // Byte 5 gives the byte order: with 1, the bytes 3E 00 make 62, x86-64; with 2, the same number
  // is stored as 00 3E.
  if (bytes[5] == 1) return static_cast<uint16_t>(bytes[18] | bytes[19] << 8);  // little-endian
  if (bytes[5] == 2) return static_cast<uint16_t>(bytes[18] << 8 | bytes[19]);
  return std::nullopt;
}

std::string machine_name(uint16_t machine) {
  switch (machine) {
    case 3: return "i386";
    case 40: return "ARM";
    case 62: return "x86-64";
    case 183: return "AArch64";
    case 243: return "RISC-V";
  }
  char text[24];
  std::snprintf(text, sizeof text, "machine 0x%x", machine);
  return text;
}

std::string machine_arch(uint16_t machine) {
  switch (machine) {
    case 62: return kArchX86_64;
    case 183: return kArchAarch64;
    default: return machine_name(machine);
  }
}

std::optional<std::string> elf_arch(std::span<const uint8_t> elf) {
  const auto machine = elf_machine(elf);
  if (!machine) return std::nullopt;
  return machine_arch(*machine);
}

// An empty result means no objection. Without a stub_machine, an ELF program for any machine
// passes.
std::string setup_problem(std::span<const uint8_t> head, std::optional<uint16_t> stub_machine) {
  const auto starts = [&](const char* prefix) {
    const size_t n = std::strlen(prefix);
    return head.size() >= n && std::memcmp(head.data(), prefix, n) == 0;
  };
  if (starts("#!")) return {};
  if (const auto machine = elf_machine(head)) {
    if (stub_machine && *machine != *stub_machine)
      return "the setup program is an ELF program for " + machine_name(*machine) + ", the stub runs on " +
             machine_name(*stub_machine);
    return {};
  }
  if (starts("\xEF\xBB\xBF#!"))
    return "the setup script begins with a UTF-8 byte-order mark before '#!': the system cannot start it";
  if (starts("SZDD") || zstd_entry::has_magic(head))
    return "the setup program is stored compressed but not flagged EXPAND: the installer would start the "
           "compressed bytes";
  if (head.empty()) return "the setup program is empty";
  return "the setup program is neither an ELF program nor a script starting with '#!'";
}

std::optional<std::vector<uint8_t>> expanded_head(std::span<const uint8_t> entry) {
  if (zstd_entry::has_magic(entry)) {
    std::vector<uint8_t> head(kSetupHeadSize);
    size_t written = 0;
    if (zstd_entry::decode_head(entry, head, &written) != zstd_entry::Status::Ok) return std::nullopt;
    head.resize(written);
    return head;
  }
  szdd::Header header;
  if (szdd::parse_header(entry, header) != szdd::Status::Ok) return std::nullopt;
  const size_t want = std::min<size_t>(header.expanded_length, kSetupHeadSize);
  // Each output byte takes at most one input byte plus a flag byte per eight
  // items, so this prefix of the stream holds the head; the copy's length is
  // set to the head's, and decoding stops there.
  const size_t take = std::min(entry.size(), header.size + want + want / 8 + 2);
  std::vector<uint8_t> copy(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(take));
  // The expanded length sits little-endian in the header's last four bytes: a want of 4096 is
  // written as 00 10 00 00.
  for (unsigned i = 0; i < 4; ++i) copy[header.size - 4 + i] = static_cast<uint8_t>(want >> (8 * i));
  std::vector<uint8_t> head(want);
  size_t written = 0;
  // The count decides: a stream that yields fewer than want bytes gives no head.
  szdd::decode(copy, head, &written);
  if (written != want) return std::nullopt;
  return head;
}

}  // namespace inspect
