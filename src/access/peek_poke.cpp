// TELMOR_peek and TELMOR_poke: one 8- or 16-bit location at an address inside a mapped window.
// Neither returns a status, so every failure ends the call quietly.
#include "channel/fields.h"
#include "channel/transaction.h"
#include "telmor/TELMOR32.h"

using namespace telmor::channel;

namespace {

constexpr std::uint32_t kOpPeek8 = 0x01;
constexpr std::uint32_t kOpPeek16 = 0x02;
constexpr std::uint32_t kOpPoke8 = 0x03;
constexpr std::uint32_t kOpPoke16 = 0x04;

// What a peek of a location that cannot be read yields: all ones, as a bus with nothing
// there reads.  Widths other than 1 and 2 leave the value alone.
void storeAllOnes(ViUInt16 width, ViAddr value) {
  if (width == VI_WIDTH_8) *static_cast<ViUInt8*>(value) = 0xFF;
  if (width == VI_WIDTH_16) *static_cast<ViUInt16*>(value) = 0xFFFF;
}

}  // namespace

TELMOR_API(void) TELMOR_peek(ViSession dataSession, ViUInt16 width, ViUInt32 address, ViAddr value) {
  if (value == nullptr) return;
  // The request carries 24 address bits; a larger address would name another location.
  if (!fits24(address)) {
    storeAllOnes(width, value);
    return;
  }

  Transaction tx(dataSession);
  if (!tx.ok()) return;

  ViByte buffer[5] = {};
  putAddress24(buffer, 1, address);
  if (width == VI_WIDTH_8) {
    putByte(buffer, 0, kOpPeek8);
    if (tx.exchange(buffer, 5, buffer, 1) >= 0) *static_cast<ViUInt8*>(value) = buffer[0];
  } else if (width == VI_WIDTH_16) {
    if ((address & 1u) != 0) {
      storeAllOnes(width, value);
      return;
    }
    putByte(buffer, 0, kOpPeek16);
    if (tx.exchange(buffer, 5, buffer, 2) >= 0) *static_cast<ViUInt16*>(value) = getBig16(buffer, 0);
  }
}

TELMOR_API(void) TELMOR_poke(ViSession dataSession, ViUInt16 width, ViUInt32 address, ViUInt32 value) {
  if (!fits24(address)) return;

  Transaction tx(dataSession);
  if (!tx.ok()) return;

  // No reply follows a poke: the lock is released as soon as the request is out.
  ViByte buffer[7] = {};
  putAddress24(buffer, 1, address);
  if (width == VI_WIDTH_8) {
    putByte(buffer, 0, kOpPoke8);
    putByte(buffer, 5, value);
    (void)tx.write(buffer, 6);
  } else if (width == VI_WIDTH_16 && (address & 1u) == 0) {
    putByte(buffer, 0, kOpPoke16);
    putBig16(buffer, 5, value);
    (void)tx.write(buffer, 7);
  }
}
