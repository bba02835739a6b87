// TELMOR_in and TELMOR_out against a scripted interpreter: requests byte for byte, the
// value and status decoded from the reply, and the VISA call order on every path.
#include <gtest/gtest.h>

#include "session_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

class InOut : public SessionFixture {};

// One TELMOR_in call with its exchange: request and reply are hexadecimal text, and the reply is a
// four-byte status followed by a value of one or two bytes.
struct InCase {
  const char* name;
  ViUInt16 space, width;
  ViUInt32 offset;
  const char* request;
  const char* reply;
  ViStatus status;
  ViUInt32 value;  // as stored
};

// A request opens with 05 for a byte or 06 for a word, then carries the offset in four bytes and
// the low byte of the space. So space 0x0103 goes out as 03. The bus error case shows that the
// value is stored even when the status in a full reply is an error.
TEST_F(InOut, InRequestsAndReplies) {
  const InCase cases[] = {
      {"a16 word", 1, 2, 0xC000, "06 00 00 C0 00 01", "00 00 00 00 12 34", VI_SUCCESS, 0x1234},
      {"byte, bus error still stores", 2, 1, 0x123456, "05 00 12 34 56 02", "BF FF 00 38 AB", VI_ERROR_BERR, 0xAB},
      {"positive status passed on", 1, 2, 0x10, "06 00 00 00 10 01", "3F FF 00 06 00 07", VI_SUCCESS_MAX_CNT, 7},
      {"odd 16-bit offset sent", 1, 2, 0x3, "06 00 00 00 03 01", "00 00 00 00 FF FE", VI_SUCCESS, 0xFFFE},
      {"space low byte only", 0x0103, 1, 0, "05 00 00 00 00 03", "00 00 00 00 01", VI_SUCCESS, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectData(hex(c.request), {hex(c.reply)});
    // Wider than either access and zeroed first, so that a one- or two-byte store compares
    // directly with the number in the table.
    ViUInt32 value = 0;
    EXPECT_EQ(TELMOR_in(data, c.space, c.width, c.offset, &value), c.status);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(callsOn(data), (std::vector<Call>{Call::Lock, Call::Write, Call::Read, Call::Unlock}));
    expectCleanEnd();
    visasim::clearTrace();
  }
}

// Here the value sits between offset and space, cut to the width: 0x1FF goes out as FF, and
// 0x1ABCD as AB CD.
TEST_F(InOut, OutRequests) {
  const struct {
    ViUInt16 space, width;
    ViUInt32 offset, value;
    const char* request;
  } cases[] = {
      {2, 1, 0x00123456, 0x1FF, "07 00 12 34 56 FF 02"},
      {1, 2, 0x0003, 0xABCD, "08 00 00 00 03 AB CD 01"},
      {1, 2, 0xC002, 0x1ABCD, "08 00 00 C0 02 AB CD 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Every reply carries an error status, so the check below passes only if the status really
    // comes from the reply.
    expectData(hex(c.request), {hex("BF FF 00 3E")});
    EXPECT_EQ(TELMOR_out(data, c.space, c.width, c.offset, c.value), VI_ERROR_IO);
    expectCleanEnd();
  }
}

// The width is refused only after the lock is taken, so the trace must show the matching unlock.
TEST_F(InOut, UnsupportedWidthLocksAndSendsNothing) {
  for (const ViUInt16 width : std::initializer_list<ViUInt16>{0, 3, 4, 0xFFFF}) {
    ViUInt32 value = 0x5A5A5A5A;
    visasim::clearTrace();
    EXPECT_EQ(TELMOR_in(data, 1, width, 0, &value), VI_ERROR_NSUP_WIDTH);
    EXPECT_EQ(value, 0x5A5A5A5Au);
    EXPECT_EQ(callsOn(data), (std::vector<Call>{Call::Lock, Call::Unlock}));
    visasim::clearTrace();
    EXPECT_EQ(TELMOR_out(data, 1, width, 0, 0), VI_ERROR_NSUP_WIDTH);
    EXPECT_EQ(callsOn(data), (std::vector<Call>{Call::Lock, Call::Unlock}));
  }
  EXPECT_TRUE(device->received().empty());
}

// Unlike a bad width, a null pointer or an offset beyond 24 bits is refused before the lock;
// 0x01000010 needs 25 bits.
TEST_F(InOut, RefusalsBeforeAnyCall) {
  EXPECT_EQ(TELMOR_in(data, 1, 2, 0, nullptr), VI_ERROR_USER_BUF);
  ViUInt16 value = 0;
  EXPECT_EQ(TELMOR_in(data, 1, 2, 0x01000010, &value), VI_ERROR_NSUP_OFFSET);
  EXPECT_EQ(TELMOR_out(data, 1, 2, 0x01000010, 0), VI_ERROR_NSUP_OFFSET);
  EXPECT_TRUE(visasim::trace().empty());
}

// A failed write or read is followed by a clear while the lock is still held; a failed lock needs
// neither clear nor unlock. The short reply delivers five of six bytes: its status is whole and
// reads success, but the value is incomplete, so the call must fail.
TEST_F(InOut, FailuresClearBeforeUnlockAndKeepTheValue) {
  const struct {
    const char* name;
    visasim::Fault fault;
    ViStatus status;
    std::vector<Call> calls;
  } cases[] = {
      {"lock", {Call::Lock, 0, 1, VI_ERROR_TMO}, VI_ERROR_TMO, {Call::Lock}},
      {"write", {Call::Write, 0, 1, VI_ERROR_IO}, VI_ERROR_IO, {Call::Lock, Call::Write, Call::Clear, Call::Unlock}},
      {"read", {Call::Read, 0, 1, VI_ERROR_TMO},
       VI_ERROR_TMO,
       {Call::Lock, Call::Write, Call::Read, Call::Clear, Call::Unlock}},
      {"short reply", {.call = Call::Read, .shortRead = 5},
       VI_ERROR_IO,
       {Call::Lock, Call::Write, Call::Read, Call::Clear, Call::Unlock}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    visasim::clearTrace();
    visasim::clearFaults();
    // With a lock or write fault no request reaches the device, so no exchange is scripted for it.
    if (c.fault.call != Call::Lock && c.fault.call != Call::Write)
      expectData(hex("06 00 00 C0 00 01"), {hex("00 00 00 00 12 34")});
    visasim::addFault(c.fault);
    ViUInt16 value = 0x7777;
    EXPECT_EQ(TELMOR_in(data, 1, 2, 0xC000, &value), c.status);
    EXPECT_EQ(value, 0x7777);
    EXPECT_EQ(callsOn(data), c.calls);
    expectCleanEnd();
  }
}

}  // namespace
