// Injected faults of the VISA stand-in, and ignored locks.
#include <gtest/gtest.h>

#include <string>

#include "standin_fixture.h"

namespace visasim::test {
namespace {

TEST_F(StandinTest, AFailingCallDoesNothing) {
  const ViSession vi = open("GPIB0::7::INSTR");
  addFault(Fault{.call = Call::Write, .status = VI_ERROR_IO});
  ViUInt32 count = 77;
  const ViByte bytes[] = {'a', 'b'};
  EXPECT_EQ(viWrite(vi, bytes, 2, &count), VI_ERROR_IO);
  // 77 is a marker: a call that fails up front leaves the caller's count untouched.
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(echo->writes(), 0u);
  EXPECT_EQ(faultsFired(), 1u);
  // A call stopped by a fault is still traced, with the injected status.
  const auto entries = trace();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().call, Call::Write);
  EXPECT_EQ(entries.back().status, VI_ERROR_IO);
  // It fired once and is gone.
  EXPECT_EQ(viWrite(vi, bytes, 2, &count), VI_SUCCESS);
  EXPECT_EQ(count, 2u);

  addFault(Fault{.call = Call::Read, .status = VI_ERROR_TMO});
  ViByte buffer[8] = {};
  count = 77;
  EXPECT_EQ(viRead(vi, buffer, 8, &count), VI_ERROR_TMO);
  EXPECT_EQ(count, 77u);
  std::string text;
  EXPECT_EQ(read(vi, 8, text), VI_SUCCESS);  // the reply was not consumed
  EXPECT_EQ(text, "ab");

  addFault(Fault{.call = Call::Lock, .status = VI_ERROR_RSRC_BUSY});
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_RSRC_BUSY);
  EXPECT_EQ(lockDepth(vi), 0u);

  ViSession other = 0;
  addFault(Fault{.call = Call::Open, .status = VI_ERROR_ALLOC});
  EXPECT_EQ(viOpen(rm, "GPIB0::7::INSTR", VI_NULL, 0, &other), VI_ERROR_ALLOC);
  EXPECT_EQ(other, 0u);
  // The resource manager and `vi`; the failed open added no session.
  EXPECT_EQ(openSessionCount(), 2u);
  EXPECT_EQ(faultsFired(), 4u);
}

// The caller sees an error although the effect is there: the message has arrived, the reply is
// consumed and the lock is held. This is how to test code that must cope with a failure whose work
// was done.
TEST_F(StandinTest, AFaultAfterWorkDoesTheWorkThenFails) {
  const ViSession vi = open("GPIB0::7::INSTR");
  addFault(Fault{.call = Call::Write, .status = VI_ERROR_IO, .afterWork = true});
  EXPECT_EQ(write(vi, "done"), VI_ERROR_IO);
  EXPECT_EQ(echo->writes(), 1u);
  addFault(Fault{.call = Call::Read, .status = VI_ERROR_CONN_LOST, .afterWork = true});
  std::string text;
  EXPECT_EQ(read(vi, 10, text), VI_ERROR_CONN_LOST);
  EXPECT_EQ(text, "done");  // the bytes were delivered, and consumed
  EXPECT_EQ(read(vi, 10, text), VI_ERROR_TMO);
  addFault(Fault{.call = Call::Lock, .status = VI_ERROR_IO, .afterWork = true});
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_IO);
  EXPECT_EQ(lockDepth(vi), 1u);
}

TEST_F(StandinTest, AShortReadEndsTheMessageEarly) {
  const ViSession vi = open("GPIB0::7::INSTR");
  // It counts only reads, so the write that follows passes and the fault waits for the first read.
  addFault(Fault{.call = Call::Read, .shortRead = 2});
  ASSERT_EQ(write(vi, "abcdef"), VI_SUCCESS);
  std::string text;
  EXPECT_EQ(read(vi, 6, text), VI_SUCCESS);
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(read(vi, 6, text), VI_ERROR_TMO);  // the rest of that message is lost
  // A short read of nothing at all.
  addFault(Fault{.call = Call::Read, .shortRead = 0});
  // Two messages are queued so that the empty read can be seen to drop "xyz" whole and leave
  // "next" alone. A short read of 0 is thus a real setting, not the absence of one.
  ASSERT_EQ(write(vi, "xyz"), VI_SUCCESS);
  ASSERT_EQ(write(vi, "next"), VI_SUCCESS);
  EXPECT_EQ(read(vi, 6, text), VI_SUCCESS);
  EXPECT_EQ(text, "");
  EXPECT_EQ(read(vi, 6, text), VI_SUCCESS);  // the next message is untouched
  EXPECT_EQ(text, "next");
  EXPECT_EQ(faultsFired(), 2u);
}

TEST_F(StandinTest, DelaysAreScaledAndMayLetTheCallProceed) {
  const ViSession vi = open("GPIB0::7::INSTR");
  setTimeScale(0.01);
  // 3000 ms scaled by 0.01 is 30 ms, hence the lower bound of 29. With delayOnly the call then
  // goes on as usual.
  addFault(Fault{.call = Call::Write, .delay = std::chrono::milliseconds(3000), .delayOnly = true});
  // Starts as an error, so that the success checked below must come from the write.
  ViStatus status = VI_ERROR_SYSTEM_ERROR;
  double ms = elapsedMs([&] { status = write(vi, "slow"); });
  EXPECT_EQ(status, VI_SUCCESS);
  EXPECT_GE(ms, 29.0);
  EXPECT_LT(ms, 2000.0);
  EXPECT_EQ(echo->writes(), 1u);

  // Without delayOnly the same delay ends in the given status, like a timeout that really took its
  // time.
  addFault(Fault{.call = Call::Read, .status = VI_ERROR_TMO, .delay = std::chrono::milliseconds(3000)});
  std::string text;
  ms = elapsedMs([&] { status = read(vi, 10, text); });
  EXPECT_EQ(status, VI_ERROR_TMO);
  EXPECT_GE(ms, 29.0);
  EXPECT_EQ(read(vi, 10, text), VI_SUCCESS);  // the failed read took nothing
  EXPECT_EQ(text, "slow");
}

TEST_F(StandinTest, FaultsCountTheirMatchingCalls) {
  const ViSession a = open("GPIB0::7::INSTR");
  const ViSession b = open("GPIB0::7::INSTR");
  // No status is given here, and the call it hits returns VI_ERROR_IO. The opens above came before
  // both faults were added, so they are not counted.
  addFault(Fault{.call = Call::Write, .session = b, .nth = 2});
  addFault(Fault{.call = Call::Any, .nth = 3, .status = VI_ERROR_NCIC});
  EXPECT_EQ(write(a, "1"), VI_SUCCESS);       // second fault: 1
  EXPECT_EQ(write(b, "2"), VI_SUCCESS);       // first: 1, second: 2
  EXPECT_EQ(viClear(a), VI_ERROR_NCIC);       // second: 3, fires
  EXPECT_EQ(write(a, "3"), VI_SUCCESS);       // not session b
  EXPECT_EQ(write(b, "4"), VI_ERROR_IO);      // first: 2, fires
  EXPECT_EQ(write(b, "5"), VI_SUCCESS);
  EXPECT_EQ(faultsFired(), 2u);
  // "4" is absent because the failing write never reached the device.
  EXPECT_EQ(echo->received(), (std::vector<std::string>{"1", "2", "3", "5"}));
  // This fault is still pending when the faults are cleared, so the write after it goes through.
  addFault(Fault{.call = Call::Write});
  clearFaults();
  EXPECT_EQ(write(b, "6"), VI_SUCCESS);
}

// Two exclusive locks on one resource both succeed, which real locking would refuse the second
// session. Nothing is recorded as locked, so `b` can write, and the unlocks still report success
// so that code under test runs its usual path.
TEST_F(StandinTest, IgnoredLocksLockNothing) {
  const ViSession a = open("GPIB0::7::INSTR");
  const ViSession b = open("GPIB0::7::INSTR");
  setLocksIgnored(true);
  EXPECT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_FALSE(resourceLocked(a));
  EXPECT_EQ(write(b, "free"), VI_SUCCESS);
  EXPECT_EQ(viUnlock(a), VI_SUCCESS);
  EXPECT_EQ(viUnlock(b), VI_SUCCESS);
}

}  // namespace
}  // namespace visasim::test
