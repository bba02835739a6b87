// The operation codes of the interpreter's binary channel and the length of each request.
// Standard library only, so that the image builder can list them in the image it writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telmor::sim {

enum class Op : std::uint8_t {
  MapAddress = 0x00,
  Peek8 = 0x01,
  Peek16 = 0x02,
  Poke8 = 0x03,
  Poke16 = 0x04,
  In8 = 0x05,
  In16 = 0x06,
  Out8 = 0x07,
  Out16 = 0x08,
  MoveIn8 = 0x09,
  MoveIn16 = 0x0A,
  MoveOut8 = 0x0B,
  MoveOut16 = 0x0C,
  MoveVxi8 = 0x0D,
  // 0x0E is not served.
  MemAlloc = 0x0F,
  MemFree = 0x10,
  MoveVxi16 = 0x11,
  CommandQuery = 0x12,
  MapTrigger = 0x13,
  UnmapTrigger = 0x14,
  UtilitySignal = 0x15,
  Interrupt = 0x16,
  BackplaneInfo = 0x17,
};

// One past the highest operation code.
inline constexpr std::size_t kOpCount = 0x18;

inline constexpr std::uint8_t code(Op op) { return static_cast<std::uint8_t>(op); }

// Request length of an operation code, 0 for one the interpreter does not serve.  A
// VXI-to-VXI move may also be one byte longer (the destination space).
inline constexpr std::size_t requestLength(std::uint8_t opcode) {
  constexpr std::uint8_t lengths[kOpCount] = {10, 5, 5, 6, 7, 6, 6, 7, 8, 14, 14, 14,
                                              14, 22, 0, 5, 5, 22, 8, 8, 6, 4, 8, 2};
  return opcode < kOpCount ? lengths[opcode] : 0;
}

}  // namespace telmor::sim
