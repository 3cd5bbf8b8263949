// Payloads built in memory for the stub's tests, and a private temporary
// directory per test (TMPDIR points at it while the test runs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "installer_builder.h"
#include "payload/extractor_state.h"
#include "temp_dir.h"

namespace fixture {

using quorin::test::bytes_of;
using quorin::test::read_bytes;
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);
std::vector<std::string> ListNames(const std::filesystem::path& dir);

// A file table, its file data and a caption, laid out like the packer does
// (entries end to end in table order) unless rows are placed by hand.
class Payload {
 public:
  // Appends the bytes to the file data and a row addressing them.
  Payload& Add(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t flags);
  // Appends an SZDD-compressed copy of `bytes`, flagged FIE_EXPAND | extra.
  Payload& AddExpanded(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t extraFlags = 0);
  // A row with any offset and size (may point anywhere, for malformed payloads).
  Payload& AddRow(const std::string& name, uint32_t offset, uint32_t size, uint32_t flags);
  // Raw bytes appended to the file data without a row (gaps, shared bytes).
  uint32_t AppendData(const std::vector<uint8_t>& bytes);

  std::vector<uint8_t> fileInfo() const { return m_builder.fileinfo(); }
  const std::vector<uint8_t>& fileData() const { return m_builder.filedata(); }
  std::string title = "Quorin Test Self Extractor";

  // Points the stub's state at this payload (kept alive by the object).
  void Install();

 private:
  quorin::test::InstallerBuilder m_builder;
  std::vector<uint8_t> m_installedInfo;
  std::string m_installedTitle;
};

// Makes a private directory the temporary directory for one test and clears
// the stub's state; removes both afterwards.
class StubSandbox {
 public:
  StubSandbox();
  ~StubSandbox();
  const std::filesystem::path& temp() const { return m_temp; }
  // The working folder as a host path ("" before it exists).
  std::filesystem::path WorkingFolder() const;

 private:
  quorin::test::PrivateTmpdir m_tmpdir{"quorin-stub"};
  std::filesystem::path m_temp = m_tmpdir.path();
};

}  // namespace fixture
