// Where a text that must be ASCII first holds another byte: the description files and the
// VISA library's configuration file are ASCII, because toml++ 3.3.0 reaches an unreachable
// branch (undefined behaviour) when it classifies many non-ASCII characters, wherever it
// scans, strings and comments included.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace host {

struct TextPosition {
  std::size_t line = 1;    // from 1
  std::size_t column = 1;  // from 1, in bytes
};

inline std::optional<TextPosition> firstNonAscii(std::string_view text) {
  TextPosition at;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return at;
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
  return std::nullopt;
}

}  // namespace host
