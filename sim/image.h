// The interpreter image file: its header, the standard payload, and the check the
// controller makes before it starts an interpreter from a downloaded image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace telmor::sim {

// Header, 16 bytes, multi-byte fields most significant byte first:
//   0-3   magic "TLMI"
//   4-5   format version (kImageVersion)
//   6-7   header length (16)
//   8-11  payload length in bytes
//   12-15 CRC-32 (IEEE 802.3, reflected, as zlib computes it) of the payload
inline constexpr std::size_t kImageHeaderSize = 16;
inline constexpr std::uint16_t kImageVersion = 1;
inline constexpr std::uint8_t kImageMagic[4] = {'T', 'L', 'M', 'I'};
// The standard image is 512 bytes in all.
inline constexpr std::size_t kStandardImageSize = 512;
// The largest image the controller accepts.
inline constexpr std::size_t kMaxImageSize = 65536;

enum class ImageCheck {
  NotChecked,   // no image has been downloaded
  Valid,
  NoSetup,      // an image arrived without a setup query that made room for it
  WrongSize,    // its size differs from the size the setup query announced
  TooShort,     // shorter than the header
  BadMagic,
  BadVersion,
  BadHeader,    // header length field is not 16
  BadLength,    // payload length field does not match the bytes that follow the header
  BadChecksum,
};

const char* imageCheckName(ImageCheck check);

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// An image with this payload.
std::vector<std::uint8_t> buildImage(std::span<const std::uint8_t> payload);
// The image that the build installs as TELMOR.mem.
std::vector<std::uint8_t> standardImage();

// Checks an image against the header rules and the size announced in the setup query.
ImageCheck checkImage(std::span<const std::uint8_t> image, std::size_t announcedSize);

}  // namespace telmor::sim
