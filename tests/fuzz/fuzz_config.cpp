// The configuration-file reader: the input is the whole of visaconf.ini.  The string
// lookup must stay within its buffer and end the value in it; the integer lookup must
// agree with the string lookup; a file without the section gives the default.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/profile.h"
#include "fuzz_support.h"

using namespace telmor::fuzz;
using namespace telmor::config;

namespace {

std::string& configPath() {
  static std::string path;
  return path;
}

// The value text read as atoi reads it, keeping the low 16 bits.
std::uint16_t low16(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<std::uint32_t>(*text - '0');
  return static_cast<std::uint16_t>(negative ? 0u - value : value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto folder = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                           : std::filesystem::temp_directory_path();
  configPath() = (folder / ("telmor-fuzz-visaconf-" + std::to_string(telmor::test::processId()) + ".ini")).string();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream file(configPath(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const char* path = configPath().c_str();

  // Each buffer is followed by guard bytes that must stay as they are.
  for (const std::size_t room : {std::size_t{1}, std::size_t{7}, kValueSize}) {
    char buffer[kValueSize + 8];
    std::memset(buffer, 0x5A, sizeof buffer);
    lookupString(kDebugSection, kDebugKey, "default value", buffer, room, path);
    FUZZ_CHECK(std::memchr(buffer, '\0', room) != nullptr);
    for (std::size_t i = room; i < sizeof buffer; ++i) FUZZ_CHECK(buffer[i] == 0x5A);
  }

  char value[kValueSize];
  lookupString(kDebugSection, kDebugKey, "12345", value, sizeof value, path);
  std::uint16_t number = 0;
  lookupInteger(kDebugSection, kDebugKey, 12345, &number, path);
  FUZZ_CHECK(number == low16(value));
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find(kDebugSection) == std::string_view::npos) FUZZ_CHECK(number == 12345);
  std::remove(path);
  return 0;
}
