// The exchange of every byte pair of a 16-bit block: the host holds 16-bit elements least
// significant byte first, the channel carries them most significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "visa/visa.h"

namespace telmor::access {

namespace detail {

inline constexpr std::size_t kSwapBlock = 64;

// Exchanges the bytes of each 16-bit lane of an 8-byte word; the same on either host byte
// order, since the lanes line up with the byte pairs in memory.
inline void swapWord(ViByte* to, const ViByte* from) {
  constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
  std::uint64_t word;
  std::memcpy(&word, from, sizeof word);
  word = ((word >> 8) & kEvenBytes) | ((word & kEvenBytes) << 8);
  std::memcpy(to, &word, sizeof word);
}

}  // namespace detail

// Both swaps make one pass, reading and writing each byte once.  Whole 64-byte blocks run
// as an inner loop of fixed length, which the compiler turns into vector code; an odd
// last byte is not touched.

// In place, over the first `size` bytes of `data`.
inline void swapBytePairs(ViByte* data, std::size_t size) {
  std::size_t at = 0;
  for (; at + detail::kSwapBlock <= size; at += detail::kSwapBlock)
    for (std::size_t word = 0; word < detail::kSwapBlock; word += 8)
      detail::swapWord(data + at + word, data + at + word);
  for (; at + 2 <= size; at += 2) {
    const ViByte first = data[at];
    data[at] = data[at + 1];
    data[at + 1] = first;
  }
}

// From `from` into `to`, `size` bytes; the two must not overlap.
inline void swapBytePairs(ViByte* __restrict to, const ViByte* __restrict from, std::size_t size) {
  std::size_t at = 0;
  for (; at + detail::kSwapBlock <= size; at += detail::kSwapBlock)
    for (std::size_t word = 0; word < detail::kSwapBlock; word += 8) detail::swapWord(to + at + word, from + at + word);
  for (; at + 2 <= size; at += 2) {
    to[at] = from[at + 1];
    to[at + 1] = from[at];
  }
}

}  // namespace telmor::access
