// Service requests: a device on a board asserts SRQ, and the sessions on that board that
// take VI_EVENT_SERVICE_REQ get it through their queue or their handlers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "library_fixture.h"

namespace telmor::test {
namespace {

constexpr ViEventType kSrq = VI_EVENT_SERVICE_REQ;
constexpr ViUInt16 kPrimary = 5;

// Asks for service when it receives "SRQ"; a serial poll gives 0x41 and withdraws it.
class ServiceDevice : public visasim::Device {
 public:
  bool answers(ViUInt16) const override { return true; }
  void write(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) override {
    if (std::string(message.begin(), message.end()) == "SRQ") {
      requesting_ = true;
      out.requestService(secondary, true);
    }
  }
  ViStatus serialPoll(ViUInt16 secondary, ViUInt16& statusByte, visasim::Output& out) override {
    statusByte = requesting_ ? 0x41 : 0x01;
    requesting_ = false;
    out.requestService(secondary, false);
    return VI_SUCCESS;
  }

 private:
  bool requesting_ = false;  // the library calls a device one call at a time
};

ViStatus send(ViSession vi, const std::string& text) {
  ViUInt32 count = 0;
  return viWrite(vi, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &count);
}

class ServiceRequests : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    attachDevice(kPrimary, std::make_shared<ServiceDevice>());
  }
};

#if !defined(TELMOR_TEST_ON_CARD)
// The SRQ line of a sim board stays asserted until a poll; a card polls on its own at once
// (the card's tests show what it does instead).
TEST_F(ServiceRequests, ReachTheQueueOfEverySessionOnTheBoard) {
  const ViSession device = open("GPIB0::5::INSTR");
  const ViSession dmm = open("GPIB-VXI0::16::INSTR");       // message-based, on GPIB0
  const ViSession digitizer = open("GPIB-VXI0::8::INSTR");  // register-based
  ASSERT_EQ(viEnableEvent(device, kSrq, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(dmm, kSrq, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(digitizer, kSrq, VI_QUEUE, VI_NULL), VI_SUCCESS);

  ASSERT_EQ(send(device, "SRQ"), VI_SUCCESS);
  EXPECT_TRUE(visasim::serviceRequested(0));
  ViEventType type = 0;
  ViEvent context = 0;
  ASSERT_EQ(viWaitOnEvent(device, kSrq, 5000, &type, &context), VI_SUCCESS);
  EXPECT_EQ(type, kSrq);
  ViEventType contextType = 0;
  EXPECT_EQ(viGetAttribute(context, VI_ATTR_EVENT_TYPE, &contextType), VI_SUCCESS);
  EXPECT_EQ(contextType, kSrq);
  EXPECT_EQ(viClose(context), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(dmm, kSrq, 5000, &type, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(digitizer, kSrq, 0, &type, VI_NULL), VI_ERROR_TMO);  // no message-based device

  // The line stays asserted until the device is polled: no second event meanwhile.
  ASSERT_EQ(send(device, "SRQ"), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(device, kSrq, 0, &type, VI_NULL), VI_ERROR_TMO);
  ViUInt16 status = 0;
  ASSERT_EQ(viReadSTB(device, &status), VI_SUCCESS);
  EXPECT_EQ(status, 0x41);
  EXPECT_FALSE(visasim::serviceRequested(0));
  ASSERT_EQ(send(device, "SRQ"), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(device, kSrq, 5000, &type, VI_NULL), VI_SUCCESS);

  // A board without the request sees nothing.
  visasim::attach(1, kPrimary, std::make_shared<ServiceDevice>());
  const ViSession elsewhere = open("GPIB1::5::INSTR");
  ASSERT_EQ(viEnableEvent(elsewhere, kSrq, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viReadSTB(device, &status), VI_SUCCESS);
  ASSERT_EQ(send(device, "SRQ"), VI_SUCCESS);
  EXPECT_EQ(viWaitOnEvent(elsewhere, kSrq, 0, &type, VI_NULL), VI_ERROR_TMO);
}
#endif

TEST_F(LibraryFixture, AMessageBasedInstrumentRequestsServiceThroughItsGpibVxiSession) {
  const ViSession dmm = open("GPIB-VXI0::16::INSTR");
  ASSERT_EQ(viEnableEvent(dmm, kSrq, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(send(dmm, "*SRE 16\n"), VI_SUCCESS);  // service on message available
  ASSERT_EQ(send(dmm, "*IDN?\n"), VI_SUCCESS);
  ViEventType type = 0;
  ASSERT_EQ(viWaitOnEvent(dmm, kSrq, 5000, &type, VI_NULL), VI_SUCCESS);
  ViUInt16 status = 0;
  ASSERT_EQ(viReadSTB(dmm, &status), VI_SUCCESS);
  EXPECT_EQ(status & 0x50, 0x50);  // RQS and MAV
  char text[100] = {};
  ViUInt32 count = 0;
  ASSERT_EQ(viRead(dmm, reinterpret_cast<ViPBuf>(text), sizeof text - 1, &count), VI_SUCCESS);
  EXPECT_EQ(std::string(text, count).rfind("SIMULATED,DMM-320,", 0), 0u) << text;
}

struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  ViSession session = 0;
  ViEventType type = 0;
  ViEventType contextType = 0;
  std::thread::id thread;
};

ViStatus _VI_FUNCH onEvent(ViSession vi, ViEventType type, ViEvent context, ViAddr user) {
  auto* calls = static_cast<Calls*>(user);
  ViEventType contextType = 0;
  (void)viGetAttribute(context, VI_ATTR_EVENT_TYPE, &contextType);
  ViUInt16 status = 0;
  (void)viReadSTB(vi, &status);  // what a handler does: poll, which withdraws the request
  std::lock_guard guard(calls->mutex);
  ++calls->count;
  calls->session = vi;
  calls->type = type;
  calls->contextType = contextType;
  calls->thread = std::this_thread::get_id();
  calls->changed.notify_all();
  return VI_SUCCESS;
}

TEST_F(ServiceRequests, ReachInstalledHandlersOnAThreadOfTheLibrary) {
  const ViSession device = open("GPIB0::5::INSTR");
  Calls calls;
  EXPECT_EQ(viEnableEvent(device, kSrq, VI_HNDLR, VI_NULL), VI_ERROR_HNDLR_NINSTALLED);
  EXPECT_EQ(viInstallHandler(device, kSrq, nullptr, &calls), VI_ERROR_INV_HNDLR_REF);
  ASSERT_EQ(viInstallHandler(device, kSrq, onEvent, &calls), VI_SUCCESS);
  ASSERT_EQ(viEnableEvent(device, kSrq, VI_HNDLR, VI_NULL), VI_SUCCESS);
  auto waitFor = [&](int count) {
    std::unique_lock guard(calls.mutex);
    return calls.changed.wait_for(guard, std::chrono::seconds(20), [&] { return calls.count >= count; });
  };
  ASSERT_EQ(send(device, "SRQ"), VI_SUCCESS);
  ASSERT_TRUE(waitFor(1));
  {
    std::lock_guard guard(calls.mutex);
    EXPECT_EQ(calls.session, device);
    EXPECT_EQ(calls.type, kSrq);
    EXPECT_EQ(calls.contextType, kSrq);
    EXPECT_NE(calls.thread, std::this_thread::get_id());
  }
  // The handler polled the device, so the next request is a new one.
  ASSERT_EQ(send(device, "SRQ"), VI_SUCCESS);
  ASSERT_TRUE(waitFor(2));

  EXPECT_EQ(viUninstallHandler(device, kSrq, onEvent, nullptr), VI_ERROR_INV_HNDLR_REF);  // another user handle
  EXPECT_EQ(viUninstallHandler(device, kSrq, onEvent, &calls), VI_SUCCESS);
  EXPECT_EQ(viUninstallHandler(device, kSrq, onEvent, &calls), VI_ERROR_INV_HNDLR_REF);
  EXPECT_EQ(viEnableEvent(device, kSrq, VI_HNDLR, VI_NULL), VI_ERROR_HNDLR_NINSTALLED);
}

}  // namespace
}  // namespace telmor::test
