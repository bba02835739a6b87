// Field encoders and decoders of the binary command channel: the only code that knows
// its byte order (most significant byte first, signed values in two's complement).
#pragma once

#include <cstddef>
#include <cstdint>

#include "visa/visa.h"

namespace telmor::channel {

inline void putByte(ViByte* buffer, std::size_t at, std::uint32_t value) {
  buffer[at] = static_cast<ViByte>(value & 0xFFu);
}

inline void putBig16(ViByte* buffer, std::size_t at, std::uint32_t value) {
  buffer[at] = static_cast<ViByte>((value >> 8) & 0xFFu);
  buffer[at + 1] = static_cast<ViByte>(value & 0xFFu);
}

inline void putBig32(ViByte* buffer, std::size_t at, std::uint32_t value) {
  buffer[at] = static_cast<ViByte>((value >> 24) & 0xFFu);
  buffer[at + 1] = static_cast<ViByte>((value >> 16) & 0xFFu);
  buffer[at + 2] = static_cast<ViByte>((value >> 8) & 0xFFu);
  buffer[at + 3] = static_cast<ViByte>(value & 0xFFu);
}

// A leading 0, then bits 23-0 of an address, offset or count.
inline void putAddress24(ViByte* buffer, std::size_t at, std::uint32_t value) {
  putBig32(buffer, at, value & 0x00FFFFFFu);
}

inline std::uint16_t getBig16(const ViByte* buffer, std::size_t at) {
  return static_cast<std::uint16_t>((buffer[at] << 8) | buffer[at + 1]);
}

inline std::uint32_t getBig32(const ViByte* buffer, std::size_t at) {
  return (static_cast<std::uint32_t>(buffer[at]) << 24) | (static_cast<std::uint32_t>(buffer[at + 1]) << 16) |
         (static_cast<std::uint32_t>(buffer[at + 2]) << 8) | static_cast<std::uint32_t>(buffer[at + 3]);
}

// The interpreter's status at the start of a reply.
inline ViStatus getStatus(const ViByte* reply) {
  return static_cast<ViStatus>(getBig32(reply, 0));
}

// Whether a value fits the 24 bits that an address field carries.
inline bool fits24(std::uint32_t value) {
  return value <= 0x00FFFFFFu;
}

}  // namespace telmor::channel
