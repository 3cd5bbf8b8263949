// Where the layer's file calls ask whether a test wants them to fail. A test
// installs the hook (kernel/testing.h, in test builds only); a program has
// none, and every call goes ahead.
#pragma once

namespace platform {

enum class FileCall { Open, Read, Write, MakeFolder, Expand };
using FileFaultHook = int (*)(FileCall call, const char* path);
// The errno the call is to fail with, or 0 to let it go ahead.
int file_fault(FileCall call, const char* path);

}  // namespace platform
