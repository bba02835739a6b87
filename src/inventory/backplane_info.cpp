// TELMOR_getBackplaneInfo: the interpreter's four values that describe the VXI backplane.
#include "channel/fields.h"
#include "channel/transaction.h"
#include "telmor/TELMOR32.h"

using namespace telmor::channel;

namespace {
constexpr std::uint32_t kOpBackplaneInfo = 0x17;
}

TELMOR_API(ViStatus)
TELMOR_getBackplaneInfo(ViSession dataSession, ViPUInt16 first, ViPUInt32 second, ViPUInt32 third, ViPUInt16 fourth) {
  if (first == nullptr || second == nullptr || third == nullptr || fourth == nullptr) return VI_ERROR_USER_BUF;

  Transaction tx(dataSession);
  if (!tx.ok()) return tx.status();

  ViByte buffer[20] = {};
  putByte(buffer, 0, kOpBackplaneInfo);
  const ViStatus io = tx.exchange(buffer, 2, buffer, 20);
  if (io < 0) return io;

  // The first and the fourth value are the low halves of their 32-bit fields.
  const ViStatus status = getStatus(buffer);
  if (status < 0) {
    *first = 0xFFFF;
    *second = 0;
    *third = 0;
    *fourth = 0;
  } else {
    *first = getBig16(buffer, 6);
    *second = getBig32(buffer, 8);
    *third = getBig32(buffer, 12);
    *fourth = getBig16(buffer, 18);
  }
  return status;
}
