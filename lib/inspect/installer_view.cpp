/*
 * Splits an installer's bytes into the stub and the three payload resources without copying them,
 * so the caller must keep those bytes alive as long as the views.
 */
#include "inspect/installer_view.h"

#include "payload/format.h"
#include "signature/block.h"

#include <string>

namespace inspect {

Result<PayloadResources> payload_resources(const res::Image& image) {
  PayloadResources found;
  std::string missing;
  // A missing resource is noted rather than returned at once, so that one failure can name them
  // all, separated by commas.
  const auto find = [&](const char* type_name, uint16_t id, std::span<const uint8_t>* view) {
    const res::Id type = res::Id::from_name(type_name);
    if (const res::Entry* entry = image.find(type, res::Id::from_ordinal(id), payload::kLanguage)) {
      *view = entry->bytes();
    } else {
      missing += (missing.empty() ? "" : ", ") + type.to_string() + " (" + std::to_string(id) + ")";
    }
  };
  find(payload::kFileInfoType, payload::kFileInfoId, &found.fileinfo);
  find(payload::kFileDataType, payload::kFileDataId, &found.filedata);
  find(payload::kTitleType, payload::kTitleId, &found.title);
  if (!missing.empty()) return fail("missing payload resource " + missing);
  return found;
}

Result<InstallerView> view_installer(std::span<const uint8_t> file, uint32_t (*checksum)(std::span<const uint8_t>)) {
  std::string why;
  // The image is looked for in the signed part, because a signature block may follow the trailer.
  const auto located = res::locate_image(signature::signed_part(file), &why, checksum);
  if (!located) return fail("not a valid installer: " + why);
  auto payload = payload_resources(located->parsed);
  if (!payload) return fail(payload.error());
  // The stub is whatever precedes the image: an image offset of 4096 makes it the first 4096
  // bytes.
  return InstallerView{file.first(static_cast<size_t>(located->image_offset)), *payload, file};
}

}  // namespace inspect
