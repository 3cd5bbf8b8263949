/*
 * Makes repeatable test data and connects an in-memory payload to the stub's global state. Payload
 * passes its rows to the builder, and Install then stores raw pointers into the object's own
 * buffers in g_extractor. StubSandbox clears that state before and after a test, so it has to be
 * created before Install is called.
 */
#include "payload_fixture.h"

#include <algorithm>
#include <cstring>

namespace fixture {

// An xorshift generator, so the same size and seed give the same bytes on every run. Seed 0 starts
// from x = 1, because a state of zero would stay zero.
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
  // With an error code the iterator does not throw, so a missing directory gives an empty list.
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Payload& Payload::Add(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t flags) {
  m_builder.add(name, bytes, flags);
  return *this;
}

Payload& Payload::AddExpanded(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t extraFlags) {
  m_builder.add_expanded(name, bytes, extraFlags);
  return *this;
}

Payload& Payload::AddRow(const std::string& name, uint32_t offset, uint32_t size, uint32_t flags) {
  m_builder.add_row(name, offset, size, flags);
  return *this;
}

uint32_t Payload::AppendData(const std::vector<uint8_t>& bytes) { return m_builder.append_data(bytes); }

void Payload::Install() {
  // fileInfo() returns a new vector, so a member has to keep it alive for the pointer below. Rows
  // added later are not in this copy until Install runs again.
  m_installedInfo = fileInfo();
  m_installedTitle = title;
  g_extractor.fileTable = reinterpret_cast<const FileInfoTable*>(m_installedInfo.data());
  g_extractor.fileData = m_builder.filedata().data();
  g_extractor.titleText = m_installedTitle.c_str();
}

StubSandbox::StubSandbox() {
  // Frees the path string before the reset drops the last pointer to it; the directory itself is
  // not touched.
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
  // The stub builds its paths with backslashes, which the host file system would treat as part of
  // a name.
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace fixture
