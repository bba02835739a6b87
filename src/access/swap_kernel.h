// The one loop of the byte-pair swap, over a vector type given by a policy: its width, an
// unaligned load and store, and the swap of the pairs inside one vector.  Each
// instruction-set file instantiates it with its own policy, compiled for that set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "visa/visa.h"

namespace telmor::access {
namespace {  // each file that includes this gets its own copy, compiled for its own set

// Whole pairs of `size` bytes (an odd last byte is not touched); `to` is `from` or does
// not overlap it.
template <typename V>
inline void swapPairsWith(ViByte* to, const ViByte* from, std::size_t size) {
  constexpr std::size_t kWidth = V::kWidth;
  size &= ~std::size_t{1};
  if (size < kWidth) {
    for (std::size_t at = 0; at < size; at += 2) {
      const ViByte first = from[at];
      to[at] = from[at + 1];
      to[at + 1] = first;
    }
    return;
  }
  // The first and the last vector are loaded before anything is stored: the loop below
  // may cover some of their bytes again, and in place both then swap the same original
  // bytes into the same place.
  const auto head = V::swap(V::load(from));
  const auto tail = V::swap(V::load(from + size - kWidth));
  // The loop's stores start at the first vector boundary of `to` when a pair starts there.
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(to) % kWidth;
  std::size_t at = misalignment % 2 == 0 ? kWidth - misalignment : kWidth;
  for (; at + 2 * kWidth <= size; at += 2 * kWidth) {
    const auto a = V::swap(V::load(from + at));
    const auto b = V::swap(V::load(from + at + kWidth));
    V::store(to + at, a);
    V::store(to + at + kWidth, b);
  }
  if (at + kWidth <= size) V::store(to + at, V::swap(V::load(from + at)));
  V::store(to, head);
  V::store(to + size - kWidth, tail);
}

}  // namespace
}  // namespace telmor::access
