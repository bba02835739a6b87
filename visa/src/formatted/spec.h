// One conversion of a VISA format string, "%[modifiers]code", as the formatter and the
// scanner read it, and the backslash sequences of the literal text around conversions.
#pragma once

#include <cstddef>
#include <string>

#include "args.h"
#include "visa/visa.h"

namespace telmor::formatted {

enum class Direction { Print, Scan };

enum class Length { None, H, L, LL, BigL, Z32, Z64 };

struct Spec {
  char code = 0;  // d i u o x X e E f F g G c s n % b B y t T [
  // printf flags
  bool minus = false, plus = false, space = false, alt = false, zero = false;
  bool suppress = false;  // scanf '*': parsed, not stored
  // Width: a number, or taken from the arguments (printf '*': an int; scanf '#': a
  // pointer to a count that the scanner also writes).
  long width = -1;
  bool widthArg = false;
  long precision = -1;
  bool precisionArg = false;
  // ",N" arrays; ",*" (printf) or ",#" (scanf) take the count from the arguments.
  bool array = false;
  long count = -1;
  bool countArg = false;
  char nr = 0;  // '@' form: '1' '2' '3' (IEEE 488.2 NR1-NR3), 'H' 'Q' 'B' (non-decimal)
  bool little = false;  // "!ol": binary data little-endian ("!ob", the default: big-endian)
  Length length = Length::None;
  std::string set;  // %[...]: the characters
  bool negated = false;
};

// Parses the conversion after a '%' at `format[at]`, moves `at` past it and checks that
// its modifiers fit its code.  VI_ERROR_INV_FMT for a malformed or meaningless one,
// VI_ERROR_NSUP_FMT for one of the standard's that this library does not do.
ViStatus parseSpec(const char* format, std::size_t& at, Direction direction, Spec& spec);

// Checks every conversion of a format string without touching arguments or I/O.
ViStatus checkFormat(const char* format, Direction direction);

// The byte of literal text at `format[at]`, with the backslash sequences \n \r \t \\ \"
// \' and \ followed by up to three octal digits translated; moves `at` past it.
unsigned char literalByte(const char* format, std::size_t& at);

// Element type of an integer conversion's pointer argument (scanf, arrays).
Elem intElem(Length length);
// Element type of a real conversion's pointer argument (scanf, arrays).
Elem realElem(Length length);
// Element type of a binary block's data.
Elem blockElem(Length length);

}  // namespace telmor::formatted
