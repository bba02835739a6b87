// Parsing responses for viScanf: integers in decimal, C and IEEE 488.2 non-decimal forms,
// reals in the IEEE 488.2 forms (parsed with std::from_chars, independent of the C
// locale), strings, arrays and IEEE 488.2 blocks.
#include "scanner.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <charconv>
#include <cstring>
#include <string>

#include "block.h"
#include "spec.h"

namespace telmor::formatted {
namespace {

// Turns response bytes into stored values by walking a VISA format string once, left to right.
// Whitespace in the format skips any run of whitespace in the response, other literals must match,
// and conversions go on to the number, text or block path, which gets its target through Args and
// pulls bytes one at a time with peek() and next(). Input cannot be backed up, so a byte once
// taken stays consumed even when the conversion then fails. A peek() of -1 means the end or a
// failed read, so status() decides which before a result is returned.
constexpr ViStatus kMismatch = VI_ERROR_INV_FMT;
// The longest real number accepted, in characters.
constexpr std::size_t kMaxRealChars = 512;

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// The 99 for anything else, including the -1 that peek() gives at the end, is above every base
// used here, so a single comparison with the base ends a number.
int digitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Copies with memcpy, so the caller's array needs no particular alignment. The narrowing casts
// keep the low bits and check nothing; intValue tests the range before it calls this.
void storeInt(Elem elem, void* array, std::size_t index, std::int64_t value) {
  auto* base = static_cast<unsigned char*>(array);
  if (elem == Elem::I16) {
    const auto v = static_cast<std::int16_t>(value);
    std::memcpy(base + index * 2, &v, 2);
  } else if (elem == Elem::I64) {
    std::memcpy(base + index * 8, &value, 8);
  } else {
    const auto v = static_cast<std::int32_t>(value);
    std::memcpy(base + index * 4, &v, 4);
  }
}

void storeReal(Elem elem, void* array, std::size_t index, double value) {
  auto* base = static_cast<unsigned char*>(array);
  if (elem == Elem::F32) {
    const auto v = static_cast<float>(value);
    std::memcpy(base + index * 4, &v, 4);
  } else if (elem == Elem::F64) {
    std::memcpy(base + index * 8, &value, 8);
  } else {
    const long double v = value;
    std::memcpy(base + index * sizeof(long double), &v, sizeof(long double));
  }
}

// Whether `c` is in a %[...] set: its characters and "a-z" ranges (a '-' first or last is
// itself).
bool inSet(const std::string& set, int c) {
  for (std::size_t i = 0; i < set.size(); ++i) {
    const auto low = static_cast<unsigned char>(set[i]);
    // A range needs a character on both sides of the '-': in "a-z" the three are used up together,
    // while in "a-" the test fails and the '-' is compared as itself on the next pass. A reversed
    // range such as "z-a" matches nothing.
    if (i + 2 < set.size() && set[i + 1] == '-') {
      const auto high = static_cast<unsigned char>(set[i + 2]);
      if (c >= low && c <= high) return true;
      i += 2;
    } else if (c == low) {
      return true;
    }
  }
  return false;
}

// The power of ten of the first significant digit of a real's text ("0.05E3": 1); only
// its sign matters, to tell a value too large from one too small.
long decimalExponent(const char* text) {
  if (*text == '-') ++text;
  long position = 0;  // of the first significant digit, counted down from the point
  long before = 0;    // digits before the point
  bool seen = false, point = false;
  for (; *text != 0 && *text != 'e' && *text != 'E'; ++text) {
    if (*text == '.') {
      point = true;
      continue;
    }
    if (!point) ++before;
    if (!seen && *text != '0') {
      seen = true;
      position = point ? -1 - position : before - 1;
    } else if (!seen && point) {
      ++position;
    }
  }
  // A mantissa of zeros alone has no significant digit. Returning here also keeps LONG_MIN out of
  // the sum below.
  if (!seen) return LONG_MIN;
  long exponent = 0;
  if (*text == 'e' || *text == 'E') {
    ++text;
    const bool negative = *text == '-';
    if (*text == '+' || *text == '-') ++text;
    // The cap keeps a long run of exponent digits from overflowing: the largest intermediate is
    // 1000000009, which fits a 32-bit long.
    for (; *text >= '0' && *text <= '9'; ++text) exponent = std::min(exponent * 10 + (*text - '0'), 100000000L);
    if (negative) exponent = -exponent;
  }
  return position + exponent;
}

// Serves one scan: consumed_ and lastTaken_ carry state from conversion to conversion and are not
// reset, so scan() makes a new object for each call. It keeps references to the input and the
// arguments, which must outlive it.
class Scanner {
 public:
  Scanner(Input& in, Args& args) : in_(in), args_(args) {}

  ViStatus run(const char* fmt) {
    // The whole format is checked before the first byte is read, so a format refused here consumes
    // no input and stores nothing.
    ViStatus status = checkFormat(fmt, Direction::Scan);
    if (status < 0) return status;
    ViStatus result = VI_SUCCESS;
    std::size_t at = 0;
    while (fmt[at] != 0) {
      if (fmt[at] != '%') {
        const unsigned char byte = literalByte(fmt, at);
        if (isSpace(byte)) {
          skipSpace();
        } else if (peek() == byte) {
          next();
        } else {
          return failure();
        }
        // Skipping whitespace ends quietly on a failed read, so the failure has to be picked up
        // here.
        if (in_.status() < 0) return in_.status();
        continue;
      }
      ++at;
      Spec spec;
      status = parseSpec(fmt, at, Direction::Scan, spec);
      if (status < 0) return status;
      status = convert(spec);
      // The read status comes before the conversion's own. A number cut off by a failed read, say
      // "12" of "1234", converts without complaint, and only this test turns it into an error.
      if (in_.status() < 0) return in_.status();
      if (status < 0) return status;
      // A positive status such as VI_SUCCESS_MAX_CNT does not stop the scan. It is kept, and later
      // conversions that succeed plainly do not overwrite it.
      if (status != VI_SUCCESS) result = status;
    }
    return result;
  }

 private:
  int peek() { return in_.peek(); }
  void next() {
    in_.next();
    ++consumed_;
  }
  void skipSpace() {
    while (isSpace(peek())) next();
  }
  // For use where an unexpected byte was seen: peek() gives -1 for a failed read too, and then the
  // read's error is the one to report, not a mismatch.
  ViStatus failure() const { return in_.status() < 0 ? in_.status() : kMismatch; }

  // A count argument: a pointer to a ViUInt32 that gives a bound and gets what was stored.
  ViStatus countArg(ViUInt32*& cell) {
    void* p = nullptr;
    if (!args_.output(Elem::I32, 1, p)) return VI_ERROR_INV_FMT;
    if (p == nullptr) return VI_ERROR_USER_BUF;
    cell = static_cast<ViUInt32*>(p);
    return VI_SUCCESS;
  }

  ViStatus convert(const Spec& s) {
    switch (s.code) {
      case '%':
        skipSpace();
        if (peek() != '%') return failure();
        next();
        return VI_SUCCESS;
      case 'n': {
        void* p = nullptr;
        const Elem elem = intElem(s.length);
        if (!args_.output(elem, 1, p)) return VI_ERROR_INV_FMT;
        if (p == nullptr) return VI_ERROR_USER_BUF;
        // Counts the bytes taken since the start of this scan, skipped whitespace included. It
        // reads no input.
        storeInt(elem, p, 0, static_cast<std::int64_t>(consumed_));
        return VI_SUCCESS;
      }
      case 'c':
      case 's':
      case '[':
      case 't':
      case 'T':
        return text(s);
      case 'b':
      case 'y':
        return block(s);
      default:
        return number(s);
    }
  }

  // ---- Numbers ----------------------------------------------------------------

  struct Limit {
    long left;  // characters still allowed; negative: no bound
    bool room() const { return left != 0; }
    void take() {
      // Only a positive bound is counted down, so -1 never reaches 0 and room() stays true for a
      // number without a width.
      if (left > 0) --left;
    }
  };

  // Handles single numbers and comma-separated lists alike, a single one being a list of capacity
  // 1. With suppression the target stays null, and the value is still parsed and range-checked but
  // not stored.
  ViStatus number(const Spec& s) {
    const bool real = std::strchr("eEfFgG", s.code) != nullptr;
    const Elem elem = real ? realElem(s.length) : intElem(s.length);
    std::size_t capacity = 1;
    ViUInt32* cell = nullptr;
    ViStatus status = VI_SUCCESS;
    if (s.array) {
      if (s.countArg) {
        if ((status = countArg(cell)) < 0) return status;
        capacity = *cell;
      } else {
        capacity = static_cast<std::size_t>(s.count);
      }
    }
    void* array = nullptr;
    if (!s.suppress) {
      if (!args_.output(elem, capacity, array)) return VI_ERROR_INV_FMT;
      if (array == nullptr && capacity > 0) return VI_ERROR_USER_BUF;
    }
    std::size_t stored = 0;
    for (std::size_t i = 0; i < capacity; ++i) {
      if (i > 0) {
        skipSpace();
        // A list shorter than the capacity is a success. Once the capacity is reached the loop
        // ends before looking for a comma, so "1,2,3" into two elements leaves ",3" unread.
        if (peek() != ',') break;
        next();
      }
      status = real ? realValue(s, elem, array, i) : intValue(s, elem, array, i);
      if (status < 0) break;
      ++stored;
    }
    // Written after a failure too: for "1,2,x" the count becomes 2, telling the caller how many
    // elements are valid.
    if (cell != nullptr) *cell = static_cast<ViUInt32>(stored);
    return status;
  }

  // Reads sign, prefix and digits, all of which count against the width; the whitespace before
  // them does not. The magnitude is gathered unsigned in 64 bits and checked against the element's
  // range only at the end.
  ViStatus intValue(const Spec& s, Elem elem, void* array, std::size_t index) {
    skipSpace();
    Limit limit{s.width > 0 ? s.width : -1};
    bool negative = false;
    if (limit.room() && (peek() == '+' || peek() == '-')) {
      negative = peek() == '-';
      next();
      limit.take();
    }
    unsigned base = 10;
    const char c = s.code;
    if (c == 'o') base = 8;
    if (c == 'x' || c == 'X') base = 16;
    // Tells plain signed decimal input from the forms that spell out a bit pattern; the range
    // check at the end allows the latter the full unsigned range.
    bool decimal = base == 10 && c != 'u';
    std::uint64_t value = 0;
    std::size_t digits = 0;
    bool overflow = false;
    auto accumulate = [&](unsigned digitBase) {
      while (limit.room()) {
        const int d = digitValue(peek());
        if (d >= static_cast<int>(digitBase)) break;
        // Tested before multiplying, since the product would wrap silently. The remaining digits
        // are still consumed, and the number is refused after the loop.
        if (value > (UINT64_MAX - static_cast<unsigned>(d)) / digitBase) overflow = true;
        value = value * digitBase + static_cast<unsigned>(d);
        next();
        limit.take();
        ++digits;
      }
    };
    if (limit.room() && peek() == '#') {
      // IEEE 488.2 non-decimal numeric data: #H, #Q, #B.
      next();
      limit.take();
      const int form = peek();
      if (form == 'H' || form == 'h') base = 16;
      else if (form == 'Q' || form == 'q') base = 8;
      else if (form == 'B' || form == 'b') base = 2;
      else return failure();
      next();
      limit.take();
      decimal = false;
      accumulate(base);
    } else {
      // A leading 0 has to be consumed before it is known whether an x follows. It counts as a
      // digit, so "0" alone is valid; for %i it also selects octal, so "017" gives 15.
      if ((c == 'i' || base == 16) && limit.room() && peek() == '0') {
        next();
        limit.take();
        ++digits;
        if (limit.room() && (peek() == 'x' || peek() == 'X')) {
          next();
          limit.take();
          base = 16;
          // The 0 was part of the prefix and no longer counts as a digit, so "0x" with nothing
          // after it is refused.
          digits = 0;
        } else if (c == 'i') {
          base = 8;
        }
        if (c == 'i' && base != 10) decimal = false;
      }
      accumulate(base);
    }
    if (digits == 0) return failure();
    if (overflow) return kMismatch;
    const unsigned bits = elem == Elem::I16 ? 16 : elem == Elem::I64 ? 64 : 32;
    const std::uint64_t unsignedMax = bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
    const std::uint64_t signedMax = unsignedMax >> 1;
    const bool unsignedCode = c == 'u' || c == 'o' || c == 'x' || c == 'X';
    std::int64_t stored = 0;
    if (negative) {
      // The magnitude may be one above the signed maximum: for 16 bits 32768 is accepted and
      // becomes -32768. The unsigned codes refuse a minus sign altogether, even before 0.
      if (unsignedCode || value > signedMax + 1) return kMismatch;
      stored = static_cast<std::int64_t>(0 - value);
    } else {
      // With a 16-bit target, "#HFFFF" under %d passes the limit of 65535 and is stored as -1,
      // while decimal "65535" exceeds 32767 and is refused.
      if (value > (decimal && !unsignedCode ? signedMax : unsignedMax)) return kMismatch;
      stored = static_cast<std::int64_t>(value);
    }
    if (array != nullptr) storeInt(elem, array, index, stored);
    return VI_SUCCESS;
  }

  // Collects the characters that form a real number into a token first, because from_chars needs
  // contiguous text and the input comes byte by byte. The width covers sign, point and exponent.
  ViStatus realValue(const Spec& s, Elem elem, void* array, std::size_t index) {
    skipSpace();
    Limit limit{s.width > 0 ? s.width : -1};
    std::string token;
    bool tooLong = false;
    auto take = [&] {
      // Characters past the limit are consumed but not kept. The flag then refuses the number, as
      // parsing the shortened token would give a wrong value.
      if (token.size() < kMaxRealChars) token += static_cast<char>(peek());
      else tooLong = true;
      next();
      limit.take();
    };
    if (limit.room() && (peek() == '+' || peek() == '-')) take();
    // Digits on both sides of the point are counted together, so "5." and ".5" are accepted and
    // "." is not.
    std::size_t mantissa = 0;
    while (limit.room() && isDigit(peek())) {
      take();
      ++mantissa;
    }
    if (limit.room() && peek() == '.') {
      take();
      while (limit.room() && isDigit(peek())) {
        take();
        ++mantissa;
      }
    }
    if (mantissa == 0) return failure();
    if (limit.room() && (peek() == 'e' || peek() == 'E')) {
      take();
      if (limit.room() && (peek() == '+' || peek() == '-')) take();
      std::size_t exponent = 0;
      while (limit.room() && isDigit(peek())) {
        take();
        ++exponent;
      }
      // The 'e' is already consumed and cannot be given back, so "1E" fails instead of being read
      // as 1.
      if (exponent == 0) return failure();
    }
    if (tooLong) return kMismatch;
    const char* first = token.data();
    // std::from_chars accepts a leading minus but no plus.
    if (*first == '+') ++first;
    double value = 0;
    const auto result = std::from_chars(first, token.data() + token.size(), value);
    if (result.ptr != token.data() + token.size()) return kMismatch;
    if (result.ec == std::errc::result_out_of_range) {
      // Tiny values become zero; values beyond the largest double are refused.
      if (decimalExponent(first) > 0) return kMismatch;
      value = 0;
    } else if (result.ec != std::errc()) {
      return kMismatch;
    }
    // Checked while still a double, because converting an out-of-range double to float is
    // undefined behaviour.
    if (elem == Elem::F32 && (value > FLT_MAX || value < -FLT_MAX)) return kMismatch;
    if (array != nullptr) storeReal(elem, array, index, value);
    return VI_SUCCESS;
  }

  // ---- Strings ----------------------------------------------------------------

  bool accepts(const Spec& s, int c, bool started) {
    switch (s.code) {
      case 's':
        return !isSpace(c);
      case '[':
        return inSet(s.set, c) != s.negated;
      case 'T':
        // Stops after a line feed, which is itself taken into the string. Without the test of
        // `started`, a line feed taken by an earlier conversion would end this one before its
        // first byte.
        return !started || lastTaken_ != '\n';
      default:  // c, t: every byte
        return true;
    }
  }

  // With a known bound the target is fetched first and filled directly. Without one the characters
  // gather in `unbounded`, and the argument is fetched once the needed size is known.
  ViStatus text(const Spec& s) {
    const bool terminated = s.code != 'c';
    ViUInt32* cell = nullptr;
    ViStatus status = VI_SUCCESS;
    // How many characters may be stored; -1: as many as come.
    long most = -1;
    if (s.widthArg) {
      if ((status = countArg(cell)) < 0) return status;
      // A buffer of no bytes gets nothing, not even a terminator.
      if (*cell == 0) return VI_SUCCESS;
      const long size = *cell > 0x7FFFFFFFu ? 0x7FFFFFFFL : static_cast<long>(*cell);
      // One byte of the caller's size is kept for the terminator: a size of 10 allows 9
      // characters, and a size of 1 gives an empty string.
      most = terminated ? size - 1 : size;
    } else if (s.width > 0) {
      most = s.width;
    } else if (s.code == 'c') {
      most = 1;
    }
    if (s.code == 's') skipSpace();
    char* target = nullptr;
    if (!s.suppress && most >= 0) {
      void* p = nullptr;
      const auto size = static_cast<std::size_t>(most) + (terminated ? 1 : 0);
      if (!args_.output(Elem::Char, size, p)) return VI_ERROR_INV_FMT;
      if (p == nullptr && size > 0) return VI_ERROR_USER_BUF;
      target = static_cast<char*>(p);
    }
    std::string unbounded;
    std::size_t taken = 0;
    while (most < 0 || taken < static_cast<std::size_t>(most)) {
      const int c = peek();
      if (c < 0 || !accepts(s, c, taken > 0)) break;
      if (target != nullptr) target[taken] = static_cast<char>(c);
      else if (!s.suppress) unbounded += static_cast<char>(c);
      lastTaken_ = c;
      next();
      ++taken;
    }
    if (in_.status() < 0) return in_.status();
    const bool needsOne = s.code == 's' || s.code == '[' || s.code == 'c';
    // An empty match is an error for these codes unless no character was allowed in the first
    // place. For t and T an empty response gives an empty string.
    if (taken == 0 && needsOne && most != 0) return kMismatch;
    if (cell != nullptr) *cell = static_cast<ViUInt32>(taken);
    if (s.suppress) return VI_SUCCESS;
    if (target == nullptr) {
      void* p = nullptr;
      if (!args_.output(Elem::Char, unbounded.size() + 1, p)) return VI_ERROR_INV_FMT;
      if (p == nullptr) return VI_ERROR_USER_BUF;
      target = static_cast<char*>(p);
      std::memcpy(target, unbounded.data(), unbounded.size());
    }
    if (terminated) target[taken] = 0;
    return VI_SUCCESS;
  }

  // ---- Blocks -----------------------------------------------------------------

  // Collects the data bytes of a block into elements and stores the first `capacity`.
  class Elements {
   public:
    Elements(Elem elem, bool little, void* array, std::size_t capacity)
        : elem_(elem), little_(little), array_(array), capacity_(capacity), size_(wireSize(elem)) {}
    // Gathers bytes until an element is complete. Elements beyond the capacity are counted but not
    // decoded, which is how block() learns that data was cut. wireSize must not exceed the 8 bytes
    // of pending_.
    void add(std::uint8_t byte) {
      pending_[fill_++] = byte;
      if (fill_ < size_) return;
      fill_ = 0;
      if (array_ != nullptr && total_ < capacity_) decodeElement(elem_, pending_, little_, array_, total_);
      ++total_;
    }
    bool whole() const { return fill_ == 0; }
    std::size_t total() const { return total_; }
    std::size_t stored() const { return total_ < capacity_ ? total_ : capacity_; }
    bool full() const { return total_ >= capacity_; }

   private:
    Elem elem_;
    bool little_;
    void* array_;
    std::size_t capacity_;
    std::size_t size_;
    std::uint8_t pending_[8] = {};
    std::size_t fill_ = 0;
    std::size_t total_ = 0;
  };

  ViStatus block(const Spec& s) {
    const Elem elem = blockElem(s.length);
    ViUInt32* cell = nullptr;
    ViStatus status = VI_SUCCESS;
    std::size_t capacity = SIZE_MAX;
    if (s.widthArg) {
      if ((status = countArg(cell)) < 0) return status;
      capacity = *cell;
    } else if (s.width >= 0) {
      capacity = static_cast<std::size_t>(s.width);
    }
    void* array = nullptr;
    if (!s.suppress) {
      if (!args_.output(elem, capacity, array)) return VI_ERROR_INV_FMT;
      if (array == nullptr && capacity > 0) return VI_ERROR_USER_BUF;
    }
    Elements elements(elem, s.little, array, capacity);
    status = s.code == 'y' ? raw(elements, s.suppress && capacity == SIZE_MAX) : arbitrary(elements);
    // Set before the error checks, so the caller learns how many elements were stored even when
    // the block turns out malformed.
    if (cell != nullptr) *cell = static_cast<ViUInt32>(elements.stored());
    if (status < 0) return status;
    // Bytes left over mean a partial element: 5 bytes of 2-byte elements store two and then fail.
    if (!elements.whole()) return kMismatch;
    if (!s.suppress && elements.total() > capacity) return VI_SUCCESS_MAX_CNT;
    return VI_SUCCESS;
  }

  // Raw elements, up to the capacity or the end of the response.
  ViStatus raw(Elements& elements, bool toEnd) {
    // An element is never left half read at the capacity, and bytes after it stay in the input for
    // the next conversion.
    while (toEnd || !elements.full() || !elements.whole()) {
      const int c = peek();
      if (c < 0) break;
      elements.add(static_cast<std::uint8_t>(c));
      next();
    }
    return in_.status();
  }

  // "#<n><length><data>" or "#0<data>" up to the end of the response, whose final line
  // feed ends the block and is not data.
  ViStatus arbitrary(Elements& elements) {
    skipSpace();
    if (peek() != '#') return failure();
    next();
    if (!isDigit(peek())) return failure();
    const int digits = peek() - '0';
    next();
    if (digits == 0) {
      bool heldFeed = false;
      for (int c = peek(); c >= 0; c = peek()) {
        // A line feed is held back until another byte proves it was not the last: in "#0A", feed,
        // "B", feed, the first feed is added when B arrives and the second is dropped.
        if (heldFeed) elements.add('\n');
        heldFeed = c == '\n';
        if (!heldFeed) elements.add(static_cast<std::uint8_t>(c));
        next();
      }
      return in_.status();
    }
    std::uint64_t length = 0;
    for (int i = 0; i < digits; ++i) {
      if (!isDigit(peek())) return failure();
      // At most nine digits follow the '#', so the length stays below 1000000000 and cannot
      // overflow.
      length = length * 10 + static_cast<unsigned>(peek() - '0');
      next();
    }
    // Runs over the full length even when the array is full, so that the next conversion starts
    // just after the block.
    for (std::uint64_t i = 0; i < length; ++i) {
      const int c = peek();
      if (c < 0) return failure();  // the header promised more than came
      elements.add(static_cast<std::uint8_t>(c));
      next();
    }
    return VI_SUCCESS;
  }

  Input& in_;
  Args& args_;
  std::size_t consumed_ = 0;
  int lastTaken_ = -1;
};

}  // namespace

ViStatus scan(const char* fmt, Input& in, Args& args) {
  if (fmt == nullptr) return VI_ERROR_USER_BUF;
  Scanner scanner(in, args);
  return scanner.run(fmt);
}

}  // namespace telmor::formatted
