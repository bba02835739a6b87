// TELMOR_assertIntrSignal and TELMOR_assertUtilSignal: interrupts, signals and utility lines
// of the VXI backplane.
#include "channel/fields.h"
#include "channel/transaction.h"
#include "telmor/TELMOR32.h"

using namespace telmor::channel;

namespace {
constexpr std::uint32_t kOpUtilSignal = 0x15;
constexpr std::uint32_t kOpIntrSignal = 0x16;
}  // namespace

TELMOR_API(ViStatus) TELMOR_assertIntrSignal(ViSession dataSession, ViInt16 mode, ViUInt32 statusId) {
  Transaction tx(dataSession);
  if (!tx.ok()) return tx.status();

  ViByte buffer[8] = {};
  putByte(buffer, 0, kOpIntrSignal);
  putBig16(buffer, 2, static_cast<ViUInt16>(mode));
  putBig32(buffer, 4, statusId);
  const ViStatus io = tx.exchange(buffer, 8, buffer, 4);
  if (io < 0) return io;
  return getStatus(buffer);
}

TELMOR_API(ViStatus) TELMOR_assertUtilSignal(ViSession dataSession, ViUInt16 line) {
  Transaction tx(dataSession);
  if (!tx.ok()) return tx.status();

  ViByte buffer[4] = {};
  putByte(buffer, 0, kOpUtilSignal);
  putBig16(buffer, 2, line);
  // A system reset is not answered: nothing is read after its request.
  if (line == VI_UTIL_ASSERT_SYSRESET) return tx.write(buffer, 4);

  const ViStatus io = tx.exchange(buffer, 4, buffer, 4);
  if (io < 0) return io;
  return getStatus(buffer);
}
