// TELMOR_moveIn: a block of 8- or 16-bit elements from a VXI address space into the host's buffer.
#include <algorithm>

#include "access/block_move.h"
#include "access/byte_swap.h"
#include "channel/fields.h"
#include "channel/transaction.h"
#include "telmor/TELMOR32.h"

using namespace telmor::access;
using namespace telmor::channel;

namespace {
constexpr std::uint32_t kOpMoveIn8 = 0x09;
constexpr std::uint32_t kOpMoveIn16 = 0x0A;
}  // namespace

TELMOR_API(ViStatus)
TELMOR_moveIn(ViSession dataSession, ViUInt16 space, ViUInt16 width, ViUInt32 count, ViInt32 increment, ViUInt32 offset,
              ViPBuf buffer) {
  const ViStatus refused = checkBlockArguments(buffer, count, offset);
  if (refused < 0) return refused;

  Transaction tx(dataSession, kBlockMoveTimeoutMs);
  if (!tx.ok()) return tx.status();
  if (width != VI_WIDTH_8 && width != VI_WIDTH_16) return VI_ERROR_NSUP_WIDTH;

  ViByte request[14] = {};
  putBlockRequest(request, width == VI_WIDTH_8 ? kOpMoveIn8 : kOpMoveIn16, offset, count, increment, space);
  ViStatus status = tx.write(request, 14);
  if (status < 0) return status;

  // The data block comes straight into the caller's buffer; the interpreter's status
  // follows it.  A data block that ends early is not a fault of itself.
  const ViUInt32 size = blockBytes(width, count);
  ViUInt32 received = 0;
  status = tx.read(buffer, size, &received);
  if (status < 0) return status;
  if (width == VI_WIDTH_16) swapBytePairs(buffer, std::min(received, size));

  status = tx.readExact(request, 4);
  if (status < 0) return status;
  return getStatus(request);
}
