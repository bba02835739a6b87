// A decoder for device_write's arguments that never allocates: data up to `limit` bytes go
// into the caller's buffer; a longer block is not read at all and comes back as
// data_val == nullptr with data_len set to the length announced.
#pragma once

#include "vxi11.h"

namespace telmor::vxi11 {

bool_t decodeWriteParms(XDR* xdrs, Device_WriteParms* parms, u_int limit, char* buffer);

// Whether decodeWriteParms refused the block as too long.
inline bool writeRefused(const Device_WriteParms& parms) {
  return parms.data.data_val == nullptr && parms.data.data_len > 0;
}

}  // namespace telmor::vxi11
