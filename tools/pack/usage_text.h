// What `quorin-pack --help` prints.
#pragma once

namespace pack {

extern const char kUsageText[];

}  // namespace pack
