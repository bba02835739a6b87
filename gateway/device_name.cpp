// Parsing create_link's device names.
#include "device_name.h"

#include <cctype>

namespace telmor::gateway {
namespace {

// Reads decimal digits from the front of text. text and value change only on success. The limit is
// checked after each digit, so number cannot overflow, and a sixth digit is refused even behind
// leading zeros: "00009" gives 9, "000009" fails.
bool takeNumber(std::string_view& text, unsigned limit, ViUInt16& value) {
  std::size_t used = 0;
  unsigned number = 0;
  while (used < text.size() && std::isdigit(static_cast<unsigned char>(text[used])) != 0) {
    number = number * 10 + static_cast<unsigned>(text[used] - '0');
    if (number > limit || used >= 5) return false;
    ++used;
  }
  if (used == 0) return false;
  value = static_cast<ViUInt16>(number);
  text.remove_prefix(used);
  return true;
}

// Only text is folded to lower case, so prefix must be given in lower case. text is shortened only
// on a match.
bool takePrefix(std::string_view& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::string DeviceAddress::resource() const {
  std::string text = "GPIB" + std::to_string(board) + "::" + std::to_string(primary) + "::";
  if (secondary != VI_NO_SEC_ADDR) text += std::to_string(secondary) + "::";
  return text + "INSTR";
}

std::optional<DeviceAddress> parseDeviceName(std::string_view name, const std::optional<DeviceAddress>& inst0) {
  std::string_view text = name;
  if (takePrefix(text, "inst0") && text.empty()) return inst0;
  // A name such as "inst0x" has already lost its prefix here, so parsing starts again from the
  // whole name.
  text = name;
  DeviceAddress address;
  if (!takePrefix(text, "gpib") || !takeNumber(text, 0xFFFE, address.board)) return std::nullopt;
  if (!takePrefix(text, ",") || !takeNumber(text, 30, address.primary)) return std::nullopt;
  // A comma promises a secondary address: "gpib0,9" keeps VI_NO_SEC_ADDR, "gpib0,9," is refused.
  if (takePrefix(text, ",") && !takeNumber(text, 30, address.secondary)) return std::nullopt;
  if (!text.empty()) return std::nullopt;
  return address;
}

}  // namespace telmor::gateway
