// The swap with SSE2: 16 bytes at a time, each 16-bit lane shifted both ways and joined.
#include <emmintrin.h>

#include "access/swap_kernel.h"
#include "access/swap_paths.h"

namespace telmor::access::detail {

namespace {
struct Sse2Lanes {
  static constexpr std::size_t kWidth = 16;
  static __m128i load(const ViByte* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
  static void store(ViByte* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }
  static __m128i swap(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }
};
}  // namespace

void swapPairsSse2(ViByte* to, const ViByte* from, std::size_t size) { swapPairsWith<Sse2Lanes>(to, from, size); }

}  // namespace telmor::access::detail
