// TELMOR_VxiCommandQuery: one word-serial command to a message-based device, and its response.
#include "channel/fields.h"
#include "channel/transaction.h"
#include "telmor/TELMOR32.h"

using namespace telmor::channel;

namespace {
constexpr std::uint32_t kOpCommandQuery = 0x12;
}

TELMOR_API(ViStatus)
TELMOR_VxiCommandQuery(ViSession dataSession, ViUInt16 logicalAddress, ViUInt16 mode, ViUInt32 command,
                       ViPUInt32 response) {
  Transaction tx(dataSession);
  if (!tx.ok()) return tx.status();

  ViByte buffer[8] = {};
  putByte(buffer, 0, kOpCommandQuery);
  putByte(buffer, 1, logicalAddress);
  putBig16(buffer, 2, mode);
  putBig32(buffer, 4, command);
  // The whole reply is read even when the mode expects no response.
  const ViStatus io = tx.exchange(buffer, 8, buffer, 8);
  if (io < 0) return io;

  // The low byte of the mode is the width of the response; 0 means none.
  const ViStatus status = getStatus(buffer);
  if (status >= 0 && response != nullptr && (mode & 0xFFu) != 0) *response = getBig32(buffer, 4);
  return status;
}
