// Resource names: the spellings viParseRsrcEx and viOpen take, the one the library gives
// back, and finding resources with VISA expressions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_fixture.h"

namespace telmor::test {
namespace {

// Checks which resource names the library accepts, the one form it returns for each, and which
// resources a search expression finds. The parse test walks a table of spellings, the open test
// repeats a few through real sessions, and the find test compares complete result lists. The
// expected names depend on the fixture's GPIB0 and GPIB-VXI0 and on the devices of its mainframe.
// A row with a negative status is compared by status alone, so its remaining fields are fillers.
struct NameCase {
  const char* name;
  ViStatus status;
  ViUInt16 type;
  ViUInt16 board;
  const char* resourceClass;
  const char* canonical;
};

// In the accepted rows a missing interface number reads as 0, letter case is ignored, and
// BACKPLANE gains its mainframe number: "gpib::9::2::instr" comes back as "GPIB0::9::2::INSTR".
// The extra "::0" before INSTR is dropped, but "::1" in the same place is malformed. 256 is one
// above the highest VXI logical address and 31 one above the highest GPIB primary address.
const NameCase kNames[] = {
    {"GPIB0::9::INSTR", VI_SUCCESS, VI_INTF_GPIB, 0, "INSTR", "GPIB0::9::INSTR"},
    {"gpib::9::2::instr", VI_SUCCESS, VI_INTF_GPIB, 0, "INSTR", "GPIB0::9::2::INSTR"},
    {"GPIB-VXI0::8::INSTR", VI_SUCCESS, VI_INTF_GPIB_VXI, 0, "INSTR", "GPIB-VXI0::8::INSTR"},
    {"GPIB-VXI::8::INSTR", VI_SUCCESS, VI_INTF_GPIB_VXI, 0, "INSTR", "GPIB-VXI0::8::INSTR"},
    {"GPIB-VXI0::MEMACC", VI_SUCCESS, VI_INTF_GPIB_VXI, 0, "MEMACC", "GPIB-VXI0::MEMACC"},
    {"GPIB-VXI0::BACKPLANE", VI_SUCCESS, VI_INTF_GPIB_VXI, 0, "BACKPLANE", "GPIB-VXI0::0::BACKPLANE"},
    {"GPIB-VXI0::0::BACKPLANE", VI_SUCCESS, VI_INTF_GPIB_VXI, 0, "BACKPLANE", "GPIB-VXI0::0::BACKPLANE"},
    // What PyVISA 1.11 makes of GPIB-VXI names before viOpen.
    {"GPIB-VXI0::24::0::INSTR", VI_SUCCESS, VI_INTF_GPIB_VXI, 0, "INSTR", "GPIB-VXI0::24::INSTR"},
    {"GPIB-VXI0::MEMACC::0::INSTR", VI_SUCCESS, VI_INTF_GPIB_VXI, 0, "MEMACC", "GPIB-VXI0::MEMACC"},
    {"GPIB-VXI0::0::BACKPLANE::INSTR", VI_SUCCESS, VI_INTF_GPIB_VXI, 0, "BACKPLANE", "GPIB-VXI0::0::BACKPLANE"},
    {"GPIB-VXI0::BACKPLANE::0::INSTR", VI_SUCCESS, VI_INTF_GPIB_VXI, 0, "BACKPLANE", "GPIB-VXI0::0::BACKPLANE"},
    {"GPIB-VXI::8::0::INSTR", VI_SUCCESS, VI_INTF_GPIB_VXI, 0, "INSTR", "GPIB-VXI0::8::INSTR"},
    // An interface that is not configured.
    {"GPIB-VXI3::8::INSTR", VI_ERROR_RSRC_NFOUND, 0, 0, "", ""},
    // Malformed names.
    {"GPIB-VXI0::256::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"GPIB-VXI0::8::1::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"GPIB-VXI0::8", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"GPIB-VXI0::MEMACC::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"GPIB0::31::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"GPIB0::9::INSTR::", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"GPIBX::9::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"VXI0::8::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
    {"", VI_ERROR_INV_RSRC_NAME, 0, 0, "", ""},
};

TEST_F(LibraryFixture, ParseTakesEverySpellingAndGivesOneBack) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.name);
    // These starting values cannot pass for results, so an output that a successful call leaves
    // unwritten fails the comparisons below.
    ViUInt16 type = 0xFFFF;
    ViUInt16 board = 0xFFFF;
    char cls[VI_FIND_BUFLEN] = "?";
    char expanded[VI_FIND_BUFLEN] = "?";
    char alias[VI_FIND_BUFLEN] = "?";
    EXPECT_EQ(viParseRsrcEx(rm, c.name, &type, &board, cls, expanded, alias), c.status);
    if (c.status < 0) continue;
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(board, c.board);
    EXPECT_STREQ(cls, c.resourceClass);
    EXPECT_STREQ(expanded, c.canonical);
    EXPECT_STREQ(alias, "");
    // Reset so that the type compared next must come from viParseRsrc and not from the call above.
    type = board = 0xFFFF;
    EXPECT_EQ(viParseRsrc(rm, c.name, &type, &board), VI_SUCCESS);
    EXPECT_EQ(type, c.type);
  }
  ViUInt16 type = 0;
  // The name is good in the first two calls, so the null output and the unknown session are what
  // gets refused. A null name counts as a malformed one.
  EXPECT_EQ(viParseRsrc(rm, "GPIB0::9::INSTR", &type, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(viParseRsrc(rm + 1000, "GPIB0::9::INSTR", &type, &type), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viParseRsrc(rm, nullptr, &type, &type), VI_ERROR_INV_RSRC_NAME);
}

TEST_F(LibraryFixture, OpenTakesTheSpellingsAndNamesTheResourceOneWay) {
  for (const char* name : {"GPIB-VXI0::24::0::INSTR", "gpib-vxi::24::instr"}) {
    const ViSession vi = open(name);
    // viGetAttribute is not told the size of the buffer, so it has to hold the longest string the
    // attribute can have.
    char text[256] = {};
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, text), VI_SUCCESS);
    EXPECT_STREQ(text, "GPIB-VXI0::24::INSTR");
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
  }
  ViSession vi = 0;
  // A malformed name and a well-formed one that leads nowhere give different errors: "8::1" breaks
  // the syntax, while GPIB-VXI1 is only an interface that is not configured.
  EXPECT_EQ(viOpen(rm, "GPIB-VXI0::8::1::INSTR", VI_NULL, 0, &vi), VI_ERROR_INV_RSRC_NAME);
  EXPECT_EQ(viOpen(rm, "GPIB-VXI1::8::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viOpen(rm, "GPIB-VXI0::77::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);  // no device there
  EXPECT_EQ(viOpen(rm, "GPIB-VXI0::5::BACKPLANE", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);  // mainframe 0
  EXPECT_EQ(viOpen(rm, "GPIB-VXI0::8::INSTR", VI_NULL, 0, nullptr), VI_ERROR_USER_BUF);
}

// Every name viFindRsrc and viFindNext give for `expression`, or the status of the find.
ViStatus findAll(ViSession rm, const char* expression, std::vector<std::string>& names) {
  names.clear();
  // Marker values: after a failed find the count and the list must have become 0, while the text
  // must still read "unchanged".
  ViFindList list = 123;
  ViUInt32 count = 99;
  char text[VI_FIND_BUFLEN] = "unchanged";
  const ViStatus status = viFindRsrc(rm, expression, &list, &count, text);
  if (status < 0) {
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, 0u);
    EXPECT_STREQ(text, "unchanged");
    return status;
  }
  names.push_back(text);
  // viFindRsrc has already given the first match, so a count of 2 means a single viFindNext. The
  // loop starts at 1 for that reason.
  for (ViUInt32 i = 1; i < count; ++i) {
    EXPECT_EQ(viFindNext(list, text), VI_SUCCESS);
    names.push_back(text);
  }
  // One call past the last match has to report the end of the list.
  EXPECT_EQ(viFindNext(list, text), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viClose(list), VI_SUCCESS);
  return status;
}

TEST_F(LibraryFixture, FindMatchesVisaExpressions) {
  // The result lists are compared element by element, so order matters: addresses ascend as
  // numbers, with 8 before 16, not as text.
  const std::vector<std::string> vxiInstr = {"GPIB-VXI0::0::INSTR",  "GPIB-VXI0::8::INSTR",  "GPIB-VXI0::16::INSTR",
                                             "GPIB-VXI0::24::INSTR", "GPIB-VXI0::32::INSTR", "GPIB-VXI0::40::INSTR"};
  struct FindCase {
    const char* expression;
    std::vector<std::string> names;  // empty: no match
  };
  // In these expressions "?" is any one character and "*" repeats what stands before it. "[13]?"
  // needs a 1 or 3 and exactly one more character, which leaves 16 and 32. "[^0-3]*" allows no
  // digit from 0 to 3, so 8 stays while 16, 24, 32, 40 and 0 drop out.
  const FindCase cases[] = {
      {"GPIB-VXI?*INSTR", vxiInstr},
      {"gpib-vxi0::?*::instr", vxiInstr},
      {"GPIB-VXI0::(8|16)::INSTR", {"GPIB-VXI0::8::INSTR", "GPIB-VXI0::16::INSTR"}},
      {"GPIB-VXI0::[13]?::INSTR", {"GPIB-VXI0::16::INSTR", "GPIB-VXI0::32::INSTR"}},
      {"GPIB-VXI0::[^0-3]*::INSTR", {"GPIB-VXI0::8::INSTR"}},
      {"GPIB-VXI0::MEMACC|GPIB-VXI0::0::BACKPLANE", {"GPIB-VXI0::MEMACC", "GPIB-VXI0::0::BACKPLANE"}},
      {"GPIB0::9::INSTR", {"GPIB0::9::INSTR"}},
      {"GPIB0::9::2::INSTR", {"GPIB0::9::2::INSTR"}},
      {"GPIB-VXI0::9?::INSTR", {}},
      {"TCPIP?*", {}},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.expression);
    std::vector<std::string> names;
    const ViStatus status = findAll(rm, c.expression, names);
    // A valid expression without a match is an error status, not a success with a count of 0.
    if (c.names.empty()) {
      EXPECT_EQ(status, VI_ERROR_RSRC_NFOUND);
    } else {
      EXPECT_EQ(status, VI_SUCCESS);
      EXPECT_EQ(names, c.names);
    }
  }
  // "?*" lists both interfaces' resources, MEMACC and BACKPLANE among them.
  std::vector<std::string> all;
  ASSERT_EQ(findAll(rm, "?*", all), VI_SUCCESS);
  // Only the presence of these four is checked, so further devices in the mainframe do not break
  // the test.
  for (const char* name : {"GPIB0::9::INSTR", "GPIB-VXI0::8::INSTR", "GPIB-VXI0::MEMACC", "GPIB-VXI0::0::BACKPLANE"})
    EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;

  std::vector<std::string> none;
  // Expressions that cannot be read are told apart from those that match nothing. Among them are
  // an unclosed bracket, an unclosed parenthesis, a backslash with nothing to escape, and an
  // attribute condition in braces.
  for (const char* bad : {"", "GPIB[0", "GPIB(0", "GPIB\\", "?*{VI_ATTR_MANF_ID==0x5A2}"})
    EXPECT_EQ(findAll(rm, bad, none), VI_ERROR_INV_EXPR) << bad;
  ViFindList list = 0;
  EXPECT_EQ(viFindRsrc(rm + 1000, "?*", &list, nullptr, nullptr), VI_ERROR_INV_OBJECT);
  // The resource manager is a live session but not a find list, so it is refused as the wrong kind
  // of object.
  EXPECT_EQ(viFindNext(rm, nullptr), VI_ERROR_INV_OBJECT);
}

}  // namespace
}  // namespace telmor::test
