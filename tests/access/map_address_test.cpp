// TELMOR_mapAddress and TELMOR_unmapAddress against a scripted interpreter: the request byte
// for byte, the window address taken only from a reply that does not report an error.
#include <gtest/gtest.h>

#include "session_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

class AddressWindows : public SessionFixture {};

// A value that no scripted reply contains, so a window still holding it was not written.
constexpr ViUInt32 kUntouched = 0x5A5A5A5A;

// A request is a zero byte, the low byte of the space, then offset and size as four big-endian
// bytes each. The reply is a four-byte status and the window address. The refused case sends an
// address along with its error status, and that address must not be stored, whereas a positive
// status still delivers one.
TEST_F(AddressWindows, RequestsAndReplies) {
  const struct {
    const char* name;
    ViUInt16 space;
    ViUInt32 offset, size;
    const char* request;
    const char* reply;
    ViStatus status;
    ViUInt32 window;
  } cases[] = {
      {"a24 region", VI_A24_SPACE, 0x00200000, 0x00010000, "00 02 00 20 00 00 00 01 00 00", "00 00 00 00 00 A0 00 00",
       VI_SUCCESS, 0x00A00000},
      {"a32 offset sent whole, positive status", VI_A32_SPACE, 0xF0000000, 0x89ABCDEF, "00 03 F0 00 00 00 89 AB CD EF",
       "3F FF 00 06 F0 00 00 00", VI_SUCCESS_MAX_CNT, 0xF0000000},
      {"refused window", VI_A16_SPACE, 0xC000, 0x40, "00 01 00 00 C0 00 00 00 00 40", "BF FF 00 3E 00 A0 00 00",
       VI_ERROR_IO, kUntouched},
      {"space low byte only", 0x0102, 0, 0, "00 02 00 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 01", VI_SUCCESS, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    visasim::clearTrace();
    expectData(hex(c.request), {hex(c.reply)});
    ViUInt32 window = kUntouched;
    EXPECT_EQ(TELMOR_mapAddress(data, c.space, c.offset, c.size, &window), c.status);
    EXPECT_EQ(window, c.window);
    // The refused window has this same call order: an error reported in a complete reply is not a
    // failed transfer, so no clear follows.
    EXPECT_EQ(callsOn(data), (std::vector<Call>{Call::Lock, Call::Write, Call::Read, Call::Unlock}));
    expectCleanEnd();
  }
}

// The two short reads cut the eight-byte reply after the status and one byte before its end. Both
// hold a complete success status, yet without a whole window address the result must be
// VI_ERROR_IO.
TEST_F(AddressWindows, FailuresClearBeforeUnlockAndLeaveTheWindow) {
  const struct {
    const char* name;
    visasim::Fault fault;
    ViStatus status;
    std::vector<Call> calls;
  } cases[] = {
      {"lock", {Call::Lock, 0, 1, VI_ERROR_TMO}, VI_ERROR_TMO, {Call::Lock}},
      {"write", {Call::Write, 0, 1, VI_ERROR_IO}, VI_ERROR_IO, {Call::Lock, Call::Write, Call::Clear, Call::Unlock}},
      {"read",
       {Call::Read, 0, 1, VI_ERROR_TMO},
       VI_ERROR_TMO,
       {Call::Lock, Call::Write, Call::Read, Call::Clear, Call::Unlock}},
      {"status only",
       {.call = Call::Read, .shortRead = 4},
       VI_ERROR_IO,
       {Call::Lock, Call::Write, Call::Read, Call::Clear, Call::Unlock}},
      {"window short by one",
       {.call = Call::Read, .shortRead = 7},
       VI_ERROR_IO,
       {Call::Lock, Call::Write, Call::Read, Call::Clear, Call::Unlock}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    visasim::clearTrace();
    visasim::clearFaults();
    // Only the read faults let the request through to the device, so only they need a scripted
    // exchange.
    if (c.fault.call == Call::Read) expectData(hex("00 02 00 20 00 00 00 01 00 00"), {hex("00 00 00 00 00 A0 00 00")});
    visasim::addFault(c.fault);
    ViUInt32 window = kUntouched;
    EXPECT_EQ(TELMOR_mapAddress(data, VI_A24_SPACE, 0x00200000, 0x00010000, &window), c.status);
    EXPECT_EQ(window, kUntouched);
    EXPECT_EQ(callsOn(data), c.calls);
    expectCleanEnd();
  }
}

// The pointer is tested before the lock, so the trace stays empty.
TEST_F(AddressWindows, NullWindowPointerRefusedBeforeAnyCall) {
  EXPECT_EQ(TELMOR_mapAddress(data, VI_A24_SPACE, 0, 0x100, nullptr), VI_ERROR_USER_BUF);
  EXPECT_TRUE(visasim::trace().empty());
}

// Unmapping succeeds even for a handle that was never opened, since it neither checks the session
// nor sends a request. A change that made it talk to the interpreter would break both empty
// checks.
TEST_F(AddressWindows, UnmapMakesNoCallWhateverTheHandle) {
  EXPECT_EQ(TELMOR_unmapAddress(data), VI_SUCCESS);
  EXPECT_EQ(TELMOR_unmapAddress(0xDEADBEEF), VI_SUCCESS);
  EXPECT_TRUE(visasim::trace().empty());
  EXPECT_TRUE(device->received().empty());
}

}  // namespace
