// Building and checking interpreter images.  Depends on nothing but the standard
// library, so that the image builder program can compile it on its own.
#include "sim/image.h"

#include <cstring>
#include <string>
#include <utility>

#include "sim/fields.h"
#include "sim/opcodes.h"

namespace telmor::sim {


// Builds interpreter images and checks downloaded ones against the same header layout. Building
// goes from a payload to a header with its length and checksum; checking reads those fields back
// and returns the first rule that fails. Both sides share the byte offsets, the big-endian helpers
// and crc32(), so a layout change must be made in buildImage() and checkImage() together.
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
    // Subtracting the low bit from 0 gives a mask without a branch: a 1 becomes all ones and
    // applies the polynomial, a 0 becomes zero and leaves just the shift.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::vector<std::uint8_t> buildImage(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> image(kImageHeaderSize + payload.size(), 0);
  std::memcpy(image.data(), kImageMagic, sizeof kImageMagic);
  putBig16(image.data() + 4, kImageVersion);
  putBig16(image.data() + 6, kImageHeaderSize);
  putBig32(image.data() + 8, static_cast<std::uint32_t>(payload.size()));
  // The checksum covers the payload alone, so header damage is caught by the separate field checks
  // instead.
  putBig32(image.data() + 12, crc32(payload));
  if (!payload.empty()) std::memcpy(image.data() + kImageHeaderSize, payload.data(), payload.size());
  return image;
}

std::vector<std::uint8_t> standardImage() {
  // The payload names the program and carries the opcode table it serves: code, request
  // length, reply length (0xFF: depends on the count).
  std::vector<std::uint8_t> payload;
  const std::string banner = "binary command channel interpreter, format 1\n";
  payload.insert(payload.end(), banner.begin(), banner.end());
  static constexpr std::pair<Op, std::uint8_t> table[] = {
      {Op::MapAddress, 8},  {Op::Peek8, 1},      {Op::Peek16, 2},     {Op::Poke8, 0},         {Op::Poke16, 0},
      {Op::In8, 5},         {Op::In16, 6},       {Op::Out8, 4},       {Op::Out16, 4},         {Op::MoveIn8, 0xFF},
      {Op::MoveIn16, 0xFF}, {Op::MoveOut8, 4},   {Op::MoveOut16, 4},  {Op::MoveVxi8, 4},      {Op::MemAlloc, 8},
      {Op::MemFree, 4},     {Op::MoveVxi16, 4},  {Op::CommandQuery, 8}, {Op::MapTrigger, 4},  {Op::UnmapTrigger, 4},
      {Op::UtilitySignal, 4}, {Op::Interrupt, 4}, {Op::BackplaneInfo, 20},
  };
  for (const auto& [op, replyLength] : table) {
    payload.push_back(code(op));
    // The request length comes from requestLength(), the reply length from the table above, so a
    // new opcode needs a row there to appear in the payload.
    payload.push_back(static_cast<std::uint8_t>(requestLength(code(op))));
    payload.push_back(replyLength);
  }
  // Filler up to the standard size, a pattern rather than zeros so that a cut image shows.
  std::size_t i = 0;
  while (payload.size() < kStandardImageSize - kImageHeaderSize) payload.push_back(static_cast<std::uint8_t>(i++ * 37u + 11u));
  return buildImage(payload);
}

ImageCheck checkImage(std::span<const std::uint8_t> image, std::size_t announcedSize) {
  // The order matters: both size tests come before any header byte is read, so the fixed offsets
  // below stay inside the span.
  if (image.size() != announcedSize) return ImageCheck::WrongSize;
  if (image.size() < kImageHeaderSize) return ImageCheck::TooShort;
  if (std::memcmp(image.data(), kImageMagic, sizeof kImageMagic) != 0) return ImageCheck::BadMagic;
  if (getBig16(image.data() + 4) != kImageVersion) return ImageCheck::BadVersion;
  if (getBig16(image.data() + 6) != kImageHeaderSize) return ImageCheck::BadHeader;
  const std::span<const std::uint8_t> payload = image.subspan(kImageHeaderSize);
  // For a standard image of 512 bytes this field must hold 496.
  if (getBig32(image.data() + 8) != payload.size()) return ImageCheck::BadLength;
  if (getBig32(image.data() + 12) != crc32(payload)) return ImageCheck::BadChecksum;
  return ImageCheck::Valid;
}

}  // namespace telmor::sim
