// Building and checking interpreter images.  Depends on nothing but the standard
// library, so that the image builder program can compile it on its own.
#include "sim/image.h"

#include <cstring>
#include <string>

namespace telmor::sim {

namespace {

void putBig16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);
  out[at + 1] = static_cast<std::uint8_t>(value);
}

void putBig32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 24);
  out[at + 1] = static_cast<std::uint8_t>(value >> 16);
  out[at + 2] = static_cast<std::uint8_t>(value >> 8);
  out[at + 3] = static_cast<std::uint8_t>(value);
}

std::uint32_t getBig32(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at]) << 24 | static_cast<std::uint32_t>(in[at + 1]) << 16 |
         static_cast<std::uint32_t>(in[at + 2]) << 8 | static_cast<std::uint32_t>(in[at + 3]);
}

std::uint16_t getBig16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>(in[at] << 8 | in[at + 1]);
}

}  // namespace

const char* imageCheckName(ImageCheck check) {
  switch (check) {
    case ImageCheck::NotChecked: return "not checked";
    case ImageCheck::Valid: return "valid";
    case ImageCheck::NoSetup: return "no setup";
    case ImageCheck::WrongSize: return "wrong size";
    case ImageCheck::TooShort: return "too short";
    case ImageCheck::BadMagic: return "bad magic";
    case ImageCheck::BadVersion: return "bad version";
    case ImageCheck::BadHeader: return "bad header";
    case ImageCheck::BadLength: return "bad length";
    case ImageCheck::BadChecksum: return "bad checksum";
  }
  return "?";
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::vector<std::uint8_t> buildImage(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> image(kImageHeaderSize + payload.size(), 0);
  std::memcpy(image.data(), kImageMagic, sizeof kImageMagic);
  putBig16(image, 4, kImageVersion);
  putBig16(image, 6, kImageHeaderSize);
  putBig32(image, 8, static_cast<std::uint32_t>(payload.size()));
  putBig32(image, 12, crc32(payload));
  if (!payload.empty()) std::memcpy(image.data() + kImageHeaderSize, payload.data(), payload.size());
  return image;
}

std::vector<std::uint8_t> standardImage() {
  // The payload names the program and carries the opcode table it serves: code, request
  // length, reply length (0xFF: depends on the count).
  std::vector<std::uint8_t> payload;
  const std::string banner = "binary command channel interpreter, format 1\n";
  payload.insert(payload.end(), banner.begin(), banner.end());
  static constexpr std::uint8_t table[][3] = {
      {0x00, 10, 8},  {0x01, 5, 1},  {0x02, 5, 2},  {0x03, 6, 0},    {0x04, 7, 0},  {0x05, 6, 5},
      {0x06, 6, 6},   {0x07, 7, 4},  {0x08, 8, 4},  {0x09, 14, 0xFF}, {0x0A, 14, 0xFF}, {0x0B, 14, 4},
      {0x0C, 14, 4},  {0x0D, 22, 4}, {0x0F, 5, 8},  {0x10, 5, 4},    {0x11, 22, 4}, {0x12, 8, 8},
      {0x13, 8, 4},   {0x14, 6, 4},  {0x15, 4, 4},  {0x16, 8, 4},    {0x17, 2, 20},
  };
  for (const auto& row : table) payload.insert(payload.end(), row, row + 3);
  // Filler up to the standard size, a pattern rather than zeros so that a cut image shows.
  std::size_t i = 0;
  while (payload.size() < kStandardImageSize - kImageHeaderSize) payload.push_back(static_cast<std::uint8_t>(i++ * 37u + 11u));
  return buildImage(payload);
}

ImageCheck checkImage(std::span<const std::uint8_t> image, std::size_t announcedSize) {
  if (image.size() != announcedSize) return ImageCheck::WrongSize;
  if (image.size() < kImageHeaderSize) return ImageCheck::TooShort;
  if (std::memcmp(image.data(), kImageMagic, sizeof kImageMagic) != 0) return ImageCheck::BadMagic;
  if (getBig16(image, 4) != kImageVersion) return ImageCheck::BadVersion;
  if (getBig16(image, 6) != kImageHeaderSize) return ImageCheck::BadHeader;
  const std::span<const std::uint8_t> payload = image.subspan(kImageHeaderSize);
  if (getBig32(image, 8) != payload.size()) return ImageCheck::BadLength;
  if (getBig32(image, 12) != crc32(payload)) return ImageCheck::BadChecksum;
  return ImageCheck::Valid;
}

}  // namespace telmor::sim
