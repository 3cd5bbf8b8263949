#include "setup_info_check.h"

#include "entry_name.h"
#include "mapped_file.h"
#include "setup_info/setup_info.h"
#include "tree_source.h"

#include <set>

namespace pack {
namespace {

// The name an entry gets in the working folder, as the builder gives it.
std::string entry_name(const EntryRequest& entry) {
  std::string name = entry.name;
  if (name.empty()) {
    std::string path = entry.path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    name = path.substr(path.rfind('/') + 1);
  }
  uint8_t replaced = 0;
  if (entry.kind == EntryKind::Compress && !name.empty()) name = compressed_name(name, &replaced);
  return name;
}

// A stored entry reaches the setup program as it is stored (and verify
// expands it when it is compressed); the others as the bytes given here.
bool parse_entry(const EntryRequest& entry, std::span<const uint8_t> bytes, setup::SetupInfo& info,
                 std::string& error) {
  if (entry.kind == EntryKind::Store) return setup::ReadStoredSetupInfo(bytes, info, error);
  if (bytes.size() > setup::kMaxSetupInfoSize)
    return error = "larger than setup information can be (" + std::to_string(setup::kMaxSetupInfoSize) + " bytes)",
           false;
  return setup::ParseSetupInfo(std::string(bytes.begin(), bytes.end()), info, error);
}

}  // namespace

Status check_text_options(const std::vector<std::pair<std::string, std::string>>& options) {
  for (const auto& [option, value] : options)
    if (std::string why = setup::FieldProblem(value); !why.empty()) return fail(option + " " + why);
  return success();
}

Status check_given_setup_info(const std::vector<EntryRequest>& entries) {
  std::set<std::string> names;
  for (const EntryRequest& entry : entries) names.insert(entry_name(entry));
  for (const EntryRequest& entry : entries) {
    if (entry_name(entry) != kTreeInfoName) continue;
    const std::string where = std::string(option_for(entry.kind)) + " " + entry.path;
    auto file = MappedFile::open(entry.path, setup::kMaxSetupInfoSize + 1);
    if (!file) return fail(where + ": " + file.error());
    setup::SetupInfo info;
    std::string error;
    const bool parsed = parse_entry(entry, file->bytes(), info, error);
    if (!parsed) return fail(where + ": " + error);
    std::set<std::string> named;
    for (const setup::FileRule& rule : info.files) named.insert(rule.source);
    for (const setup::TreeItem& item : info.tree)
      if (item.kind == setup::ItemKind::File && !item.source.empty()) named.insert(item.source);
    if (!info.solid.empty()) named.insert(info.solid);
    for (const std::string& name : named)
      if (!names.count(name)) return fail(where + ": names the entry " + printable(name) + ", which is not packed");
  }
  return success();
}

}  // namespace pack
