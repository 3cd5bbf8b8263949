/*
 * Checks a payload in layers, each building on the one before. check_payload reads the table and
 * judges the start of the setup program, verify_payload also decodes the compressed entries, and
 * verify_payload_and_tree goes on to the folder tree. Findings gather in one VerifyReport, where a
 * failure makes the payload invalid and a warning does not. Both forms of check_payload share
 * check_setup and differ in how they supply the setup entry's stored bytes.
 */
#include "inspect/payload_check.h"

#include "inspect/entry_expansion.h"
#include "inspect/setup_check.h"
#include "inspect/tree.h"
#include "payload/checked_reader.h"
#include "szdd/szdd.h"
#include "zstd/zstd_entry.h"

#include <algorithm>
#include <optional>

namespace inspect {
namespace {

using payload::Row;
constexpr uint32_t FIE_EXPAND = payload::kFlagExpand;
constexpr uint32_t FIE_README = payload::kFlagReadme;
constexpr uint32_t FIE_SETUP = payload::kFlagSetup;

// The sum is made in 64 bits so that a large offset plus size cannot wrap round to a small,
// passing value. Call this before subspan, which does not check its range.
bool lies_within(const Row& row, std::span<const uint8_t> filedata) {
  return uint64_t{row.offset} + row.size <= filedata.size();
}

// The setup entry is the last row flagged SETUP; it is started as the file
// the stub writes: expanded when flagged EXPAND, else its stored bytes.
// `stored` gives the setup row's stored bytes, or at least their first
// kSetupStoredHead; nullopt when they do not lie within FILEDATA.
template <class Stored>
void check_setup(const payload::Reading& table, Stored stored, std::optional<uint16_t> machine, VerifyReport& report) {
  if (!table.readable || table.count == 0) return;  // already reported
  // The first flagged row met from the end decides: every path after the flag test returns, so
  // earlier SETUP rows are not judged.
  for (size_t i = table.rows.size(); i-- > 0;) {
    const Row& row = table.rows[i];
    if (!(row.flags_read() & FIE_SETUP)) continue;
    const std::optional<std::span<const uint8_t>> found = stored(row);
    if (!found) return;
    const std::span<const uint8_t> bytes = *found;
    // At most kSetupHeadSize bytes are kept: a 20-byte script gives 20, a large program 64.
    std::vector<uint8_t> head(bytes.begin(), bytes.begin() + std::min(bytes.size(), kSetupHeadSize));
    // The stub starts the expanded file, so the stored bytes are replaced by the first bytes they
    // expand to; judging the compressed form would refuse every such program.
    if (row.flags_read() & FIE_EXPAND) {
      auto expanded = expanded_head(bytes);
      if (!expanded) return;  // the SZDD check names it
      head = std::move(*expanded);
    }
    if (std::string why = setup_problem(head, machine); !why.empty())
      report.failures.push_back(payload::row_label(i, row) + ": " + why);
    return;
  }
  // Reached when the loop ends without meeting a SETUP row.
  report.failures.push_back("no entry is flagged SETUP: the installer would have no program to start");
}

}  // namespace

VerifyReport check_payload(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata,
                           std::span<const uint8_t> title, std::optional<uint16_t> machine) {
  VerifyReport report;
  payload::Reading table = payload::read_payload(fileinfo, filedata.size(), title);
  // The reader's problems become the first failures, and check_setup adds its own after them.
  report.failures = std::move(table.problems);
  const auto stored = [&](const Row& row) -> std::optional<std::span<const uint8_t>> {
    if (!lies_within(row, filedata)) return std::nullopt;
    return filedata.subspan(row.offset, row.size);
  };
  check_setup(table, stored, machine, report);
  return report;
}

VerifyReport check_payload(std::span<const uint8_t> fileinfo, uint64_t filedata_size, std::span<const uint8_t> title,
                           std::optional<uint16_t> machine, std::span<const uint8_t> setup_head) {
  VerifyReport report;
  payload::Reading table = payload::read_payload(fileinfo, filedata_size, title);
  report.failures = std::move(table.problems);
  const auto stored = [&](const Row& row) -> std::optional<std::span<const uint8_t>> {
    if (uint64_t{row.offset} + row.size > filedata_size) return std::nullopt;
    // check_setup asks for the last SETUP row alone, which is the row setup_head belongs to. The
    // cut to row.size keeps bytes after a short entry out: a 100-byte entry gives 100 even if more
    // were passed.
    return setup_head.first(std::min<size_t>(setup_head.size(), row.size));
  };
  check_setup(table, stored, machine, report);
  return report;
}

VerifyReport verify_payload(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata,
                            std::span<const uint8_t> title, std::optional<uint16_t> machine) {
  VerifyReport report = check_payload(fileinfo, filedata, title, machine);
  // The table is read again because check_payload keeps its own. Problems found in this reading
  // are not added, as the report already holds them.
  const payload::Reading table = payload::read_table(fileinfo, filedata.size());
  for (size_t i = 0; i < table.rows.size(); ++i) {
    const Row& row = table.rows[i];
    if (!lies_within(row, filedata)) continue;  // already reported
    const auto bytes = filedata.subspan(row.offset, row.size);
    const std::string label = payload::row_label(i, row);
    const bool expand = row.flags_read() & FIE_EXPAND;
    const bool szdd_file = szdd::has_signature(bytes);
    // A stored entry may well be a .zst file of its own: only an expanded one is a frame to check.
    const bool zstd_frame = expand && zstd_entry::has_magic(bytes);
    // Nothing can decode such an entry, so it is reported once and the decoding below is skipped.
    if (expand && !szdd_file && !zstd_frame) {
      report.failures.push_back(label + ": flagged EXPAND but neither an SZDD file nor a zstd frame");
      continue;
    }
    if (szdd_file || zstd_frame) {
      // Given -1 instead of a file descriptor, this decodes the entry without an output file; the
      // result matters here only for its error.
      if (auto expanded = expand_entry(bytes, -1); !expanded)
        report.failures.push_back(label + ": " + expanded.error());
    }
    // This is a warning because the payload can still be extracted; the compressed README would
    // merely be shown as it is stored.
    if (szdd_file && !expand && (row.flags_read() & FIE_README))
      report.warnings.push_back(
          label + ": " + payload::flag_names(row.flags) +
          " entry is compressed but not flagged EXPAND: the installer would show the compressed bytes");
  }
  return report;
}

VerifyReport verify_payload_and_tree(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata,
                                     std::span<const uint8_t> title, std::optional<uint16_t> machine) {
  VerifyReport report = verify_payload(fileinfo, filedata, title, machine);
  // The tree is read from the same entries, so it is looked at only once they have passed;
  // otherwise one broken entry could be reported twice.
  if (!report.ok()) return report;
  auto tree = read_tree(fileinfo, filedata);
  if (!tree) {
    report.failures.push_back(tree.error());
  } else if (*tree) {
    // A payload without a tree falls through both branches and keeps its passing report.
    if (auto checked = check_tree(fileinfo, filedata, **tree); !checked) report.failures.push_back(checked.error());
  }
  return report;
}

}  // namespace inspect
