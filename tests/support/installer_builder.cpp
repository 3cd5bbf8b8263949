/*
 * Collects rows, data and overrides through chained calls, and makes an installer from them when
 * bytes() or write() is called. The add functions append to one data block and record where each
 * entry landed; raw overrides win over what the rows and data would give. bytes() replaces the
 * payload resources in the stub's image, assembles the result and then applies the damage
 * callbacks. Building leaves the builder unchanged, so it can serve several stubs.
 */
#include "installer_builder.h"

#include "installer.h"
#include "mapped_file.h"
#include "payload_builder.h"
#include "res/res_image.h"
#include "szdd/szdd.h"

#include <fstream>
#include <stdexcept>

namespace quorin::test {
namespace {

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

InstallerBuilder& InstallerBuilder::title(std::string_view utf8) {
  m_title = pack::encode_title(utf8);
  if (m_title.empty()) throw std::invalid_argument("the test's title has no Windows-1252 form");
  return *this;
}

InstallerBuilder& InstallerBuilder::raw_title(std::vector<uint8_t> bytes) {
  m_title = std::move(bytes);
  return *this;
}

InstallerBuilder& InstallerBuilder::add(std::string_view name, std::span<const uint8_t> bytes, uint32_t flags) {
  const uint32_t offset = append_data(bytes);
  return add_row(name, offset, static_cast<uint32_t>(bytes.size()), flags);
}

InstallerBuilder& InstallerBuilder::add(std::string_view name, std::string_view text, uint32_t flags) {
  return add(name, as_bytes(text), flags);
}

InstallerBuilder& InstallerBuilder::add_expanded(std::string_view name, std::span<const uint8_t> bytes,
                                                 uint32_t extra_flags) {
  // The row's size is that of the compressed bytes, because add() measures what it is handed.
  return add(name, szdd::encode(bytes), payload::kFlagExpand | extra_flags);
}

InstallerBuilder& InstallerBuilder::add_expanded(std::string_view name, std::string_view text, uint32_t extra_flags) {
  return add_expanded(name, as_bytes(text), extra_flags);
}

InstallerBuilder& InstallerBuilder::add_row(std::string_view name, uint32_t offset, uint32_t size, uint32_t flags) {
  m_rows.push_back(payload::make_row(name, offset, size, flags));
  return *this;
}

uint32_t InstallerBuilder::append_data(std::span<const uint8_t> bytes) {
  // The size before the insertion is where the new bytes start: with 10 bytes stored, a 5-byte
  // entry gets offset 10 and the one after it 15.
  const auto offset = static_cast<uint32_t>(m_data.size());
  m_data.insert(m_data.end(), bytes.begin(), bytes.end());
  return offset;
}

InstallerBuilder& InstallerBuilder::count(uint32_t count) {
  m_count = count;
  return *this;
}

InstallerBuilder& InstallerBuilder::raw_fileinfo(std::vector<uint8_t> bytes) {
  m_fileinfo = std::move(bytes);
  return *this;
}

InstallerBuilder& InstallerBuilder::raw_filedata(std::vector<uint8_t> bytes) {
  m_filedata = std::move(bytes);
  return *this;
}

InstallerBuilder& InstallerBuilder::without(PayloadResource resource) {
  // The enumerator's value is the index, so a new PayloadResource also needs a larger m_without.
  m_without[static_cast<int>(resource)] = true;
  return *this;
}

InstallerBuilder& InstallerBuilder::damage(std::function<void(std::vector<uint8_t>&)> change) {
  // Changes run in the order they were added, each on the result of the one before.
  m_damage.push_back(std::move(change));
  return *this;
}

std::vector<uint8_t> InstallerBuilder::fileinfo() const {
  if (m_fileinfo) return *m_fileinfo;
  // The count travels apart from the rows: count(5) with two rows encodes a 5 over two rows.
  return payload::encode_table(m_count.value_or(static_cast<uint32_t>(m_rows.size())), m_rows);
}

const std::vector<uint8_t>& InstallerBuilder::filedata() const { return m_filedata ? *m_filedata : m_data; }

std::vector<uint8_t> InstallerBuilder::title_bytes() const { return m_title; }

std::vector<uint8_t> InstallerBuilder::bytes(const std::filesystem::path& stub_path) const {
  auto stub = pack::MappedFile::open(stub_path.string());
  if (!stub) throw std::runtime_error(stub.error());
  auto parts = pack::split_stub(stub->bytes());
  if (!parts) throw std::runtime_error(stub_path.string() + ": " + parts.error());

  // The stub's own payload entries are dropped here rather than overwritten later; otherwise
  // without() would leave an installer stub's old resource in place.
  res::Image image;
  if (parts->image)
    for (const res::Entry& entry : parts->image->entries())
      if (!entry.type.matches(pack::fileinfo_type()) && !entry.type.matches(pack::filedata_type()) &&
          !entry.type.matches(pack::title_type()))
        image.entries().push_back(entry);
  // Kept in a local because the table below holds spans: a span over the temporary from fileinfo()
  // would dangle.
  const std::vector<uint8_t> info = fileinfo();
  const struct {
    PayloadResource which;
    res::Id type;
    uint16_t id;
    std::span<const uint8_t> contents;
  } resources[] = {
      {PayloadResource::FileData, pack::filedata_type(), payload::kFileDataId, filedata()},
      {PayloadResource::FileInfo, pack::fileinfo_type(), payload::kFileInfoId, info},
      {PayloadResource::Title, pack::title_type(), payload::kTitleId, m_title},
  };
  for (const auto& r : resources)
    if (!m_without[static_cast<int>(r.which)])
      image.put(res::Entry::make(r.type, res::Id::from_ordinal(r.id), payload::kLanguage, r.contents));

  std::vector<uint8_t> out = pack::assemble_installer(parts->executable, image.serialize());
  // Runs after assembly, so nothing recomputes the image or trailer over the damage.
  for (const auto& change : m_damage) change(out);
  return out;
}

std::filesystem::path InstallerBuilder::write(const std::filesystem::path& out,
                                              const std::filesystem::path& stub) const {
  // Built before the output is opened, so a stub that cannot be read throws without truncating an
  // existing file.
  const std::vector<uint8_t> installer = bytes(stub);
  {
    // The stream closes at the end of this block, because Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(installer.data()), static_cast<std::streamsize>(installer.size()));
    if (!file) throw std::runtime_error("cannot write " + out.string());
  }
  // Replaces the whole mode: the owner gets 0700, group and others nothing.
  std::filesystem::permissions(out, std::filesystem::perms::owner_all);
  return out;
}

}  // namespace quorin::test
