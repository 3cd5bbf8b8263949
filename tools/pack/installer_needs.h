// Where an installer runs, from its stub and its setup program, for `list`,
// `verify` and the warnings of `create`.
#pragma once

#include "inspect/elf_needs.h"
#include "payload_builder.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pack {

using inspect::beyond_release;
using inspect::ElfNeeds;
using inspect::GlibcVersion;
using inspect::interpreter_concern;
using inspect::is_glibc_library;
using inspect::kReleaseGlibc;
using inspect::libraries_beyond_glibc;
using inspect::read_elf_needs;
using inspect::runs_on;
using inspect::script_interpreter;

class Installer;

// "Runs on: ..." for an opened installer, and a "Setup script: #!..." line
// when its setup program is a script; after "Architecture: ARCH" with
// `with_arch`.
std::string where_it_runs(const Installer& installer, bool with_arch);

// What `list` shows of a file that is a stub with no payload bound to it
// (the architecture, where it runs, "Payload: none"); nullopt for anything
// else.
std::optional<std::string> bare_stub_listing(const std::string& path);

// Adds create's warnings about where the installer will run: the stub (at
// `stub_path`, its ELF part `stub`) or a tree's setup program (`tree`: the
// installer is of a tree) asking more than a released stub does, and a
// setup script whose interpreter not every system has.
void add_needs_warnings(std::vector<std::string>& warnings, std::span<const uint8_t> stub, const std::string& stub_path,
                        const std::vector<EntryRequest>& entries, bool tree);

}  // namespace pack
