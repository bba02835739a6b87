// viSScanf: responses against the values parsed, numbers at their limits, malformed
// responses, bounded strings and blocks.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "visa/visa.h"
#include "visasim/control.h"

namespace {

// viSScanf parses a response held in memory, so the resource manager's session is enough and no
// instrument is attached.
class Sscanf : public ::testing::Test {
 protected:
  void SetUp() override {
    visasim::reset();
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override { visasim::reset(); }
  // No length goes with the pointer: the response ends at its terminating zero. A test response
  // therefore cannot contain a zero byte, not even inside a binary block.
  const ViByte* in(const char* text) { return reinterpret_cast<const ViByte*>(text); }

  ViSession rm = 0;
};

TEST_F(Sscanf, IntegersAtTheirLimits) {
  struct Case {
    const char* format;
    const char* response;
    ViStatus status;
    long long value;  // what the destination holds after a success
  } cases[] = {
      {"%d", "42", VI_SUCCESS, 42},
      {"%d", "  -17", VI_SUCCESS, -17},
      {"%d", "+2147483647", VI_SUCCESS, INT_MAX},
      {"%d", "-2147483648", VI_SUCCESS, INT_MIN},
      {"%d", "2147483648", VI_ERROR_INV_FMT, 0},
      {"%d", "-2147483649", VI_ERROR_INV_FMT, 0},
      {"%d", "99999999999999999999999999", VI_ERROR_INV_FMT, 0},
      {"%d", "abc", VI_ERROR_INV_FMT, 0},
      {"%d", "", VI_ERROR_INV_FMT, 0},
      {"%d", "-", VI_ERROR_INV_FMT, 0},
      {"%hd", "32767", VI_SUCCESS, 32767},
      {"%hd", "-32768", VI_SUCCESS, -32768},
      {"%hd", "32768", VI_ERROR_INV_FMT, 0},
      {"%lld", "9223372036854775807", VI_SUCCESS, LLONG_MAX},
      {"%lld", "-9223372036854775808", VI_SUCCESS, LLONG_MIN},
      {"%lld", "9223372036854775808", VI_ERROR_INV_FMT, 0},
      {"%u", "4294967295", VI_SUCCESS, 4294967295LL},
      {"%u", "4294967296", VI_ERROR_INV_FMT, 0},
      {"%u", "-1", VI_ERROR_INV_FMT, 0},
      {"%x", "ff", VI_SUCCESS, 255},
      {"%x", "0XFFFFFFFF", VI_SUCCESS, 4294967295LL},
      {"%o", "17", VI_SUCCESS, 15},
      {"%i", "0x1A", VI_SUCCESS, 26},
      {"%i", "010", VI_SUCCESS, 8},
      {"%i", "-12", VI_SUCCESS, -12},
      {"%d", "#HFF", VI_SUCCESS, 255},
      {"%d", "#q17", VI_SUCCESS, 15},
      {"%d", "#B101", VI_SUCCESS, 5},
      {"%d", "#HFFFFFFFF", VI_SUCCESS, 4294967295LL},
      {"%d", "#X1", VI_ERROR_INV_FMT, 0},
      {"%3d", "12345", VI_SUCCESS, 123},
  };
  for (const Case& c : cases) {
    long long value = 0;
    ViStatus status;
    // The value is stored through an untyped pointer, so the destination must have the size the
    // length modifier names: ll a long long, h a short, and otherwise 32 bits.
    if (std::strstr(c.format, "ll") != nullptr) {
      status = viSScanf(rm, in(c.response), c.format, &value);
    } else if (std::strchr(c.format, 'h') != nullptr) {
      short s = 0;
      status = viSScanf(rm, in(c.response), c.format, &s);
      value = s;
    } else {
      std::uint32_t u = 0;
      status = viSScanf(rm, in(c.response), c.format, &u);
      // The 32 bits are read as signed only where a %d or %i case expects a negative number. "-17"
      // must come back as -17, while "#HFFFFFFFF" under %d is expected as 4294967295; reading that
      // one as signed would give -1.
      const bool isSigned = std::strpbrk(c.format, "di") != nullptr && c.value < 0;
      value = isSigned ? static_cast<std::int32_t>(u) : static_cast<long long>(u);
    }
    EXPECT_EQ(status, c.status) << c.format << " on \"" << c.response << '"';
    // After a refusal only the status is checked; the 0 in those rows is a filler, not an expected
    // value.
    if (c.status == VI_SUCCESS) {
      EXPECT_EQ(value, c.value) << c.format << " on \"" << c.response << '"';
    }
  }
}

// Too small and too large are treated differently: 1e-400 underflows to 0 and succeeds, 1E+309 is
// refused. "1e" is refused as a whole rather than read as 1 with the e left over.
TEST_F(Sscanf, RealsAtTheirLimits) {
  struct Case {
    const char* response;
    ViStatus status;
    double value;
  } cases[] = {
      {"1.5", VI_SUCCESS, 1.5},
      {"-2.5E+3", VI_SUCCESS, -2500},
      {"+9.91E37", VI_SUCCESS, 9.91e37},
      {".5", VI_SUCCESS, 0.5},
      {"5.", VI_SUCCESS, 5},
      {"42", VI_SUCCESS, 42},
      {"1.7976931348623157E+308", VI_SUCCESS, DBL_MAX},
      {"-1.7976931348623157e308", VI_SUCCESS, -DBL_MAX},
      {"4.9406564584124654E-324", VI_SUCCESS, DBL_TRUE_MIN},
      {"1e-400", VI_SUCCESS, 0},
      {"1E+309", VI_ERROR_INV_FMT, 0},
      {"1e", VI_ERROR_INV_FMT, 0},
      {"e5", VI_ERROR_INV_FMT, 0},
      {".", VI_ERROR_INV_FMT, 0},
      {"nan", VI_ERROR_INV_FMT, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that the case expecting 0 fails if nothing is stored.
    double value = -1;
    EXPECT_EQ(viSScanf(rm, in(c.response), "%lf", &value), c.status) << c.response;
    if (c.status == VI_SUCCESS) {
      EXPECT_EQ(value, c.value) << c.response;
    }
  }
  float f = 0;
  EXPECT_EQ(viSScanf(rm, in("3.4028234E38"), "%f", &f), VI_SUCCESS);
  EXPECT_EQ(f, FLT_MAX);
  // 3.5E38 would fit a double; the range that counts is that of the destination, here a float.
  EXPECT_EQ(viSScanf(rm, in("3.5E38"), "%f", &f), VI_ERROR_INV_FMT);
  long double l = 0;
  EXPECT_EQ(viSScanf(rm, in("-0.125"), "%Lf", &l), VI_SUCCESS);
  EXPECT_EQ(l, -0.125L);
  // A number longer than any real needs is refused.
  const std::string tooLong = "1." + std::string(600, '0');
  double d = 0;
  // The value is exactly 1, so it is the 602 characters that cause the refusal, not the magnitude.
  EXPECT_EQ(viSScanf(rm, in(tooLong.c_str()), "%lf", &d), VI_ERROR_INV_FMT);
}

TEST_F(Sscanf, ArraysAndTheirCounts) {
  int ints[5] = {};
  EXPECT_EQ(viSScanf(rm, in("1,-2,3"), "%,3d", ints), VI_SUCCESS);
  // The weights 100, 10 and 1 check the three elements and their order in one comparison: 83.
  EXPECT_EQ(ints[0] * 100 + ints[1] * 10 + ints[2], 100 - 20 + 3);
  ViUInt32 count = 5;
  double reals[5] = {};
  // The count goes in as the capacity of the array, 5, and comes out as the number of elements
  // stored, 3. Blanks around the commas are skipped.
  EXPECT_EQ(viSScanf(rm, in("1.5, 2.5 ,-3E2"), "%,#lf", &count, reals), VI_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(reals[2], -300.0);
  // No more elements are taken than the array holds; the rest stays for what follows.
  short shorts[2] = {};
  int after = 0;
  // The array stops after 8 with the next comma unread; the literal comma of the format consumes
  // it, and %d then reads 9.
  EXPECT_EQ(viSScanf(rm, in("7,8,9"), "%,2hd,%d", shorts, &after), VI_SUCCESS);
  EXPECT_EQ(shorts[1], 8);
  EXPECT_EQ(after, 9);
  count = 4;
  EXPECT_EQ(viSScanf(rm, in("1,2,x"), "%,#d", &count, ints), VI_ERROR_INV_FMT);
  // The count is updated on failure too: 1 and 2 were stored before the x stopped the scan.
  EXPECT_EQ(count, 2u);
}

TEST_F(Sscanf, StringsAreBounded) {
  char a[16] = {}, b[16] = {};
  // %s skips leading white space, so the two conversions need no blank between them in the format.
  EXPECT_EQ(viSScanf(rm, in("  hello world"), "%s%s", a, b), VI_SUCCESS);
  EXPECT_STREQ(a, "hello");
  EXPECT_STREQ(b, "world");
  // %#s: the size of the buffer in, the characters stored out; the rest stays.
  char small[4];
  std::memset(small, 'X', sizeof small);
  ViUInt32 size = sizeof small;
  // Of the 4 bytes one is kept for the terminator, so "abc" is stored and the next %s goes on at
  // "def".
  EXPECT_EQ(viSScanf(rm, in("abcdef"), "%#s%s", &size, small, b), VI_SUCCESS);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(size, 3u);
  EXPECT_STREQ(b, "def");
  // A size of 0 stores nothing, not even the terminator; 1 only the terminator.
  std::memset(small, 'X', sizeof small);
  size = 0;
  EXPECT_EQ(viSScanf(rm, in("abc"), "%#s", &size, small), VI_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(small[0], 'X');
  size = 1;
  EXPECT_EQ(viSScanf(rm, in("abc"), "%#s", &size, small), VI_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(viSScanf(rm, in("abcdefgh"), "%5s", a), VI_SUCCESS);
  EXPECT_STREQ(a, "abcde");
  // %T and %t both read up to the line feed and store it as part of the string.
  EXPECT_EQ(viSScanf(rm, in("line one\nline two\n"), "%T%t", a, b), VI_SUCCESS);
  EXPECT_STREQ(a, "line one\n");
  EXPECT_STREQ(b, "line two\n");
  size = 6;
  // No line feed comes, so the size is the limit: 5 characters and the terminator make 6.
  EXPECT_EQ(viSScanf(rm, in("terminated rest"), "%#t", &size, a), VI_SUCCESS);
  EXPECT_STREQ(a, "termi");
  // The first set stops before the comma without consuming it, so the format needs a literal comma
  // before the second.
  EXPECT_EQ(viSScanf(rm, in("abc,def"), "%[^,],%[a-f]", a, b), VI_SUCCESS);
  EXPECT_STREQ(a, "abc");
  EXPECT_STREQ(b, "def");
  char three[3];
  // %c does not skip white space, so %*c is needed to drop the blank. %3c stores three characters
  // and no terminator, which is why the array has no room for one and the string is built with its
  // length.
  EXPECT_EQ(viSScanf(rm, in(" xyz"), "%*c%3c", three), VI_SUCCESS);
  EXPECT_EQ(std::string(three, 3), "xyz");
  EXPECT_EQ(viSScanf(rm, in("   "), "%s", a), VI_ERROR_INV_FMT);
}

TEST_F(Sscanf, LiteralsSuppressionAndCounts) {
  double volts = 0;
  int n = 0, second = 0;
  EXPECT_EQ(viSScanf(rm, in("VOLT 2.5"), "VOLT %lf%n", &volts, &n), VI_SUCCESS);
  EXPECT_EQ(volts, 2.5);
  // %n counts the characters of the response consumed so far, literals included: "VOLT " is 5 and
  // "2.5" is 3.
  EXPECT_EQ(n, 8);
  EXPECT_EQ(viSScanf(rm, in("CURR 2.5"), "VOLT %lf", &volts), VI_ERROR_INV_FMT);
  EXPECT_EQ(viSScanf(rm, in("1 2"), "%*d%d", &second), VI_SUCCESS);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(viSScanf(rm, in("50%"), "%d%%", &second), VI_SUCCESS);
  // The format holds a written-out backslash and t, which has to match the real tab in the
  // response.
  EXPECT_EQ(viSScanf(rm, in("5\t6"), "%d\\t%d", &n, &second), VI_SUCCESS);
  EXPECT_EQ(second, 6);
}

TEST_F(Sscanf, BlocksOfSeveralSizes) {
  char data[16];
  ViUInt32 count = sizeof data;
  // One length digit, and it is 0: an empty block is a success, not a malformed one.
  EXPECT_EQ(viSScanf(rm, in("#10"), "%#b", &count, data), VI_SUCCESS);
  EXPECT_EQ(count, 0u);
  count = sizeof data;
  EXPECT_EQ(viSScanf(rm, in("#15hello"), "%#b", &count, data), VI_SUCCESS);
  EXPECT_EQ(std::string(data, count), "hello");
  count = sizeof data;
  // The first digit says how many length digits follow: 2, then 11 bytes.
  EXPECT_EQ(viSScanf(rm, in("#211abcdefghijk"), "%#b", &count, data), VI_SUCCESS);
  EXPECT_EQ(std::string(data, count), "abcdefghijk");
  // Indefinite: to the end, the final line feed not being data.
  count = sizeof data;
  EXPECT_EQ(viSScanf(rm, in("#0a\nb\n"), "%#b", &count, data), VI_SUCCESS);
  EXPECT_EQ(std::string(data, count), "a\nb");
  // Element sizes and byte orders.
  std::int16_t words[2] = {};
  count = 2;
  // The count is in elements, not bytes: 4 bytes fill 2 words. Without a modifier the high byte
  // comes first, so 01 02 is 0x0102.
  EXPECT_EQ(viSScanf(rm, in("#14\x01\x02\x03\x04"), "%#hb", &count, words), VI_SUCCESS);
  EXPECT_EQ(words[0], 0x0102);
  EXPECT_EQ(words[1], 0x0304);
  // With !ol the low byte comes first, so the same 01 02 is 0x0201.
  EXPECT_EQ(viSScanf(rm, in("#14\x01\x02\x03\x04"), "%!ol2hb", words), VI_SUCCESS);
  EXPECT_EQ(words[0], 0x0201);
  float real = 0;
  EXPECT_EQ(viSScanf(rm, in("#14\x3F\xC0\x01\x01"), "%1zb", &real), VI_SUCCESS);
  // The expected float is built from its bits, high byte first as in the block, so the comparison
  // is exact and does not depend on a decimal constant.
  const std::uint32_t bits = 0x3FC00101;
  float expected;
  std::memcpy(&expected, &bits, sizeof expected);
  EXPECT_EQ(real, expected);
}

TEST_F(Sscanf, MalformedAndLongBlocks) {
  char data[4];
  ViUInt32 count = sizeof data;
  // A header that promises more than comes.
  EXPECT_EQ(viSScanf(rm, in("#19abc"), "%#b", &count, data), VI_ERROR_INV_FMT);
  // 9 bytes are promised and 3 come; the count tells how many were stored although the call fails.
  EXPECT_EQ(count, 3u);
  count = sizeof data;
  // The header ends before the two length digits it announces.
  EXPECT_EQ(viSScanf(rm, in("#2"), "%#b", &count, data), VI_ERROR_INV_FMT);
  count = sizeof data;
  EXPECT_EQ(viSScanf(rm, in("12345"), "%#b", &count, data), VI_ERROR_INV_FMT);
  // 16-bit elements from an odd number of bytes.
  std::int16_t words[4];
  count = 4;
  EXPECT_EQ(viSScanf(rm, in("#13abc"), "%#hb", &count, words), VI_ERROR_INV_FMT);
  // Longer than the array: cut to it, reported, and the rest of the block skipped.
  char tail[8] = {};
  count = sizeof data;
  std::memset(data, 0, sizeof data);
  // The positive status has to outlast the %s that succeeds after the block. If "ef" were not
  // skipped, the literal semicolon would not match.
  EXPECT_EQ(viSScanf(rm, in("#16abcdef;end"), "%#b;%s", &count, data, tail), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(data, 4), "abcd");
  EXPECT_STREQ(tail, "end");
  EXPECT_EQ(viSScanf(rm, in("#16abcdef"), "%2b", data), VI_SUCCESS_MAX_CNT);
  // A suppressed block has no array to be too long for, so the result is plain success.
  EXPECT_EQ(viSScanf(rm, in("#16abcdef;x"), "%*b;%s", tail), VI_SUCCESS);
  EXPECT_STREQ(tail, "x");
}

TEST_F(Sscanf, FormatsRefusedBeforeReading) {
  struct Case {
    const char* format;
    ViStatus status;
  } cases[] = {
      {"%q", VI_ERROR_INV_FMT},   {"%b", VI_ERROR_INV_FMT},   {"%y", VI_ERROR_INV_FMT},
      {"%B", VI_ERROR_INV_FMT},   {"%#d", VI_ERROR_INV_FMT},  {"%.2f", VI_ERROR_INV_FMT},
      {"%@1d", VI_ERROR_INV_FMT}, {"%[abc", VI_ERROR_INV_FMT}, {"%,3s", VI_ERROR_INV_FMT},
      {"%!old", VI_ERROR_INV_FMT}, {"%*n", VI_ERROR_INV_FMT}, {"%ls", VI_ERROR_NSUP_FMT},
      {"%d%lc", VI_ERROR_NSUP_FMT},
  };
  int value = 0;
  // Both pointers name the same int, which is enough because these formats must be refused before
  // anything is stored. "%d%lc" shows that the whole format is checked first: its %d alone would
  // match the 1.
  for (const Case& c : cases) EXPECT_EQ(viSScanf(rm, in("1 2 3"), c.format, &value, &value), c.status) << c.format;
  EXPECT_EQ(viSScanf(rm, nullptr, "%d", &value), VI_ERROR_USER_BUF);
  EXPECT_EQ(viSScanf(999999, in("1"), "%d", &value), VI_ERROR_INV_OBJECT);
}

}  // namespace
