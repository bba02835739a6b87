// The portable swap, and the choice of the widest path the processor runs.
#include "access/byte_swap.h"

#include <cstdint>
#include <cstring>

#include "access/swap_kernel.h"
#include "access/swap_paths.h"

namespace telmor::access {

namespace {

// An 8-byte word: the bytes of each 16-bit lane exchanged with shifts and masks, the same
// on either host byte order, since the lanes line up with the byte pairs in memory.
struct Word {
  static constexpr std::size_t kWidth = 8;
  static std::uint64_t load(const ViByte* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }
  static void store(ViByte* at, std::uint64_t word) { std::memcpy(at, &word, sizeof word); }
  static std::uint64_t swap(std::uint64_t word) {
    constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
    return ((word >> 8) & kEvenBytes) | ((word & kEvenBytes) << 8);
  }
};

}  // namespace

bool swapPathAvailable(SwapPath path) {
  switch (path) {
    case SwapPath::Portable:
      return true;
#if defined(TELMOR_SWAP_X86)
    // The processor's features as the compiler's runtime found them when it started.
    case SwapPath::Sse2:
      return __builtin_cpu_supports("sse2");
    case SwapPath::Ssse3:
      return __builtin_cpu_supports("ssse3");
    case SwapPath::Avx2:
      return __builtin_cpu_supports("avx2");
    case SwapPath::Avx512:
      return __builtin_cpu_supports("avx512bw");
#endif
    default:
      return false;
  }
}

SwapPath widestSwapPath() {
  if (swapPathAvailable(SwapPath::Avx512)) return SwapPath::Avx512;
  if (swapPathAvailable(SwapPath::Avx2)) return SwapPath::Avx2;
  if (swapPathAvailable(SwapPath::Ssse3)) return SwapPath::Ssse3;
  if (swapPathAvailable(SwapPath::Sse2)) return SwapPath::Sse2;
  return SwapPath::Portable;
}

void swapBytePairsThrough(SwapPath path, ViByte* to, const ViByte* from, std::size_t size) {
  switch (path) {
#if defined(TELMOR_SWAP_X86)
    case SwapPath::Sse2:
      return detail::swapPairsSse2(to, from, size);
    case SwapPath::Ssse3:
      return detail::swapPairsSsse3(to, from, size);
    case SwapPath::Avx2:
      return detail::swapPairsAvx2(to, from, size);
    case SwapPath::Avx512:
      return detail::swapPairsAvx512(to, from, size);
#endif
    default:
      return swapPairsWith<Word>(to, from, size);
  }
}

void swapBytePairs(ViByte* data, std::size_t size) { swapBytePairsThrough(widestSwapPath(), data, data, size); }

void swapBytePairs(ViByte* to, const ViByte* from, std::size_t size) {
  swapBytePairsThrough(widestSwapPath(), to, from, size);
}

}  // namespace telmor::access
