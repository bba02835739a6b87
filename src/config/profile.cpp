// The configuration-file reader: section header, then the first key line after it.
#include "config/profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/c_text.h"

namespace telmor::config {

namespace {

// Lines are read at most this many characters at a time; longer ones come in pieces.
constexpr int kLineChars = 255;

void copyBounded(char* to, std::size_t size, const char* from) {
  if (size == 0) return;
  const std::size_t length = std::min(std::strlen(from), size - 1);
  std::memcpy(to, from, length);
  to[length] = '\0';
}

bool startsWith(const char* line, const char* prefix, std::size_t prefixLength) {
  return std::strncmp(line, prefix, prefixLength) == 0;
}

// The key in the first column, followed by a blank, a tab or "=".
bool isKeyLine(const char* line, const char* key, std::size_t keyLength) {
  if (!startsWith(line, key, keyLength)) return false;
  const char next = line[keyLength];
  return next == ' ' || next == '\t' || next == '=';
}

// Reads the next line (or piece of a long line) into `line`; false at the end of the file.
bool nextLine(std::FILE* file, char (&line)[kLineChars + 1]) {
  return std::fgets(line, sizeof line, file) != nullptr;
}

// The value of a key line, cut at its line end and stripped of one pair of quotes, in
// place; nullptr when the line holds no "=".
char* valueOf(char* line) {
  char* value = std::strchr(line, '=');
  if (value == nullptr) return nullptr;
  ++value;
  while (isSpace(*value)) ++value;
  if (char* end = std::strchr(value, '\n')) *end = '\0';
  if (char* end = std::strchr(value, '\r')) *end = '\0';
  const std::size_t length = std::strlen(value);
  if (length >= 2 && ((value[0] == '"' && value[length - 1] == '"') ||
                      (value[0] == '\'' && value[length - 1] == '\''))) {
    value[length - 1] = '\0';
    ++value;
  }
  return value;
}

// atoi's reading (blanks, an optional sign, decimal digits) without its overflow: the
// result is the low 16 bits of the number written, however long.
std::uint16_t lowBitsOf(const char* text) {
  while (isSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<std::uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<std::uint16_t>(value & 0xFFFFu);
}

}  // namespace

void lookupString(const char* section, const char* key, const char* defaultText, char* value,
                  std::size_t valueSize, const char* path) {
  File file(std::fopen(path, "r"));
  if (!file) {
    copyBounded(value, valueSize, defaultText);
    return;
  }

  char line[kLineChars + 1] = {};
  const std::size_t sectionLength = std::strlen(section);
  bool inSection = false;
  while (!inSection && nextLine(file.get(), line)) inSection = startsWith(line, section, sectionLength);

  // The key search runs to the end of the file, past any later section header.
  const std::size_t keyLength = std::strlen(key);
  bool found = false;
  while (inSection && !found && nextLine(file.get(), line)) found = isKeyLine(line, key, keyLength);

  const char* text = found ? valueOf(line) : nullptr;
  copyBounded(value, valueSize, text != nullptr ? text : defaultText);
}

void lookupInteger(const char* section, const char* key, std::uint16_t defaultValue, std::uint16_t* result,
                   const char* path) {
  char defaultText[kValueSize] = {};
  std::snprintf(defaultText, sizeof defaultText, "%d", static_cast<int>(defaultValue));
  char value[kValueSize] = {};
  lookupString(section, key, defaultText, value, sizeof value, path);
  *result = lowBitsOf(value);
}

}  // namespace telmor::config
