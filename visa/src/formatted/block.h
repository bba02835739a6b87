// IEEE 488.2 binary data: the element bytes of blocks in either byte order, and the
// header of a definite-length arbitrary block ("#<digits><length>").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "args.h"

namespace telmor::formatted {

// Byte size of one element in a block (long double elements travel as 64-bit reals).
std::size_t wireSize(Elem elem);

// Writes element `index` of `array` as wireSize(elem) bytes, big-endian unless `little`.
void encodeElement(Elem elem, const void* array, std::size_t index, bool little, std::uint8_t* out);
// Stores the element in `bytes` (wireSize(elem) of them) at `index` of `array`.
void decodeElement(Elem elem, const std::uint8_t* bytes, bool little, void* array, std::size_t index);

// "#<n><length>" for a block of `length` bytes; empty when the length has more than nine
// digits, which the header cannot carry.
std::string definiteHeader(std::uint64_t length);

}  // namespace telmor::formatted
