// The packer's names for inspect's results: its error currency is the one
// the installer checks, listings and extraction share.
#pragma once

#include "inspect/result.h"

namespace pack {

using inspect::Done;
using inspect::errno_text;
using inspect::fail;
using inspect::Failure;
using inspect::Result;
using inspect::Status;
using inspect::success;

}  // namespace pack
