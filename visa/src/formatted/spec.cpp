// Reading conversion specifications and literal text of VISA format strings.
#include "spec.h"

#include <cstring>

namespace telmor::formatted {
namespace {

// Reads VISA format strings for the formatter and the scanner. parseSpec turns the text after a
// '%' into a Spec in two stages: it collects the modifiers, then checkPrint or checkScan decides
// whether they fit the conversion code. The index `at` is the only parsing state, and it moves
// forward past what has been read. checkFormat walks a whole string with parseSpec and
// literalByte, so a bad format can be refused before an argument is touched. The Elem functions
// map a length modifier to the type of the data in memory.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Widths, precisions and counts: decimal, at most 9 digits.
bool takeNumber(const char* format, std::size_t& at, long& value) {
  // With no digit at all the result is 0 and still a success, so "%.f" means precision 0. Nine
  // digits give at most 999999999, which fits a 32-bit long.
  value = 0;
  std::size_t digits = 0;
  while (isDigit(format[at])) {
    if (++digits > 9) return false;
    value = value * 10 + (format[at] - '0');
    ++at;
  }
  return true;
}

// strchr also finds the terminating null, so a code of 0 would count as a match here and in
// isReal. parseSpec refuses a null code before the checks run.
bool isInteger(char c) { return std::strchr("diuoxX", c) != nullptr; }
bool isReal(char c) { return std::strchr("eEfFgG", c) != nullptr; }
bool isBlock(char c) { return c == 'b' || c == 'B' || c == 'y'; }

// The tests run from modifiers to codes: '!ol' and the z lengths belong to blocks alone, integers
// then take every remaining modifier, and an '@' form that gets past the real codes is an error. A
// code that no branch knows ends at the last return.
ViStatus checkPrint(const Spec& s) {
  const char c = s.code;
  const bool zLength = s.length == Length::Z32 || s.length == Length::Z64;
  if (s.little && !isBlock(c)) return VI_ERROR_INV_FMT;
  if (zLength && !isBlock(c)) return VI_ERROR_INV_FMT;
  if (isInteger(c)) return VI_SUCCESS;
  if (isReal(c)) {
    if (s.length == Length::H || s.length == Length::LL) return VI_ERROR_INV_FMT;
    // The non-decimal forms are for integers, so "%@Hd" passes and "%@Hf" does not, while "%@2f"
    // does.
    if (s.nr == 'H' || s.nr == 'Q' || s.nr == 'B') return VI_ERROR_INV_FMT;
    return VI_SUCCESS;
  }
  if (s.nr != 0) return VI_ERROR_INV_FMT;
  if (c == 'c' || c == 's') {
    if (s.array) return VI_ERROR_INV_FMT;
    if (s.length == Length::L) return VI_ERROR_NSUP_FMT;  // wide characters
    if (s.length != Length::None) return VI_ERROR_INV_FMT;
    return VI_SUCCESS;
  }
  if (c == 'n') {
    if (s.array || s.length == Length::BigL) return VI_ERROR_INV_FMT;
    return VI_SUCCESS;
  }
  if (isBlock(c)) {
    // The element count is the width: a number or '*'.
    if (s.array || s.precision >= 0 || s.precisionArg) return VI_ERROR_INV_FMT;
    if (s.width < 0 && !s.widthArg) return VI_ERROR_INV_FMT;
    if (s.minus || s.plus || s.space || s.alt || s.zero) return VI_ERROR_INV_FMT;
    return VI_SUCCESS;
  }
  return VI_ERROR_INV_FMT;
}

ViStatus checkScan(const Spec& s) {
  const char c = s.code;
  const bool zLength = s.length == Length::Z32 || s.length == Length::Z64;
  if (s.little && c != 'b' && c != 'y') return VI_ERROR_INV_FMT;
  if (zLength && c != 'b' && c != 'y') return VI_ERROR_INV_FMT;
  if (isInteger(c) || isReal(c)) {
    // For numbers, '#' may give an array's count but not the field width.
    if (s.widthArg) return VI_ERROR_INV_FMT;
    if (isReal(c) && (s.length == Length::H || s.length == Length::LL)) return VI_ERROR_INV_FMT;
    return VI_SUCCESS;
  }
  if (s.array) return VI_ERROR_INV_FMT;
  if (c == 'n') return s.length == Length::BigL || s.suppress ? VI_ERROR_INV_FMT : VI_SUCCESS;
  if (c == 'c' || c == 's' || c == '[' || c == 't' || c == 'T') {
    if (s.length == Length::L) return VI_ERROR_NSUP_FMT;  // wide characters
    return s.length == Length::None ? VI_SUCCESS : VI_ERROR_INV_FMT;
  }
  if (c == 'b' || c == 'y') {
    // Stored blocks need a bound: a count or '#'.
    if (!s.suppress && s.width < 0 && !s.widthArg) return VI_ERROR_INV_FMT;
    return VI_SUCCESS;
  }
  return VI_ERROR_INV_FMT;
}

}  // namespace

ViStatus parseSpec(const char* format, std::size_t& at, Direction direction, Spec& spec) {
  // The caller's Spec is reset first, so one object can be reused without modifiers leaking
  // between conversions.
  spec = Spec{};
  const bool print = direction == Direction::Print;
  // Only a '%' directly after the first one is the literal percent sign. In "%5%" the second '%'
  // becomes the code and the check refuses it.
  if (format[at] == '%') {
    spec.code = '%';
    ++at;
    return VI_SUCCESS;
  }
  if (print) {
    for (;; ++at) {
      const char c = format[at];
      if (c == '-') spec.minus = true;
      else if (c == '+') spec.plus = true;
      else if (c == ' ') spec.space = true;
      else if (c == '#') spec.alt = true;
      else if (c == '0') spec.zero = true;
      else break;
    }
  } else if (format[at] == '*') {
    spec.suppress = true;
    ++at;
  }
  const char fromArgs = print ? '*' : '#';
  bool haveWidth = false, haveLength = false;
  // Modifiers may come in varying order. One that cannot be taken again ends the loop and is read
  // as the code: in "%hhd" the second 'h' becomes the code and is refused. When printing,
  // "%-8.3,4lf" gives minus, width 8, precision 3, count 4, length L and code 'f'.
  for (;;) {
    const char c = format[at];
    if (c == 0) return VI_ERROR_INV_FMT;
    if ((isDigit(c) || c == fromArgs) && !haveWidth) {
      haveWidth = true;
      if (c == fromArgs) {
        spec.widthArg = true;
        ++at;
      } else if (!takeNumber(format, at, spec.width)) {
        return VI_ERROR_INV_FMT;
      }
    } else if (c == '.' && print && spec.precision < 0 && !spec.precisionArg) {
      ++at;
      if (format[at] == '*') {
        spec.precisionArg = true;
        ++at;
      } else if (!takeNumber(format, at, spec.precision)) {
        return VI_ERROR_INV_FMT;
      }
    } else if (c == ',' && !spec.array) {
      spec.array = true;
      ++at;
      if (format[at] == fromArgs) {
        spec.countArg = true;
        ++at;
      } else if (isDigit(format[at])) {
        if (!takeNumber(format, at, spec.count)) return VI_ERROR_INV_FMT;
      } else {
        return VI_ERROR_INV_FMT;
      }
    } else if (c == '@' && print && spec.nr == 0) {
      const char form = format[at + 1];
      // strchr matches the terminating null too, hence the test for 0. Without it, `at += 2` would
      // step beyond the end of the string.
      if (std::strchr("123HQB", form) == nullptr || form == 0) return VI_ERROR_INV_FMT;
      spec.nr = form;
      at += 2;
    } else if (c == '!' && format[at + 1] == 'o' && (format[at + 2] == 'l' || format[at + 2] == 'b')) {
      spec.little = format[at + 2] == 'l';
      at += 3;
    } else if (std::strchr("hlLzZ", c) != nullptr && !haveLength) {
      haveLength = true;
      ++at;
      if (c == 'h') spec.length = Length::H;
      else if (c == 'L') spec.length = Length::BigL;
      else if (c == 'z') spec.length = Length::Z32;
      else if (c == 'Z') spec.length = Length::Z64;
      else if (format[at] == 'l') {
        spec.length = Length::LL;
        ++at;
      } else {
        spec.length = Length::L;
      }
    } else {
      break;
    }
  }
  const char code = format[at];
  if (code == 0) return VI_ERROR_INV_FMT;
  ++at;
  spec.code = code;
  if (code == '[') {
    if (print) return VI_ERROR_INV_FMT;
    // The '^' is taken off before the test for a leading ']', so "%[^]x]" is a negated set holding
    // "]x".
    if (format[at] == '^') {
      spec.negated = true;
      ++at;
    }
    // A ']' first belongs to the set.
    if (format[at] == ']') spec.set += format[at++];
    while (format[at] != 0 && format[at] != ']') spec.set += format[at++];
    // The string ended inside the set. Stopping here keeps `at` on the terminator.
    if (format[at] != ']') return VI_ERROR_INV_FMT;
    ++at;
  }
  // `at` already stands behind the conversion, even when the check then fails.
  return print ? checkPrint(spec) : checkScan(spec);
}

ViStatus checkFormat(const char* format, Direction direction) {
  if (format == nullptr) return VI_ERROR_USER_BUF;
  std::size_t at = 0;
  while (format[at] != 0) {
    if (format[at] != '%') {
      literalByte(format, at);
      continue;
    }
    ++at;
    Spec spec;
    const ViStatus status = parseSpec(format, at, direction, spec);
    if (status < 0) return status;
  }
  return VI_SUCCESS;
}

// Returns an unsigned char so that bytes above 127 stay positive. Call it only while `format[at]`
// is not the terminator, since it steps over the first character unconditionally.
unsigned char literalByte(const char* format, std::size_t& at) {
  const char c = format[at++];
  if (c != '\\') return static_cast<unsigned char>(c);
  const char next = format[at];
  switch (next) {
    case 'n':
      ++at;
      return '\n';
    case 'r':
      ++at;
      return '\r';
    case 't':
      ++at;
      return '\t';
    case '\\':
    case '"':
    case '\'':
      ++at;
      return static_cast<unsigned char>(next);
    default:
      break;
  }
  if (next >= '0' && next <= '7') {
    unsigned value = 0;
    // The third digit is the last one taken: "\1234" gives byte 83 (1*64 + 2*8 + 3) and leaves '4'
    // as literal text. "\777" is 511, which the mask cuts to 255.
    for (int i = 0; i < 3 && format[at] >= '0' && format[at] <= '7'; ++i) value = value * 8 + static_cast<unsigned>(format[at++] - '0');
    return static_cast<unsigned char>(value & 0xFF);
  }
  // The backslash stands for itself before an unknown character or at the end of the string. `at`
  // stays on the next character, so the caller still sees the terminator or a '%'.
  return '\\';
}

// No length and 'l' both mean 32 bits, whatever the size of the platform's long.
Elem intElem(Length length) {
  switch (length) {
    case Length::H:
      return Elem::I16;
    case Length::LL:
    case Length::BigL:
      return Elem::I64;
    default:
      return Elem::I32;
  }
}

// Follows scanf: a plain real is a float, 'l' a double and 'L' a long double. Both checks refuse
// the other lengths on real codes.
Elem realElem(Length length) {
  switch (length) {
    case Length::L:
      return Elem::F64;
    case Length::BigL:
      return Elem::FLong;
    default:
      return Elem::F32;
  }
}

// Without a length the data are single bytes. The two z lengths select floating-point elements,
// which makes them meaningful for blocks only.
Elem blockElem(Length length) {
  switch (length) {
    case Length::H:
      return Elem::I16;
    case Length::L:
      return Elem::I32;
    case Length::LL:
    case Length::BigL:
      return Elem::I64;
    case Length::Z32:
      return Elem::F32;
    case Length::Z64:
      return Elem::F64;
    default:
      return Elem::I8;
  }
}

}  // namespace telmor::formatted
