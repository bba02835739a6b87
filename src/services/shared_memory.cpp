// TELMOR_memAlloc and TELMOR_memFree: blocks of the interpreter's memory, named by their offsets.
#include "channel/fields.h"
#include "channel/transaction.h"
#include "telmor/TELMOR32.h"

using namespace telmor::channel;

namespace {
constexpr std::uint32_t kOpMemAlloc = 0x0F;
constexpr std::uint32_t kOpMemFree = 0x10;
}  // namespace

TELMOR_API(ViStatus) TELMOR_memAlloc(ViSession dataSession, ViUInt32 size, ViPUInt32 offset) {
  if (offset == nullptr) return VI_ERROR_USER_BUF;
  // Every path that does not end with an offset from the interpreter leaves 0.
  *offset = 0;

  Transaction tx(dataSession);
  if (!tx.ok()) return tx.status();

  ViByte buffer[8] = {};
  putByte(buffer, 0, kOpMemAlloc);
  putBig32(buffer, 1, size);
  const ViStatus io = tx.exchange(buffer, 5, buffer, 8);
  if (io < 0) return io;

  const ViStatus status = getStatus(buffer);
  if (status >= 0) *offset = getBig32(buffer, 4);
  return status;
}

TELMOR_API(ViStatus) TELMOR_memFree(ViSession dataSession, ViUInt32 offset) {
  Transaction tx(dataSession);
  if (!tx.ok()) return tx.status();

  ViByte buffer[5] = {};
  putByte(buffer, 0, kOpMemFree);
  putBig32(buffer, 1, offset);
  const ViStatus io = tx.exchange(buffer, 5, buffer, 4);
  if (io < 0) return io;
  return getStatus(buffer);
}
