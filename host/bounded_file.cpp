// Bounded whole-file reads.
#include "host/bounded_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace telmor::host {

// Reads a whole file into memory and gives up once it passes a limit. readBoundedFile checks type
// and size first, then counts while reading; sizeText words the limit for its message in the
// largest unit that divides it exactly, so 4096 gives "4 KiB" but 1536 gives "1536 bytes".
std::string sizeText(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

bool readBoundedFile(const std::string& path, std::size_t limit, std::string& bytes, std::string& problem) {
  bytes.clear();
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    problem = "does not exist";
    return false;
  }
  if (status.type() == std::filesystem::file_type::directory) {
    problem = "is a directory, not a file";
    return false;
  }
  const std::string tooLarge = "is larger than " + sizeText(limit);
  if (status.type() == std::filesystem::file_type::regular) {
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // A failed size query is no refusal, since the loop below enforces the limit anyway, also for
    // a file that grows meanwhile.
    if (!error && size > limit) {
      problem = tooLarge;
      return false;
    }
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    problem = "cannot be read";
    return false;
  }
  // Pipes and devices tell no size: read in pieces and stop one byte past the limit.
  char piece[1 << 16];
  while (file) {
    file.read(piece, sizeof piece);
    // The last read usually falls short and sets failbit, yet its bytes count.
    const auto got = static_cast<std::size_t>(file.gcount());
    if (bytes.size() + got > limit) {
      bytes.clear();
      problem = tooLarge;
      return false;
    }
    bytes.append(piece, got);
  }
  // Plain end of file does not set badbit.
  if (file.bad()) {
    bytes.clear();
    problem = "cannot be read";
    return false;
  }
  return true;
}

}  // namespace telmor::host
