// The exchange of every byte pair of a 16-bit block: the host holds 16-bit elements least
// significant byte first, the channel carries them most significant byte first.
#pragma once

#include <cstddef>

#include "visa/visa.h"

namespace telmor::access {

// The ways the swap can run.  The portable one serves every processor; the others use the
// vector instructions of x86 processors that have them (SSE2: 16-bit lane shifts; SSSE3,
// AVX2 and AVX-512BW: byte shuffles of 16, 32 and 64 bytes).
enum class SwapPath { Portable, Sse2, Ssse3, Avx2, Avx512 };

// Whether this build has the path and the processor it runs on can run it.
bool swapPathAvailable(SwapPath path);
// The path the swaps below take: the widest available.
SwapPath widestSwapPath();

// Each swap makes one pass, reading and writing each byte once; an odd last byte is not
// touched.

// In place, over the first `size` bytes of `data`.
void swapBytePairs(ViByte* data, std::size_t size);
// From `from` into `to`, `size` bytes; the two must not overlap.
void swapBytePairs(ViByte* to, const ViByte* from, std::size_t size);
// The same through one given path, which must be available; `to` is either `from` (in
// place) or does not overlap it.
void swapBytePairsThrough(SwapPath path, ViByte* to, const ViByte* from, std::size_t size);

}  // namespace telmor::access
