// Our VISA library with a GPIB board served by the vxi11 transport: GPIB INSTR sessions
// reach the gateway program's devices across a real socket, GPIB-VXI resources run
// TELMOR32 whole over it, and viLock keeps other hosts out.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "child_process.h"
#include "environment.h"
#include "message_device.h"
#include "visasim/control.h"

namespace telmor::test {
namespace {

// The gateway's name for the instrument that the tests open as GPIB0::primary::secondary::INSTR.
// The lock holder gets this name, so both sides compete for the same device.
const std::string kDevice = "gpib0," + std::to_string(kMessageDevicePrimary) + "," +
                            std::to_string(kMessageDeviceSecondary);

class LibraryOverVxi11 : public ::testing::Test {
 protected:
  // One gateway serves the whole suite; whether it started is checked in SetUp, where a failure
  // stops the test.
  static void SetUpTestSuite() { gateway = new Gateway(); }
  static void TearDownTestSuite() {
    // The library is reset while the gateway still runs, and only then is the gateway stopped.
    visasim::reset();
    delete gateway;
  }
  void SetUp() override {
    ASSERT_TRUE(gateway->started()) << gateway->process.banner();
    visasim::reset();
    setEnv("VXIPNPPATH", TELMOR_TEST_VXIPNP);
    // Written at run time because the port is known only once the gateway runs. Board 0 goes to
    // the gateway under the prefix gpib0, and GPIB-VXI interface 0 sits on that board at primary
    // address 9, so both kinds of resource use the same gateway.
    const std::string config = "[[gpib]]\nboard = 0\ntransport = \"vxi11\"\nhost = \"127.0.0.1\"\nport = " +
                               std::to_string(gateway->port) +
                               "\nprefix = \"gpib0\"\n\n[[gpib-vxi]]\nboard = 0\ngpib = 0\nprimary = 9\n";
    // Must come before the resource manager is opened and any resource is looked up.
    ASSERT_EQ(visasim::configureText(config), VI_SUCCESS);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  // Closing the resource manager also closes sessions opened through it, including those a failed
  // test left open.
  void TearDown() override { EXPECT_EQ(viClose(rm), VI_SUCCESS); }

  // A failed open is recorded but does not stop the test; the caller then gets whatever viOpen
  // left in `vi`, which starts as 0.
  ViSession open(const std::string& name) {
    ViSession vi = 0;
    EXPECT_EQ(viOpen(rm, name.c_str(), VI_NULL, 0, &vi), VI_SUCCESS) << name;
    return vi;
  }
  static ViStatus send(ViSession vi, const std::string& text) {
    ViUInt32 written = 0;
    return viWrite(vi, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &written);
  }
  // The text is cut to the bytes that arrived. The status is returned with it because it tells how
  // the read ended: END, termination character or full count.
  static std::pair<ViStatus, std::string> receive(ViSession vi, ViUInt32 count = 256) {
    std::string buffer(count, '\0');
    ViUInt32 got = 0;
    const ViStatus status = viRead(vi, reinterpret_cast<ViPBuf>(buffer.data()), count, &got);
    return {status, buffer.substr(0, got)};
  }

  static inline Gateway* gateway = nullptr;
  ViSession rm = 0;
};

TEST_F(LibraryOverVxi11, GpibInstrumentSessionsTalkAcrossTheGateway) {
  const ViSession instrument = open("GPIB0::" + std::to_string(kMessageDevicePrimary) + "::" +
                                    std::to_string(kMessageDeviceSecondary) + "::INSTR");
  ASSERT_EQ(send(instrument, "*IDN?"), VI_SUCCESS);
  EXPECT_EQ(receive(instrument), std::make_pair(ViStatus{VI_SUCCESS}, std::string(kMessageDeviceIdn)));

  // The termination character follows VI_ATTR_TERMCHAR_EN.
  ASSERT_EQ(viSetAttribute(instrument, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  // The reply is "one\ntwo\nthree\n". The first read stops after the newline, VISA's default
  // termination character; the second fills its count of 3 before reaching one.
  ASSERT_EQ(send(instrument, "LINES?"), VI_SUCCESS);
  EXPECT_EQ(receive(instrument), std::make_pair(ViStatus{VI_SUCCESS_TERM_CHAR}, std::string("one\n")));
  EXPECT_EQ(receive(instrument, 3), std::make_pair(ViStatus{VI_SUCCESS_MAX_CNT}, std::string("two")));
  // Drops the rest of the reply, "\nthree\n", so that it cannot be taken for a later answer.
  ASSERT_EQ(viClear(instrument), VI_SUCCESS);

  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(instrument, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x01);
  EXPECT_EQ(viAssertTrigger(instrument, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);

  // Where nothing is attached, no session opens.
  ViSession none = 0;
  EXPECT_EQ(viOpen(rm, "GPIB0::4::INSTR", VI_NULL, 0, &none), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viClose(instrument), VI_SUCCESS);
}

TEST_F(LibraryOverVxi11, AServiceRequestComesBackAsTheEvent) {
  const ViSession instrument = open("GPIB0::" + std::to_string(kMessageDevicePrimary) + "::" +
                                    std::to_string(kMessageDeviceSecondary) + "::INSTR");
  // Enabled before the request is provoked. The queue keeps the event, so it is found even if it
  // arrives before the wait begins.
  ASSERT_EQ(viEnableEvent(instrument, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(send(instrument, "*SRQ"), VI_SUCCESS);
  ViEventType type = 0;
  ViEvent context = VI_NULL;
  ASSERT_EQ(viWaitOnEvent(instrument, VI_EVENT_SERVICE_REQ, 10000, &type, &context), VI_SUCCESS);
  EXPECT_EQ(type, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));
  // Each event received hands over a context that the receiver has to close.
  viClose(context);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(instrument, &stb), VI_SUCCESS);
  // Bit 0x40 is the request-service bit of the IEEE 488 status byte.
  EXPECT_EQ(stb & 0x40, 0x40);
  EXPECT_EQ(viDisableEvent(instrument, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
  EXPECT_EQ(viClose(instrument), VI_SUCCESS);
}

TEST_F(LibraryOverVxi11, ViLockKeepsOtherHostsOut) {
  const ViSession instrument = open("GPIB0::" + std::to_string(kMessageDevicePrimary) + "::" +
                                    std::to_string(kMessageDeviceSecondary) + "::INSTR");
  ASSERT_EQ(viLock(instrument, VI_EXCLUSIVE_LOCK, 2000, VI_NULL, VI_NULL), VI_SUCCESS);
  {
    // Another process cannot take the gateway's lock while this session holds it.
    ChildProcess other(buildProgram("vxi11_lock_holder"), {"127.0.0.1", std::to_string(gateway->port), kDevice, "200"});
    // The banner is the other process's verdict: "failed" here, "locked" when it got the lock.
    EXPECT_EQ(other.banner(), "failed");
  }
  // `other` was terminated at the end of its block, so it cannot pick up the lock released here.
  ASSERT_EQ(viUnlock(instrument), VI_SUCCESS);
  ChildProcess holder(buildProgram("vxi11_lock_holder"), {"127.0.0.1", std::to_string(gateway->port), kDevice});
  // The constructor has waited for this line, so the lock is known to be held elsewhere before
  // viLock is tried.
  ASSERT_EQ(holder.banner(), "locked");
  EXPECT_EQ(viLock(instrument, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL), VI_ERROR_TMO);
  EXPECT_EQ(visasim::lockDepth(instrument), 0u);  // nothing is left half-locked
  // This session holds no lock, yet the write is refused, because the gateway's lock covers device
  // traffic too.
  EXPECT_EQ(send(instrument, "*IDN?"), VI_ERROR_RSRC_LOCKED);
  holder.closeInput();
  // Exit status 0 comes after the holder has unlocked, so the viLock that follows should find the
  // device free.
  EXPECT_EQ(holder.wait(10000), 0);
  ASSERT_EQ(viLock(instrument, VI_EXCLUSIVE_LOCK, 2000, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viUnlock(instrument), VI_SUCCESS);
}

TEST_F(LibraryOverVxi11, GpibVxiResourcesRunTheComponentOverTheGateway) {
  const ViSession digitizer = open("GPIB-VXI0::8::INSTR");
  constexpr ViBusAddress kMemory = 0;  // the device's own A24 memory, from its base
  // Offsets count from the device's own base here, whereas the component's exports take absolute
  // A24 addresses such as 0x400010.
  ASSERT_EQ(viOut16(digitizer, VI_A24_SPACE, kMemory + 0x10, 0xBEEF), VI_SUCCESS);
  ViUInt16 word = 0;
  ASSERT_EQ(viIn16(digitizer, VI_A24_SPACE, kMemory + 0x10, &word), VI_SUCCESS);
  EXPECT_EQ(word, 0xBEEF);
  std::vector<ViUInt16> out(300000);
  // Values start at 7 and wrap at 16 bits, so element 65529 is 0.
  std::iota(out.begin(), out.end(), ViUInt16{7});
  // The length is in 16-bit elements, not bytes: 300000 of them are 600000 bytes.
  ASSERT_EQ(viMoveOut16(digitizer, VI_A24_SPACE, kMemory, static_cast<ViBusSize>(out.size()), out.data()), VI_SUCCESS);
  std::vector<ViUInt16> back(out.size());
  ASSERT_EQ(viMoveIn16(digitizer, VI_A24_SPACE, kMemory, static_cast<ViBusSize>(back.size()), back.data()),
            VI_SUCCESS);
  EXPECT_TRUE(back == out);
  EXPECT_EQ(viClose(digitizer), VI_SUCCESS);
}

}  // namespace
}  // namespace telmor::test
