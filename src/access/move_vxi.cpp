// TELMOR_moveVXI: a block moved from one VXI address to another by the interpreter alone.
#include "access/block_move.h"
#include "channel/fields.h"
#include "channel/transaction.h"
#include "telmor/TELMOR32.h"

using namespace telmor::access;
using namespace telmor::channel;

namespace {
constexpr std::uint32_t kOpMoveVxi8 = 0x0D;
constexpr std::uint32_t kOpMoveVxi16 = 0x11;
// The reply comes when the whole move is done, whatever its count.
constexpr ViUInt32 kMoveVxiTimeoutMs = 10000;
}  // namespace

// The request has no field for the destination space, which is therefore not sent.
TELMOR_API(ViStatus)
TELMOR_moveVXI(ViSession dataSession, ViUInt16 srcSpace, ViUInt16 srcWidth, ViUInt32 srcOffset, ViInt32 srcIncrement,
               ViUInt32 count, ViUInt16 /*destSpace*/, ViUInt16 destWidth, ViUInt32 destOffset, ViInt32 destIncrement) {
  if (srcWidth != destWidth) return VI_ERROR_NSUP_VAR_WIDTH;
  if (!fits24(count)) return VI_ERROR_INV_LENGTH;
  if (!fits24(srcOffset) || !fits24(destOffset)) return VI_ERROR_NSUP_OFFSET;

  Transaction tx(dataSession, kMoveVxiTimeoutMs);
  if (!tx.ok()) return tx.status();
  if (srcWidth != VI_WIDTH_8 && srcWidth != VI_WIDTH_16) return VI_ERROR_NSUP_WIDTH;

  ViByte buffer[22] = {};
  putBlockRequest(buffer, srcWidth == VI_WIDTH_8 ? kOpMoveVxi8 : kOpMoveVxi16, srcOffset, count, srcIncrement,
                  srcSpace);
  putAddress24(buffer, 14, destOffset);
  putBig32(buffer, 18, static_cast<std::uint32_t>(destIncrement));
  const ViStatus io = tx.exchange(buffer, 22, buffer, 4);
  if (io < 0) return io;
  return getStatus(buffer);
}
