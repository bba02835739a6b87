// TELMOR_mapAddress and TELMOR_unmapAddress: windows onto a region of a VXI address space.
#include "channel/fields.h"
#include "channel/transaction.h"
#include "telmor/TELMOR32.h"

using namespace telmor::channel;

namespace {
constexpr std::uint32_t kOpMapAddress = 0x00;
}

TELMOR_API(ViStatus)
TELMOR_mapAddress(ViSession dataSession, ViUInt16 space, ViUInt32 offset, ViUInt32 size, ViPUInt32 windowAddress) {
  if (windowAddress == nullptr) return VI_ERROR_USER_BUF;

  Transaction tx(dataSession);
  if (!tx.ok()) return tx.status();

  // Offset and size travel whole: this request has no 24-bit address field.
  ViByte buffer[10] = {};
  putByte(buffer, 0, kOpMapAddress);
  putByte(buffer, 1, space);
  putBig32(buffer, 2, offset);
  putBig32(buffer, 6, size);
  const ViStatus io = tx.exchange(buffer, 10, buffer, 8);
  if (io < 0) return io;

  const ViStatus status = getStatus(buffer);
  if (status >= 0) *windowAddress = getBig32(buffer, 4);
  return status;
}

// The interpreter keeps no record of windows, so there is nothing to tell it.
TELMOR_API(ViStatus) TELMOR_unmapAddress(ViSession) { return VI_SUCCESS; }
