// TELMOR_moveOut: a block of 8- or 16-bit elements from the host's buffer into a VXI address space.
#include <memory>
#include <new>

#include "access/block_move.h"
#include "access/byte_swap.h"
#include "channel/fields.h"
#include "channel/transaction.h"
#include "telmor/TELMOR32.h"

using namespace telmor::access;
using namespace telmor::channel;

namespace {
constexpr std::uint32_t kOpMoveOut8 = 0x0B;
constexpr std::uint32_t kOpMoveOut16 = 0x0C;
}  // namespace

TELMOR_API(ViStatus)
TELMOR_moveOut(ViSession dataSession, ViUInt16 space, ViUInt16 width, ViUInt32 count, ViInt32 increment,
               ViUInt32 offset, ViConstBuf buffer) {
  const ViStatus refused = checkBlockArguments(buffer, count, offset);
  if (refused < 0) return refused;

  Transaction tx(dataSession, kBlockMoveTimeoutMs);
  if (!tx.ok()) return tx.status();
  if (width != VI_WIDTH_8 && width != VI_WIDTH_16) return VI_ERROR_NSUP_WIDTH;

  ViByte request[14] = {};
  putBlockRequest(request, width == VI_WIDTH_8 ? kOpMoveOut8 : kOpMoveOut16, offset, count, increment, space);
  ViStatus status = tx.write(request, 14);
  if (status < 0) return status;

  if (width == VI_WIDTH_8) {
    status = tx.write(buffer, count);
  } else {
    // The caller's buffer is never written: 16-bit data is swapped into a copy, which
    // lives only as long as the data write.
    const ViUInt32 size = blockBytes(width, count);
    std::unique_ptr<ViByte[]> copy(new (std::nothrow) ViByte[size]);
    if (!copy) {
      tx.clear();  // the request is already out
      return VI_ERROR_ALLOC;
    }
    swapBytePairs(copy.get(), buffer, size);
    status = tx.write(copy.get(), size);
  }
  if (status < 0) return status;

  status = tx.readExact(request, 4);
  if (status < 0) return status;
  return getStatus(request);
}
