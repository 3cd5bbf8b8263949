// The packer's names for the payload format of lib/payload: the layout, the
// row codec and the checked reader live there, once.
#pragma once

#include "payload/checked_reader.h"
#include "payload/format.h"
#include "payload/table.h"

namespace pack {

inline constexpr uint32_t FIE_EXPAND = payload::kFlagExpand;
inline constexpr uint32_t FIE_README = payload::kFlagReadme;
inline constexpr uint32_t FIE_SETUP = payload::kFlagSetup;

inline constexpr uint16_t IDR_FILEDATA = payload::kFileDataId;
inline constexpr uint16_t IDR_FILEINFO = payload::kFileInfoId;
inline constexpr uint16_t IDR_TITLE = payload::kTitleId;

using payload::kCountSize;
using payload::kMaxNameLength;
using payload::kNameField;
using payload::kRowSize;

using payload::encode_table;
using payload::flag_names;
using payload::make_row;
using payload::read_table;
using payload::Row;
using TableReading = payload::Reading;

}  // namespace pack
