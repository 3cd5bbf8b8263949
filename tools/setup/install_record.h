// The record of an installation, kept below its destination in
// share/quorin-setup/NAME.installed, so that a second run can offer to
// remove exactly what the first one installed.
#pragma once

#include <string>

#include "setup_info/tree_writer.h"

namespace setup {

// share/quorin-setup/<title folded to lower case, other characters '-'>.installed
std::string RecordPath(const std::string& title);

// False when there is no record. Records of older versions (one installed
// file per line) are read as files.
bool ReadRecord(const TreeRoot& root, const std::string& rel, InstalledItems& items);

// Written to a temporary file, then renamed into place. Folders made for the
// record itself join `items`, so that removal takes them too.
bool WriteRecord(const TreeRoot& root, const std::string& rel, InstalledItems& items, std::string& error);

// The record and, when it was the last one, the records' folder.
void RemoveRecord(const TreeRoot& root, const std::string& rel);

}  // namespace setup
