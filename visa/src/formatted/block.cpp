// Element bytes and headers of IEEE 488.2 blocks.
#include "block.h"

#include <cstring>

namespace telmor::formatted {

// Converts array elements between host memory and the bytes of a block, and builds the header of a
// definite-length block. Encoding loads an element as an integer holding its bit pattern and emits
// that integer by shifts; decoding runs the same steps backwards, so neither depends on the byte
// order of the host. Memory size and wire size part ways for long double, which passes through a
// 64-bit real in both directions.
std::size_t wireSize(Elem elem) {
  return elem == Elem::FLong ? 8 : elemSize(elem);
}

namespace {

std::uint64_t bitsOf(Elem elem, const void* array, std::size_t index) {
  const auto* base = static_cast<const unsigned char*>(array);
  switch (elem) {
    case Elem::Char:
    case Elem::I8:
      return base[index];
    case Elem::I16: {
      std::uint16_t v;
      // memcpy makes no demand on the alignment of the caller's array; `index` counts elements,
      // hence the scaling by 2.
      std::memcpy(&v, base + index * 2, 2);
      return v;
    }
    case Elem::I32:
    case Elem::F32: {
      std::uint32_t v;
      std::memcpy(&v, base + index * 4, 4);
      return v;
    }
    case Elem::I64:
    case Elem::F64: {
      std::uint64_t v;
      std::memcpy(&v, base + index * 8, 8);
      return v;
    }
    case Elem::FLong: {
      long double value;
      std::memcpy(&value, base + index * sizeof(long double), sizeof(long double));
      // Rounds to the nearest double, so digits beyond that precision are lost on the wire.
      const auto real = static_cast<double>(value);
      std::uint64_t v;
      std::memcpy(&v, &real, 8);
      return v;
    }
  }
  return 0;
}

}  // namespace

void encodeElement(Elem elem, const void* array, std::size_t index, bool little, std::uint8_t* out) {
  const std::uint64_t bits = bitsOf(elem, array, index);
  const std::size_t size = wireSize(elem);
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<std::uint8_t>(bits >> (8 * i));
    // Step i yields the i-th least significant byte: 0x1234 gives 0x34, then 0x12, stored at
    // out[0] and out[1] when little, at out[1] and out[0] otherwise.
    out[little ? i : size - 1 - i] = byte;
  }
}

void decodeElement(Elem elem, const std::uint8_t* bytes, bool little, void* array, std::size_t index) {
  const std::size_t size = wireSize(elem);
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < size; ++i) bits |= static_cast<std::uint64_t>(bytes[little ? i : size - 1 - i]) << (8 * i);
  auto* base = static_cast<unsigned char*>(array);
  switch (elem) {
    case Elem::Char:
    case Elem::I8:
      base[index] = static_cast<unsigned char>(bits);
      break;
    case Elem::I16: {
      const auto v = static_cast<std::uint16_t>(bits);
      std::memcpy(base + index * 2, &v, 2);
      break;
    }
    case Elem::I32:
    case Elem::F32: {
      const auto v = static_cast<std::uint32_t>(bits);
      std::memcpy(base + index * 4, &v, 4);
      break;
    }
    case Elem::I64:
    case Elem::F64:
      std::memcpy(base + index * 8, &bits, 8);
      break;
    case Elem::FLong: {
      double real;
      std::memcpy(&real, &bits, 8);
      const long double value = real;
      std::memcpy(base + index * sizeof(long double), &value, sizeof(long double));
      break;
    }
  }
}

std::string definiteHeader(std::uint64_t length) {
  const std::string digits = std::to_string(length);
  if (digits.size() > 9) return {};
  // A length of 1234 has four digits and gives "#41234".
  std::string header(1, '#');
  header += std::to_string(digits.size());
  header += digits;
  return header;
}

}  // namespace telmor::formatted
