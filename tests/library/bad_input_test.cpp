// Hostile arguments to the GPIB-VXI calls: null out pointers, handles that are closed or
// made up, and sessions of the wrong kind.
#include <gtest/gtest.h>

#include <functional>

#include "library_fixture.h"

namespace telmor::test {
namespace {

using Call = std::function<ViStatus(ViSession)>;

// The tests feed bad arguments to VISA calls and expect a definite error status for each. A Case
// pairs a name for the failure message with a callable that takes only the session, so one loop
// can run many operations on the same handle. The first test keeps the session good and takes away
// pointers. The second keeps the pointers good and swaps the handle for a closed, an invented or a
// wrong one, so that a single argument is at fault each time.
struct Case {
  const char* name;
  Call call;
};

// Every call with a null out pointer, on a session where it would otherwise work.
std::vector<Case> nullOuts() {
  // The other arguments are kept plausible, with offset 0 and non-zero lengths, so that the null
  // pointer decides the status. The buffer of viMoveOut8 is read rather than written, but gets the
  // same error.
  return {
      {"viIn8", [](ViSession vi) { return viIn8(vi, VI_A16_SPACE, 0, nullptr); }},
      {"viIn16", [](ViSession vi) { return viIn16(vi, VI_A16_SPACE, 0, nullptr); }},
      {"viIn16Ex", [](ViSession vi) { return viIn16Ex(vi, VI_A16_SPACE, 0, nullptr); }},
      {"viMoveIn16", [](ViSession vi) { return viMoveIn16(vi, VI_A16_SPACE, 0, 2, nullptr); }},
      {"viMoveOut8", [](ViSession vi) { return viMoveOut8(vi, VI_A16_SPACE, 0, 2, nullptr); }},
      {"viMapAddress", [](ViSession vi) { return viMapAddress(vi, VI_A16_SPACE, 0, 2, VI_FALSE, VI_NULL, nullptr); }},
      {"viMemAlloc", [](ViSession vi) { return viMemAlloc(vi, 0x10, nullptr); }},
      {"viMemAllocEx", [](ViSession vi) { return viMemAllocEx(vi, 0x10, nullptr); }},
      {"viGetAttribute", [](ViSession vi) { return viGetAttribute(vi, VI_ATTR_MANF_ID, nullptr); }},
      {"viGetAttribute name", [](ViSession vi) { return viGetAttribute(vi, VI_ATTR_RSRC_NAME, nullptr); }},
  };
}

TEST_F(LibraryFixture, NullOutPointersGetUserBuf) {
  const ViSession vi = open("GPIB-VXI0::8::INSTR");
  for (const Case& c : nullOuts()) EXPECT_EQ(c.call(vi), VI_ERROR_USER_BUF) << c.name;
  const ViSession dmm = open("GPIB-VXI0::16::INSTR");
  EXPECT_EQ(viVxiCommandQuery(dmm, VI_VXI_CMD16_RESP16, 0xFCFF, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(viReadSTB(dmm, nullptr), VI_ERROR_USER_BUF);
  ViUInt16 type = 0;
  char text[VI_FIND_BUFLEN] = {};
  // One buffer serves for three outputs because only the status is checked.
  EXPECT_EQ(viParseRsrcEx(rm, "GPIB-VXI0::8::INSTR", nullptr, &type, text, text, text), VI_ERROR_USER_BUF);
  ViSession session = 0;
  EXPECT_EQ(viOpen(rm, "GPIB-VXI0::8::INSTR", VI_NULL, 0, nullptr), VI_ERROR_USER_BUF);
  // A null name is an input error and has its own status, unlike the null session pointer before
  // it.
  EXPECT_EQ(viOpen(rm, nullptr, VI_NULL, 0, &session), VI_ERROR_INV_RSRC_NAME);
  // A find with no place for its list still counts and names the first match.
  ViUInt32 count = 0;
  // This local hides the fixture's open() for the rest of the test. The count is taken before the
  // searches because viFindRsrc normally opens a find list, which a caller who passed no place for
  // it could never close.
  const std::size_t open = visasim::openSessionCount();
  EXPECT_EQ(viFindRsrc(rm, "GPIB-VXI0::?*::INSTR", nullptr, &count, text), VI_SUCCESS);
  EXPECT_EQ(count, 6u);
  EXPECT_STREQ(text, "GPIB-VXI0::0::INSTR");
  // The missing expression is reported even though the list pointer is null as well.
  EXPECT_EQ(viFindRsrc(rm, nullptr, nullptr, &count, text), VI_ERROR_INV_EXPR);
  EXPECT_EQ(visasim::openSessionCount(), open);
}

TEST_F(LibraryFixture, ClosedMadeUpAndWrongSessionsAreRefused) {
  const ViSession closed = open("GPIB-VXI0::8::INSTR");
  // The checks on a closed session mean nothing unless this close worked, so the test stops here
  // if it fails.
  ASSERT_EQ(viClose(closed), VI_SUCCESS);
  ViUInt16 word = 0;
  ViUInt32 response = 0;
  ViBusAddress offset = 0;
  // The lambdas that need an output capture the locals above by reference, so a null pointer
  // cannot be the cause of the error.
  const std::vector<Case> calls = {
      {"viIn16", [&](ViSession vi) { return viIn16(vi, VI_A16_SPACE, 0, &word); }},
      {"viOut16", [](ViSession vi) { return viOut16(vi, VI_A16_SPACE, 0x20, 1); }},
      {"viMoveIn16", [&](ViSession vi) { return viMoveIn16(vi, VI_A16_SPACE, 0, 1, &word); }},
      {"viMemAlloc", [&](ViSession vi) { return viMemAlloc(vi, 0x10, &offset); }},
      {"viVxiCommandQuery", [&](ViSession vi) { return viVxiCommandQuery(vi, VI_VXI_CMD16_RESP16, 0xFCFF, &response); }},
      {"viAssertUtilSignal", [](ViSession vi) { return viAssertUtilSignal(vi, VI_UTIL_DEASSERT_SYSFAIL); }},
      {"viUnmapAddress", [](ViSession vi) { return viUnmapAddress(vi); }},
  };
  for (const Case& c : calls) {
    EXPECT_EQ(c.call(closed), VI_ERROR_INV_OBJECT) << c.name << " on a closed session";
    EXPECT_EQ(c.call(0x7FFFFFF0), VI_ERROR_INV_OBJECT) << c.name << " on a made-up session";
    // The resource manager is a live session of the wrong kind, so the status is "not supported"
    // and not "invalid object".
    EXPECT_EQ(c.call(rm), VI_ERROR_NSUP_OPER) << c.name << " on the resource manager";
  }
  // Peek and poke have no status: on a closed session a peek reads all ones.
  viPeek16(closed, reinterpret_cast<ViAddr>(0x1000), &word);
  EXPECT_EQ(word, 0xFFFF);
  // There is no result to compare: the test can only notice that the call comes back.
  viPoke16(closed, reinterpret_cast<ViAddr>(0x1000), 1);
}

}  // namespace
}  // namespace telmor::test
