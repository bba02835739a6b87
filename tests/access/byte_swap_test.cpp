// The 16-bit byte-pair swap of the block moves, through every path this processor runs,
// against a plain reference: every size around the vector widths and the loop's steps,
// odd and even, in place and into a copy, with both buffers at every misalignment.
#include "access/byte_swap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using telmor::access::SwapPath;
using Bytes = std::vector<ViByte>;

constexpr std::size_t kGuard = 64;  // bytes around the swapped range that must stay

Bytes pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<ViByte>(i * 7 + seed);
  return bytes;
}

// Whole pairs of `from` exchanged into `into`; an odd last byte left as `into` has it.
void reference(ViByte* into, const ViByte* from, std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    into[i] = from[i + 1];
    into[i + 1] = from[i];
  }
}

// Sizes up to over twice the loop's step of the widest path, and a few large odd and even ones.
std::vector<std::size_t> sizes() {
  std::vector<std::size_t> all;
  for (std::size_t size = 0; size <= 300; ++size) all.push_back(size);
  for (std::size_t size : {1023u, 1024u, 4097u, 65536u, 65539u}) all.push_back(size);
  return all;
}

class ByteSwapPath : public testing::TestWithParam<SwapPath> {
 protected:
  void SetUp() override {
    if (!telmor::access::swapPathAvailable(GetParam())) GTEST_SKIP() << "this processor has no such path";
  }
};

TEST_P(ByteSwapPath, InPlaceMatchesTheReferenceAtEveryMisalignment) {
  for (std::size_t size : sizes()) {
    for (std::size_t shift = 0; shift < 65; ++shift) {
      SCOPED_TRACE("size " + std::to_string(size) + ", offset " + std::to_string(shift));
      const Bytes original = pattern(size + shift + kGuard, 3);
      Bytes data = original;
      telmor::access::swapBytePairsThrough(GetParam(), data.data() + shift, data.data() + shift, size);
      Bytes expected = original;
      reference(expected.data() + shift, original.data() + shift, size);
      ASSERT_EQ(data, expected);
    }
  }
}

TEST_P(ByteSwapPath, CopyMatchesTheReferenceWithBothBuffersMisalignedAndTheSourceUnchanged) {
  for (std::size_t size : sizes()) {
    for (std::size_t toShift : {0u, 1u, 2u, 6u, 15u, 16u, 30u, 31u}) {
      for (std::size_t fromShift : {0u, 1u, 4u, 17u}) {
        SCOPED_TRACE("size " + std::to_string(size) + ", to +" + std::to_string(toShift) + ", from +" +
                     std::to_string(fromShift));
        const Bytes source = pattern(size + fromShift + kGuard, 5);
        Bytes from = source;
        Bytes to(size + toShift + kGuard, 0xEE);
        telmor::access::swapBytePairsThrough(GetParam(), to.data() + toShift, from.data() + fromShift, size);
        Bytes expected(to.size(), 0xEE);
        reference(expected.data() + toShift, source.data() + fromShift, size);
        ASSERT_EQ(to, expected);
        ASSERT_EQ(from, source);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ByteSwapPath,
                         testing::Values(SwapPath::Portable, SwapPath::Sse2, SwapPath::Ssse3, SwapPath::Avx2,
                                         SwapPath::Avx512),
                         [](const testing::TestParamInfo<SwapPath>& path) {
                           switch (path.param) {
                             case SwapPath::Sse2: return std::string("Sse2");
                             case SwapPath::Ssse3: return std::string("Ssse3");
                             case SwapPath::Avx2: return std::string("Avx2");
                             case SwapPath::Avx512: return std::string("Avx512");
                             default: return std::string("Portable");
                           }
                         });

// The swaps the block moves call take the widest path there is, and it is one of them.
TEST(ByteSwap, TheWidestAvailablePathServesTheMoves) {
  const SwapPath widest = telmor::access::widestSwapPath();
  EXPECT_TRUE(telmor::access::swapPathAvailable(widest));
  EXPECT_TRUE(telmor::access::swapPathAvailable(SwapPath::Portable));
#if defined(__x86_64__)
  EXPECT_NE(widest, SwapPath::Portable) << "every x86-64 processor has SSE2";
#endif
  const Bytes original = pattern(1001, 9);
  Bytes inPlace = original;
  telmor::access::swapBytePairs(inPlace.data(), inPlace.size());
  Bytes copy(original.size(), 0xEE);
  telmor::access::swapBytePairs(copy.data(), original.data(), original.size());
  Bytes expected = original;
  reference(expected.data(), original.data(), original.size());
  EXPECT_EQ(inPlace, expected);
  expected.back() = 0xEE;
  EXPECT_EQ(copy, expected);
}

}  // namespace
