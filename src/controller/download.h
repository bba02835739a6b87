// Interpreter download: the image file sent to the controller at a free logical address.
#pragma once

#include "visa/visa.h"

namespace telmor::controller {

// The start-up pause between the image and the address query.
inline constexpr ViUInt32 kStartupPauseMs = 400;

// Installs the interpreter image at `logicalAddress` over the locked command session and
// learns its GPIB secondary address.  Returns the status of the last read on success;
// VI_ERROR_SYSTEM_ERROR when the image cannot be had (before any command), VI_ERROR_IO
// for a refused setup or an unusable address reply, else the failed call's status, with
// no viClear.
ViStatus downloadInterpreter(ViSession command, ViUInt16 logicalAddress, ViUInt16* secondary);

}  // namespace telmor::controller
