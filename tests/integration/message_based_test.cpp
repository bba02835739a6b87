// One message-based instrument reached three ways: text at its GPIB secondary address,
// word-serial Byte Available / Byte Request / Read STB through TELMOR_VxiCommandQuery, and
// its response register in A16 through TELMOR_in.  What one way changes the others see.
#include <string>

#include "mainframe_fixture.h"

using namespace telmor::test;

namespace {

constexpr ViUInt16 kDmm = 16;
// For logical address 16 this is 0xC000 + 0x400 + 0x0A = 0xC40A.
constexpr ViUInt32 kResponseRegister = 0xC000 + 64 * kDmm + 0x0A;
constexpr ViUInt16 kDataOutReady = 1u << 13;
constexpr ViUInt16 kDataInReady = 1u << 12;

// Two independent sessions reach the same instrument: data goes through the controller's
// interpreter, gpib straight to the instrument's secondary address. The helpers below hide which
// of them is used.
class ThreeWays : public MainframeFixture {
 protected:
  void SetUp() override {
    MainframeFixture::SetUp();
    data = open();
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    // Primary address 1 is the controller's and secondary 2 selects the instrument behind it.
    ASSERT_EQ(viOpen(rm, "GPIB0::1::2::INSTR", VI_NULL, 0, &gpib), VI_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(TELMOR_close(data), VI_SUCCESS);
    MainframeFixture::TearDown();
  }

  // The helper returns nothing because ASSERT_EQ leaves the enclosing function with a plain
  // return; the reading helpers return values and so use EXPECT.
  void gpibWrite(const std::string& text) {
    ViUInt32 n = 0;
    ASSERT_EQ(viWrite(gpib, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &n),
              VI_SUCCESS);
  }
  std::string gpibRead() {
    char buffer[256] = {};
    ViUInt32 n = 0;
    // Positive completion codes count as success, so the check is for at least VI_SUCCESS. The
    // string is then built from the count read, not from a terminator.
    EXPECT_GE(viRead(gpib, reinterpret_cast<ViBuf>(buffer), sizeof buffer, &n), VI_SUCCESS);
    return std::string(buffer, n);
  }
  ViUInt16 gpibPoll() {
    // The preset lies outside the range of a status byte, so an output left unwritten cannot pass
    // for one.
    ViUInt16 stb = 0xFFFF;
    EXPECT_EQ(viReadSTB(gpib, &stb), VI_SUCCESS);
    return stb;
  }

  // Byte Available for each byte, END on the last.
  void wordSerialWrite(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      // For "FUNC?\n" the first command is 0xBC46 and the last, with the END bit 0x100, is 0xBD0A.
      // The cast to unsigned char keeps a negative char from setting the upper bits.
      const ViUInt32 command = 0xBC00u | static_cast<unsigned char>(text[i]) | (i + 1 == text.size() ? 0x100u : 0u);
      ASSERT_EQ(TELMOR_VxiCommandQuery(data, kDmm, VI_VXI_CMD16, command, nullptr), VI_SUCCESS) << i;
    }
  }
  // Byte Request until END, while Data Out Ready says a byte waits.
  std::string wordSerialRead() {
    std::string text;
    // The register is polled before each request, because a request with no byte waiting times
    // out. The limit of 256 bytes ends the loop if END never comes.
    for (int guard = 0; guard < 256 && (responseRegister() & kDataOutReady) != 0; ++guard) {
      ViUInt32 response = 0;
      EXPECT_EQ(TELMOR_VxiCommandQuery(data, kDmm, VI_VXI_CMD16_RESP16, 0xDEFF, &response), VI_SUCCESS);
      text.push_back(static_cast<char>(response & 0xFF));
      // The low eight bits carry the character and bit 8 marks the last one, which is stored
      // before leaving.
      if ((response & 0x100) != 0) break;
    }
    return text;
  }
  ViUInt16 wordSerialStb() {
    ViUInt32 response = 0xFFFF;
    EXPECT_EQ(TELMOR_VxiCommandQuery(data, kDmm, VI_VXI_CMD16_RESP16, 0xCFFF, &response), VI_SUCCESS);
    return static_cast<ViUInt16>(response);
  }
  ViUInt16 responseRegister() {
    ViUInt16 value = 0;
    EXPECT_EQ(TELMOR_in(data, VI_A16_SPACE, VI_WIDTH_16, kResponseRegister, &value), VI_SUCCESS);
    return value;
  }

  ViSession data = 0;
  ViSession rm = 0;
  ViSession gpib = 0;
};

TEST_F(ThreeWays, WhatOneWaySetsTheOthersRead) {
  gpibWrite("VOLT:RANG 250\n");
  // A setting without a query leaves no response, so of the two bits just Data In Ready may be
  // set.
  EXPECT_EQ(responseRegister() & (kDataInReady | kDataOutReady), kDataInReady);
  wordSerialWrite("VOLT:RANG?\n");
  EXPECT_NE(responseRegister() & kDataOutReady, 0) << "the response waits for Byte Request";
  EXPECT_EQ(wordSerialRead(), "250\n");
  EXPECT_EQ(responseRegister() & kDataOutReady, 0);

  // The same exchange in the other direction: set by word serial, read back over GPIB.
  wordSerialWrite("FUNC RES\n");
  gpibWrite("FUNC?\n");
  EXPECT_EQ(gpibRead(), "RES\n");
}

TEST_F(ThreeWays, StatusByteAgreesEveryWay) {
  // An unknown header puts an error in the queue, which shows as 4 in the status byte until the
  // error is read.
  gpibWrite("NOPE\n");
  EXPECT_EQ(gpibPoll(), 4u) << "error queue not empty";
  EXPECT_EQ(wordSerialStb(), 4u);
  gpibWrite("*STB?\n");
  EXPECT_EQ(gpibRead(), "4\n");

  wordSerialWrite("*IDN?\n");
  // The query came by word serial, yet the GPIB poll sees its response waiting: 4 + 16 = 20.
  // Polling does not consume the response, which is read whole below.
  EXPECT_EQ(gpibPoll(), 4u | 16u) << "a response waits (MAV)";
  EXPECT_EQ(wordSerialStb(), 4u | 16u);
  EXPECT_EQ(wordSerialRead(), "SIMULATED,DMM-320,0001,1.0\n");
  EXPECT_EQ(gpibPoll(), 4u);

  // Reading the one queued error empties the queue, so the status byte falls back to 0.
  gpibWrite("SYST:ERR?\n");
  EXPECT_EQ(gpibRead(), "-113,\"Undefined header\"\n");
  EXPECT_EQ(wordSerialStb(), 0u);
}

TEST_F(ThreeWays, ClearAndTriggerAsWordSerialCommands) {
  wordSerialWrite("*IDN?\n");
  ASSERT_EQ(TELMOR_VxiCommandQuery(data, kDmm, VI_VXI_CMD16, 0xFFFF, nullptr), VI_SUCCESS);
  EXPECT_EQ(responseRegister() & kDataOutReady, 0) << "Clear drops the response";
  ASSERT_EQ(TELMOR_VxiCommandQuery(data, kDmm, VI_VXI_CMD16, 0xEDFF, nullptr), VI_SUCCESS);
  EXPECT_EQ(viAssertTrigger(gpib, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  // One trigger came by word serial and one over GPIB, and both reach the same counter.
  EXPECT_EQ(controller->instrumentTriggers(kDmm), 2u);
  ViUInt32 response = 0;
  EXPECT_EQ(TELMOR_VxiCommandQuery(data, kDmm, VI_VXI_CMD16_RESP16, 0xDEFF, &response), VI_ERROR_TMO)
      << "Byte Request with nothing to give";
  // The failed Byte Request also leaves an error in the instrument's queue, visible over GPIB.
  gpibWrite("SYST:ERR?\n");
  EXPECT_EQ(gpibRead(), "-420,\"Query UNTERMINATED\"\n");
}

}  // namespace
