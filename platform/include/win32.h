// The Windows API as this project's platform layer provides it on Linux.
// Declarations are our own, written from the documented values of each call;
// each family lives in its own header under win32/.
#pragma once

#include "win32/types.h"
#include "win32/kernel.h"
#include "win32/lz32.h"
#include "win32/user.h"
#include "win32/dialog.h"
#include "win32/gdi.h"
#include "win32/security.h"
#include "win32/shell.h"
