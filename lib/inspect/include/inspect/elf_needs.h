// What a program asks of the system it runs on, read from its ELF file the
// way the dynamic loader reads it: the machine, the shared libraries it
// names (DT_NEEDED), the highest GLIBC_ symbol version it requires, and for a
// script the interpreter of its "#!" line. The packer says from this where an
// installer runs, and warns when that is narrower than a released stub's.
#pragma once

#include "inspect/installer_view.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace inspect {

// A glibc version, compared number by number (2.4 < 2.31).
struct GlibcVersion {
  int major = 0, minor = 0;
  auto operator<=>(const GlibcVersion&) const = default;
  std::string text() const { return std::to_string(major) + "." + std::to_string(minor); }
};

// The newest glibc a released stub may ask for: Debian 11's.
inline constexpr GlibcVersion kReleaseGlibc{2, 31};

struct ElfNeeds {
  uint16_t machine = 0;
  std::vector<std::string> needed;          // DT_NEEDED, in order
  std::optional<GlibcVersion> glibc;        // the highest GLIBC_x.y required; none: any
  std::vector<std::string> other_versions;  // required versions not GLIBC_ (GLIBCXX_3.4.30, ...)
};

// The needs of a 64-bit little-endian ELF file; nullopt when `elf` is not
// one, or its dynamic section cannot be read.
std::optional<ElfNeeds> read_elf_needs(std::span<const uint8_t> elf);

// Whether `library` is one of the C library's own (libc, libm, libdl,
// libpthread, ..., the loader): on every glibc system.
bool is_glibc_library(const std::string& library);

// The libraries beyond glibc's own, with the versions asked of them.
std::vector<std::string> libraries_beyond_glibc(const ElfNeeds& needs);

// The interpreter of a script's "#!" line, with its first argument
// ("/bin/sh", "/usr/bin/env python3"); "" when `head` is no script.
std::string script_interpreter(std::span<const uint8_t> head);

// Why a script's interpreter may be missing where the installer runs, or ""
// when every Linux system has it.
std::string interpreter_concern(const std::string& interpreter);

// "Runs on: Linux x86-64, glibc 2.27 or later; needs nothing else", from
// the stub's needs and, when it is an ELF program, the setup program's
// (else the script's interpreter, or nothing when there is no setup entry).
std::string runs_on(const ElfNeeds& stub, const std::optional<ElfNeeds>& setup, const std::string& interpreter);

// What the program the stub starts asks: the last row flagged SETUP,
// expanded when flagged EXPAND; empty when there is none.
struct SetupNeeds {
  std::optional<ElfNeeds> elf;
  std::string interpreter;  // a script's
};
SetupNeeds setup_needs(const PayloadResources& payload);

// "Runs on: ..." for a stub (its ELF part) starting `setup`, then a "Setup
// script: #!..." line when the setup program is a script.
std::string where_it_runs(std::span<const uint8_t> executable, const SetupNeeds& setup);
// The same for an installer: what `quorin-pack list` and `verify` and the
// installer's own --list, --check and --info say after its architecture.
std::string where_it_runs(const InstallerView& installer);

// What `needs` asks beyond a released stub's (glibc's own libraries, glibc
// 2.31 at most), as words for a warning; "" when nothing.
std::string beyond_release(const ElfNeeds& needs);

}  // namespace inspect
