// libFuzzer target for setup information: the input is a SETUP.INF as an
// installer stores it (text, an SZDD file or a zstd frame). Invariants checked
// on every input, beyond "no crash, no read outside, no allocation past the
// size bound":
// - what parses passes every check, holds no field a terminal or the file's
//   lines could be commanded by, and names only safe relative paths, each once;
// - what parses writes back as text that parses to the same text again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>

#include "setup_info/setup_info.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "setup_info fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup::SetupInfo info;
  std::string error;
  if (!setup::ReadStoredSetupInfo(std::span<const uint8_t>(data, size), info, error)) {
    check(!error.empty(), "a refusal without a reason");
    return 0;
  }
  check(setup::CheckSetupInfo(info, error), "parsed but fails the checks");
  for (const std::string* field : {&info.title, &info.destination, &info.root_destination, &info.solid})
    check(setup::FieldProblem(*field).empty(), "a field with a control character");
  std::set<std::string> paths;
  for (const setup::TreeItem& item : info.tree) {
    check(setup::IsSafeRelativePath(item.path), "an unsafe tree path");
    check(paths.insert(item.path).second, "a tree path twice");
  }
  for (const setup::FileRule& rule : info.files) {
    check(setup::IsSafeRelativePath(rule.target), "an unsafe file target");
    check(paths.insert(rule.target).second, "a file target named twice");
  }
  const std::string text = setup::FormatSetupInfo(info);
  setup::SetupInfo back;
  check(setup::ParseSetupInfo(text, back, error), "what was written does not parse");
  check(setup::FormatSetupInfo(back) == text, "what was written does not read back the same");
  return 0;
}
