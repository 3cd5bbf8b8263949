// Installers for tests, built in a few lines over the packer's own code and
// lib/payload: entries with a name, flags and bytes (stored, or compressed as
// SZDD), a title, and raw overrides for payloads the packer would refuse
// (damaged rows, count, title, missing resources, damaged trailer).
//
//   quorin::test::InstallerBuilder installer;
//   installer.title("Quorin Test Setup")
//       .add_expanded("README.TXT", text, payload::kFlagReadme)
//       .add_expanded("SETUP.SH", script, payload::kFlagSetup);
//   installer.write(dir / "installer", stub);  // stub: bare ELF or installer
#pragma once

#include "payload/format.h"
#include "payload/table.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::test {

enum class PayloadResource { FileInfo, FileData, Title };

class InstallerBuilder {
 public:
  // The caption, stored as the packer stores it (UTF-8 in, Windows-1252 and
  // a NUL out); a title the code page cannot hold is a test error.
  InstallerBuilder& title(std::string_view utf8);
  // TITLE exactly as given (no NUL added).
  InstallerBuilder& raw_title(std::vector<uint8_t> bytes);

  // An entry whose bytes are stored as they are, appended to FILEDATA.
  InstallerBuilder& add(std::string_view name, std::span<const uint8_t> bytes, uint32_t flags);
  InstallerBuilder& add(std::string_view name, std::string_view text, uint32_t flags);
  // An SZDD-compressed copy of `bytes`, flagged kFlagExpand | extra_flags.
  InstallerBuilder& add_expanded(std::string_view name, std::span<const uint8_t> bytes, uint32_t extra_flags = 0);
  InstallerBuilder& add_expanded(std::string_view name, std::string_view text, uint32_t extra_flags = 0);
  // A row placed by hand: any offset and size; a name of 16 bytes or more
  // fills the field without a NUL.
  InstallerBuilder& add_row(std::string_view name, uint32_t offset, uint32_t size, uint32_t flags);
  // Bytes appended to FILEDATA without a row (gaps, shared bytes); their offset.
  uint32_t append_data(std::span<const uint8_t> bytes);

  // A count other than the number of rows.
  InstallerBuilder& count(uint32_t count);
  // FILEINFO or FILEDATA exactly as given, in place of what the rows make.
  InstallerBuilder& raw_fileinfo(std::vector<uint8_t> bytes);
  InstallerBuilder& raw_filedata(std::vector<uint8_t> bytes);
  // Leaves a resource out of the installer.
  InstallerBuilder& without(PayloadResource resource);
  // Changes the whole installer's bytes (stub, image, trailer) once built.
  InstallerBuilder& damage(std::function<void(std::vector<uint8_t>&)> change);

  std::vector<uint8_t> fileinfo() const;
  const std::vector<uint8_t>& filedata() const;
  std::vector<uint8_t> title_bytes() const;
  const std::vector<payload::Row>& rows() const { return m_rows; }

  // The installer on `stub`, a bare ELF or an installer whose own resources
  // (dialog, icon) are kept; its payload resources are replaced.
  std::vector<uint8_t> bytes(const std::filesystem::path& stub) const;
  // Writes bytes(stub) to `out`, executable by its owner; returns `out`.
  std::filesystem::path write(const std::filesystem::path& out, const std::filesystem::path& stub) const;

 private:
  std::vector<payload::Row> m_rows;
  std::vector<uint8_t> m_data;
  std::vector<uint8_t> m_title = {0};
  std::optional<uint32_t> m_count;
  std::optional<std::vector<uint8_t>> m_fileinfo, m_filedata;
  bool m_without[3] = {false, false, false};
  std::vector<std::function<void(std::vector<uint8_t>&)>> m_damage;
};

}  // namespace quorin::test
