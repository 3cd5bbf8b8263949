// The folder tree an installer made with --tree carries: its setup
// information read back from the payload, listed, checked against the
// solid stream, and written out as quorin-setup would install it.
#pragma once

#include "inspect/extract.h"
#include "inspect/result.h"
#include "setup_info/setup_info.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace inspect {

// The setup information's entry name in a tree's payload.
inline constexpr const char* kTreeInfoName = "SETUP.INF";

// The setup information of the payload, when it has a SETUP.INF entry that
// describes a tree; a SETUP.INF that cannot be read or parsed is a Failure.
Result<std::optional<setup::SetupInfo>> read_tree(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata);

// "Tree: N folders, M files (B bytes), L links; installs to ..." and a line.
std::string tree_summary(const setup::SetupInfo& info);

// tree_summary and a line per item: mode, size, path (a link's target).
std::string list_tree(const setup::SetupInfo& info);

// Every file of the tree has its bytes: the entries it names exist, and the
// solid stream decodes (within the window setup accepts) to exactly the
// bytes its files add up to.
Status check_tree(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata, const setup::SetupInfo& info);

// Writes the tree into `dir` (made if missing): paths, bytes, modes, links.
// The entries are unpacked first into a hidden folder inside `dir`, which
// goes again at the end: nothing is written anywhere else. An existing path
// is replaced only with Overwrite::Replace; on a failure what was written
// is removed again, and `dir` too when it was made here.
Status extract_tree(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata, const setup::SetupInfo& info,
                    const std::string& dir, const ExtractOptions& options, std::vector<std::string>* warnings);

}  // namespace inspect
