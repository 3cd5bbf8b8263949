#include "installer.h"

#include "file_table.h"
#include "output_file.h"
#include "signature/block.h"

#include <algorithm>
#include <stdexcept>

namespace pack {
namespace {

// Goes by type alone, so an entry of a payload type counts whatever its id or language.
bool is_payload_type(const res::Id& type) {
  return type.matches(fileinfo_type()) || type.matches(filedata_type()) || type.matches(title_type());
}

res::Entry payload_entry(const res::Id& type, uint16_t id, std::span<const uint8_t> data) {
  res::Entry entry;
  entry.type = type;
  entry.name = res::Id::from_ordinal(id);
  entry.language = payload::kLanguage;
  entry.memory_flags = res::kMemoryFlagsDefault;
  entry.data = data;
  return entry;
}

}  // namespace

res::Id fileinfo_type() { return res::Id::from_name(payload::kFileInfoType); }
res::Id filedata_type() { return res::Id::from_name(payload::kFileDataType); }
res::Id title_type() { return res::Id::from_name(payload::kTitleType); }

Result<StubParts> split_stub(std::span<const uint8_t> stub) {
  std::string why;
  // A signed installer as the stub: its signature goes with its payload.
  if (auto located = res::locate_image(signature::signed_part(stub), &why)) {
    StubParts parts;
    parts.executable = stub.first(static_cast<size_t>(located->image_offset));
    if (!elf_extent(parts.executable)) return fail("the stub's executable part is not a little-endian ELF file");
    parts.image = std::move(located->parsed);
    return parts;
  }
  const auto extent = elf_extent(stub);
  if (!extent) return fail("the stub is neither an ELF executable nor an installer");
  if (*extent < stub.size())
    return fail("the stub has " + std::to_string(stub.size() - *extent) +
                " bytes after its ELF image that are not a valid resource image (" + why + ")");
  return StubParts{stub, std::nullopt};
}

// Keeps the stub's other resources in their order and leaves out any payload it had, so a finished
// installer can serve as a stub. FILEDATA comes right after the kept entries, and
// create_installer() relies on that order.
res::Image payload_image(const std::optional<res::Image>& stub_image, const Payload& payload) {
  res::Image image;
  if (stub_image) {
    for (const res::Entry& entry : stub_image->entries()) {
      if (is_payload_type(entry.type)) continue;
      image.entries().push_back(entry);
    }
  }
  image.entries().push_back(payload_entry(filedata_type(), IDR_FILEDATA, payload.filedata));
  image.entries().push_back(payload_entry(fileinfo_type(), IDR_FILEINFO, payload.fileinfo));
  image.entries().push_back(payload_entry(title_type(), IDR_TITLE, payload.title));
  return image;
}

std::vector<uint8_t> assemble_installer(std::span<const uint8_t> executable, std::span<const uint8_t> image) {
  std::vector<uint8_t> out(executable.begin(), executable.end());
  out.insert(out.end(), image.begin(), image.end());
  const std::vector<uint8_t> trailer = res::make_trailer(executable.size(), image);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

Status write_installer(const std::string& target, std::span<const uint8_t> executable, std::span<const uint8_t> image) {
  auto file = OutputFile::create(target, 0755);
  if (!file) return fail(file.error());
  const std::vector<uint8_t> trailer = res::make_trailer(executable.size(), image);
  // The same order as assemble_installer(), written part by part so the whole is not joined in
  // memory.
  for (std::span<const uint8_t> part : {executable, image, std::span<const uint8_t>(trailer)})
    if (auto written = file->write(part); !written) return written;
  return file->commit();
}

// Streams the installer in one pass, apart from the FILEDATA header, which is written for size 0
// and then overwritten once the size is known. That only works if the header takes the same number
// of bytes for any size. Each failure returns before commit().
Status create_installer(const std::string& target, const StubParts& stub, std::string_view title,
                        std::span<const EntryRequest> entries, const BuildOptions& options,
                        std::vector<std::string>* warnings) {
  // The image up to FILEDATA's data: the stub's own resources, then FILEDATA's
  // header for a size not known yet.
  const Payload no_payload;
  const res::Image layout = payload_image(stub.image, no_payload);
  std::vector<uint8_t> before;
  std::vector<uint8_t> filedata_header;
  // Points into `layout`, which is const and lives to the end of the function, so the pointers
  // stay valid.
  std::vector<const res::Entry*> after;
  try {
    before = res::image_start();
    bool filedata_seen = false;
    // Splits the entries around FILEDATA: those ahead of it are serialized now, while FILEINFO and
    // TITLE wait because their contents are known only after streaming.
    for (const res::Entry& entry : layout.entries()) {
      if (entry.type.matches(filedata_type())) {
        filedata_header = res::entry_header(entry, 0);
        filedata_seen = true;
      } else if (!filedata_seen) {
        const std::vector<uint8_t> bytes = res::serialize_entry(entry);
        before.insert(before.end(), bytes.begin(), bytes.end());
      } else {
        after.push_back(&entry);
      }
    }
  } catch (const std::exception& e) {
    return fail(std::string("cannot write the resource image: ") + e.what());
  }

  auto file = OutputFile::create(target, 0755);
  if (!file) return fail(file.error());
  if (auto written = file->write(stub.executable); !written) return written;
  if (auto written = file->write(before); !written) return written;
  if (auto written = file->write(filedata_header); !written) return written;
  // The payload's bytes must follow the header directly, so nothing else may be written to the
  // file until stream_payload() returns.
  OutputFileSink sink(*file);
  auto payload = stream_payload(title, entries, options, sink, warnings);
  if (!payload) return fail(payload.error());

  // The rest of the image: FILEDATA's padding, then FILEINFO and TITLE with
  // their data, in the order payload_image() gives.
  std::vector<uint8_t> rest(static_cast<size_t>((4 - payload->filedata_size % 4) % 4), 0);
  // The layout's FILEINFO and TITLE are empty placeholders; each is rebuilt with its real bytes
  // and the same type, name, language and flags. The padding already in `rest` brings the data to
  // a multiple of 4: 10 bytes get 2 zeros, 12 get none.
  try {
    for (const res::Entry* entry : after) {
      res::Entry filled = *entry;
      if (entry->type.matches(fileinfo_type()))
        filled = res::Entry::make(entry->type, entry->name, entry->language, payload->fileinfo, entry->memory_flags);
      if (entry->type.matches(title_type()))
        filled = res::Entry::make(entry->type, entry->name, entry->language, payload->title, entry->memory_flags);
      const std::vector<uint8_t> bytes = res::serialize_entry(filled);
      rest.insert(rest.end(), bytes.begin(), bytes.end());
    }
    filedata_header =
        res::entry_header(*std::find_if(layout.entries().begin(), layout.entries().end(),
                                        [](const res::Entry& e) { return e.type.matches(filedata_type()); }),
                          payload->filedata_size);
  } catch (const std::exception& e) {
    return fail(std::string("cannot write the resource image: ") + e.what());
  }
  if (auto written = file->write(rest); !written) return written;
  // The header sits after the executable and the entries in `before`; overwriting it there leaves
  // the data behind it in place.
  if (auto written = file->write_at(stub.executable.size() + before.size(), filedata_header); !written) return written;

  // The image's CRC-32 from its pieces: FILEDATA's was taken as it went by.
  uint32_t crc = res::crc32(filedata_header, res::crc32(before));
  // Joining two checksums needs the length of the second piece, here FILEDATA's size.
  crc = res::crc32_combine(crc, payload->filedata_crc, payload->filedata_size);
  crc = res::crc32(rest, crc);
  // Counts the image alone; the executable's size goes into the trailer separately.
  const uint64_t image_size = before.size() + filedata_header.size() + payload->filedata_size + rest.size();
  if (auto written = file->write(res::make_trailer(stub.executable.size(), image_size, crc)); !written) return written;
  return file->commit();
}

Result<std::unique_ptr<Installer>> Installer::open(const std::string& path) {
  auto file = MappedFile::open(path);
  if (!file) return fail(file.error());
  auto installer = from_file(std::move(*file));
  // from_file() does not know the path, so it is put before the message here.
  if (!installer) return fail(path + ": " + installer.error());
  return installer;
}

Result<std::unique_ptr<Installer>> Installer::from_file(MappedFile file) {
  std::unique_ptr<Installer> installer(new Installer(std::move(file)));
  std::string why;
  // A signed installer's block follows the trailer (signing.h reads it).
  auto located = res::locate_image(signature::signed_part(installer->m_file.bytes()), &why);
  if (!located) return fail("not a valid installer: " + why);
  installer->m_image_offset = located->image_offset;
  installer->m_image = std::move(located->parsed);

  std::string missing;
  const auto find = [&](const res::Id& type, uint16_t id, std::span<const uint8_t>* view) {
    const res::Entry* entry = installer->m_image->find(type, res::Id::from_ordinal(id), payload::kLanguage);
    if (entry) {
      *view = entry->bytes();
    } else {
      missing += (missing.empty() ? "" : ", ") + type.to_string() + " (" + std::to_string(id) + ")";
    }
  };
  find(fileinfo_type(), IDR_FILEINFO, &installer->m_fileinfo);
  find(filedata_type(), IDR_FILEDATA, &installer->m_filedata);
  find(title_type(), IDR_TITLE, &installer->m_title);
  if (!missing.empty()) return fail("missing payload resource " + missing);
  return installer;
}

}  // namespace pack
