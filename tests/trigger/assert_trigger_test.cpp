// TELMOR_assertTrigger: the protocol translation into "SrcTrig", the controller's error
// numbers as statuses, and the failures, all on the command session and ending unlocked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// Drives TELMOR_assertTrigger with the data session and checks what reaches the command session
// linked to it. A row of a table scripts the command and its reply, makes the call, then compares
// the status, the traced VISA calls and the final state of both sessions. The rows of a test share
// one fixture, so a row has to leave no reply, fault or scripted step behind for the next.
class AssertTrigger : public SessionFixture {};

// The default protocol is sent as 4 and the others as their number less one: 3 gives 2, and 0xFFFF
// gives 65534. The line is sent as an unsigned 16-bit number, which turns -1 into 65535.
TEST_F(AssertTrigger, CommandPerLineAndProtocol) {
  const struct {
    ViInt16 line;
    ViUInt16 protocol;
    const char* command;
  } cases[] = {
      {0, VI_TRIG_PROT_DEFAULT, "SrcTrig 0, 4, 0"},
      {8, VI_TRIG_PROT_ON, "SrcTrig 8, 0, 0"},
      {8, VI_TRIG_PROT_OFF, "SrcTrig 8, 1, 0"},
      {8, VI_TRIG_PROT_SYNC, "SrcTrig 8, 4, 0"},
      {8, VI_TRIG_PROT_DEFAULT, "SrcTrig 8, 4, 0"},
      {3, 3, "SrcTrig 3, 2, 0"},
      {-1, VI_TRIG_PROT_DEFAULT, "SrcTrig 65535, 4, 0"},
      {27, 0xFFFF, "SrcTrig 27, 65534, 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Also drops the calls that expectCleanEnd() made for the previous row, which would otherwise
    // show up in callsOn(data).
    visasim::clearTrace();
    expectCommand(c.command, {"\r\n"});
    EXPECT_EQ(TELMOR_assertTrigger(data, c.line, c.protocol), VI_SUCCESS);
    EXPECT_EQ(callsOn(command), (std::vector<Call>{Call::Lock, Call::Write, Call::Read, Call::Unlock}));
    EXPECT_EQ(callsOn(data), std::vector<Call>{Call::GetAttribute});  // the data session is not locked
    EXPECT_EQ(entries(command, Call::Write).at(0).count, std::string(c.command).size());
    EXPECT_EQ(entries(command, Call::Read).at(0).count, 20u);
    expectCleanEnd();
  }
}

// A reply without "$" counts as success, and so does "$0". The other numbers after an opening "$"
// select a status, with VI_ERROR_SYSTEM_ERROR for those that have none of their own, such as 999
// and 306, and for a "$" that no number follows.
TEST_F(AssertTrigger, ControllerErrorNumbers) {
  const struct {
    std::string reply;
    ViStatus status;
  } cases[] = {
      {"", VI_SUCCESS},
      {"0\r\n", VI_SUCCESS},
      {"anything at all, even 20+ bytes long", VI_SUCCESS},  // the read's own status is not returned
      {"$0\r\n", VI_SUCCESS},
      {"$303\r\n", VI_ERROR_INV_PROT},
      {"$304\r\n", VI_ERROR_INV_SETUP},
      {"$305\r\n", VI_ERROR_INV_PROT},
      {"$307\r\n", VI_ERROR_LINE_IN_USE},
      {"$312\r\n", VI_ERROR_INV_SETUP},
      {"$999\r\n", VI_ERROR_SYSTEM_ERROR},
      {"$306", VI_ERROR_SYSTEM_ERROR},
      {"$ 307", VI_ERROR_LINE_IN_USE},  // blanks before the number are skipped
      {"$\r\n", VI_ERROR_SYSTEM_ERROR},
      {"$x", VI_ERROR_SYSTEM_ERROR},
      {"ok $305\r\n", VI_ERROR_SYSTEM_ERROR},  // a "$" that does not open the reply
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    visasim::clearTrace();
    expectCommand("SrcTrig 1, 4, 0", {c.reply});
    EXPECT_EQ(TELMOR_assertTrigger(data, 1, VI_TRIG_PROT_DEFAULT), c.status);
    EXPECT_EQ(callsOn(command), (std::vector<Call>{Call::Lock, Call::Write, Call::Read, Call::Unlock}));
    // The call reads at most 20 bytes, so the 36-byte reply leaves 16 that the next row would take
    // for its own answer.
    ASSERT_EQ(viClear(command), VI_SUCCESS);  // drops the unread rest of a long reply
    visasim::clearTrace();
    expectCleanEnd();
  }
}

// A failed lock ends the call with nothing to release. Once the lock is held, a failed write or
// read is followed by a clear and then the unlock, and the status returned is that of the failed
// step.
TEST_F(AssertTrigger, FailuresLeaveTheCommandSessionUnlocked) {
  const struct {
    const char* name;
    visasim::Fault fault;
    std::vector<Call> calls;  // on the command session
  } cases[] = {
      {"command link", {.call = Call::GetAttribute, .status = VI_ERROR_INV_OBJECT}, {}},
      {"lock", {.call = Call::Lock, .status = VI_ERROR_TMO}, {Call::Lock}},
      {"write", {.call = Call::Write, .status = VI_ERROR_IO}, {Call::Lock, Call::Write, Call::Clear, Call::Unlock}},
      {"read", {.call = Call::Read, .status = VI_ERROR_TMO},
       {Call::Lock, Call::Write, Call::Read, Call::Clear, Call::Unlock}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    visasim::clearTrace();
    visasim::clearFaults();
    // The other faults strike before a message reaches the device, so a step scripted for them
    // would stay unreached and fail expectCleanEnd(). Here the reply "$307" is queued but never
    // read; the expected status is the read's, not VI_ERROR_LINE_IN_USE.
    if (c.fault.call == Call::Read) expectCommand("SrcTrig 2, 0, 0", {"$307\r\n"});
    // The fault fires once, in the call under test, so the viGetAttribute in expectCleanEnd() is
    // not hit by it.
    visasim::addFault(c.fault);
    EXPECT_EQ(TELMOR_assertTrigger(data, 2, VI_TRIG_PROT_ON), c.fault.status);
    EXPECT_EQ(callsOn(command), c.calls);
    expectCleanEnd();
  }
}

TEST_F(AssertTrigger, DataSessionWithoutACommandSession) {
  // Replaces the link with a number that is no open session. The lookup itself succeeds, and the
  // error comes from the lock tried on that number, before anything is written.
  ASSERT_EQ(viSetAttribute(data, VI_ATTR_USER_DATA, 0x7777u), VI_SUCCESS);
  visasim::clearTrace();
  EXPECT_EQ(TELMOR_assertTrigger(data, 0, VI_TRIG_PROT_DEFAULT), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(entries(0x7777u, Call::Lock).size(), 1u);
  EXPECT_TRUE(device->received().empty());
}

}  // namespace
