// What the block moves share: the refusals made before any VISA call and the request
// layout of a move between the host and the VXI bus.
#pragma once

#include <cstdint>

#include "channel/fields.h"
#include "visa/visa.h"

namespace telmor::access {

// A move between the host and the VXI bus may take long: its timeout for each VISA call.
inline constexpr ViUInt32 kBlockMoveTimeoutMs = 30000;

// The fields carry 24 bits of count and offset; a larger value would name another block.
inline ViStatus checkBlockArguments(const void* buffer, ViUInt32 count, ViUInt32 offset) {
  if (buffer == nullptr && count > 0) return VI_ERROR_USER_BUF;
  if (!channel::fits24(count)) return VI_ERROR_INV_LENGTH;
  if (!channel::fits24(offset)) return VI_ERROR_NSUP_OFFSET;
  return VI_SUCCESS;
}

// Bytes 0 to 13 of a block move request: opcode, offset, count, increment, space.
inline void putBlockRequest(ViByte* request, std::uint32_t opcode, ViUInt32 offset, ViUInt32 count, ViInt32 increment,
                            ViUInt16 space) {
  channel::putByte(request, 0, opcode);
  channel::putAddress24(request, 1, offset);
  channel::putAddress24(request, 5, count);
  channel::putBig32(request, 9, static_cast<std::uint32_t>(increment));
  channel::putByte(request, 13, space);
}

// The bytes of the data block: one per element of width 1, two per element of width 2.
inline ViUInt32 blockBytes(ViUInt16 width, ViUInt32 count) { return width == VI_WIDTH_16 ? 2 * count : count; }

}  // namespace telmor::access
