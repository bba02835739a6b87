// A decoder for device_read's reply that puts the data straight into the caller's buffer
// and refuses more than it has room for, so that no server can make the client allocate.
#pragma once

#include "vxi11.h"

namespace telmor::vxi11 {

struct BoundedReadReply {
  Device_ErrorCode error = 0;
  int reason = 0;
  char* buffer = nullptr;  // where the data go
  u_int room = 0;          // how many may come
  u_int length = 0;        // how many came
};

// Decodes a Device_ReadResp into `reply`; FALSE when its data exceed `reply->room`.
bool_t decodeReadReply(XDR* xdrs, BoundedReadReply* reply);

}  // namespace telmor::vxi11
