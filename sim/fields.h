// Field encodings of the simulator's wire formats (the interpreter's binary channel and the
// image file): most significant byte first.  Standard library only, so that the image
// builder compiles it on its own.  Written apart from the component's encoders on purpose:
// an encoding fault on one side shows up as a mismatch instead of being mirrored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telmor::sim {

inline std::uint16_t getBig16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

inline std::uint32_t getBig32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// An address, offset or count field: bits 23-0 of its four bytes.
inline std::uint32_t getAddress24(const std::uint8_t* p) { return getBig32(p) & 0x00FFFFFFu; }

inline void putBig16(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}

inline void putBig32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

}  // namespace telmor::sim
