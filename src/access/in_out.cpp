// TELMOR_in and TELMOR_out: one 8- or 16-bit location at an offset in a VXI address space.
#include "channel/fields.h"
#include "channel/transaction.h"
#include "telmor/TELMOR32.h"

using namespace telmor::channel;

namespace {
// Both calls check pointer and offset before taking the lock, then build one request in a stack
// buffer that the reply overwrites. A negative status from the exchange is returned as it is;
// otherwise the result is the interpreter's status, decoded from the first four reply bytes.
constexpr std::uint32_t kOpIn8 = 0x05;
constexpr std::uint32_t kOpIn16 = 0x06;
constexpr std::uint32_t kOpOut8 = 0x07;
constexpr std::uint32_t kOpOut16 = 0x08;
}  // namespace

TELMOR_API(ViStatus) TELMOR_in(ViSession dataSession, ViUInt16 space, ViUInt16 width, ViUInt32 offset, ViAddr value) {
  if (value == nullptr) return VI_ERROR_USER_BUF;
  if (!fits24(offset)) return VI_ERROR_NSUP_OFFSET;

  Transaction tx(dataSession);
  if (!tx.ok()) return tx.status();
  // Checked under the lock, so a failed lock is reported ahead of a bad width; this return unlocks
  // through the destructor of tx.
  if (width != VI_WIDTH_8 && width != VI_WIDTH_16) return VI_ERROR_NSUP_WIDTH;

  ViByte buffer[6] = {};
  putByte(buffer, 0, width == VI_WIDTH_8 ? kOpIn8 : kOpIn16);
  putAddress24(buffer, 1, offset);
  putByte(buffer, 5, space);
  // The reply is four status bytes, then one or two value bytes. A shorter one fails here, so
  // leftover request bytes are never taken for the value.
  const ViStatus io = tx.exchange(buffer, 6, buffer, width == VI_WIDTH_8 ? 5 : 6);
  if (io < 0) return io;

  // The value is stored whatever the reply status says.
  if (width == VI_WIDTH_8) {
    *static_cast<ViUInt8*>(value) = buffer[4];
  } else {
    *static_cast<ViUInt16*>(value) = getBig16(buffer, 4);
  }
  return getStatus(buffer);
}

TELMOR_API(ViStatus) TELMOR_out(ViSession dataSession, ViUInt16 space, ViUInt16 width, ViUInt32 offset, ViUInt32 value) {
  if (!fits24(offset)) return VI_ERROR_NSUP_OFFSET;

  Transaction tx(dataSession);
  if (!tx.ok()) return tx.status();
  if (width != VI_WIDTH_8 && width != VI_WIDTH_16) return VI_ERROR_NSUP_WIDTH;

  ViByte buffer[8] = {};
  ViUInt32 length = 0;
  putAddress24(buffer, 1, offset);
  if (width == VI_WIDTH_8) {
    putByte(buffer, 0, kOpOut8);
    // Only the low 8 bits go out: 0x1234 is sent as 0x34.
    putByte(buffer, 5, value);
    putByte(buffer, 6, space);
    length = 7;
  } else {
    putByte(buffer, 0, kOpOut16);
    putBig16(buffer, 5, value);
    putByte(buffer, 7, space);
    length = 8;
  }
  const ViStatus io = tx.exchange(buffer, length, buffer, 4);
  if (io < 0) return io;
  return getStatus(buffer);
}
