// Event queueing of the VISA stand-in: enabling, waiting with timeouts, posting, discarding.
#include <gtest/gtest.h>

#include <thread>

#include "standin_fixture.h"

namespace visasim::test {
namespace {

constexpr ViEventType kIo = VI_EVENT_IO_COMPLETION;
constexpr ViEventType kSrq = VI_EVENT_SERVICE_REQ;

TEST_F(StandinTest, EnableEventChecksTypeAndMechanism) {
  const ViSession vi = open("GPIB0::7::INSTR");
  EXPECT_EQ(viEnableEvent(vi, kIo, VI_QUEUE, VI_NULL), VI_SUCCESS);
  // Enabling twice is no error, but a different success code tells the caller that the type was
  // already enabled.
  EXPECT_EQ(viEnableEvent(vi, kIo, VI_QUEUE, VI_NULL), VI_SUCCESS_EVENT_EN);
  EXPECT_EQ(viEnableEvent(vi, kSrq, VI_HNDLR, VI_NULL), VI_ERROR_HNDLR_NINSTALLED);
  EXPECT_EQ(viEnableEvent(vi, kSrq, VI_SUSPEND_HNDLR, VI_NULL), VI_ERROR_NSUP_MECH);
  EXPECT_EQ(viEnableEvent(vi, kSrq, 0x40, VI_NULL), VI_ERROR_INV_MECH);
  EXPECT_EQ(viEnableEvent(vi, 0x12345678, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT);
  // The three attempts on kSrq above failed, so it is still disabled for waiting and for posting
  // alike.
  EXPECT_EQ(viWaitOnEvent(vi, kSrq, 0, VI_NULL, VI_NULL), VI_ERROR_NENABLED);
  EXPECT_EQ(postEvent(vi, kSrq), VI_ERROR_NENABLED);
}

TEST_F(StandinTest, WaitWithNothingQueuedTimesOutAfterTheScaledTimeout) {
  const ViSession vi = open("GPIB0::7::INSTR");
  ASSERT_EQ(viEnableEvent(vi, kIo, VI_QUEUE, VI_NULL), VI_SUCCESS);
  setTimeScale(0.1);
  ViStatus status = VI_SUCCESS;
  double ms = elapsedMs([&] { status = viWaitOnEvent(vi, kIo, 400, VI_NULL, VI_NULL); });
  EXPECT_EQ(status, VI_ERROR_TMO);
  // The wait should last 40 ms; the bound sits just below to allow for rounding, and the upper one
  // is loose for the sake of loaded machines.
  EXPECT_GE(ms, 39.0);  // 400 ms scaled by 0.1
  EXPECT_LT(ms, 1000.0);
  // kIo is still enabled, so there is a type to wait for and the result is a timeout, not
  // VI_ERROR_NENABLED.
  ms = elapsedMs([&] { status = viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, VI_TMO_IMMEDIATE, VI_NULL, VI_NULL); });
  EXPECT_EQ(status, VI_ERROR_TMO);
  EXPECT_LT(ms, 30.0);
}

TEST_F(StandinTest, PostedEventsAreWaitedFor) {
  const ViSession vi = open("GPIB0::7::INSTR");
  ASSERT_EQ(viEnableEvent(vi, kIo, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(vi, kSrq, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(postEvent(vi, kSrq), VI_SUCCESS);
  ASSERT_EQ(postEvent(vi, kIo), VI_SUCCESS);
  ASSERT_EQ(postEvent(vi, kIo), VI_SUCCESS);

  ViEventType type = 0;
  ViEvent context = 0;
  // Takes the first kIo although kSrq was posted before it, and reports that another kIo is
  // waiting.
  EXPECT_EQ(viWaitOnEvent(vi, kIo, 0, &type, &context), VI_SUCCESS_QUEUE_NEMPTY);
  EXPECT_EQ(type, kIo);
  EXPECT_NE(context, 0u);
  // The context handed out belongs to the caller, who has to close it; the waits below pass
  // VI_NULL and get none.
  EXPECT_EQ(viClose(context), VI_SUCCESS);
  // Plain VI_SUCCESS, though kSrq is still queued: the "not empty" code concerns the type waited
  // for.
  EXPECT_EQ(viWaitOnEvent(vi, kIo, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(vi, kIo, 0, VI_NULL, VI_NULL), VI_ERROR_TMO);
  EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 0, &type, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(type, kSrq);

  // An event posted while a wait is under way ends the wait.
  setTimeScale(1.0);
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    postEvent(vi, kSrq);
  });
  ViStatus status = VI_SUCCESS;
  // The post comes after about 10 ms, so finishing well under the 5000 ms timeout shows that the
  // post woke the wait.
  const double ms = elapsedMs([&] { status = viWaitOnEvent(vi, kSrq, 5000, &type, VI_NULL); });
  poster.join();
  EXPECT_EQ(status, VI_SUCCESS);
  EXPECT_LT(ms, 2000.0);
}

// Disabling stops new events and waits but leaves the queue alone, so the event posted earlier can
// be fetched after enabling again. Discarding does the reverse: the queue is emptied and the type
// stays enabled, which is why the wait after it times out instead of failing with
// VI_ERROR_NENABLED.
TEST_F(StandinTest, DisableKeepsQueuedEventsAndDiscardDropsThem) {
  const ViSession vi = open("GPIB0::7::INSTR");
  ASSERT_EQ(viEnableEvent(vi, kIo, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(postEvent(vi, kIo), VI_SUCCESS);
  EXPECT_EQ(viDisableEvent(vi, kIo, VI_QUEUE), VI_SUCCESS);
  EXPECT_EQ(viDisableEvent(vi, kIo, VI_QUEUE), VI_SUCCESS_EVENT_DIS);
  EXPECT_EQ(viDisableEvent(vi, kIo, 0x100), VI_ERROR_INV_MECH);
  EXPECT_EQ(postEvent(vi, kIo), VI_ERROR_NENABLED);  // no longer queued
  EXPECT_EQ(viWaitOnEvent(vi, kIo, 0, VI_NULL, VI_NULL), VI_ERROR_NENABLED);
  ASSERT_EQ(viEnableEvent(vi, kIo, VI_QUEUE, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(vi, kIo, 0, VI_NULL, VI_NULL), VI_SUCCESS);  // the one kept

  ASSERT_EQ(postEvent(vi, kIo), VI_SUCCESS);
  EXPECT_EQ(viDiscardEvents(vi, kIo, VI_QUEUE), VI_SUCCESS);
  EXPECT_EQ(viDiscardEvents(vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS_QUEUE_EMPTY);
  EXPECT_EQ(viWaitOnEvent(vi, kIo, 0, VI_NULL, VI_NULL), VI_ERROR_TMO);
  EXPECT_EQ(viDisableEvent(vi, VI_ALL_ENABLED_EVENTS, VI_ALL_MECH), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(vi, VI_ALL_ENABLED_EVENTS, 0, VI_NULL, VI_NULL), VI_ERROR_NENABLED);
}

// Both sessions are open on the same address, yet an event posted to `a` does not reach `b`.
TEST_F(StandinTest, EventsAreKeptPerSession) {
  const ViSession a = open("GPIB0::7::INSTR");
  const ViSession b = open("GPIB0::7::INSTR");
  ASSERT_EQ(viEnableEvent(a, kIo, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(b, kIo, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(postEvent(a, kIo), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(b, kIo, 0, VI_NULL, VI_NULL), VI_ERROR_TMO);
  EXPECT_EQ(viWaitOnEvent(a, kIo, 0, VI_NULL, VI_NULL), VI_SUCCESS);
}

TEST_F(StandinTest, ClosingASessionEndsItsEventWaitAndClosesItsContexts) {
  const ViSession vi = open("GPIB0::7::INSTR");
  ASSERT_EQ(viEnableEvent(vi, kIo, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(postEvent(vi, kIo), VI_SUCCESS);
  ViEvent context = 0;
  ASSERT_EQ(viWaitOnEvent(vi, kIo, 0, VI_NULL, &context), VI_SUCCESS);
  setTimeScale(1.0);
  ViStatus status = VI_SUCCESS;
  // With an infinite timeout and no further event, closing the session is what ends this wait.
  std::thread waiter([&] { status = viWaitOnEvent(vi, kIo, VI_TMO_INFINITE, VI_NULL, VI_NULL); });
  // Gives the waiter time to enter its wait, so that the close meets a wait under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(viClose(vi), VI_SUCCESS);
  // `status` is a plain variable written by the waiter, so it may be read only after the join.
  waiter.join();
  EXPECT_EQ(status, VI_ERROR_INV_OBJECT);
  // The context was still open when its session closed, and went with it.
  EXPECT_EQ(viClose(context), VI_ERROR_INV_OBJECT);
}

}  // namespace
}  // namespace visasim::test
