// An installer is the stub's executable bytes, a .RES image and the trailer
// that locates the image. Binding keeps the stub's own resources (dialog,
// icon) and replaces the three payload resources.
#pragma once

#include "mapped_file.h"
#include "output_file.h"
#include "payload_builder.h"
#include "res/res_image.h"
#include "result.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

inline constexpr uint16_t kReadmeDialogId = 102;

struct StubParts {
  std::span<const uint8_t> executable;  // the bare ELF
  std::optional<res::Image> image;      // absent for a bare stub
};

// Accepts an installer (the payload is then replaced) or a bare ELF. Refuses
// anything else, including an ELF with data after it that is not a valid
// image: binding to it would silently drop the resources it meant to carry.
Result<StubParts> split_stub(std::span<const uint8_t> stub);

// The end of the ELF file's last part (headers, segments, sections), or
// nullopt when `bytes` is not a little-endian ELF file.
std::optional<uint64_t> elf_extent(std::span<const uint8_t> bytes);

// The stub's resources minus any payload ones (of any name or language), plus
// `payload`'s three under language 2057. The result's entries view `payload`
// and the stub's bytes, which must outlive it.
res::Image payload_image(const std::optional<res::Image>& stub_image, const Payload& payload);

// Executable bytes + image + trailer, in memory (for fixtures).
std::vector<uint8_t> assemble_installer(std::span<const uint8_t> executable, std::span<const uint8_t> image);

// Writes executable + image + trailer to `target` through a temporary file,
// mode 0755 less the umask.
Status write_installer(const std::string& target, std::span<const uint8_t> executable, std::span<const uint8_t> image);

// FILEDATA written into an output file as it is made.
class OutputFileSink final : public FiledataSink {
 public:
  explicit OutputFileSink(OutputFile& file) : m_file(file) {}
  Status write(std::span<const uint8_t> bytes) override { return m_file.write(bytes); }
  Status skip_zeros(uint64_t bytes) override { return m_file.skip_zeros(bytes); }

 private:
  OutputFile& m_file;
};

// Streams an installer to `target` through a temporary file: the stub's
// executable, its resources without payload ones, FILEDATA straight from
// stream_payload, then FILEINFO, TITLE and the trailer. FILEDATA's size in
// its resource header, and the image's CRC-32, are filled in at the end; the
// image is laid out as payload_image() lays it. Nothing is left under
// `target` or beside it when this fails, or when a termination signal comes.
Status create_installer(const std::string& target, const StubParts& stub, std::string_view title,
                        std::span<const EntryRequest> entries, const BuildOptions& options,
                        std::vector<std::string>* warnings);

// An installer opened for reading; its views point into the mapped file.
class Installer {
 public:
  // Fails with the first reason it cannot be read: no valid trailer, a bad
  // image, or a payload resource missing (all missing ones named).
  static Result<std::unique_ptr<Installer>> open(const std::string& path);
  static Result<std::unique_ptr<Installer>> from_file(MappedFile file);

  std::span<const uint8_t> fileinfo() const { return m_fileinfo; }
  std::span<const uint8_t> filedata() const { return m_filedata; }
  std::span<const uint8_t> title() const { return m_title; }
  uint64_t image_offset() const { return m_image_offset; }
  // The stub's ELF executable, the bytes before the image.
  std::span<const uint8_t> executable() const { return m_file.bytes().first(static_cast<size_t>(m_image_offset)); }
  const res::Image& image() const { return *m_image; }
  // The whole file, its signature block (if any) included.
  std::span<const uint8_t> file() const { return m_file.bytes(); }

 private:
  explicit Installer(MappedFile file) : m_file(std::move(file)) {}
  MappedFile m_file;
  std::optional<res::Image> m_image;
  uint64_t m_image_offset = 0;
  std::span<const uint8_t> m_fileinfo, m_filedata, m_title;
};

// The payload resources' keys.
res::Id fileinfo_type();
res::Id filedata_type();
res::Id title_type();

}  // namespace pack
