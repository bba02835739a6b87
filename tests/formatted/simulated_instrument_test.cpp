// Formatted and buffered I/O against the simulated mainframe's message-based instruments,
// reached at their GPIB secondary addresses: identification, property sets read back,
// the error queue, numbers, arrays and a binary block that the instrument's own dialogue
// answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim/controller.h"
#include "sim/description.h"
#include "visa/visa.h"
#include "visasim/control.h"

namespace {

using telmor::sim::Controller;

constexpr ViUInt16 kPrimary = 9;

// The controller and one instrument at secondary address 3, whose dialogues answer a
// definite-length block, an indefinite one and a list of numbers.
constexpr const char* kDescription = R"(
[controller]
primary = 9
logical_address = 0
manufacturer = 0x5A0
model = 0x101
class = "message"
secondary = 0

[[device]]
name = "SCOPE"
logical_address = 24
manufacturer = 0x5A9
model = 0x150
class = "message"
commander = 0
secondary = 3

[device.text]
identity = { manufacturer = "SIMULATED", model = "SCOPE-150", serial = "42", firmware = "3.0" }
dialogues = [ { command = "CURVe?", response = "#15HELLO" },
              { command = "EMPTy?", response = "#10" },
              { command = "LIST?", response = "1,-2,3,40000" } ]

[[device.text.properties]]
name = "gain"
query = "GAIN?"
set = "GAIN"
type = "real"
default = 1.0
min = 0.5
max = 8.0
)";

class FormattedOnSimulatedInstruments : public ::testing::Test {
 protected:
  void SetUp() override {
    visasim::reset();
    visasim::setTimeScale(0.001);
    std::string error;
    auto description = telmor::sim::parseDescription(kDescription, "scope.toml", error);
    ASSERT_TRUE(description) << error;
    telmor::sim::attachController(0, kPrimary, std::make_shared<Controller>(description->mainframe));
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "GPIB0::9::3::INSTR", VI_NULL, 0, &scope), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(scope, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
  }
  void TearDown() override { visasim::reset(); }

  ViSession rm = 0;
  ViSession scope = 0;
};

TEST_F(FormattedOnSimulatedInstruments, IdentificationPropertiesAndTheErrorQueue) {
  char idn[128] = {};
  EXPECT_EQ(viQueryf(scope, "*IDN?\n", "%t", idn), VI_SUCCESS);
  EXPECT_STREQ(idn, "SIMULATED,SCOPE-150,42,3.0\n");

  EXPECT_EQ(viPrintf(scope, "GAIN %.2f\n", 2.5), VI_SUCCESS);
  double gain = 0;
  EXPECT_EQ(viQueryf(scope, "GAIN?\n", "%lf", &gain), VI_SUCCESS);
  EXPECT_DOUBLE_EQ(gain, 2.5);

  // Past its limits: refused by the instrument, the value stays, the queue says why.
  EXPECT_EQ(viPrintf(scope, "GAIN %d\n", 100), VI_SUCCESS);
  EXPECT_EQ(viQueryf(scope, "GAIN?\n", "%lf", &gain), VI_SUCCESS);
  EXPECT_DOUBLE_EQ(gain, 2.5);
  ViInt32 number = 0;
  char text[64] = {};
  EXPECT_EQ(viQueryf(scope, "SYST:ERR?\n", "%ld,%t", &number, text), VI_SUCCESS);
  EXPECT_EQ(number, -222);
  EXPECT_STREQ(text, "\"Data out of range\"\n");
  EXPECT_EQ(viQueryf(scope, "SYST:ERR?\n", "%ld,%t", &number, text), VI_SUCCESS);
  EXPECT_EQ(number, 0);

  // Two queries in one message: one response joined by ';'.
  ViInt32 esr = -1;
  ViInt32 opc = -1;
  EXPECT_EQ(viQueryf(scope, "*ESR?;*OPC?\n", "%ld;%ld", &esr, &opc), VI_SUCCESS);
  EXPECT_EQ(opc, 1);
}

TEST_F(FormattedOnSimulatedInstruments, ArraysAndBinaryBlocks) {
  ViInt32 values[8] = {};
  ViInt32 count = 8;
  EXPECT_EQ(viQueryf(scope, "LIST?\n", "%,#ld", &count, values), VI_SUCCESS);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], -2);
  EXPECT_EQ(values[3], 40000);

  unsigned char block[16] = {};
  ViInt32 size = sizeof block;
  EXPECT_EQ(viQueryf(scope, "CURV?\n", "%#b", &size, block), VI_SUCCESS);
  ASSERT_EQ(size, 5);
  EXPECT_EQ(std::memcmp(block, "HELLO", 5), 0);

  size = sizeof block;
  EXPECT_EQ(viQueryf(scope, "EMPT?\n", "%#b", &size, block), VI_SUCCESS);
  EXPECT_EQ(size, 0);

  // A block longer than its array is cut, and says so.
  size = 3;
  EXPECT_EQ(viQueryf(scope, "CURV?\n", "%#b", &size, block), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(std::memcmp(block, "HEL", 3), 0);
  // The next query is answered normally.
  char idn[128] = {};
  EXPECT_EQ(viQueryf(scope, "*IDN?\n", "%t", idn), VI_SUCCESS);
  EXPECT_STREQ(idn, "SIMULATED,SCOPE-150,42,3.0\n");
}

TEST_F(FormattedOnSimulatedInstruments, BufferedWritesAndReads) {
  // Bytes collect in the write buffer and go as one message at the flush.
  ViUInt32 count = 0;
  EXPECT_EQ(viBufWrite(scope, reinterpret_cast<ViConstBuf>("*IDN"), 4, &count), VI_SUCCESS);
  EXPECT_EQ(viBufWrite(scope, reinterpret_cast<ViConstBuf>("?\n"), 2, &count), VI_SUCCESS);
  EXPECT_EQ(viFlush(scope, VI_WRITE_BUF), VI_SUCCESS);
  unsigned char reply[64] = {};
  EXPECT_EQ(viBufRead(scope, reply, sizeof reply - 1, &count), VI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply), count), "SIMULATED,SCOPE-150,42,3.0\n");

  // A read with nothing asked times out; the instrument notes it, and the next query is
  // answered.
  ViInt32 value = 0;
  EXPECT_EQ(viScanf(scope, "%ld", &value), VI_ERROR_TMO);
  ViInt32 number = 0;
  char text[64] = {};
  EXPECT_EQ(viQueryf(scope, "SYST:ERR?\n", "%ld,%t", &number, text), VI_SUCCESS);
  EXPECT_EQ(number, -420);
}

}  // namespace
