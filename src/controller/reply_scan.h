// Reading the fields of controller replies the way the C library's formatted input reads
// them ("%hd", "%hu", "%lu", "%hx", "%*[^,]", a literal character), but without its
// undefined overflow: a number too large saturates as strtoll and strtoull do, and a
// narrower result keeps the low bits of that value.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "config/c_text.h"
#include "visa/visa.h"

namespace telmor::controller {

// A number as "%hd" stores it: its low 16 bits, signed.
inline ViInt16 asSigned16(long long number) {
  return static_cast<ViInt16>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(number) & 0xFFFFu));
}

class ReplyScanner {
 public:
  // The text up to `end` (exclusive).
  ReplyScanner(const char* begin, const char* end) : at_(begin), end_(end) {}
  // A NUL-terminated text, read up to its NUL.
  explicit ReplyScanner(const char* text) : ReplyScanner(text, text + std::string_view(text).size()) {}

  const char* position() const { return at_; }

  // Skips white space; true when nothing else is left.
  bool atEnd() {
    skipSpace();
    return at_ == end_;
  }
  // "%*[^,]": one or more characters other than ",".
  bool skipField() {
    const char* start = at_;
    while (at_ != end_ && *at_ != ',') ++at_;
    return at_ != start;
  }
  // An ordinary character of a format: exactly that character, no white space before it.
  bool literal(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  // A signed decimal number, as strtoll reads it.
  bool decimal(long long& value) {
    const Digits d = digits(10);
    if (!d.ok) return false;
    value = toSigned(d);
    return true;
  }
  bool signed16(ViInt16& out) {  // "%hd"
    long long value = 0;
    if (!decimal(value)) return false;
    out = asSigned16(value);
    return true;
  }
  bool unsigned16(ViUInt16& out) {  // "%hu"
    const Digits d = digits(10);
    if (!d.ok) return false;
    out = static_cast<ViUInt16>(toUnsigned(d) & 0xFFFFu);
    return true;
  }
  bool unsigned32(ViUInt32& out) {  // "%lu" into a 32-bit value
    const Digits d = digits(10);
    if (!d.ok) return false;
    out = static_cast<ViUInt32>(toUnsigned(d) & 0xFFFFFFFFu);
    return true;
  }
  bool hex16(ViUInt16& out) {  // "%hx"
    const Digits d = digits(16);
    if (!d.ok) return false;
    out = static_cast<ViUInt16>(toUnsigned(d) & 0xFFFFu);
    return true;
  }

 private:
  struct Digits {
    bool ok = false;
    bool negative = false;
    bool overflow = false;
    std::uint64_t magnitude = 0;
  };

  static int digitValue(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value;
  }

  void skipSpace() {
    while (at_ != end_ && config::isSpace(*at_)) ++at_;
  }

  // White space, an optional sign, for base 16 an optional "0x", then digits.  The
  // position moves only when a number was read.
  Digits digits(unsigned base) {
    skipSpace();
    const char* p = at_;
    Digits d;
    if (p != end_ && (*p == '+' || *p == '-')) d.negative = *p++ == '-';
    if (base == 16 && end_ - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2], 16) >= 0)
      p += 2;
    const char* first = p;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (; p != end_ && digitValue(*p, base) >= 0; ++p) {
      const auto digit = static_cast<std::uint64_t>(digitValue(*p, base));
      if (d.magnitude > (kMax - digit) / base) {
        d.overflow = true;
      } else {
        d.magnitude = d.magnitude * base + digit;
      }
    }
    if (p == first) return Digits{};
    at_ = p;
    d.ok = true;
    return d;
  }

  static long long toSigned(const Digits& d) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    if (d.negative) {
      if (d.overflow || d.magnitude > kMax + 1) return std::numeric_limits<long long>::min();
      return static_cast<long long>(0 - d.magnitude);
    }
    if (d.overflow || d.magnitude > kMax) return std::numeric_limits<long long>::max();
    return static_cast<long long>(d.magnitude);
  }
  static std::uint64_t toUnsigned(const Digits& d) {
    if (d.overflow) return std::numeric_limits<std::uint64_t>::max();
    return d.negative ? 0 - d.magnitude : d.magnitude;
  }

  const char* at_;
  const char* end_;
};

}  // namespace telmor::controller
