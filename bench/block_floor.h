// The floor of a block move: the VISA calls that the export makes, made directly.  Shared
// by the benchmark program and the Windows timing program.
#pragma once

#include <cstddef>

#include "visa/visa.h"

namespace telmor::bench {

// The lock wait and the raised timeout of the block moves, as the component uses them.
inline constexpr ViUInt32 kLockTimeoutMs = 5000;
inline constexpr ViUInt32 kBlockTimeoutMs = 30000;

enum class Direction { In, Out };

// A count field carries 24 bits, so an 8-bit move of 16 MiB moves one byte less.
ViUInt32 elementsFor(std::size_t bytes, ViUInt16 width);
// The 14-byte request, as the export builds it (offset 0, increment 1, A24 space).
void blockRequest(ViByte (&request)[14], Direction direction, ViUInt16 width, ViUInt32 count);
// The raised timeout, the lock, the request, one data read or write of the whole block,
// the status read, the timeout back and the unlock, on the data session `data`.
ViStatus floorBlockMove(ViSession data, Direction direction, ViUInt16 width, ViUInt32 count, ViByte* host);

}  // namespace telmor::bench
