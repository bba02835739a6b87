// TELMOR_assertIntrSignal and TELMOR_assertUtilSignal against a scripted interpreter: requests
// byte for byte, and no reply read after a system reset.
#include <gtest/gtest.h>

#include "session_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// Checks the two signal exports as scripted exchanges: queue the request and its reply, make the
// call, then compare the status and the VISA calls. A system reset is the special case, since it
// ends after the write and its result is the status of that write. Trace and faults are shared
// state, so they are cleared wherever a case could see those of the one before.
class Signals : public SessionFixture {};

// The calls of an exchange with a reply. The system reset has its own lists further down.
const std::vector<Call> kExchange{Call::Lock, Call::Write, Call::Read, Call::Unlock};

// After 16 00 come the mode as 16 bits and the status/ID as 32 bits, high byte first. The mode is
// signed and goes out in two's complement: VI_ASSERT_SIGNAL appears as FF FF, mode 3 as 00 03.
TEST_F(Signals, InterruptRequests) {
  const struct {
    ViInt16 mode;
    ViUInt32 statusId;
    const char* request;
    const char* reply;
    ViStatus status;
  } cases[] = {
      {3, 0xFD18, "16 00 00 03 00 00 FD 18", "00 00 00 00", VI_SUCCESS},
      {VI_ASSERT_SIGNAL, 0xFFFFFFFF, "16 00 FF FF FF FF FF FF", "BF FF 00 3E", VI_ERROR_IO},
      {0, 0x12345678, "16 00 00 00 12 34 56 78", "3F FF 00 06", VI_SUCCESS_MAX_CNT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    visasim::clearTrace();
    expectData(hex(c.request), {hex(c.reply)});
    EXPECT_EQ(TELMOR_assertIntrSignal(data, c.mode, c.statusId), c.status);
    EXPECT_EQ(callsOn(data), kExchange);
    expectCleanEnd();
  }
}

// The line number follows 15 00 as 16 bits. A number without a name here, 0x0101, is sent as it
// stands and left to the interpreter to judge.
TEST_F(Signals, UtilityRequests) {
  const struct {
    ViUInt16 line;
    const char* request;
    const char* reply;
    ViStatus status;
  } cases[] = {
      {VI_UTIL_ASSERT_SYSFAIL, "15 00 00 02", "00 00 00 00", VI_SUCCESS},
      {VI_UTIL_DEASSERT_SYSFAIL, "15 00 00 03", "BF FF 00 3E", VI_ERROR_IO},
      {0x0101, "15 00 01 01", "3F FF 00 06", VI_SUCCESS_MAX_CNT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    visasim::clearTrace();
    expectData(hex(c.request), {hex(c.reply)});
    EXPECT_EQ(TELMOR_assertUtilSignal(data, c.line), c.status);
    EXPECT_EQ(callsOn(data), kExchange);
    expectCleanEnd();
  }
}

// With no reply to read, a positive write status is the result and is passed on. A failed write is
// cleared before the unlock, as in any exchange. A failed lock ends the call at once, without an
// unlock for a lock that was never held.
TEST_F(Signals, SystemResetReadsNoReplyAndReturnsTheWriteStatus) {
  const struct {
    const char* name;
    visasim::Fault fault;
    bool sent;
    ViStatus status;
    std::vector<Call> calls;
  } cases[] = {
      {"plain", {}, true, VI_SUCCESS, {Call::Lock, Call::Write, Call::Unlock}},
      {"positive write status",
       {.call = Call::Write, .status = VI_SUCCESS_MAX_CNT, .afterWork = true},
       true,
       VI_SUCCESS_MAX_CNT,
       {Call::Lock, Call::Write, Call::Unlock}},
      {"write fails",
       {Call::Write, 0, 1, VI_ERROR_IO},
       false,
       VI_ERROR_IO,
       {Call::Lock, Call::Write, Call::Clear, Call::Unlock}},
      {"lock fails", {Call::Lock, 0, 1, VI_ERROR_TMO}, false, VI_ERROR_TMO, {Call::Lock}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    visasim::clearTrace();
    // Faults stay set from one case to the next unless dropped, and would then hit the wrong call.
    visasim::clearFaults();
    // A reply queued anyway would be read by a component that reads after a reset.
    if (c.sent) expectData(hex("15 00 00 01"), {hex("BF FF 00 3E")});
    // A fault left at its defaults has Call::Any and stands for no fault, so the plain case adds
    // none.
    if (c.fault.call != Call::Any) visasim::addFault(c.fault);
    EXPECT_EQ(TELMOR_assertUtilSignal(data, VI_UTIL_ASSERT_SYSRESET), c.status);
    EXPECT_EQ(callsOn(data), c.calls);
    expectCleanEnd();
    (void)viClear(data);  // drops the unread reply before the next case
  }
}

}  // namespace
