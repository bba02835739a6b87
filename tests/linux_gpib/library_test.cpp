// Our VISA library with a card board: GPIB INSTR and GPIB-VXI resources through the Linux
// GPIB transport and the library double, service-request events, locks, and a library
// that is not there.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "card_board.h"
#include "double/ib_interface.h"
#include "environment.h"
#include "instrument.h"
#include "sim/controller.h"

namespace telmor::test {
namespace {

// Drives the library through its public vi* calls and checks both ends: the status and data the
// caller gets, and the state of the instrument and controller objects that the fixture keeps.
// SetUp puts the two devices on board 0 before it opens the resource manager, and the tests then
// open their sessions on it. Failures come from the double, by a one-shot error or by taking a
// device off the bus. The last test stands outside the fixture because it needs its own board
// configuration.
constexpr ViUInt16 kController = 9;

class CardLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    visasim::reset();
    setEnv("VXIPNPPATH", TELMOR_TEST_VXIPNP);
    instrument = std::make_shared<Instrument>();  // its primary address only
    controller = std::make_shared<sim::Controller>();
    // A fatal failure here makes the framework skip the test body, though TearDown still runs.
    ASSERT_TRUE(putOnCard(0, 5, instrument, kController));
    gpibdouble::attach(0, kController, controller);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override {
    // The tests leave sessions open, so the reset has to come before the count; taken earlier, it
    // would include their descriptors.
    visasim::reset();
    EXPECT_EQ(gpibdouble::openDescriptors(), 0u) << "a card descriptor outlived its session";
  }

  // Uses EXPECT because a fatal assertion is not allowed in a function that returns a value; after
  // a failed open the test carries on with the handle as viOpen left it.
  ViSession open(const std::string& name) {
    ViSession vi = 0;
    EXPECT_EQ(viOpen(rm, name.c_str(), VI_NULL, 0, &vi), VI_SUCCESS) << name;
    return vi;
  }

  std::string query(ViSession vi, const std::string& text) {
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &n),
              VI_SUCCESS);
    char reply[256] = {};
    // Completion codes above VI_SUCCESS, such as the one for a termination character, are
    // accepted; errors are negative. n held the written count until here and now gives the reply's
    // length.
    EXPECT_GE(viRead(vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &n), VI_SUCCESS);
    return std::string(reply, n);
  }

  std::shared_ptr<Instrument> instrument;
  std::shared_ptr<sim::Controller> controller;
  ViSession rm = 0;
};

TEST_F(CardLibrary, GpibInstrSessionsReachTheCard) {
  const ViSession vi = open("GPIB0::5::INSTR");
  EXPECT_EQ(query(vi, "Q?"), "TELMOR,CARD\n");
  EXPECT_EQ(query(open("GPIB0::9::INSTR"), "Laddrs?"), "0,8,16,24,32,40\r\n");

  // The termination character through the end-of-string settings.
  instrument->setReply(bytesOf("12\n34"));
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
  ViUInt32 n = 0;
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("Q?"), 2, &n), VI_SUCCESS);
  char reply[16] = {};
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &n), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(std::string(reply, n), "12\n");
  // "12\n" is gone, leaving "34". The one-byte buffer fills with '3' before the message ends,
  // hence the maximum-count code; the next read takes '4' together with the end of the message.
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(reply), 1, &n), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &n), VI_SUCCESS);
  EXPECT_EQ(std::string(reply, n), "4");

  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x01);
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(instrument->triggers.load(), 1u);
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  EXPECT_EQ(instrument->clears.load(), 1u);

  // Nothing came within the session's timeout.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20), VI_SUCCESS);
  // The earlier reply is used up and no new query was sent, so this read can only run out its 20
  // ms.
  EXPECT_EQ(viRead(vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &n), VI_ERROR_TMO);
}

TEST_F(CardLibrary, AnAddressWhereNobodyListensIsNotFound) {
  ViSession vi = 0;
  // A secondary address 0 that the instrument does not answer (PyVISA's appended "::0").
  EXPECT_EQ(viOpen(rm, "GPIB0::5::0::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(viOpen(rm, "GPIB0::6::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  // A device that left the bus after the open.
  vi = open("GPIB0::5::INSTR");
  // The session stays open, so the missing listener shows up in the write and not in an open.
  gpibdouble::detach(0, 5);
  ViUInt32 n = 0;
  EXPECT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("Q?"), 2, &n), VI_ERROR_NLISTENERS);
}

TEST_F(CardLibrary, AFailedIbdevFailsTheOpen) {
  ViSession vi = 0;
  // An injected failure lasts for one call, so it is armed again before each failing open. The two
  // codes must map to different VISA errors, and the third open runs with none armed.
  gpibdouble::failNext("ibdev", kDoubleEneb);
  EXPECT_EQ(viOpen(rm, "GPIB0::5::INSTR", VI_NULL, 0, &vi), VI_ERROR_INTF_NUM_NCONFIG);
  gpibdouble::failNext("ibdev", kDoubleEdvr);
  EXPECT_EQ(viOpen(rm, "GPIB0::5::INSTR", VI_NULL, 0, &vi), VI_ERROR_SYSTEM_ERROR);
  EXPECT_EQ(viOpen(rm, "GPIB0::5::INSTR", VI_NULL, 0, &vi), VI_SUCCESS) << "the next open is not held back";
}

TEST_F(CardLibrary, TheCardsListenersAreFound) {
  ViFindList list = 0;
  ViUInt32 count = 0;
  char name[VI_FIND_BUFLEN] = {};
  ASSERT_EQ(viFindRsrc(rm, "GPIB0::?*::INSTR", &list, &count, name), VI_SUCCESS);
  std::vector<std::string> found{name};
  // viFindRsrc has already delivered the first name, so the loop starts at 1; with two listeners
  // it runs once.
  for (ViUInt32 i = 1; i < count; ++i) {
    ASSERT_EQ(viFindNext(list, name), VI_SUCCESS);
    found.emplace_back(name);
  }
  // The comparison covers order as well as content: address 5 has to come before 9.
  EXPECT_EQ(found, (std::vector<std::string>{"GPIB0::5::INSTR", "GPIB0::9::INSTR"}));
  viClose(list);
}

TEST_F(CardLibrary, ServiceRequestsBecomeEventsAndThePollShowsRqs) {
  const ViSession vi = open("GPIB0::5::INSTR");
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
  ViUInt32 n = 0;
  // The event is enabled before this write, which makes the instrument set status 0x41 and request
  // service at once.
  ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("SRQ"), 3, &n), VI_SUCCESS);
  ViEventType type = 0;
  ViEvent event = 0;
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 10000, &type, &event), VI_SUCCESS);
  EXPECT_EQ(type, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));
  viClose(event);
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  // The instrument hands out bit 0x40 on one poll and then clears it, so a further poll would give
  // 0x01. Seeing 0x41 here shows that delivering the event did not cost the caller the request
  // bit.
  EXPECT_EQ(stb, 0x41);
  EXPECT_EQ(viDisableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS);
  EXPECT_EQ(gpibdouble::waiters(), 0u) << "the watch ended with the last session that took the event";
  // The one descriptor left belongs to the session, which is still open after its event is
  // disabled.
  EXPECT_EQ(gpibdouble::openDescriptors(), 1u);
}

TEST_F(CardLibrary, ALockExcludesTheOtherSessionsOfThisProcess) {
  const ViSession holder = open("GPIB0::5::INSTR");
  const ViSession other = open("GPIB0::5::INSTR");
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  ViUInt32 n = 0;
  // The lock belongs to the session, not to the process: the second session is refused, while the
  // holder's query below still gets its reply.
  EXPECT_EQ(viWrite(other, reinterpret_cast<ViConstBuf>("Q?"), 2, &n), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(query(holder, "Q?"), "TELMOR,CARD\n");
  EXPECT_EQ(viUnlock(holder), VI_SUCCESS);
}

TEST_F(CardLibrary, GpibVxiResourcesAreServedThroughTheComponentOverTheCard) {
  const ViSession digitizer = open("GPIB-VXI0::8::INSTR");
  ViUInt16 id = 0;
  ASSERT_EQ(viIn16(digitizer, VI_A16_SPACE, 0, &id), VI_SUCCESS);
  EXPECT_EQ(id, controller->readRegister(8, 0).value());
  const ViSession memacc = open("GPIB-VXI0::MEMACC");
  ASSERT_EQ(viOut16(memacc, VI_A24_SPACE, 0x400010, 0xCAFE), VI_SUCCESS);
  // The 16-bit value is stored high byte first, so 0xCA lies at 0x400010 and 0xFE at 0x400011.
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, 0x400010, 2), (std::vector<std::uint8_t>{0xCA, 0xFE}));
  EXPECT_TRUE(controller->interpreterRunning()) << "the open downloaded the interpreter over the card";
}

TEST(CardLibraryMissing, AMissingLibraryFailsOnlyItsBoardWithALineNamingIt) {
  visasim::reset();
  gpibdouble::reset();
  ASSERT_EQ(visasim::configureText("[[gpib]]\nboard = 0\ntransport = \"linux-gpib\"\n"
                                   "library = \"/nonexistent/libgpib.so.0\"\n\n"
                                   "[[gpib]]\nboard = 1\ntransport = \"sim\"\n"),
            VI_SUCCESS);
  ViSession rm = 0;
  // The resource manager must open even though board 0's library cannot be loaded; the error
  // belongs to the open on that board.
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ViSession vi = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(viOpen(rm, "GPIB0::5::INSTR", VI_NULL, 0, &vi), VI_ERROR_LIBRARY_NFOUND);
  const std::string printed = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // whatever follows in the message is left free.
  EXPECT_EQ(printed.rfind("telmorvisa: the Linux GPIB library /nonexistent/libgpib.so.0 cannot be loaded", 0), 0u)
      << printed;
  // The sim board beside it serves as ever.
  EXPECT_EQ(viOpen(rm, "GPIB1::9::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  visasim::reset();
}

}  // namespace
}  // namespace telmor::test
