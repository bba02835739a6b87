// What the rest of the VISA library calls of the formatted I/O layer: the buffer
// attributes in viGetAttribute/viSetAttribute, and forgetting a session's buffers when it
// closes.
#pragma once

#include "visa/visa.h"

namespace telmor::formatted {

// VI_ATTR_RD_BUF_OPER_MODE, VI_ATTR_WR_BUF_OPER_MODE (2 bytes), VI_ATTR_RD_BUF_SIZE,
// VI_ATTR_WR_BUF_SIZE (4 bytes) of an instrument session; VI_ERROR_NSUP_ATTR for others.
ViStatus readBufferAttribute(ViSession vi, ViAttr attribute, ViUInt64& value, unsigned& size);
ViStatus writeBufferAttribute(ViSession vi, ViAttr attribute, ViUInt64 value);

// Drops the buffers of a session that closed.
void forgetSession(ViSession vi);

}  // namespace telmor::formatted
