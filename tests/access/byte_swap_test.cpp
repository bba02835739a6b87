// The 16-bit byte-pair swap of the block moves, against a plain reference, for every size
// around the block boundaries, in place and into a copy.
#include "access/byte_swap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<ViByte>;

Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<ViByte>(i * 7 + 3);
  return bytes;
}

// Whole pairs exchanged; an odd last byte as it was in `before`.
Bytes reference(const Bytes& from, const Bytes& before) {
  Bytes out = before;
  for (std::size_t i = 0; i + 1 < from.size(); i += 2) {
    out[i] = from[i + 1];
    out[i + 1] = from[i];
  }
  return out;
}

TEST(ByteSwap, InPlaceEverySizeUpToThreeBlocks) {
  for (std::size_t size = 0; size <= 200; ++size) {
    SCOPED_TRACE(size);
    const Bytes original = pattern(size);
    Bytes data = original;
    data.push_back(0xEE);  // a byte past the end, which must stay
    telmor::access::swapBytePairs(data.data(), size);
    Bytes expected = reference(original, original);
    expected.push_back(0xEE);
    EXPECT_EQ(data, expected);
  }
}

TEST(ByteSwap, CopyEverySizeUpToThreeBlocksAndSourceUnchanged) {
  for (std::size_t size = 0; size <= 200; ++size) {
    SCOPED_TRACE(size);
    const Bytes original = pattern(size);
    const Bytes from = original;
    Bytes to(size + 1, 0xEE);
    telmor::access::swapBytePairs(to.data(), from.data(), size);
    Bytes expected = reference(original, Bytes(size, 0xEE));
    expected.push_back(0xEE);
    EXPECT_EQ(to, expected);
    EXPECT_EQ(from, original);
  }
}

TEST(ByteSwap, UnalignedStart) {
  Bytes data = pattern(203);
  const Bytes original = data;
  telmor::access::swapBytePairs(data.data() + 1, 201);
  EXPECT_EQ(data[0], original[0]);
  EXPECT_EQ(data[202], original[202]);
  for (std::size_t i = 1; i + 1 < 201; i += 2) {
    EXPECT_EQ(data[i], original[i + 1]);
    EXPECT_EQ(data[i + 1], original[i]);
  }
}

}  // namespace
