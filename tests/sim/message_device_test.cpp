// Message-based devices behind the simulated controller: the word-serial traffic of a query
// on the bus, and the same instrument reached at its GPIB secondary address through the
// stand-in (reads, device clear, serial poll, trigger, service requests).
#include <string>

#include "sim/vxi_bus.h"
#include "sim_fixture.h"

namespace telmor::sim::test {
namespace {

constexpr int kDmm = 16;           // the built-in message-based device
constexpr ViUInt16 kDmmSecondary = 2;
// Each logical address owns kConfigSize bytes of A16, so device 16's registers start sixteen
// blocks above kConfigBase.
constexpr std::uint64_t kDmmRegisters = kConfigBase + kConfigSize * kDmm;

TEST(MessageBus, OneQueryByteByByteThroughTheRegisters) {
  VxiBus bus(defaultMainframe());
  auto reg = [&](std::uint16_t offset) {
    std::uint32_t value = 0;
    EXPECT_EQ(bus.read(VI_A16_SPACE, kDmmRegisters + offset, 2, value), VI_SUCCESS);
    return value;
  };
  // Commands are written to the same data low offset from which responses are read; the direction
  // of the access tells them apart.
  auto command = [&](std::uint32_t word) {
    EXPECT_EQ(bus.write(VI_A16_SPACE, kDmmRegisters + kRegDataLow, 2, word), VI_SUCCESS);
  };
  EXPECT_EQ(reg(kRegResponse) & (kRespDataInReady | kRespDataOutReady | kRespWriteReady),
            kRespDataInReady | kRespWriteReady);
  const std::string query = "FUNC?";
  for (std::size_t i = 0; i < query.size(); ++i) {
    const bool last = i + 1 == query.size();
    // The END bit travels only with the last byte, here the '?' at i = 4. The query has no
    // newline, so END alone completes it. The cast keeps a negative char from spilling into the
    // command bits.
    command(kByteAvailable | static_cast<std::uint8_t>(query[i]) | (last ? Instrument::kEnd : 0u));
    EXPECT_EQ(reg(kRegResponse) & kRespDataOutReady, last ? kRespDataOutReady : 0u) << i;
    EXPECT_EQ(reg(kRegResponse) & kRespReadReady, 0u) << "Byte Available has no response";
  }
  std::string response;
  // "VOLT\n" needs five rounds; the limit of 16 ends the loop if END never arrives.
  for (int guard = 0; guard < 16; ++guard) {
    command(kByteRequest);
    ASSERT_NE(reg(kRegResponse) & kRespReadReady, 0u);
    // The word is kept because this read consumes it: both the character and the END bit must come
    // from the one access.
    const std::uint32_t word = reg(kRegDataLow);
    EXPECT_EQ(reg(kRegResponse) & kRespReadReady, 0u) << "reading data low takes the response";
    response.push_back(static_cast<char>(word & 0xFF));
    if ((word & Instrument::kEnd) != 0) break;
    EXPECT_NE(reg(kRegResponse) & kRespDataOutReady, 0u);
  }
  EXPECT_EQ(response, "VOLT\n");
  EXPECT_EQ(reg(kRegResponse) & kRespDataOutReady, 0u);
  // Nothing more to give: no response, and Query UNTERMINATED in the queue (EAV in Read STB).
  command(kByteRequest);
  EXPECT_EQ(reg(kRegResponse) & kRespReadReady, 0u);
  command(kReadStb);
  EXPECT_EQ(reg(kRegDataLow) & 0xFF, kStbErrorQueue);
  // The bit is active low, so finding it set means that no error is reported.
  EXPECT_EQ(reg(kRegResponse) & kRespErrNot, kRespErrNot) << "the simulator's own commands are no protocol error";
}

class MessageDeviceTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    attach(std::make_shared<Controller>());
    dmm = open(kDmmSecondary);
    ASSERT_NE(dmm, 0u);
  }

  // A timeout comes back as an empty string, because receive() drops the data on a negative
  // status.
  std::string askDmm(const std::string& text) {
    send(dmm, Bytes(text.begin(), text.end()));
    const Bytes reply = receive(dmm, 4096);
    return std::string(reply.begin(), reply.end());
  }
  void tellDmm(const std::string& text) { send(dmm, Bytes(text.begin(), text.end())); }
  ViUInt16 poll() {
    // Starts at a value no check expects, so a poll that leaves it unwritten cannot pass for
    // status 0.
    ViUInt16 stb = 0xFFFF;
    EXPECT_EQ(viReadSTB(dmm, &stb), VI_SUCCESS);
    return stb;
  }

  ViSession dmm = 0;
};

TEST_F(MessageDeviceTest, QueriesAndSetsAtTheSecondaryAddress) {
  EXPECT_EQ(askDmm("*IDN?\n"), "SIMULATED,DMM-320,0001,1.0\n");
  tellDmm("VOLT:RANG 100\r\n");
  EXPECT_EQ(askDmm("volt:rang?;FUNC?\n"), "100;VOLT\n");
  // A rejected value only queues an error: the range set before, 100, must still be reported
  // afterwards.
  tellDmm("VOLT:RANG 5000\n");
  EXPECT_EQ(askDmm("SYST:ERR?\n"), "-222,\"Data out of range\"\n");
  EXPECT_EQ(askDmm("VOLT:RANG?\n"), "100\n");
  EXPECT_EQ(ask("Laddrs?"), "0,8,16,24,32,40\r\n") << "the controller's own address is not disturbed";
}

TEST_F(MessageDeviceTest, StatusByteShowsTheResponseUntilItIsRead) {
  EXPECT_EQ(poll(), 0);
  tellDmm("*IDN?\n");
  EXPECT_EQ(poll(), kStbMav);
  EXPECT_FALSE(receive(dmm, 4096).empty());
  EXPECT_EQ(poll(), 0) << "read by the host, the response no longer waits";
}

// The new command displaces the waiting identity, so the next read returns only "VOLT\n" and the
// loss is recorded as error -410.
TEST_F(MessageDeviceTest, AnUnreadResponseIsDiscardedByTheNextCommand) {
  tellDmm("*IDN?\n");
  EXPECT_EQ(askDmm("FUNC?\n"), "VOLT\n");
  EXPECT_EQ(askDmm("SYST:ERR?\n"), "-410,\"Query INTERRUPTED\"\n");
}

TEST_F(MessageDeviceTest, ReadsWithNothingToAnswerTimeOutAndTheNextQueryIsAnswered) {
  ViStatus status = VI_SUCCESS;
  EXPECT_TRUE(receive(dmm, 64, &status).empty());
  EXPECT_EQ(status, VI_ERROR_TMO);
  tellDmm("SYST:BEEP\n");
  EXPECT_TRUE(receive(dmm, 64, &status).empty());
  EXPECT_EQ(status, VI_ERROR_TMO) << "a command without response";
  EXPECT_EQ(askDmm("*OPC?\n"), "1\n");
}

TEST_F(MessageDeviceTest, DeviceClearEmptiesTheOutput) {
  tellDmm("*IDN?\n");
  EXPECT_EQ(viClear(dmm), VI_SUCCESS);
  EXPECT_EQ(poll(), 0);
  ViStatus status = VI_SUCCESS;
  EXPECT_TRUE(receive(dmm, 64, &status).empty());
  EXPECT_EQ(status, VI_ERROR_TMO);
  // Without the clear, this query would itself have interrupted the waiting identity and reported
  // -410.
  EXPECT_EQ(askDmm("SYST:ERR?\n"), "0,\"No error\"\n") << "a cleared response is no interrupted query";
}

TEST_F(MessageDeviceTest, TriggerReachesTheInstrument) {
  EXPECT_EQ(viAssertTrigger(dmm, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(viAssertTrigger(dmm, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  // The count is kept by logical address, 16, although the session reached the device through
  // secondary address 2.
  EXPECT_EQ(controller->instrumentTriggers(kDmm), 2u);
  EXPECT_EQ(viAssertTrigger(command, VI_TRIG_PROT_DEFAULT), VI_ERROR_NSUP_OPER)
      << "a controller described without a text interface has no trigger";
}

TEST_F(MessageDeviceTest, ServiceRequestHoldsSrqUntilThePoll) {
  // 16 is the message-available bit. Enabling it requests nothing yet, since no response waits;
  // the identity query below supplies the reason.
  tellDmm("*SRE 16\n");
  EXPECT_FALSE(visasim::serviceRequested(0));
  tellDmm("*IDN?\n");
  EXPECT_TRUE(visasim::serviceRequested(0));
  EXPECT_EQ(poll(), kStbMav | kStbRqs);
  EXPECT_FALSE(visasim::serviceRequested(0)) << "the poll clears RQS and withdraws the request";
  EXPECT_EQ(poll(), kStbMav);
  // A new reason for service after the response is read.
  receive(dmm, 4096);
  // The mask moves to bit value 4, the error queue, and the unknown NOPE fills that queue. The
  // response had to be read first, or this message would have interrupted it and the status would
  // not show the NOPE error alone.
  tellDmm("*SRE 4;NOPE\n");
  EXPECT_TRUE(visasim::serviceRequested(0));
  EXPECT_EQ(poll(), kStbErrorQueue | kStbRqs);
}

TEST(ControllerText, TheControllersOwnTextInterfaceAnswersWhatTheCommandSetDoesNot) {
  visasim::reset();
  visasim::setTimeScale(0.001);
  Mainframe frame = defaultMainframe();
  TextInterface text;
  text.identity = Identity{"SIM", "CTRL", "1", "1"};
  // The text interface goes into the description before the controller is built from it.
  frame.devices.front().text = text;
  attachController(0, kPrimary, std::make_shared<Controller>(frame));
  ViSession rm = 0;
  ViSession ctrl = 0;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "GPIB0::9::INSTR", VI_NULL, 0, &ctrl), VI_SUCCESS);
  auto ask = [&](const std::string& t) {
    ViUInt32 n = 0;
    EXPECT_EQ(viWrite(ctrl, reinterpret_cast<ViConstBuf>(t.data()), static_cast<ViUInt32>(t.size()), &n), VI_SUCCESS);
    char buffer[256] = {};
    // Successful reads may return positive completion codes, so anything not negative is accepted.
    EXPECT_GE(viRead(ctrl, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &n), VI_SUCCESS);
    return std::string(buffer, n);
  };
  EXPECT_EQ(ask("Laddrs?"), "0,8,16,24,32,40\r\n");
  // The line ending shows who answered: the command set ends its replies with "\r\n", the text
  // interface with "\n" alone.
  EXPECT_EQ(ask("*IDN?\n"), "SIM,CTRL,1,1\n");
  EXPECT_EQ(ask("LaSaddr? 16"), "2\r\n");
  // This test has no fixture whose TearDown would reset the simulated bus.
  visasim::reset();
}

}  // namespace
}  // namespace telmor::sim::test
