// Exclusive locks of the VISA stand-in: nesting, waiting, timeouts and I/O refused to others.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "eventually.h"
#include "standin_fixture.h"

namespace visasim::test {
namespace {

// Each extra lock by the same session adds one level: the depth climbs 1, 2, 3 and falls 2, 1, 0.
// viUnlock answers "nested" while levels remain and plain VI_SUCCESS only when the last one goes,
// and at depth 0 it is refused both before the first lock and after the last.
TEST_F(StandinTest, LocksNestAndUnlockInTurn) {
  const ViSession vi = open("GPIB0::7::INSTR");
  EXPECT_EQ(viUnlock(vi), VI_ERROR_SESN_NLOCKED);
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS_NESTED_EXCLUSIVE);
  // A key passed with an exclusive lock is no error; the call nests just as with a null key.
  EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, "key", VI_NULL), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(lockDepth(vi), 3u);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS_NESTED_EXCLUSIVE);
  EXPECT_TRUE(resourceLocked(vi));
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
  EXPECT_EQ(lockDepth(vi), 0u);
  EXPECT_FALSE(resourceLocked(vi));
  EXPECT_EQ(viUnlock(vi), VI_ERROR_SESN_NLOCKED);
}

TEST_F(StandinTest, OnlyExclusiveLocks) {
  const ViSession vi = open("GPIB0::7::INSTR");
  // The braces give all three values the same type, which the range-for needs to deduce its list.
  for (const ViAccessMode type : {ViAccessMode{VI_SHARED_LOCK}, ViAccessMode{VI_NO_LOCK}, ViAccessMode{7}})
    EXPECT_EQ(viLock(vi, type, 0, VI_NULL, VI_NULL), VI_ERROR_INV_LOCK_TYPE) << type;
  // A refused type must not leave a level behind.
  EXPECT_EQ(lockDepth(vi), 0u);
  EXPECT_EQ(viLock(rm, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_NSUP_OPER);
}

// The lock belongs to the address, not to the device: primary 7 and 7 with secondary 3 are served
// by one EchoDevice, yet each can be locked by its own session.
TEST_F(StandinTest, LocksArePerResource) {
  const ViSession primary = open("GPIB0::7::INSTR");
  const ViSession secondary = open("GPIB0::7::3::INSTR");
  const ViSession samePrimary = open("GPIB0::7::INSTR");
  ASSERT_EQ(viLock(primary, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viLock(secondary, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  // A timeout of 0 gives up at once with VI_ERROR_TMO instead of waiting.
  EXPECT_EQ(viLock(samePrimary, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_TMO);
  // lockDepth counts the session's own levels while resourceLocked asks about the shared resource,
  // so 0 and true belong together here.
  EXPECT_EQ(lockDepth(samePrimary), 0u);
  EXPECT_TRUE(resourceLocked(samePrimary));
}

TEST_F(StandinTest, AnotherSessionWaitsTheScaledTimeoutThenTimesOut) {
  const ViSession holder = open("GPIB0::7::INSTR");
  const ViSession other = open("GPIB0::7::INSTR");
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  setTimeScale(0.01);
  ViStatus status = VI_SUCCESS;
  const double ms = elapsedMs([&] { status = viLock(other, VI_EXCLUSIVE_LOCK, 5000, VI_NULL, VI_NULL); });
  EXPECT_EQ(status, VI_ERROR_TMO);
  EXPECT_GE(ms, 45.0);   // 5000 ms scaled by 0.01
  // The scaled wait is 50 ms, so the lower bound leaves 5 ms of slack; the upper one lies well
  // below the unscaled 5 seconds, which shows that the scale was applied.
  EXPECT_LT(ms, 2000.0);
  EXPECT_EQ(lockDepth(other), 0u);
  EXPECT_EQ(lockDepth(holder), 1u);
}

TEST_F(StandinTest, LockWaitKeepsRealTimeAtScaleOne) {
  const ViSession holder = open("GPIB0::7::INSTR");
  const ViSession other = open("GPIB0::7::INSTR");
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  // Replaces the fixture's scale of 0.001, under which the 100 ms would shrink to 0.1 ms.
  setTimeScale(1.0);
  ViStatus status = VI_SUCCESS;
  const double ms = elapsedMs([&] { status = viLock(other, VI_EXCLUSIVE_LOCK, 100, VI_NULL, VI_NULL); });
  EXPECT_EQ(status, VI_ERROR_TMO);
  EXPECT_GE(ms, 99.0);
  EXPECT_LT(ms, 600.0);
}

TEST_F(StandinTest, AWaiterGetsTheLockWhenItIsReleased) {
  const ViSession holder = open("GPIB0::7::INSTR");
  const ViSession other = open("GPIB0::7::INSTR");
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS_NESTED_EXCLUSIVE);
  setTimeScale(1.0);
  // Starts with a value the test does not expect, so the VI_SUCCESS below must come from viLock.
  ViStatus status = VI_ERROR_SYSTEM_ERROR;
  std::thread waiter([&] { status = viLock(other, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, VI_NULL, VI_NULL); });
  // The unlocks may only start once the waiter is really queued; otherwise it could find the lock
  // already free and the test would pass without any waiting. A plain EXPECT keeps going to the
  // join, since leaving with a joinable thread would terminate the program.
  EXPECT_TRUE(telmor::test::eventually([&] { return lockWaiters(holder) == 1; }));
  EXPECT_EQ(viUnlock(holder), VI_SUCCESS_NESTED_EXCLUSIVE);  // still held: the waiter keeps waiting
  EXPECT_EQ(lockWaiters(holder), 1u);
  EXPECT_EQ(lockDepth(other), 0u);
  EXPECT_EQ(viUnlock(holder), VI_SUCCESS);
  waiter.join();
  // join() orders the thread's write to status before this read, so no atomic is needed.
  EXPECT_EQ(status, VI_SUCCESS);
  EXPECT_EQ(lockDepth(other), 1u);
  // The roles have swapped: the former holder is now refused like any other session.
  EXPECT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_TMO);
}

TEST_F(StandinTest, ClosingAWaitingSessionEndsItsWait) {
  const ViSession holder = open("GPIB0::7::INSTR");
  const ViSession other = open("GPIB0::7::INSTR");
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  setTimeScale(1.0);
  ViStatus status = VI_SUCCESS;
  std::thread waiter([&] { status = viLock(other, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, VI_NULL, VI_NULL); });
  EXPECT_TRUE(telmor::test::eventually([&] { return lockWaiters(holder) == 1; }));
  // The wait is infinite and the holder keeps its lock, so only this close can let the waiter
  // return.
  ASSERT_EQ(viClose(other), VI_SUCCESS);
  waiter.join();
  EXPECT_EQ(status, VI_ERROR_INV_OBJECT);
  EXPECT_EQ(lockDepth(holder), 1u);
}

TEST_F(StandinTest, OpenCanTakeTheLock) {
  ViSession first = 0;
  ASSERT_EQ(viOpen(rm, "GPIB0::7::INSTR", VI_EXCLUSIVE_LOCK, 0, &first), VI_SUCCESS);
  EXPECT_EQ(lockDepth(first), 1u);
  ViSession second = 0;
  EXPECT_EQ(viOpen(rm, "GPIB0::7::INSTR", VI_EXCLUSIVE_LOCK, 100, &second), VI_ERROR_TMO);
  // An open that cannot get its lock leaves no session behind: the handle stays 0 and the count
  // stays at the manager plus first.
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(openSessionCount(), 2u);
  ASSERT_EQ(viUnlock(first), VI_SUCCESS);
  EXPECT_EQ(viOpen(rm, "GPIB0::7::INSTR", VI_EXCLUSIVE_LOCK, 0, &second), VI_SUCCESS);
  EXPECT_EQ(lockDepth(second), 1u);
}

TEST_F(StandinTest, IoOnAResourceLockedByAnotherSessionIsRefused) {
  const ViSession holder = open("GPIB0::7::INSTR");
  const ViSession other = open("GPIB0::7::INSTR");
  const ViSession elsewhere = open("GPIB0::7::3::INSTR");
  // Written before the lock is taken, so that a reply is pending while the other session is
  // refused.
  ASSERT_EQ(write(holder, "mine"), VI_SUCCESS);
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  std::string text;
  // A marker that the refused write and read must leave alone.
  ViUInt32 count = 99;
  ViByte buffer[8];
  EXPECT_EQ(viWrite(other, buffer, 1, &count), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viRead(other, buffer, 8, &count), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viClear(other), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(count, 99u);
  // The single write is the holder's own; the refused calls never reached the device. This is
  // checked before the write to secondary 3, which the same device would count as well.
  EXPECT_EQ(echo->writes(), 1u);
  EXPECT_EQ(echo->clears(), 0u);
  // Attributes stay available, and so does another resource of the same device.
  EXPECT_EQ(viSetAttribute(other, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
  EXPECT_EQ(write(elsewhere, "other"), VI_SUCCESS);
  // The reply is still there for the holder.
  EXPECT_EQ(read(holder, 8, text), VI_SUCCESS);
  EXPECT_EQ(text, "mine");
}

}  // namespace
}  // namespace visasim::test
