// The VISA calls of a block move, made directly.
#include "block_floor.h"

#include <cstring>

namespace telmor::bench {

// A count field carries 24 bits, so an 8-bit move of 16 MiB moves one byte less.
ViUInt32 elementsFor(std::size_t bytes, ViUInt16 width) {
  const std::size_t count = bytes / width;
  return static_cast<ViUInt32>(count > 0xFFFFFF ? 0xFFFFFF : count);
}

// The 14-byte request, as the export builds it (offset 0, increment 1, A24 space).
void blockRequest(ViByte (&request)[14], Direction direction, ViUInt16 width, ViUInt32 count) {
  std::memset(request, 0, sizeof request);
  request[0] = direction == Direction::In ? (width == VI_WIDTH_8 ? 0x09 : 0x0A) : (width == VI_WIDTH_8 ? 0x0B : 0x0C);
  request[6] = static_cast<ViByte>(count >> 16);
  request[7] = static_cast<ViByte>(count >> 8);
  request[8] = static_cast<ViByte>(count);
  request[12] = 1;
  request[13] = VI_A24_SPACE;
}

// The VISA calls of a block move, made directly: the raised timeout, the request, one
// data read or write of the whole block, the status read.
ViStatus floorBlockMove(ViSession data, Direction direction, ViUInt16 width, ViUInt32 count, ViByte* host) {
  ViByte request[14];
  blockRequest(request, direction, width, count);
  const auto bytes = static_cast<ViUInt32>(count * width);
  ViUInt32 saved = 0;
  ViUInt32 done = 0;
  ViStatus status = viGetAttribute(data, VI_ATTR_TMO_VALUE, &saved);
  if (status < 0) return status;
  status = viLock(data, VI_EXCLUSIVE_LOCK, kLockTimeoutMs, VI_NULL, VI_NULL);
  if (status < 0) return status;
  (void)viSetAttribute(data, VI_ATTR_TMO_VALUE, kBlockTimeoutMs);
  status = viWrite(data, request, sizeof request, &done);
  if (status >= 0)
    status = direction == Direction::In ? viRead(data, host, bytes, &done) : viWrite(data, host, bytes, &done);
  ViByte reply[4];
  if (status >= 0) status = viRead(data, reply, 4, &done);
  (void)viSetAttribute(data, VI_ATTR_TMO_VALUE, saved);
  (void)viUnlock(data);
  return status;
}

}  // namespace telmor::bench
