// The swap with AVX-512BW: 64 bytes at a time through one byte shuffle (within each
// 16-byte lane, which is all a pair needs).
#include <immintrin.h>

#include "access/swap_kernel.h"
#include "access/swap_paths.h"

namespace telmor::access::detail {

namespace {
struct Avx512Shuffle {
  static constexpr std::size_t kWidth = 64;
  static __m512i load(const ViByte* at) { return _mm512_loadu_si512(at); }
  static void store(ViByte* at, __m512i v) { _mm512_storeu_si512(at, v); }
  static __m512i swap(__m512i v) {
    // Bytes 1, 0, 3, 2, ... 15, 14 of each lane, as the lane's two 64-bit halves.
    constexpr long long kLow = 0x0607040502030001ll;
    constexpr long long kHigh = 0x0E0F0C0D0A0B0809ll;
    return _mm512_shuffle_epi8(v, _mm512_set4_epi64(kHigh, kLow, kHigh, kLow));
  }
};
}  // namespace

void swapPairsAvx512(ViByte* to, const ViByte* from, std::size_t size) {
  swapPairsWith<Avx512Shuffle>(to, from, size);
}

}  // namespace telmor::access::detail
