// The swap with AVX2: 32 bytes at a time through one byte shuffle (within each 16-byte
// half, which is all a pair needs).
#include <immintrin.h>

#include "access/swap_kernel.h"
#include "access/swap_paths.h"

namespace telmor::access::detail {

namespace {
struct Avx2Shuffle {
  static constexpr std::size_t kWidth = 32;
  static __m256i load(const ViByte* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
  static void store(ViByte* at, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v); }
  static __m256i swap(__m256i v) {
    return _mm256_shuffle_epi8(v, _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                                                   1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  }
};
}  // namespace

void swapPairsAvx2(ViByte* to, const ViByte* from, std::size_t size) { swapPairsWith<Avx2Shuffle>(to, from, size); }

}  // namespace telmor::access::detail
