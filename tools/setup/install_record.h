// The record of an installation, kept below its destination in
// share/quorin-setup/NAME.installed, so that a second run can offer to
// remove exactly what the first one installed. Another user who can write
// into the destination could plant one, so a record is believed only when
// it is this user's own and says it is of this product in this destination.
#pragma once

#include <string>

#include "setup_info/tree_writer.h"

namespace setup {

// Which installation a record belongs to: its product and its destination.
struct RecordOwner {
  std::string product;
  std::string destination;
};

// share/quorin-setup/<title folded to lower case, other characters '-'>.installed
std::string RecordPath(const std::string& title);

enum class RecordRead { None, Believed, Ignored };

// None when there is no record. Ignored, with the reason in `why`, when it
// is not a regular file and its folder not a folder owned by the effective
// user and writable by nobody else, or when it names another product or
// destination, or is malformed; nothing of it is then put into `items`.
RecordRead ReadRecord(const TreeRoot& root, const std::string& rel, const RecordOwner& owner, InstalledItems& items,
                      std::string& why);

// Written to a temporary file, then renamed into place. Folders made for the
// record itself join `items`, so that removal takes them too. A records'
// folder that is not this user's own is refused.
bool WriteRecord(const TreeRoot& root, const std::string& rel, const RecordOwner& owner, InstalledItems& items,
                 std::string& error);

// The record and, when it was the last one, the records' folder.
void RemoveRecord(const TreeRoot& root, const std::string& rel);

}  // namespace setup
