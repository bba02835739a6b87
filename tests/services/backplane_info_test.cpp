// TELMOR_getBackplaneInfo against a scripted interpreter: the two-byte request, the four values
// narrowed as the reply carries them, and the fixed values after a reported failure.
#include <gtest/gtest.h>

#include "session_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// Runs the backplane query through a session whose peer is scripted: each case queues the one
// request it expects with the reply to give, calls the export, then compares status, out values
// and the VISA calls made. The trace is shared state and is cleared before each case, so the call
// list covers that case alone. The null-pointer test scripts nothing, since no call may get that
// far.
class BackplaneInfo : public SessionFixture {};

// The reply is a 32-bit status and four 32-bit values, high byte first, 20 bytes in all. The first
// and last are cut to their low 16 bits: 12 34 56 78 gives 0x5678 and AB CD EF 01 gives 0xEF01. A
// positive status still stores the values. A negative one stores 0xFFFF, 0, 0, 0 whatever the
// reply carries.
TEST_F(BackplaneInfo, ValuesFromTheReply) {
  const struct {
    const char* name;
    const char* reply;
    ViStatus status;
    ViUInt16 first;
    ViUInt32 second, third;
    ViUInt16 fourth;
  } cases[] = {
      {"success", "00 00 00 00 12 34 56 78 00 00 03 FF 00 00 00 10 00 01 00 02", VI_SUCCESS, 0x5678, 0x3FF, 0x10, 2},
      {"positive status stores", "3F FF 00 06 FF FF FF FF 89 AB CD EF 80 00 00 01 AB CD EF 01", VI_SUCCESS_MAX_CNT,
       0xFFFF, 0x89ABCDEF, 0x80000001, 0xEF01},
      {"failure gives the fixed values", "BF FF 00 3E 12 34 56 78 00 00 03 FF 00 00 00 10 00 01 00 02", VI_ERROR_IO,
       0xFFFF, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    visasim::clearTrace();
    expectData(hex("17 00"), {hex(c.reply)});
    // Filled with a pattern that no case expects, so each out value must have been written by the
    // call.
    ViUInt16 first = 0x5A5A, fourth = 0x5A5A;
    ViUInt32 second = 0x5A5A5A5A, third = 0x5A5A5A5A;
    EXPECT_EQ(TELMOR_getBackplaneInfo(data, &first, &second, &third, &fourth), c.status);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
    EXPECT_EQ(third, c.third);
    EXPECT_EQ(fourth, c.fourth);
    // A failure reported inside a complete reply is no failure of the exchange, so no clear is
    // made.
    EXPECT_EQ(callsOn(data), (std::vector<Call>{Call::Lock, Call::Write, Call::Read, Call::Unlock}));
    expectCleanEnd();
  }
}

// Each pointer is null in turn while the others are good. The check covers all four before
// anything is stored or sent, so the good ones keep their pattern.
TEST_F(BackplaneInfo, AnyNullPointerRefusedBeforeAnyCall) {
  ViUInt16 first = 0x5A5A, fourth = 0x5A5A;
  ViUInt32 second = 0x5A5A5A5A, third = 0x5A5A5A5A;
  EXPECT_EQ(TELMOR_getBackplaneInfo(data, nullptr, &second, &third, &fourth), VI_ERROR_USER_BUF);
  EXPECT_EQ(TELMOR_getBackplaneInfo(data, &first, nullptr, &third, &fourth), VI_ERROR_USER_BUF);
  EXPECT_EQ(TELMOR_getBackplaneInfo(data, &first, &second, nullptr, &fourth), VI_ERROR_USER_BUF);
  EXPECT_EQ(TELMOR_getBackplaneInfo(data, &first, &second, &third, nullptr), VI_ERROR_USER_BUF);
  EXPECT_TRUE(visasim::trace().empty());
  EXPECT_EQ(first, 0x5A5A);
  EXPECT_EQ(second, 0x5A5A5A5Au);
  EXPECT_EQ(third, 0x5A5A5A5Au);
  EXPECT_EQ(fourth, 0x5A5A);
}

}  // namespace
