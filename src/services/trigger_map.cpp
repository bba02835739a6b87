// TELMOR_mapTrigger and TELMOR_unmapTrigger: routing one trigger line to another, and undoing it.
#include "channel/fields.h"
#include "channel/transaction.h"
#include "telmor/TELMOR32.h"

using namespace telmor::channel;

namespace {
constexpr std::uint32_t kOpMapTrigger = 0x13;
constexpr std::uint32_t kOpUnmapTrigger = 0x14;
}  // namespace

// The request is eight bytes: the operation code, a byte left zero by the initialiser, then
// source, destination and mode as big-endian 16-bit fields at offsets 2, 4 and 6. The four-byte
// reply overwrites the same buffer and holds only the status.
TELMOR_API(ViStatus) TELMOR_mapTrigger(ViSession dataSession, ViInt16 source, ViInt16 destination, ViUInt16 mode) {
  Transaction tx(dataSession);
  if (!tx.ok()) return tx.status();

  ViByte buffer[8] = {};
  putByte(buffer, 0, kOpMapTrigger);
  putBig16(buffer, 2, static_cast<ViUInt16>(source));
  putBig16(buffer, 4, static_cast<ViUInt16>(destination));
  putBig16(buffer, 6, mode);
  const ViStatus io = tx.exchange(buffer, 8, buffer, 4);
  if (io < 0) return io;
  return getStatus(buffer);
}

// The same layout without the mode, hence six bytes: a route is undone by its two lines alone.
TELMOR_API(ViStatus) TELMOR_unmapTrigger(ViSession dataSession, ViInt16 source, ViInt16 destination) {
  Transaction tx(dataSession);
  if (!tx.ok()) return tx.status();

  ViByte buffer[6] = {};
  putByte(buffer, 0, kOpUnmapTrigger);
  putBig16(buffer, 2, static_cast<ViUInt16>(source));
  putBig16(buffer, 4, static_cast<ViUInt16>(destination));
  const ViStatus io = tx.exchange(buffer, 6, buffer, 4);
  if (io < 0) return io;
  return getStatus(buffer);
}
