// From the Linux GPIB library's results to VISA's: iberr codes to statuses, and a VISA
// timeout to the library's timeout constants.
#pragma once

#include "visa/visa.h"

namespace telmor::linuxgpib {

// The VISA status of a failed ib* call: VI_ERROR_TMO whenever ibsta holds TIMO, else the
// status named for its iberr code.
ViStatus statusOf(int ibsta, int iberr);

// The library's nearest timeout constant at or above `milliseconds`: TNONE (never) for
// VI_TMO_INFINITE and for anything beyond its longest, T1000s.
int timeoutConstant(ViUInt32 milliseconds);

}  // namespace telmor::linuxgpib
