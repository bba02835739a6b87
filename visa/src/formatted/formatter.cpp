// Formatting numbers, strings, arrays and IEEE 488.2 blocks for viPrintf.  Reals are
// written with std::to_chars, so the output never depends on the C locale.
#include "formatter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "block.h"
#include "spec.h"

namespace telmor::formatted {
namespace {

// Turns a format string and its arguments into bytes in memory, together with the offsets at which
// messages end. The main loop copies literal text and passes each parsed spec to a conversion
// step, which fetches the value, has a helper make its sign and digits, and pads them to the
// width. Arguments are taken strictly in order (width, precision, count, value), so moving one
// fetch would misread those after it. Output goes through one bounded sink that refuses a piece
// too large rather than cutting it. An error stops the work at once and leaves the output partly
// filled.
class Sink {
 public:
  Sink(Formatted& out, std::size_t limit) : out_(out), limit_(limit) {}
  bool put(const void* data, std::size_t n) {
    // Written without adding the sizes, which could wrap. The first test keeps `limit_ - n` from
    // going below zero: with a limit of 10 and n = 4, up to 6 bytes may already be present.
    if (n > limit_ || out_.bytes.size() > limit_ - n) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.bytes.insert(out_.bytes.end(), p, p + n);
    return true;
  }
  bool put(const std::string& s) { return put(s.data(), s.size()); }
  bool put(std::uint8_t byte) { return put(&byte, 1); }
  // The mark is the offset just past the last byte of a message; Buffers::put() cuts the output at
  // these offsets.
  void markEnd() { out_.ends.push_back(out_.bytes.size()); }
  std::size_t size() const { return out_.bytes.size(); }
  // The min() makes this 0, not a huge wrapped number, when the output already exceeds the limit.
  std::size_t room() const { return limit_ - std::min(limit_, out_.bytes.size()); }

 private:
  Formatted& out_;
  std::size_t limit_;
};

// Pads `body` (sign and prefix first, then digits) to the field width.
std::string pad(const Spec& s, std::string sign, std::string digits, bool numeric, long width) {
  const std::size_t length = sign.size() + digits.size();
  // A negative width means none, and a field never cuts text that is longer than it.
  if (width < 0 || static_cast<std::size_t>(width) <= length) return sign + digits;
  const std::size_t fill = static_cast<std::size_t>(width) - length;
  // Tested before the zero flag, so '-' wins when both are given.
  if (s.minus) return sign + digits + std::string(fill, ' ');
  // Zeros go between sign and digits: "-" and "42" at width 6 give "-00042".
  if (s.zero && numeric) return sign + std::string(fill, '0') + digits;
  return std::string(fill, ' ') + sign + digits;
}

std::string toBase(std::uint64_t value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  // The body runs once even for 0, which gives "0" instead of an empty string.
  do {
    text.insert(text.begin(), digits[value % base]);
    value /= base;
  } while (value != 0);
  return text;
}

// The bits of an integer argument as its conversion sees them.
struct IntValue {
  bool negative = false;
  std::uint64_t magnitude = 0;  // absolute value for signed codes, the bits for unsigned
  unsigned bits = 32;           // width of the argument's type
};

IntValue interpret(std::int64_t raw, Length length, IntArg kind, bool isSigned) {
  unsigned bits = 32;
  // The length H decides first, because a short travels through a variable argument list as an int
  // and `kind` cannot tell it apart. A raw 65535 then reads as -1 when signed and as 65535 when
  // unsigned.
  if (length == Length::H) bits = 16;
  else if (kind == IntArg::Long) bits = sizeof(long) * 8;
  else if (kind == IntArg::LongLong) bits = 64;
  IntValue v;
  v.bits = bits;
  if (isSigned) {
    std::int64_t value = raw;
    if (bits == 16) value = static_cast<std::int16_t>(raw);
    else if (bits == 32) value = static_cast<std::int32_t>(raw);
    v.negative = value < 0;
    // Negated in unsigned arithmetic, since the most negative 64-bit value has no positive
    // counterpart: it yields 2^63 without signed overflow.
    v.magnitude = v.negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  } else {
    const auto u = static_cast<std::uint64_t>(raw);
    // Shifting by 64 is undefined, so full-width values skip the mask.
    v.magnitude = bits == 64 ? u : u & ((std::uint64_t{1} << bits) - 1);
  }
  return v;
}

std::string formatInteger(const Spec& s, IntValue v, long width, long precision) {
  const char c = s.code;
  const bool isSigned = c == 'd' || c == 'i';
  if (s.nr == 'H' || s.nr == 'Q' || s.nr == 'B') {
    // IEEE 488.2 non-decimal numeric: "#H1F", "#Q17", "#B11111" of the value's bits.
    const unsigned base = s.nr == 'H' ? 16 : s.nr == 'Q' ? 8 : 2;
    std::uint64_t bits = v.magnitude;
    // Goes back from the absolute value to two's complement; the mask below then trims it to the
    // argument's width, so -1 as a 16-bit value gives "#HFFFF".
    if (v.negative) bits = 0 - bits;
    if (v.bits < 64) bits &= (std::uint64_t{1} << v.bits) - 1;
    // Passed as non-numeric, so the zero flag pads with spaces; zeros would otherwise land in
    // front of the '#'.
    return pad(s, "", std::string("#") + s.nr + toBase(bits, base, true), false, width);
  }
  unsigned base = 10;
  if (c == 'o') base = 8;
  if (c == 'x' || c == 'X') base = 16;
  std::string digits = toBase(v.magnitude, base, c == 'X');
  if (precision >= 0) {
    // As in C, zero with an explicit precision of 0 has no digits at all, leaving just sign and
    // padding.
    if (precision == 0 && v.magnitude == 0) digits.clear();
    if (digits.size() < static_cast<std::size_t>(precision))
      digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
  }
  std::string sign;
  if (isSigned) {
    if (v.negative) sign = "-";
    else if (s.plus) sign = "+";
    else if (s.space) sign = " ";
  }
  // Comes after the precision zeros, which may already supply the leading 0: 8 becomes "010", and
  // with precision 3 it is "010" too, not "0010".
  if (s.alt && c == 'o' && (digits.empty() || digits[0] != '0')) digits.insert(digits.begin(), '0');
  // The prefix joins the sign so that zero fill follows it: 255 with '#', '0' and width 6 gives
  // "0x00ff".
  if (s.alt && (c == 'x' || c == 'X') && v.magnitude != 0) sign += c == 'x' ? "0x" : "0X";
  Spec padding = s;
  // As in C, an explicit precision switches the zero flag off; a copy is changed because `s` is
  // const.
  if (precision >= 0) padding.zero = false;
  return pad(padding, sign, digits, true, width);
}

template <typename Real>
std::string charsOf(Real value, std::chars_format form, int precision) {
  std::string text(64 + static_cast<std::size_t>(precision), '\0');
  for (;;) {
    auto result = std::to_chars(text.data(), text.data() + text.size(), value, form, precision);
    if (result.ec == std::errc()) {
      text.resize(static_cast<std::size_t>(result.ptr - text.data()));
      return text;
    }
    // The first size suits common values, but fixed notation of a large one needs more: 1e300 with
    // six decimals takes 308 characters, so the buffer grows from 70 through 140 and 280 to 560.
    text.resize(text.size() * 2);
  }
}

template <typename Real>
std::string realDigits(Real value, char code, int precision, bool alt) {
  // Letter case is ignored here; formatReal() raises the finished text for upper-case codes. It
  // has also removed the sign and kept out infinities and NaNs.
  const char lower = static_cast<char>(code | 0x20);
  if (lower == 'f') {
    std::string text = charsOf(value, std::chars_format::fixed, precision);
    if (alt && precision == 0) text += '.';
    return text;
  }
  if (lower == 'e') {
    std::string text = charsOf(value, std::chars_format::scientific, precision);
    if (alt && precision == 0) text.insert(text.begin() + static_cast<std::ptrdiff_t>(text.find('e')), '.');
    return text;
  }
  // %g: scientific when the exponent is below -4 or not below the precision.
  const int p = precision == 0 ? 1 : precision;
  int exponent = 0;
  if (value != 0) {
    // The exponent is read from text already rounded to p digits, so a carry is counted: 999999.9
    // with p = 6 becomes 1.00000e+06, exponent 6, and so takes scientific form.
    const std::string sci = charsOf(value, std::chars_format::scientific, p - 1);
    exponent = std::stoi(sci.substr(sci.find('e') + 1));
  }
  // p counts significant digits, so fixed form gets p - 1 - exponent decimals: 123.456 with p = 6
  // has exponent 2 and 3 decimals. The exponent test keeps that number from going negative.
  std::string text = exponent < -4 || exponent >= p
                         ? charsOf(value, std::chars_format::scientific, p - 1)
                         : charsOf(value, std::chars_format::fixed, p - 1 - exponent);
  if (!alt) {
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    const std::string tail = e == std::string::npos ? "" : text.substr(e);
    // Without a point the zeros are part of the value: "100" has to stay as it is, while
    // "1.50000e+10" becomes "1.5e+10".
    if (mantissa.find('.') != std::string::npos) {
      while (mantissa.back() == '0') mantissa.pop_back();
      if (mantissa.back() == '.') mantissa.pop_back();
    }
    text = mantissa + tail;
  } else if (text.find('.') == std::string::npos) {
    // With '#' the point stays even when no digit follows it, and it belongs before any exponent:
    // "1e+10" becomes "1.e+10".
    const std::size_t e = text.find('e');
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(e == std::string::npos ? text.size() : e), '.');
  }
  return text;
}

std::string formatReal(const Spec& s, long double value, bool isLong, long width, long precision) {
  char code = s.code;
  // The nr setting overrides the conversion letter, and '1' drops the precision too, so 2.7 prints
  // as "3".
  if (s.nr == '1') {
    code = 'f';
    precision = 0;
  } else if (s.nr == '2') {
    code = 'f';
  } else if (s.nr == '3') {
    code = 'E';
  }
  const int p = precision < 0 ? 6 : static_cast<int>(precision);
  const bool upper = code >= 'A' && code <= 'Z';
  std::string sign;
  // signbit() also catches -0.0, which a comparison with 0 would miss; from here on `value`
  // carries no sign.
  if (std::signbit(value)) {
    sign = "-";
    value = -value;
  } else if (s.plus) {
    sign = "+";
  } else if (s.space) {
    sign = " ";
  }
  std::string digits;
  bool numeric = true;
  if (std::isnan(value) || std::isinf(value)) {
    digits = std::isnan(value) ? "nan" : "inf";
    // Keeps the zero flag from producing text such as "000inf".
    numeric = false;
  } else if (isLong) {
    digits = realDigits(value, code, p, s.alt);
  } else {
    // Narrowed back to double, so an integer beyond 2^53 that arrives through nr '2' or '3' may be
    // rounded.
    digits = realDigits(static_cast<double>(value), code, p, s.alt);
  }
  if (upper)
    for (char& ch : digits) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  return pad(s, sign, digits, numeric, width);
}

// Returns the element sign-extended; for unsigned codes interpret() later masks it back to the
// element's width.
std::int64_t readIntElement(Elem elem, const void* array, std::size_t index) {
  const auto* base = static_cast<const unsigned char*>(array);
  switch (elem) {
    case Elem::I16: {
      std::int16_t v;
      std::memcpy(&v, base + index * 2, 2);
      return v;
    }
    case Elem::I64: {
      std::int64_t v;
      std::memcpy(&v, base + index * 8, 8);
      return v;
    }
    default: {
      std::int32_t v;
      std::memcpy(&v, base + index * 4, 4);
      return v;
    }
  }
}

long double readRealElement(Elem elem, const void* array, std::size_t index) {
  const auto* base = static_cast<const unsigned char*>(array);
  if (elem == Elem::F32) {
    float v;
    std::memcpy(&v, base + index * 4, 4);
    return v;
  }
  if (elem == Elem::F64) {
    double v;
    std::memcpy(&v, base + index * 8, 8);
    return v;
  }
  long double v;
  std::memcpy(&v, base + index * sizeof(long double), sizeof(long double));
  return v;
}

class Formatter {
 public:
  Formatter(Args& args, Formatted& out, std::size_t limit) : args_(args), sink_(out, limit) {}

  ViStatus run(const char* fmt) {
    if (fmt == nullptr) return VI_ERROR_USER_BUF;
    std::size_t at = 0;
    while (fmt[at] != 0) {
      if (fmt[at] != '%') {
        // literalByte() has to move `at` past what it read, because this branch does not advance
        // it.
        const unsigned char byte = literalByte(fmt, at);
        if (!sink_.put(byte)) return VI_ERROR_ALLOC;
        // Just newlines written in the format end a message; one inside a string argument or block
        // data goes out as an ordinary byte.
        if (byte == '\n') sink_.markEnd();
        continue;
      }
      ++at;
      Spec spec;
      ViStatus status = parseSpec(fmt, at, Direction::Print, spec);
      if (status < 0) return status;
      status = convert(spec);
      if (status < 0) return status;
    }
    return VI_SUCCESS;
  }

 private:
  // A '*' argument: an int; a negative width means '-' (C), a negative precision none.
  ViStatus intArg(long& value) {
    std::int64_t raw = 0;
    if (!args_.integer(IntArg::Int, raw)) return VI_ERROR_INV_FMT;
    value = static_cast<long>(static_cast<int>(raw));
    return VI_SUCCESS;
  }

  ViStatus convert(Spec& s) {
    if (s.code == '%') return sink_.put('%') ? VI_SUCCESS : VI_ERROR_ALLOC;
    long width = s.width, precision = s.precision;
    ViStatus status = VI_SUCCESS;
    if (s.widthArg && (status = intArg(width)) < 0) return status;
    // As in C, a '*' argument of -8 means left-justified in a field of 8.
    if (s.widthArg && width < 0) {
      s.minus = true;
      width = -width;
    }
    if (s.precisionArg && (status = intArg(precision)) < 0) return status;
    if (precision < -1) precision = -1;
    long count = s.count;
    if (s.countArg && (status = intArg(count)) < 0) return status;
    if (s.array && count < 0) return VI_ERROR_INV_FMT;
    // A field wider than the output may grow is refused before any text is made for it.
    if (width > 0 && static_cast<std::size_t>(width) > sink_.room()) return VI_ERROR_ALLOC;
    // With the limit of 2^30 that exports.cpp passes, this also keeps the precision within the int
    // that formatReal() casts it to.
    if (precision > 0 && static_cast<std::size_t>(precision) > sink_.room()) return VI_ERROR_ALLOC;

    switch (s.code) {
      case 'b':
      case 'B':
      case 'y':
        // For blocks the width is the number of elements, so it cannot be left out.
        if (width < 0) return VI_ERROR_INV_FMT;
        return block(s, static_cast<std::size_t>(width));
      case 'c': {
        std::int64_t raw = 0;
        if (!args_.integer(IntArg::Int, raw)) return VI_ERROR_INV_FMT;
        return put(pad(s, "", std::string(1, static_cast<char>(raw)), false, width));
      }
      case 's': {
        const char* text = nullptr;
        if (!args_.text(text)) return VI_ERROR_INV_FMT;
        if (text == nullptr) return VI_ERROR_USER_BUF;
        std::size_t n = 0;
        while (text[n] != 0 && (precision < 0 || n < static_cast<std::size_t>(precision))) ++n;
        return put(pad(s, "", std::string(text, n), false, width));
      }
      case 'n': {
        const Elem elem = intElem(s.length);
        void* target = nullptr;
        if (!args_.output(elem, 1, target)) return VI_ERROR_INV_FMT;
        if (target == nullptr) return VI_ERROR_USER_BUF;
        // Counts all bytes in the output so far, including earlier messages of the same call. A
        // 16-bit target keeps the low bits: 70000 is stored as 4464.
        const auto written = static_cast<std::int64_t>(sink_.size());
        if (elem == Elem::I16) {
          const auto v = static_cast<std::int16_t>(written);
          std::memcpy(target, &v, sizeof v);
        } else if (elem == Elem::I64) {
          std::memcpy(target, &written, sizeof written);
        } else {
          const auto v = static_cast<std::int32_t>(written);
          std::memcpy(target, &v, sizeof v);
        }
        return VI_SUCCESS;
      }
      default:
        break;
    }
    const bool real = std::strchr("eEfFgG", s.code) != nullptr;
    const bool isSigned = s.code == 'd' || s.code == 'i';
    // An integer code with nr '2' or '3' still takes an integer argument but prints it as a real.
    const bool realOut = real || s.nr == '2' || s.nr == '3';
    if (s.array) {
      const Elem elem = real ? realElem(s.length) : intElem(s.length);
      const void* array = nullptr;
      if (!args_.input(elem, static_cast<std::size_t>(count), array)) return VI_ERROR_INV_FMT;
      // A null array is accepted with a count of 0, which writes nothing.
      if (array == nullptr && count > 0) return VI_ERROR_USER_BUF;
      for (long i = 0; i < count; ++i) {
        // Width and precision apply to each element, the comma standing outside the field: 1, 2, 3
        // at width 3 give "  1,  2,  3".
        if (i > 0 && !sink_.put(',')) return VI_ERROR_ALLOC;
        std::string text;
        const auto index = static_cast<std::size_t>(i);
        if (real) {
          text = formatReal(s, readRealElement(elem, array, index), elem == Elem::FLong, width, precision);
        } else {
          const std::int64_t raw = readIntElement(elem, array, index);
          // The kind follows the stored element size, so a 32-bit -1 prints as ffffffff under 'x'
          // despite its sign extension to 64 bits.
          const IntArg kind = elem == Elem::I64 ? IntArg::LongLong : IntArg::Int;
          if (realOut) text = formatReal(s, static_cast<long double>(raw), false, width, precision);
          else text = formatInteger(s, interpret(raw, s.length == Length::H ? Length::H : Length::None, kind, isSigned), width, precision);
        }
        if (!sink_.put(text)) return VI_ERROR_ALLOC;
      }
      return VI_SUCCESS;
    }
    if (real) {
      const bool isLong = s.length == Length::BigL;
      long double value = 0;
      if (!args_.real(isLong, value)) return VI_ERROR_INV_FMT;
      return put(formatReal(s, value, isLong, width, precision));
    }
    IntArg kind = IntArg::Int;
    if (s.length == Length::L) kind = IntArg::Long;
    if (s.length == Length::LL || s.length == Length::BigL) kind = IntArg::LongLong;
    std::int64_t raw = 0;
    if (!args_.integer(kind, raw)) return VI_ERROR_INV_FMT;
    if (realOut) {
      // interpret() comes before the conversion to real, so an unsigned value of 2^63 or more
      // stays positive and a short is narrowed first.
      const IntValue v = interpret(raw, s.length, kind, isSigned);
      long double value = static_cast<long double>(v.magnitude);
      if (v.negative) value = -value;
      return put(formatReal(s, value, false, width, precision));
    }
    return put(formatInteger(s, interpret(raw, s.length, kind, isSigned), width, precision));
  }

  ViStatus block(const Spec& s, std::size_t count) {
    const Elem elem = blockElem(s.length);
    const void* array = nullptr;
    if (!args_.input(elem, count, array)) return VI_ERROR_INV_FMT;
    if (array == nullptr && count > 0) return VI_ERROR_USER_BUF;
    const std::size_t size = wireSize(elem);
    // The header states bytes, not elements: three 16-bit elements make 6 and the header "#16".
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * size;
    // Code 'b' states its length and 'B' opens with "#0" and ends with a newline; 'y' gets neither
    // header nor terminator.
    if (s.code == 'b') {
      const std::string header = definiteHeader(bytes);
      if (header.empty()) return VI_ERROR_ALLOC;
      if (!sink_.put(header)) return VI_ERROR_ALLOC;
    } else if (s.code == 'B') {
      if (!sink_.put(std::string("#0"))) return VI_ERROR_ALLOC;
    }
    // Eight bytes hold any element, as even a long double travels as a 64-bit real.
    std::uint8_t element[8];
    for (std::size_t i = 0; i < count; ++i) {
      encodeElement(elem, array, i, s.little, element);
      if (!sink_.put(element, size)) return VI_ERROR_ALLOC;
    }
    if (s.code == 'B') {
      // An indefinite block ends with a line feed and END.
      if (!sink_.put('\n')) return VI_ERROR_ALLOC;
      // The mark makes Buffers::put() send END with the newline, since the "#0" header gives the
      // receiver no length to stop at.
      sink_.markEnd();
    }
    return VI_SUCCESS;
  }

  ViStatus put(const std::string& text) { return sink_.put(text) ? VI_SUCCESS : VI_ERROR_ALLOC; }

  Args& args_;
  Sink sink_;
};

}  // namespace

// Appends to `out` without clearing it, and `limit` covers bytes already there.
ViStatus format(const char* fmt, Args& args, Formatted& out, std::size_t limit) {
  Formatter formatter(args, out, limit);
  return formatter.run(fmt);
}

}  // namespace telmor::formatted
