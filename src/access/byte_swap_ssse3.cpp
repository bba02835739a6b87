// The swap with SSSE3: 16 bytes at a time through one byte shuffle.
#include <tmmintrin.h>

#include "access/swap_kernel.h"
#include "access/swap_paths.h"

namespace telmor::access::detail {

namespace {
struct Ssse3Shuffle {
  static constexpr std::size_t kWidth = 16;
  static __m128i load(const ViByte* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
  static void store(ViByte* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }
  static __m128i swap(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  }
};
}  // namespace

void swapPairsSsse3(ViByte* to, const ViByte* from, std::size_t size) {
  swapPairsWith<Ssse3Shuffle>(to, from, size);
}

}  // namespace telmor::access::detail
