// The Linux GPIB transport against the library double: the ib* calls each VISA operation
// makes, what comes back of the bus, and the faults: a timeout in ibrd, nobody listening,
// a failed ibdev, a missing library.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "card_device.h"
#include "double/gpib_double.h"
#include "double/ib_interface.h"
#include "gpib_statuses.h"
#include "instrument.h"
#include "eventually.h"

using telmor::linuxgpib::CardDevice;
using telmor::linuxgpib::GpibLibrary;

namespace {

using telmor::test::Bytes;
using telmor::test::bytesOf;
using telmor::test::Instrument;

// Drives CardDevice through a loaded GpibLibrary whose functions are a double, and checks both the
// VISA status returned and the log of ib* calls behind it. The double is process-wide state, so it
// is reset before each fixture test and an instrument is put at board 0, primary 5. A test then
// opens a device, runs an operation and reads back the call log or what the instrument received.
// Faults are injected one call at a time by function name. The tests without the fixture check the
// pure mappings and the loading of the library, and need no instrument.
class LinuxGpibTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    gpibdouble::reset();
    std::string error;
    ASSERT_EQ(telmor::linuxgpib::loadGpibLibrary(GPIB_DOUBLE_FILE, library, error), VI_SUCCESS) << error;
    // The instrument answers with no secondary address and at secondary 3, so one attachment
    // serves both kinds of open; another secondary, such as 0, finds nobody.
    instrument = std::make_shared<Instrument>(std::set<ViUInt16>{VI_NO_SEC_ADDR, 3});
    gpibdouble::attach(0, 5, instrument);
  }
  // Runs after the locals of the test body are gone, so each device has had its chance to release
  // its descriptor. It also covers the failed opens: an open that reports an error must not leave
  // a descriptor behind.
  void TearDown() override { EXPECT_EQ(gpibdouble::openDescriptors(), 0u) << "a descriptor was not released"; }

  // The status is checked with EXPECT because ASSERT cannot be used in a function that returns a
  // value. After a failed open the test goes on with whatever pointer the open left, so a test
  // that must stop there has to check it itself.
  std::unique_ptr<CardDevice> open(ViUInt16 primary = 5, ViUInt16 secondary = VI_NO_SEC_ADDR, int board = 0) {
    std::unique_ptr<CardDevice> device;
    EXPECT_EQ(CardDevice::open(library, board, primary, secondary, 2000, device), VI_SUCCESS);
    return device;
  }

  // The calls of one function in the double's log.
  static std::vector<gpibdouble::Call> callsOf(const std::string& function) {
    // Copies the matching entries in the order they were logged, so index 0 is the earliest call
    // since the reset in SetUp.
    std::vector<gpibdouble::Call> found;
    for (const auto& call : gpibdouble::calls()) {
      if (call.function == function) found.push_back(call);
    }
    return found;
  }

  std::shared_ptr<const GpibLibrary> library;
  // Held here as well as by the double, so that a test can set the reply and look at received
  // messages, clears and triggers from the far end of the bus.
  std::shared_ptr<Instrument> instrument;
};

// The library knows only a fixed ladder of timeouts, so a value between two steps is rounded up
// and an operation is never cut short: 10 ms stays on constant 7, while 11 ms moves on to 8. Above
// the last step no finite constant is long enough, so 1000001 ms becomes 0, the same as infinite.
// An immediate timeout takes the shortest step, since 0 would mean no timeout at all.
TEST(LinuxGpibMapping, TimeoutsGoToTheNearestConstantAtOrAbove) {
  const struct {
    ViUInt32 ms;
    int constant;
  } cases[] = {
      {VI_TMO_IMMEDIATE, 1},  // T10us
      {1, 5},                 // T1ms
      {2, 6},                 // T3ms
      {10, 7},                // T10ms
      {11, 8},                // T30ms
      {300, 10},              // T300ms
      {2000, 12},             // T3s: the session default
      {1000000, 17},          // T1000s
      {1000001, 0},           // beyond the longest: never
      {VI_TMO_INFINITE, 0},   // TNONE
  };
  for (const auto& c : cases) EXPECT_EQ(telmor::linuxgpib::timeoutConstant(c.ms), c.constant) << c.ms << " ms";
}

// The status word is looked at before the error code: with TIMO set, EDVR gives a timeout, while
// EDVR alone gives a system error. Codes without an entry of their own, such as 99, also end as a
// system error, so no failure is lost.
TEST(LinuxGpibMapping, IberrCodesBecomeVisaStatuses) {
  const struct {
    int ibsta;
    int iberr;
    ViStatus status;
  } cases[] = {
      {kDoubleErr, kDoubleEabo, VI_ERROR_TMO},
      {kDoubleErr | kDoubleTimo, kDoubleEdvr, VI_ERROR_TMO},  // TIMO wins over the code
      {kDoubleErr, kDoubleEnol, VI_ERROR_NLISTENERS},
      {kDoubleErr, kDoubleEcic, VI_ERROR_NCIC},
      {kDoubleErr, kDoubleEneb, VI_ERROR_INTF_NUM_NCONFIG},
      {kDoubleErr, kDoubleEcap, VI_ERROR_NSUP_OPER},
      {kDoubleErr, kDoubleEdvr, VI_ERROR_SYSTEM_ERROR},
      {kDoubleErr, 99, VI_ERROR_SYSTEM_ERROR},  // a code the table does not name
  };
  for (const auto& c : cases) EXPECT_EQ(telmor::linuxgpib::statusOf(c.ibsta, c.iberr), c.status) << c.iberr;
}

TEST_F(LinuxGpibTransport, OpenIsOneDescriptorAtTheAddressReleasedOnClose) {
  auto device = open(5, 3);
  ASSERT_TRUE(device);
  const auto opened = callsOf("ibdev");
  // Stops the test here on any other count, because the lines below index the first entry.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].ud, 0);  // board
  // The secondary goes to the library in its on-the-wire form, 0x60 added to the number: 3 becomes
  // 0x63. The 2000 ms of the open have no step of their own and go up to 12.
  EXPECT_EQ(opened[0].args, (std::vector<long>{5, 0x63, 12, 1, 0x1000}));  // pad, sad, T3s, EOI, 8-bit EOS
  // Taken before the device is destroyed, to show that the descriptor released is the one ibdev
  // returned.
  const int ud = device->descriptor();
  EXPECT_EQ(opened[0].status, ud);
  // Destroying the device is the close: it must put exactly this descriptor offline, and once
  // only.
  device.reset();
  const auto released = callsOf("ibonl");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].ud, ud);
  EXPECT_EQ(released[0].args, std::vector<long>{0});
}

// The reply has 12 bytes and the buffer 64, so the read ends on END and not on its count. That is
// what separates plain VI_SUCCESS here from VI_SUCCESS_MAX_CNT in the next test.
TEST_F(LinuxGpibTransport, AQueryIsOneMessageWithEndAndAReadUpToEnd) {
  auto device = open();
  std::size_t written = 0;
  ASSERT_EQ(device->write(bytesOf("Q?").data(), 2, true, 2000, written), VI_SUCCESS);
  EXPECT_EQ(written, 2u);
  Bytes buffer(64);
  std::size_t got = 0;
  EXPECT_EQ(device->read(buffer.data(), buffer.size(), std::nullopt, 2000, got), VI_SUCCESS);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + got), bytesOf("TELMOR,CARD\n"));
  EXPECT_EQ(instrument->received(), std::vector<Bytes>{bytesOf("Q?")});
}

TEST_F(LinuxGpibTransport, AReadThatFillsItsCountLeavesTheRestForTheNext) {
  auto device = open();
  std::size_t n = 0;
  ASSERT_EQ(device->write(bytesOf("Q?").data(), 2, true, 2000, n), VI_SUCCESS);
  // Half of the 12-byte reply: the read stops after "TELMOR" with END still to come, and the other
  // 6 bytes must stay with the instrument for the next read.
  Bytes buffer(6);
  EXPECT_EQ(device->read(buffer.data(), buffer.size(), std::nullopt, 2000, n), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), bytesOf("TELMOR"));
  Bytes rest(64);
  EXPECT_EQ(device->read(rest.data(), rest.size(), std::nullopt, 2000, n), VI_SUCCESS);
  EXPECT_EQ(Bytes(rest.begin(), rest.begin() + n), bytesOf(",CARD\n"));
}

// END is a setting of the descriptor and not an argument of ibwrt. The descriptor is opened with
// EOI on, so the first write has to turn it off and the second to turn it on again; otherwise the
// instrument would see two messages, or none complete.
TEST_F(LinuxGpibTransport, AWriteWithoutEndIsContinuedByTheNext) {
  auto device = open();
  std::size_t n = 0;
  ASSERT_EQ(device->write(bytesOf("S").data(), 1, false, 2000, n), VI_SUCCESS);
  EXPECT_TRUE(instrument->received().empty());  // no EOI yet: the message goes on
  ASSERT_EQ(device->write(bytesOf("RQ").data(), 2, true, 2000, n), VI_SUCCESS);
  EXPECT_EQ(instrument->received(), std::vector<Bytes>{bytesOf("SRQ")});
  const auto eot = callsOf("ibeot");
  ASSERT_EQ(eot.size(), 2u);
  EXPECT_EQ(eot[0].args, std::vector<long>{0});
  EXPECT_EQ(eot[1].args, std::vector<long>{1});
}

TEST_F(LinuxGpibTransport, TheTerminationCharacterEndsAReadThroughEndOfStringSettings) {
  auto device = open();
  // 0x8A is '\n' with the top bit set. A comparison on 7 bits would end the read after 2 bytes; on
  // 8 bits it ends after 4, and "CD" is left for the second read.
  instrument->setReply(Bytes{'A', 0x8A, 'B', '\n', 'C', 'D'});
  std::size_t n = 0;
  ASSERT_EQ(device->write(bytesOf("Q?").data(), 2, true, 2000, n), VI_SUCCESS);
  Bytes buffer(64);
  // 0x8A is not '\n' on all 8 bits: the read goes on to the real one.
  EXPECT_EQ(device->read(buffer.data(), buffer.size(), std::uint8_t{'\n'}, 2000, n), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), (Bytes{'A', 0x8A, 'B', '\n'}));
  EXPECT_EQ(device->read(buffer.data(), buffer.size(), std::nullopt, 2000, n), VI_SUCCESS);  // end-of-string off again
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), bytesOf("CD"));
  // The character is set before end-of-string reading is switched on, so the mode never runs with
  // a stale character. The read without a termination character has to switch it off, because the
  // setting outlives the read that asked for it.
  const auto config = callsOf("ibconfig");
  ASSERT_EQ(config.size(), 3u);
  EXPECT_EQ(config[0].args, (std::vector<long>{kDoubleIbcEosChar, '\n'}));
  EXPECT_EQ(config[1].args, (std::vector<long>{kDoubleIbcEosRd, 1}));
  EXPECT_EQ(config[2].args, (std::vector<long>{kDoubleIbcEosRd, 0}));
}

TEST_F(LinuxGpibTransport, AReadWithNothingToReadTimesOutAtTheSessionsTimeout) {
  auto device = open();
  Bytes buffer(16);
  // A value no read here can give, so the 0 checked below must have been written by the failed
  // read.
  std::size_t got = 99;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device->read(buffer.data(), buffer.size(), std::nullopt, 25, got), VI_ERROR_TMO);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  EXPECT_EQ(got, 0u);
  const auto timeouts = callsOf("ibtmo");
  // The descriptor was opened at the step for 2000 ms, so a read at 25 ms needs one ibtmo to
  // change it.
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_EQ(timeouts[0].args, std::vector<long>{8});  // T30ms: the nearest at or above 25 ms
  // The same timeout again needs no call.
  EXPECT_EQ(device->read(buffer.data(), buffer.size(), std::nullopt, 30, got), VI_ERROR_TMO);
  EXPECT_EQ(callsOf("ibtmo").size(), 1u);
}

TEST_F(LinuxGpibTransport, NobodyListeningAtTheAddress) {
  std::unique_ptr<CardDevice> device;
  // The instrument answers at its primary address and secondary 3 only.
  EXPECT_EQ(CardDevice::open(library, 0, 5, 0, 2000, device), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(CardDevice::open(library, 0, 6, VI_NO_SEC_ADDR, 2000, device), VI_ERROR_RSRC_NFOUND);
  // Primary addresses on the bus end at 30. 31 is reported just like an empty address and gets no
  // status of its own.
  EXPECT_EQ(CardDevice::open(library, 0, 31, VI_NO_SEC_ADDR, 2000, device), VI_ERROR_RSRC_NFOUND);
  EXPECT_FALSE(device);
  // A device that leaves the bus after the open: writes, clears and triggers find no listener.
  device = open();
  // The open has already found its listener, so from here on the absence can only show in the
  // operations themselves.
  gpibdouble::detach(0, 5);
  std::size_t n = 0;
  EXPECT_EQ(device->write(bytesOf("Q?").data(), 2, true, 2000, n), VI_ERROR_NLISTENERS);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(device->clear(2000), VI_ERROR_NLISTENERS);
  EXPECT_EQ(device->trigger(2000), VI_ERROR_NLISTENERS);
}

TEST_F(LinuxGpibTransport, AFailedIbdevFailsTheOpenWithItsStatus) {
  std::unique_ptr<CardDevice> device;
  // The fixture attaches to board 0 only. The missing board is reported as an interface that is
  // not configured, apart from a missing instrument.
  EXPECT_EQ(CardDevice::open(library, 3, 5, VI_NO_SEC_ADDR, 2000, device), VI_ERROR_INTF_NUM_NCONFIG);
  gpibdouble::failNext("ibdev", kDoubleEdvr);
  EXPECT_EQ(CardDevice::open(library, 0, 5, VI_NO_SEC_ADDR, 2000, device), VI_ERROR_SYSTEM_ERROR);
  // Here ibdev works again and the search for a listener is what fails. Its error is passed on,
  // not turned into "resource not found", since nothing is known about the address.
  gpibdouble::failNext("ibln", kDoubleEcic);
  EXPECT_EQ(CardDevice::open(library, 0, 5, VI_NO_SEC_ADDR, 2000, device), VI_ERROR_NCIC);
  EXPECT_FALSE(device);
  // A board that cannot look for listeners still opens.
  gpibdouble::failNext("ibln", kDoubleEcap);
  EXPECT_EQ(CardDevice::open(library, 0, 5, VI_NO_SEC_ADDR, 2000, device), VI_SUCCESS);
}

// One device goes through all the cases, so a failure in one operation must not spoil the next.
// The same code has to give the same status whichever function reports it: EABO is a timeout from
// ibwrt, ibrd and ibrsp alike.
TEST_F(LinuxGpibTransport, FailuresOfTheLibraryDuringIo) {
  auto device = open();
  const struct {
    const char* function;
    int iberr;
    ViStatus status;
  } cases[] = {
      {"ibwrt", kDoubleEabo, VI_ERROR_TMO},
      {"ibwrt", kDoubleEnol, VI_ERROR_NLISTENERS},
      {"ibrd", kDoubleEabo, VI_ERROR_TMO},
      {"ibrd", kDoubleEcic, VI_ERROR_NCIC},
      {"ibclr", kDoubleEnol, VI_ERROR_NLISTENERS},
      {"ibrsp", kDoubleEabo, VI_ERROR_TMO},
      {"ibtrg", kDoubleEnol, VI_ERROR_NLISTENERS},
  };
  for (const auto& c : cases) {
    gpibdouble::failNext(c.function, c.iberr);
    const std::string function = c.function;
    std::size_t n = 0;
    Bytes buffer(8);
    ViUInt16 stb = 0;
    // Each case expects an error, so a function name that matches none of the branches below fails
    // the check instead of passing unnoticed.
    ViStatus status = VI_SUCCESS;
    if (function == "ibwrt") status = device->write(bytesOf("X").data(), 1, true, 2000, n);
    if (function == "ibrd") status = device->read(buffer.data(), buffer.size(), std::nullopt, 2000, n);
    if (function == "ibclr") status = device->clear(2000);
    if (function == "ibrsp") status = device->readStatusByte(2000, stb);
    if (function == "ibtrg") status = device->trigger(2000);
    EXPECT_EQ(status, c.status) << c.function << " failing with iberr " << c.iberr;
  }
}

TEST_F(LinuxGpibTransport, ClearSerialPollAndTrigger) {
  auto device = open();
  std::size_t n = 0;
  // Leaves a reply waiting in the instrument. Without it the timeout after the clear would prove
  // nothing.
  ASSERT_EQ(device->write(bytesOf("Q?").data(), 2, true, 2000, n), VI_SUCCESS);
  EXPECT_EQ(device->clear(2000), VI_SUCCESS);
  EXPECT_EQ(instrument->clears.load(), 1u);
  Bytes buffer(16);
  // The short timeout keeps the test quick, since this read is meant to run until it expires.
  EXPECT_EQ(device->read(buffer.data(), buffer.size(), std::nullopt, 10, n), VI_ERROR_TMO)
      << "the clear discards the pending reply";
  ViUInt16 stb = 0;
  EXPECT_EQ(device->readStatusByte(2000, stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x01);
  EXPECT_EQ(device->trigger(2000), VI_SUCCESS);
  EXPECT_EQ(instrument->triggers.load(), 1u);
}

TEST_F(LinuxGpibTransport, AServiceRequestIsWaitedForPolledAndHandedToTheNextSerialPoll) {
  auto device = open();
  auto other = open();  // a second session at the same address shares the watch
  // Atomic because the callbacks are run from the watch's thread while the test thread polls the
  // counts.
  std::atomic<unsigned> notified{0};
  std::atomic<unsigned> otherNotified{0};
  ASSERT_EQ(device->enableServiceRequests([&] { ++notified; }), VI_SUCCESS);
  ASSERT_EQ(other->enableServiceRequests([&] { ++otherNotified; }), VI_SUCCESS);
  // Two descriptors belong to the sessions and the third to the watch. The second enable must not
  // open a fourth, since both sessions are at the same address.
  EXPECT_EQ(callsOf("ibdev").size(), 3u) << "one descriptor of the watch's own";
  std::size_t n = 0;
  ASSERT_EQ(device->write(bytesOf("SRQ").data(), 3, true, 2000, n), VI_SUCCESS);
  // One request has to reach both sessions, and each just once.
  ASSERT_TRUE(telmor::test::eventually([&] { return notified.load() == 1 && otherNotified.load() == 1; }));
  ASSERT_FALSE(callsOf("ibwait").empty());
  // RQS ends a wait when the instrument asks for service. TIMO ends it when the time is up, so the
  // thread does not stay blocked on a quiet bus.
  for (const auto& wait : callsOf("ibwait")) EXPECT_EQ(wait.args, std::vector<long>{kDoubleRqs | kDoubleTimo});
  ViUInt16 stb = 0;
  // The watch's own serial poll has already taken the request off the instrument. Its byte, 0x41,
  // is RQS (0x40) over the status 0x01 and is kept for the next caller; without that the session
  // would be notified but find no RQS. It is handed out once, so the second poll goes to the
  // instrument and gives 0x01.
  EXPECT_EQ(device->readStatusByte(2000, stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x41) << "the byte the watch polled, with RQS";
  EXPECT_EQ(device->readStatusByte(2000, stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x01) << "a fresh poll";
  other.reset();
  EXPECT_EQ(gpibdouble::openDescriptors(), 2u) << "the watch goes on for the remaining session";
  device.reset();
  // Checked at once and not with eventually: closing the last session must return only after the
  // wait has ended.
  EXPECT_EQ(gpibdouble::waiters(), 0u) << "the watch's thread ended with the last session";
}

TEST(LinuxGpibLibrary, AMissingLibraryIsNamed) {
  std::shared_ptr<const GpibLibrary> library;
  std::string error;
  // The loader reports the failure twice, in the error string and on stderr, and both must name
  // the file that was tried.
  testing::internal::CaptureStderr();
  EXPECT_EQ(telmor::linuxgpib::loadGpibLibrary("/nonexistent/libgpib.so.0", library, error),
            VI_ERROR_LIBRARY_NFOUND);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(library);
  EXPECT_NE(error.find("/nonexistent/libgpib.so.0"), std::string::npos) << error;
  EXPECT_NE(printed.find("/nonexistent/libgpib.so.0"), std::string::npos) << printed;
  // The only line feed must be the last character. Empty output would pass this check as well,
  // since both sides would then be npos; the search for the path above rules that out.
  EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "one line";
  // A library that is there but is not the GPIB library.
  EXPECT_EQ(telmor::linuxgpib::loadGpibLibrary("libm.so.6", library, error), VI_ERROR_LIBRARY_NFOUND);
  EXPECT_NE(error.find("lacks ibdev"), std::string::npos) << error;
}

TEST(LinuxGpibLibrary, TheSonameFindsTheLibraryTheProcessHas) {
  // The tests link the double, so its SONAME is already known to the dynamic loader.
  std::shared_ptr<const GpibLibrary> library;
  std::string error;
  ASSERT_EQ(telmor::linuxgpib::loadGpibLibrary(telmor::linuxgpib::kDefaultLibrary, library, error), VI_SUCCESS)
      << error;
  // Equal addresses show that the loader gave back the copy already linked into the process and
  // not a second one with its own state.
  EXPECT_EQ(library->ibdev, &ibdev);
}

}  // namespace
