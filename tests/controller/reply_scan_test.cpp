// The reply scanner: numbers as the C library's formatted input reads them, with
// saturation instead of overflow, and the field and literal steps of entry patterns.
#include <gtest/gtest.h>

#include <string>

#include "controller/reply_scan.h"

using telmor::controller::ReplyScanner;

namespace {

TEST(ReplyScan, Numbers) {
  const struct {
    const char* text;
    bool ok;
    ViInt16 s16;
    ViUInt16 u16;
    ViUInt32 u32;
    ViUInt16 x16;
  } cases[] = {
      {"12", true, 12, 12, 12, 0x12},
      {"  \t\r\n7,", true, 7, 7, 7, 7},
      {"+5", true, 5, 5, 5, 5},
      {"-1", true, -1, 0xFFFF, 0xFFFFFFFFu, 0xFFFF},
      {"65535", true, -1, 0xFFFF, 65535, 0x5535},
      {"70000", true, 4464, 4464, 70000, 0},  // low bits; hex "70000" keeps 0x0000
      {"99999999999999999999999", true, -1, 0xFFFF, 0xFFFFFFFFu, 0xFFFF},  // saturated
      {"C4A1", false, 0, 0, 0, 0xC4A1},
      {"0xC4A1", true, 0, 0, 0, 0xC4A1},
      {"0x", true, 0, 0, 0, 0},
      {"12abc", true, 12, 12, 12, 0x2ABC},
      {"", false, 0, 0, 0, 0},
      {"   ", false, 0, 0, 0, 0},
      {"-", false, 0, 0, 0, 0},
      {"$305", false, 0, 0, 0, 0},
      {", 1", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    ViInt16 s16 = 0;
    ViUInt16 u16 = 0;
    ViUInt32 u32 = 0;
    ViUInt16 x16 = 0;
    ReplyScanner a(c.text), b(c.text), d(c.text), x(c.text);
    EXPECT_EQ(a.signed16(s16), c.ok);
    EXPECT_EQ(b.unsigned16(u16), c.ok);
    EXPECT_EQ(d.unsigned32(u32), c.ok);
    EXPECT_EQ(s16, c.s16);
    EXPECT_EQ(u16, c.u16);
    EXPECT_EQ(u32, c.u32);
    (void)x.hex16(x16);
    EXPECT_EQ(x16, c.x16);
  }
}

TEST(ReplyScan, FieldsLiteralsAndPosition) {
  ReplyScanner scan("ab c, 5,,x");
  EXPECT_TRUE(scan.skipField());  // "ab c"
  EXPECT_FALSE(scan.skipField());  // at the comma: a field holds one character at least
  EXPECT_TRUE(scan.literal(','));
  ViUInt16 value = 0;
  EXPECT_TRUE(scan.unsigned16(value));
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(scan.literal(','));
  EXPECT_FALSE(scan.skipField());  // an empty field
  EXPECT_TRUE(scan.literal(','));
  EXPECT_FALSE(scan.unsigned16(value));  // not a number: the position stays
  EXPECT_FALSE(scan.atEnd());
  EXPECT_TRUE(scan.literal('x'));
  EXPECT_TRUE(scan.atEnd());

  // A literal takes no white space before it; a range stops where it is told.
  ReplyScanner spaced(" ,");
  EXPECT_FALSE(spaced.literal(','));
  const char text[] = "123456";
  ReplyScanner part(text, text + 3);
  long long number = 0;
  EXPECT_TRUE(part.decimal(number));
  EXPECT_EQ(number, 123);
}

}  // namespace
