// Parsing numbers and VISA code names, formatting hexadecimal output.
#include "numbers.h"

#include <cctype>
#include <cstdio>

namespace telmor::cli {
namespace {

// Turns command-line text into numbers and VISA codes, and codes back into text for output. Digits
// are read in parseUnsigned() alone: parseSigned() strips the sign and gives it the magnitude. The
// parsers for names try their table first, ignoring case, and all but parseWidth() then accept a
// plain number. Text that cannot be read yields nullopt, so wording the error is left to the
// caller.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only the text is lowered, so table names must be lower-case to match. The array's size N is
// deduced from the table.
template <typename T, std::size_t N>
std::optional<T> lookup(std::string_view text, const std::pair<const char*, T> (&names)[N]) {
  const std::string key = lower(text);
  for (const auto& [name, code] : names)
    if (key == name) return code;
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t max) {
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Twenty characters hold the largest 64-bit decimal, 18446744073709551615. Leading zeros count
  // too, so a longer run of them is refused.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Compares before multiplying, when nothing has been added yet. With max 255 and value 25, a
    // digit 5 gives (255 - 5) / 10 = 25 and passes, making 255; a digit 6 gives 24 and is refused.
    if (value > (max - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::optional<std::int64_t> parseSigned(std::string_view text, std::int64_t min, std::int64_t max) {
  // The sign comes before any 0x, so -0x10 is -16. A second '-' or a lone one fails in
  // parseUnsigned().
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  // The lowest 64-bit min has no positive counterpart, so 1 is added before negating and again
  // after: -32768 gives 32767 + 1 = 32768.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
  if ((negative && min >= 0) || (!negative && max < 0)) return std::nullopt;
  const std::optional<std::uint64_t> magnitude = parseUnsigned(text, limit);
  if (!magnitude) return std::nullopt;
  // Builds the negative value by the same detour: 32768 becomes -32767 - 1. Zero is handled apart
  // because subtracting 1 from it would wrap.
  if (negative) return *magnitude == 0 ? 0 : -static_cast<std::int64_t>(*magnitude - 1) - 1;
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<ViUInt16> parseSpace(std::string_view text) {
  static constexpr std::pair<const char*, ViUInt16> kNames[] = {
      {"a16", VI_A16_SPACE}, {"a24", VI_A24_SPACE}, {"a32", VI_A32_SPACE}, {"a64", VI_A64_SPACE}};
  if (auto code = lookup(text, kNames)) return code;
  // Codes without a name pass too, up to 16 bits.
  if (auto n = parseUnsigned(text, 0xFFFF)) return static_cast<ViUInt16>(*n);
  return std::nullopt;
}

std::optional<ViUInt16> parseWidth(std::string_view text) {
  static constexpr std::pair<const char*, ViUInt16> kNames[] = {
      {"8", VI_WIDTH_8}, {"16", VI_WIDTH_16}, {"32", VI_WIDTH_32}, {"64", VI_WIDTH_64}};
  // There is no numeric fallback: the text is a width in bits and the code a count of bytes, so 16
  // gives 2, and 0x10 is refused.
  return lookup(text, kNames);
}

std::optional<ViInt16> parseTriggerLine(std::string_view text) {
  static constexpr std::pair<const char*, ViInt16> kNames[] = {
      {"ttl0", VI_TRIG_TTL0}, {"ttl1", VI_TRIG_TTL1}, {"ttl2", VI_TRIG_TTL2},         {"ttl3", VI_TRIG_TTL3},
      {"ttl4", VI_TRIG_TTL4}, {"ttl5", VI_TRIG_TTL5}, {"ttl6", VI_TRIG_TTL6},         {"ttl7", VI_TRIG_TTL7},
      {"ecl0", VI_TRIG_ECL0}, {"ecl1", VI_TRIG_ECL1}, {"panel-in", VI_TRIG_PANEL_IN}, {"panel-out", VI_TRIG_PANEL_OUT},
      {"all", VI_TRIG_ALL},   {"sw", VI_TRIG_SW}};
  if (auto code = lookup(text, kNames)) return code;
  // Signed, because VISA has negative line codes: VI_TRIG_ALL is -2 and VI_TRIG_SW is -1.
  if (auto n = parseSigned(text, -32768, 32767)) return static_cast<ViInt16>(*n);
  return std::nullopt;
}

std::optional<ViUInt16> parseTriggerProtocol(std::string_view text) {
  static constexpr std::pair<const char*, ViUInt16> kNames[] = {{"default", VI_TRIG_PROT_DEFAULT},
                                                                 {"on", VI_TRIG_PROT_ON},
                                                                 {"off", VI_TRIG_PROT_OFF},
                                                                 {"sync", VI_TRIG_PROT_SYNC}};
  if (auto code = lookup(text, kNames)) return code;
  if (auto n = parseUnsigned(text, 0xFFFF)) return static_cast<ViUInt16>(*n);
  return std::nullopt;
}

std::optional<ViUInt16> parseQueryMode(std::string_view text) {
  static constexpr std::pair<const char*, ViUInt16> kNames[] = {
      {"cmd16", VI_VXI_CMD16}, {"cmd16-resp16", VI_VXI_CMD16_RESP16}, {"resp16", VI_VXI_RESP16},
      {"cmd32", VI_VXI_CMD32}, {"cmd32-resp16", VI_VXI_CMD32_RESP16}, {"cmd32-resp32", VI_VXI_CMD32_RESP32},
      {"resp32", VI_VXI_RESP32}};
  if (auto code = lookup(text, kNames)) return code;
  if (auto n = parseUnsigned(text, 0xFFFF)) return static_cast<ViUInt16>(*n);
  return std::nullopt;
}

std::optional<ViInt16> parseInterruptMode(std::string_view text) {
  static constexpr std::pair<const char*, ViInt16> kNames[] = {
      {"signal", VI_ASSERT_SIGNAL}, {"assigned", VI_ASSERT_USE_ASSIGNED}, {"irq1", VI_ASSERT_IRQ1},
      {"irq2", VI_ASSERT_IRQ2},     {"irq3", VI_ASSERT_IRQ3},             {"irq4", VI_ASSERT_IRQ4},
      {"irq5", VI_ASSERT_IRQ5},     {"irq6", VI_ASSERT_IRQ6},             {"irq7", VI_ASSERT_IRQ7}};
  if (auto code = lookup(text, kNames)) return code;
  if (auto n = parseSigned(text, -32768, 32767)) return static_cast<ViInt16>(*n);
  return std::nullopt;
}

std::optional<ViUInt16> parseUtilitySignal(std::string_view text) {
  static constexpr std::pair<const char*, ViUInt16> kNames[] = {{"sysreset", VI_UTIL_ASSERT_SYSRESET},
                                                                 {"sysfail", VI_UTIL_ASSERT_SYSFAIL},
                                                                 {"clear-sysfail", VI_UTIL_DEASSERT_SYSFAIL}};
  if (auto code = lookup(text, kNames)) return code;
  if (auto n = parseUnsigned(text, 0xFFFF)) return static_cast<ViUInt16>(*n);
  return std::nullopt;
}

std::string spaceName(ViUInt16 space) {
  switch (space) {
    case VI_A16_SPACE: return "A16";
    case VI_A24_SPACE: return "A24";
    case VI_A32_SPACE: return "A32";
    case VI_A64_SPACE: return "A64";
    default: return "space " + std::to_string(space);
  }
}

std::string className(ViUInt16 deviceClass) {
  switch (deviceClass) {
    case VI_VXI_CLASS_MEMORY: return "memory";
    case VI_VXI_CLASS_EXTENDED: return "extended";
    case VI_VXI_CLASS_MESSAGE: return "message";
    case VI_VXI_CLASS_REGISTER: return "register";
    case VI_VXI_CLASS_OTHER: return "other";
    default: return "class " + std::to_string(deviceClass);
  }
}

std::string triggerLineName(ViInt16 line) {
  // VI_TRIG_TTL0 is 0, so the code is the line number; ECL codes start at 8 and need the
  // subtraction below. Panel and software lines show as plain numbers.
  if (line >= VI_TRIG_TTL0 && line <= VI_TRIG_TTL7) return "TTL" + std::to_string(line);
  if (line == VI_TRIG_ECL0 || line == VI_TRIG_ECL1) return "ECL" + std::to_string(line - VI_TRIG_ECL0);
  return std::to_string(line);
}

std::string versionText(ViUInt32 v) {
  // Twelve bits of major, twelve of minor and eight of sub-minor version: 0x00500200 gives 5.2.0.
  return std::to_string((v >> 20) & 0xFFF) + "." + std::to_string((v >> 8) & 0xFFF) + "." + std::to_string(v & 0xFF);
}

std::string hex(std::uint64_t value, int digits) {
  char text[24];
  // The digits argument is a minimum: hex(0x1F, 3) is 0x01F, and a longer value keeps all its
  // digits. The buffer has room for 21 digits beside 0x and the terminator.
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace telmor::cli
