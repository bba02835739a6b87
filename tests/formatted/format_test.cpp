// viSPrintf: formats and arguments against the exact text made; the C conversions
// against the C library's own printf, the VISA modifiers against their definitions.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "visa/visa.h"
#include "visasim/control.h"

namespace {

// The session is the resource manager's own: formatting goes to memory, so no instrument has to be
// attached. Both helpers pass their variable arguments on to viVSPrintf; sp is for comparing the
// text, status for comparing the code.
class Sprintf : public ::testing::Test {
 protected:
  void SetUp() override {
    visasim::reset();
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override { visasim::reset(); }

  // The text viSPrintf makes, or "status <code>" when it fails.
  std::string sp(const char* fmt, ...) {
    // viVSPrintf is not told the size of its buffer, so this must be larger than the longest text
    // a test makes; %f of DBL_MAX alone has 309 digits before the point.
    char buf[8192];
    va_list list;
    va_start(list, fmt);
    const ViStatus status = viVSPrintf(rm, reinterpret_cast<ViPBuf>(buf), fmt, list);
    va_end(list);
    // A failure is turned into text so that the comparison with the expected string fails and its
    // message shows the code.
    if (status != VI_SUCCESS) return "status " + std::to_string(status);
    return buf;
  }
  ViStatus status(const char* fmt, ...) {
    char buf[8192];
    va_list list;
    va_start(list, fmt);
    const ViStatus result = viVSPrintf(rm, reinterpret_cast<ViPBuf>(buf), fmt, list);
    va_end(list);
    return result;
  }

  ViSession rm = 0;
};

// The longest result asked for is DBL_MAX under %.10f: 309 digits, the point and 10 decimals, 320
// characters. A longer one would be cut at 511 without notice and make the comparison wrong.
std::string cFormat(const char* fmt, double value) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}
// Chosen by the type of the value, so formats used with it need the ll length; a plain %d would
// not match the argument.
std::string cFormat(const char* fmt, long long value) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

TEST_F(Sprintf, RealsAsTheCLibraryFormatsThem) {
  // The bar after a left-justified format makes its trailing blanks visible as padding between the
  // number and the bar.
  const char* formats[] = {"%f",    "%e",     "%E",     "%g",    "%G",     "%.0f",   "%.0e",  "%#.0f",
                           "%#.0e", "%.3g",   "%10.3f", "%-10.2e|", "%+f",  "% e",
                           "%012.4f", "%+012.3e", "%.17g", "%.10f", "%g",   "%.1g",   "%-+8.2f|"};
  // Signed zero, ties such as 9.5 under %.0f, the switch of %g to an exponent, and the largest,
  // smallest normal and smallest subnormal doubles.
  const double values[] = {0.0,    -0.0,    1.0,     -1.5,   2.375, 0.1,    123456789.0, 1e-5,    0.0001,
                           100000, 1e15,    1e16,    999999.5, 9.5,  -9.5e-10, DBL_MAX,  DBL_MIN, DBL_TRUE_MIN,
                           DBL_EPSILON, 3.14159265358979};
  for (const char* f : formats)
    for (double v : values) EXPECT_EQ(sp(f, v), cFormat(f, v)) << f << " of " << v;
  // %#g keeps its trailing zeros, also where rounding carries into a new digit (which
  // this C library gets wrong, so these are stated here).
  EXPECT_EQ(sp("%#g|%#g|%#.3g|%#.3g|%#g", 999999.5, 1.0, 0.0001, 123456.0, 100000.0),
            "1.00000e+06|1.00000|0.000100|1.23e+05|100000.");
}

TEST_F(Sprintf, IntegersAsTheCLibraryFormatsThem) {
  const char* formats[] = {"%lld", "%5lld", "%-5lld|", "%05lld", "%+lld", "% lld", "%.3lld", "%8.3lld",
                           "%llx", "%#llx", "%#llX", "%llo",  "%#llo", "%llu",  "%.0lld", "%-#10llx|"};
  // 0 is special to %.0lld, which prints no digit for it, and to %#llx, which leaves out the 0x.
  // LLONG_MIN has no positive counterpart in its type, so its digits cannot come from a simple
  // negation.
  const long long values[] = {0, 1, -1, 42, -42, 255, 4096, LLONG_MAX, LLONG_MIN, INT_MAX, INT_MIN};
  for (const char* f : formats)
    for (long long v : values) EXPECT_EQ(sp(f, v), cFormat(f, v)) << f << " of " << v;
}

TEST_F(Sprintf, LengthsTakeTheirArgumentTypes) {
  EXPECT_EQ(sp("%d %d", INT_MIN, INT_MAX), "-2147483648 2147483647");
  EXPECT_EQ(sp("%u", -1), "4294967295");
  // The arguments arrive as int and are cut to 16 bits: 65535 becomes -1, and 70000 - 65536 is
  // 4464.
  EXPECT_EQ(sp("%hd %hu", 65535, 70000), "-1 4464");
  EXPECT_EQ(sp("%ld", LONG_MIN), std::to_string(LONG_MIN));
  EXPECT_EQ(sp("%lu", ULONG_MAX), std::to_string(ULONG_MAX));
  EXPECT_EQ(sp("%llu", ULLONG_MAX), "18446744073709551615");
  EXPECT_EQ(sp("%Ld", LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(sp("%Lf %Le", 2.5L, -1.25L), "2.500000 -1.250000e+00");
  // Each star takes an int ahead of the value: width 4 for 7, width 3 for 8, precision 2 for 1.0.
  EXPECT_EQ(sp("%*d|%-*d|%.*f", 4, 7, 3, 8, 2, 1.0), "   7|8  |1.00");
  // A negative width from an argument counts as the minus flag with width 4.
  EXPECT_EQ(sp("%*d", -4, 7), "7   ");
  EXPECT_EQ(sp("%f %E %g", INFINITY, -INFINITY, NAN), "inf -INF nan");
}

TEST_F(Sprintf, CharactersStringsAndEscapes) {
  EXPECT_EQ(sp("%c%c", 'o', 'k'), "ok");
  EXPECT_EQ(sp("[%s|%5s|%-5s|%.2s]", "abc", "abc", "abc", "abc"), "[abc|  abc|abc  |ab]");
  EXPECT_EQ(sp("100%%"), "100%");
  // Backslash sequences written out in the format text are the characters they name.
  EXPECT_EQ(sp("a\\tb\\r\\n"), "a\tb\r\n");
  // The library sees \101, \\, \" and \q: octal 101 is 'A', the next two give a backslash and a
  // quote, and the unknown \q stays with its backslash.
  EXPECT_EQ(sp("\\101\\\\\\\"\\q"), "A\\\"\\q");
  int written = -1;
  EXPECT_EQ(sp("VOLT %d%n", 12, &written), "VOLT 12");
  EXPECT_EQ(written, 7);
}

TEST_F(Sprintf, Ieee4882NumericForms) {
  EXPECT_EQ(sp("%@1f|%@1f|%@1d", 2.7, -2.2, 42), "3|-2|42");
  // Without a precision six decimals are written, also for an integer argument. The double nearest
  // to 1.005 lies just below it, so two decimals give 1.00, not 1.01.
  EXPECT_EQ(sp("%@2d|%.2@2f", 42, 1.005), "42.000000|1.00");
  EXPECT_EQ(sp("%@3f|%.2@3d|%@3lf", 1500.0, -7, 0.0), "1.500000E+03|-7.00E+00|0.000000E+00");
  // The h cuts -1 to 16 bits, hence four F digits instead of eight.
  EXPECT_EQ(sp("%@Hd|%@Qd|%@Bd|%@Hhd", 255, 8, 5, -1), "#HFF|#Q10|#B101|#HFFFF");
}

TEST_F(Sprintf, ArraysAreCommaSeparated) {
  const int ints[] = {1, -2, 3};
  const short shorts[] = {-1, 32767};
  const long long longs[] = {LLONG_MIN, LLONG_MAX};
  const float floats[] = {1.5f, -0.25f};
  const double doubles[] = {0.5, 1.5, 1e300};
  EXPECT_EQ(sp("%,3d", ints), "1,-2,3");
  // The star after the comma takes the element count from the arguments, ahead of the array: 2 of
  // the 3 elements are written.
  EXPECT_EQ(sp("%,*d", 2, ints), "1,-2");
  EXPECT_EQ(sp("%,0d", ints), "");
  // The width before the comma applies to each element, not to the list as a whole.
  EXPECT_EQ(sp("%4,3d", ints), "   1,  -2,   3");
  EXPECT_EQ(sp("%,2hd", shorts), "-1,32767");
  EXPECT_EQ(sp("%,2lld", longs), "-9223372036854775808,9223372036854775807");
  EXPECT_EQ(sp("%,3x", ints), "1,fffffffe,3");
  EXPECT_EQ(sp("%.2,2f", floats), "1.50,-0.25");
  EXPECT_EQ(sp("%.1,3le", doubles), "5.0e-01,1.5e+00,1.0e+300");
  EXPECT_EQ(sp("%@3,2hd", shorts), "-1.000000E+00,3.276700E+04");
}

TEST_F(Sprintf, FormatsRefusedWithTheirStatus) {
  struct Case {
    const char* format;
    ViStatus status;
  } cases[] = {
      {"%q", VI_ERROR_INV_FMT},      {"%", VI_ERROR_INV_FMT},        {"abc%5", VI_ERROR_INV_FMT},
      {"%t", VI_ERROR_INV_FMT},      {"%[abc]", VI_ERROR_INV_FMT},   {"%b", VI_ERROR_INV_FMT},
      {"%.2*b", VI_ERROR_INV_FMT},   {"%,5b", VI_ERROR_INV_FMT},     {"%!old", VI_ERROR_INV_FMT},
      {"%zd", VI_ERROR_INV_FMT},     {"%@4d", VI_ERROR_INV_FMT},     {"%@Hf", VI_ERROR_INV_FMT},
      {"%,d", VI_ERROR_INV_FMT},     {"%hf", VI_ERROR_INV_FMT},      {"%,3s", VI_ERROR_INV_FMT},
      {"%1234567890d", VI_ERROR_INV_FMT}, {"%ls", VI_ERROR_NSUP_FMT}, {"%lc", VI_ERROR_NSUP_FMT},
  };
  // The same three ints are passed whatever the format asks for, so a refusal must come before any
  // argument is used: %ls or %,3s would otherwise take the 1 for an address.
  for (const Case& c : cases) EXPECT_EQ(status(c.format, 1, 2, 3), c.status) << c.format;
}

TEST_F(Sprintf, BadCallsAreRefused) {
  char buf[16];
  EXPECT_EQ(viSPrintf(rm, nullptr, "x"), VI_ERROR_USER_BUF);
  EXPECT_EQ(viSPrintf(rm, reinterpret_cast<ViPBuf>(buf), nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(viSPrintf(rm, reinterpret_cast<ViPBuf>(buf), "%s", static_cast<const char*>(nullptr)), VI_ERROR_USER_BUF);
  // 999999 stands for a session that was never opened; the buffer and the format are valid, so
  // only the session can cause the refusal.
  EXPECT_EQ(viSPrintf(999999, reinterpret_cast<ViPBuf>(buf), "x"), VI_ERROR_INV_OBJECT);
  // A field wider than any output may be is refused, not allocated.
  EXPECT_EQ(status("%*d", INT_MAX, 1), VI_ERROR_ALLOC);
}

}  // namespace
