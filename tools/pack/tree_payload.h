// The folder tree an installer made with --tree carries: its setup
// information read back from the payload, listed, checked against the
// solid stream, and written out as quorin-setup would install it.
#pragma once

#include "extract.h"
#include "result.h"
#include "setup_info/setup_info.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pack {

// The setup information of the payload, when it has a SETUP.INF entry that
// describes a tree; a SETUP.INF that cannot be read or parsed is a Failure.
Result<std::optional<setup::SetupInfo>> read_tree(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata);

// "Tree: N folders, M files (B bytes), L links" and a line per item.
std::string list_tree(const setup::SetupInfo& info);

// Every file of the tree has its bytes: the entries it names exist, and the
// solid stream decodes (within the window setup accepts) to exactly the
// bytes its files add up to.
Status check_tree(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata, const setup::SetupInfo& info);

// Writes the tree into `dir` (made if missing): paths, bytes, modes, links.
// An existing path is replaced only with Overwrite::Replace; on a failure
// what was written is removed again.
Status extract_tree(const std::string& installer, const setup::SetupInfo& info, const std::string& dir,
                    const ExtractOptions& options, std::vector<std::string>* warnings);

}  // namespace pack
