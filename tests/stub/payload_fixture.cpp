#include "payload_fixture.h"

#include <algorithm>
#include <cstring>

#include "szdd/szdd.h"

namespace fixture {

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Mostly a small alphabet, so the compressed forms have real matches.
    out[i] = (x % 7 == 0) ? (uint8_t)x : (uint8_t)("abcdefgh"[x % 8]);
  }
  return out;
}

std::vector<std::string> ListNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Payload& Payload::Add(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t flags) {
  uint32_t offset = AppendData(bytes);
  return AddRow(name, offset, (uint32_t)bytes.size(), flags);
}

Payload& Payload::AddExpanded(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t extraFlags) {
  return Add(name, szdd::encode(bytes), FIE_EXPAND | extraFlags);
}

Payload& Payload::AddRow(const std::string& name, uint32_t offset, uint32_t size, uint32_t flags) {
  Row row{std::vector<char>(16, '\0'), offset, size, flags};
  std::memcpy(row.name.data(), name.data(), std::min<size_t>(name.size(), 16));
  m_rows.push_back(row);
  return *this;
}

uint32_t Payload::AppendData(const std::vector<uint8_t>& bytes) {
  uint32_t offset = (uint32_t)m_data.size();
  m_data.insert(m_data.end(), bytes.begin(), bytes.end());
  return offset;
}

static void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

std::vector<uint8_t> Payload::fileInfo() const {
  std::vector<uint8_t> out;
  PutU32(out, (uint32_t)m_rows.size());
  for (const Row& row : m_rows) {
    out.insert(out.end(), row.name.begin(), row.name.end());
    PutU32(out, row.offset);
    PutU32(out, row.size);
    PutU32(out, row.flags);
  }
  return out;
}

void Payload::Install() {
  m_installedInfo = fileInfo();
  m_installedTitle = title;
  g_extractor.fileTable = reinterpret_cast<const FileInfoTable*>(m_installedInfo.data());
  g_extractor.fileData = m_data.data();
  g_extractor.titleText = m_installedTitle.c_str();
}

StubSandbox::StubSandbox() {
  if (g_extractor.workingFolder) GlobalFree(g_extractor.workingFolder);
  g_extractor = ExtractorState{};
}

StubSandbox::~StubSandbox() {
  if (g_extractor.workingFolder) GlobalFree(g_extractor.workingFolder);
  g_extractor = ExtractorState{};
}

std::filesystem::path StubSandbox::WorkingFolder() const {
  if (g_extractor.workingFolder == nullptr) return {};
  std::string path = g_extractor.workingFolder;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace fixture
