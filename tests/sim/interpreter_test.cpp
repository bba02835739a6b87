// The interpreter's binary channel: requests and replies byte for byte, and their effect
// on the simulated devices.
#include <chrono>
#include <numeric>
#include <thread>

#include "sim_fixture.h"

namespace telmor::sim::test {
namespace {

constexpr ViUInt16 kSecondary = 5;
constexpr ViUInt16 kLa = 240;

class InterpreterTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    attach(std::make_shared<Controller>(mainframe(), InterpreterPlace{kLa, kSecondary}));
    data = open(kSecondary);
    ASSERT_NE(data, 0u);
  }

  virtual Mainframe mainframe() const { return defaultMainframe(); }

  // Writes the request and reads `replyLength` bytes (nothing for 0).
  Bytes exchange(const Bytes& request, std::size_t replyLength) {
    send(data, request);
    if (replyLength == 0) return {};
    return receive(data, replyLength);
  }

  // Nothing waits to be read at the data session.
  void expectNoReply() {
    ViStatus status = VI_SUCCESS;
    EXPECT_TRUE(receive(data, 64, &status).empty());
    EXPECT_EQ(status, VI_ERROR_TMO);
  }

  struct Case {
    const char* name;
    const char* request;
    std::size_t replyLength;
    const char* reply;
  };

  void run(std::span<const Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(exchange(hex(c.request), c.replyLength), hex(c.reply)) << c.name;
  }

  ViSession data = 0;
};

TEST_F(InterpreterTest, SingleLocationsRegistersAndMemory) {
  const Case cases[] = {
      {"ID of LA 0", "06 00 00 C0 00 01", 6, "00 00 00 00 85 A0"},
      {"low byte of it", "05 00 00 C0 01 01", 5, "00 00 00 00 A0"},
      {"device type of LA 24", "06 00 00 C6 02 01", 6, "00 00 00 00 C4 A1"},
      {"no device at LA 100", "06 00 00 D9 00 01", 6, "BF FF 00 38 FF FF"},
      {"below the configuration area", "05 00 00 10 00 01", 5, "BF FF 00 38 FF"},
      {"A24 memory of LA 8", "06 00 40 00 00 02", 6, "00 00 00 00 DE AD"},
      {"A32 memory of LA 32", "06 00 80 00 00 03", 6, "00 00 00 00 00 00"},
      {"nothing in A24 there", "06 00 30 00 00 02", 6, "BF FF 00 38 FF FF"},
      {"unknown space", "06 00 40 00 00 05", 6, "BF FF 00 4E FF FF"},
      {"odd offset, width 2", "06 00 40 00 01 02", 6, "BF FF 00 70 FF FF"},
      {"A16 beyond 64 KiB", "05 00 01 00 00 01", 5, "BF FF 00 51 FF"},
      {"out A24", "08 00 40 00 10 AB CD 02", 4, "00 00 00 00"},
      {"out width 1", "07 00 40 00 12 5A 02", 4, "00 00 00 00"},
      {"out to a device register", "08 00 00 C2 20 77 88 01", 4, "00 00 00 00"},
      {"out to the ID register is ignored", "08 00 00 C2 00 00 00 01", 4, "00 00 00 00"},
      {"out where nothing answers", "07 00 30 00 00 01 02", 4, "BF FF 00 38"},
      {"backplane", "17 00", 20, "00 00 00 00 00 00 00 00 00 00 03 FF 00 00 00 FE 00 00 00 0D"},
      {"unknown opcode", "18 00", 4, "BF FF 00 67"},
      {"opcode 0x0E is not served", "0E 00 00 00 00 00", 4, "BF FF 00 67"},
      {"wrong length", "06 00 00 C0", 6, "BF FF 00 83"},
  };
  run(cases);
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, 0x400010, 3), hex("AB CD 5A"));
  EXPECT_EQ(controller->readRegister(8, 0x20), 0x7788);
  EXPECT_EQ(controller->readRegister(8, 0), 0xC5A1);
}

TEST_F(InterpreterTest, WindowsPeekAndPoke) {
  const Case cases[] = {
      {"map A24 0x400000", "00 02 00 40 00 00 00 00 10 00", 8, "00 00 00 00 00 10 00 00"},
      {"peek 16", "02 00 10 00 00", 2, "DE AD"},
      {"peek 8", "01 00 10 00 03", 1, "EF"},
      {"peek outside any window", "02 00 05 00 00", 2, "FF FF"},
      {"map A16 registers", "00 01 00 00 C0 00 00 00 40 00", 8, "00 00 00 00 00 10 10 00"},
      {"peek ID of LA 0 through it", "02 00 10 10 00", 2, "85 A0"},
      {"peek a missing device through it", "02 00 10 1F FE", 2, "FF FF"},
      {"a region inside the first window", "00 02 00 40 01 00 00 00 00 10", 8, "00 00 00 00 00 10 01 00"},
      {"an odd offset keeps its page offset", "00 02 00 40 20 03 00 00 00 04", 8, "00 00 00 00 00 10 50 03"},
      {"space 7", "00 07 00 00 00 00 00 00 00 10", 8, "BF FF 00 4E 00 00 00 00"},
      {"size 0", "00 02 00 40 00 00 00 00 00 00", 8, "BF FF 00 7B 00 00 00 00"},
      {"beyond A16", "00 01 00 00 F0 00 00 00 20 00", 8, "BF FF 00 7B 00 00 00 00"},
  };
  run(cases);
  exchange(hex("04 00 10 00 04 12 34"), 0);  // poke 16: no reply
  exchange(hex("03 00 10 00 06 56"), 0);     // poke 8
  exchange(hex("04 00 05 00 00 12 34"), 0);  // outside any window: nothing happens
  expectNoReply();
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, 0x400004, 3), hex("12 34 56"));
  EXPECT_EQ(controller->windows().size(), 3u);
}

TEST_F(InterpreterTest, BlockMoves) {
  controller->writeMemory(VI_A24_SPACE, 0x2FFFF8, hex("01 02 03 04 05 06 07 08"));
  const Case cases[] = {
      {"in 16, consecutive", "0A 00 40 00 00 00 00 00 02 00 00 00 01 02", 8, "DE AD BE EF 00 00 00 00"},
      {"in 8", "09 00 2F FF FC 00 00 00 03 00 00 00 01 02", 7, "05 06 07 00 00 00 00"},
      {"in 16 from a FIFO", "0A 00 00 C6 02 00 00 00 03 00 00 00 00 01", 10, "C4 A1 C4 A1 C4 A1 00 00 00 00"},
      // The controller's memory ends at 0x2FFFFF: the rest is padded and the status tells.
      {"in across the end", "0A 00 2F FF FC 00 00 00 04 00 00 00 01 02", 12, "05 06 07 08 FF FF FF FF BF FF 00 38"},
      {"in, count 0", "0A 00 40 00 00 00 00 00 00 00 00 00 01 02", 4, "00 00 00 00"},
      {"in, bad space", "09 00 40 00 00 00 00 00 02 00 00 00 01 09", 6, "FF FF BF FF 00 4E"},
      {"in, increment 2", "09 00 40 00 00 00 00 00 01 00 00 00 02 02", 5, "FF BF FF 00 78"},
  };
  run(cases);

  // The component reads the data block and the status with two reads of one message.
  send(data, hex("0A 00 40 00 00 00 00 00 02 00 00 00 01 02"));
  EXPECT_EQ(receive(data, 4), hex("DE AD BE EF"));
  EXPECT_EQ(receive(data, 4), hex("00 00 00 00"));

  // Move out: request, then the data block, then the status.
  send(data, hex("0C 00 40 00 10 00 00 00 02 00 00 00 01 02"));
  expectNoReply();
  EXPECT_EQ(exchange(hex("11 22 33 44"), 4), hex("00 00 00 00"));
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, 0x400010, 4), hex("11 22 33 44"));
  // A data block of the wrong length writes nothing.
  send(data, hex("0B 00 40 00 10 00 00 00 02 00 00 00 01 02"));
  EXPECT_EQ(exchange(hex("AA BB CC"), 4), hex("BF FF 00 83"));
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, 0x400010, 4), hex("11 22 33 44"));
  // A refused request still takes its data block, so that the framing holds.
  send(data, hex("0B 00 40 00 10 00 00 00 02 00 00 00 01 07"));
  EXPECT_EQ(exchange(hex("AA BB"), 4), hex("BF FF 00 4E"));
  EXPECT_EQ(exchange(hex("06 00 40 00 10 02"), 6), hex("00 00 00 00 11 22"));
  // Into a FIFO: every element to one location.
  send(data, hex("0B 00 40 00 20 00 00 00 03 00 00 00 00 02"));
  EXPECT_EQ(exchange(hex("01 02 03"), 4), hex("00 00 00 00"));
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, 0x400020, 2), hex("03 00"));
  // Count 0: the status comes at once; an empty data message is no request.
  EXPECT_EQ(exchange(hex("0C 00 40 00 00 00 00 00 00 00 00 00 01 02"), 4), hex("00 00 00 00"));
  send(data, Bytes{});
  expectNoReply();
  // Across the end of memory: what fits is written, then a bus error.
  send(data, hex("0C 00 2F FF FE 00 00 00 02 00 00 00 01 02"));
  EXPECT_EQ(exchange(hex("AA BB CC DD"), 4), hex("BF FF 00 38"));
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, 0x2FFFFE, 2), hex("AA BB"));
}

TEST_F(InterpreterTest, VxiToVxiMoves) {
  const Case cases[] = {
      {"A24 to A24, 16-bit", "11 00 40 00 00 00 00 00 02 00 00 00 01 02 00 20 01 00 00 00 00 01", 4, "00 00 00 00"},
      // With the 23rd byte the destination has a space of its own.
      {"A16 FIFO to A24", "11 00 00 C6 02 00 00 00 02 00 00 00 00 01 00 20 02 00 00 00 00 01 02", 4, "00 00 00 00"},
      // Without it the destination lies in the source's space: A16 ends at 0xFFFF.
      {"A16 to A16 beyond it", "11 00 00 C0 00 00 00 00 10 00 00 00 01 01 00 20 00 00 00 00 00 00", 4,
       "BF FF 00 51"},
      {"8-bit from nowhere", "0D 00 30 00 00 00 00 00 01 00 00 00 01 02 00 20 00 00 00 00 00 01", 4, "BF FF 00 38"},
      {"bad space", "0D 00 30 00 00 00 00 00 01 00 00 00 01 06 00 20 00 00 00 00 00 01", 4, "BF FF 00 4E"},
  };
  run(cases);
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, 0x200100, 4), hex("DE AD BE EF"));
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, 0x200200, 4), hex("C4 A1 C4 A1"));
}

TEST_F(InterpreterTest, SharedMemory) {
  const Case cases[] = {
      {"alloc 0x1000", "0F 00 00 10 00", 8, "00 00 00 00 00 20 00 00"},
      {"alloc 3 more", "0F 00 00 00 03", 8, "00 00 00 00 00 20 10 00"},
      {"alloc after it, 8-byte aligned", "0F 00 00 00 10", 8, "00 00 00 00 00 20 10 08"},
      {"free the first", "10 00 20 00 00", 4, "00 00 00 00"},
      {"free it again", "10 00 20 00 00", 4, "BF FF 00 51"},
      {"free inside a block", "10 00 20 10 01", 4, "BF FF 00 51"},
      {"the hole is used again", "0F 00 00 08 00", 8, "00 00 00 00 00 20 00 00"},
      {"size 0", "0F 00 00 00 00", 8, "BF FF 00 7B 00 00 00 00"},
      {"larger than the pool", "0F 00 20 00 00", 8, "BF FF 00 7B 00 00 00 00"},
      {"no room left", "0F 00 10 00 00", 8, "BF FF 00 3C 00 00 00 00"},
  };
  run(cases);
  ASSERT_EQ(controller->sharedBlocks().size(), 3u);
  // The blocks are the controller's A24 memory.
  EXPECT_EQ(exchange(hex("08 00 20 10 08 BE EF 02"), 4), hex("00 00 00 00"));
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, 0x201008, 2), hex("BE EF"));
}

TEST_F(InterpreterTest, WordSerialQueries) {
  const Case cases[] = {
      {"16-bit command and response", "12 10 02 02 00 00 FC FF", 8, "00 00 00 00 00 00 00 42"},
      {"32-bit command and response", "12 10 04 04 00 01 00 02", 8, "00 00 00 00 12 34 56 78"},
      {"16-bit response of a 32-bit one", "12 10 04 02 00 01 00 02", 8, "00 00 00 00 00 00 56 78"},
      {"command only", "12 10 02 00 00 00 FE FF", 8, "00 00 00 00 00 00 00 00"},
      {"a response the command has not", "12 10 02 02 00 00 FE FF", 8, "BF FF 00 15 00 00 00 00"},
      // A query sent without reading its response leaves it pending.
      {"query, response left", "12 10 02 00 00 00 C8 FF", 8, "00 00 00 00 00 00 00 00"},
      {"next query refused", "12 10 02 02 00 00 FC FF", 8, "BF FF 00 59 00 00 00 00"},
      {"the pending response read", "12 10 00 02 00 00 00 00", 8, "00 00 00 00 00 00 00 10"},
      {"unknown command", "12 10 02 02 00 00 12 34", 8, "BF FF 00 37 00 00 00 00"},
      {"Read Protocol Error", "12 10 02 02 00 00 CD FF", 8, "00 00 00 00 00 00 FF FD"},
      {"and it is cleared", "12 10 02 02 00 00 CD FF", 8, "00 00 00 00 00 00 FF FF"},
      {"register-based device", "12 08 02 02 00 00 FC FF", 8, "BF FF 00 67 00 00 00 00"},
      {"no device", "12 63 02 02 00 00 FC FF", 8, "BF FF 00 38 00 00 00 00"},
      {"bad mode", "12 10 03 02 00 00 FC FF", 8, "BF FF 00 91 00 00 00 00"},
      {"empty mode", "12 10 00 00 00 00 FC FF", 8, "BF FF 00 91 00 00 00 00"},
  };
  run(cases);
  // The command went through the device's registers.
  EXPECT_EQ(controller->readRegister(16, kRegDataLow), 0xFFFF);
}

TEST_F(InterpreterTest, TriggerMap) {
  const Case cases[] = {
      {"TTL0 to TTL1", "13 00 00 00 00 01 00 00", 4, "00 00 00 00"},
      {"again", "13 00 00 00 00 01 00 00", 4, "3F FF 00 7E"},
      {"TTL2 to TTL1 too", "13 00 00 02 00 01 00 00", 4, "BF FF 00 42"},
      {"panel in to ECL0", "13 00 00 1B 00 08 00 00", 4, "00 00 00 00"},
      {"to VI_TRIG_ALL", "13 00 00 00 FF FE 00 00", 4, "BF FF 00 A0"},
      {"onto itself", "13 00 00 03 00 03 00 00", 4, "BF FF 00 A0"},
      {"from the panel output", "13 00 00 1C 00 03 00 00", 4, "BF FF 00 A3"},
      {"mode 1", "13 00 00 00 00 04 00 01", 4, "BF FF 00 91"},
  };
  run(cases);
  const std::vector<TriggerRoute> map = controller->triggerMap();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0], (TriggerRoute{0, 1, 0}));
  EXPECT_EQ(map[1], (TriggerRoute{VI_TRIG_PANEL_IN, VI_TRIG_ECL0, 0}));
  // A mapped destination cannot be sourced by the controller.
  EXPECT_EQ(ask("SrcTrig 1, 4, 0", 20), "$307\r\n");
  const Case unmap[] = {
      {"unmap", "14 00 00 00 00 01", 4, "00 00 00 00"},
      {"unmap again", "14 00 00 00 00 01", 4, "BF FF 00 6E"},
      {"unmap a line that is none", "14 00 00 32 00 01", 4, "BF FF 00 A0"},
      {"unmap all of panel in", "14 00 00 1B FF FE", 4, "00 00 00 00"},
  };
  run(unmap);
  EXPECT_TRUE(controller->triggerMap().empty());
  EXPECT_EQ(ask("SrcTrig 1, 4, 0", 20), "0\r\n");
}

TEST_F(InterpreterTest, SignalsAndInterrupts) {
  const Case cases[] = {
      {"SYSFAIL on", "15 00 00 02", 4, "00 00 00 00"},
      {"SYSFAIL off", "15 00 00 03", 4, "00 00 00 00"},
      {"0x0101 is no signal", "15 00 01 01", 4, "BF FF 00 A0"},
      {"IRQ3", "16 00 00 03 00 00 FD 18", 4, "00 00 00 00"},
      {"signal", "16 00 FF FF 00 00 00 18", 4, "00 00 00 00"},
      {"assigned line", "16 00 00 00 00 00 00 18", 4, "00 00 00 00"},
      {"mode 8", "16 00 00 08 00 00 00 18", 4, "BF FF 00 91"},
  };
  exchange(hex("15 00 00 02"), 4);
  EXPECT_TRUE(controller->sysfail());
  run(cases);
  EXPECT_FALSE(controller->sysfail());
  const std::vector<InterruptRecord> log = controller->interrupts();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].line, 3);
  EXPECT_EQ(log[0].statusId, 0xFD18u);
  EXPECT_EQ(log[1].mode, VI_ASSERT_SIGNAL);
  EXPECT_EQ(log[1].line, 0);
  EXPECT_EQ(log[2].line, kAssignedIrq);

  // SYSRESET: no reply, and every register is back as it started.
  controller->writeRegister(8, 0x20, 0x0000);
  exchange(hex("12 10 02 00 00 00 C8 FF"), 8);  // leaves a response pending at LA 16
  exchange(hex("15 00 00 01"), 0);
  expectNoReply();
  EXPECT_EQ(controller->readRegister(8, 0x20), 0x1234);
  EXPECT_EQ(exchange(hex("12 10 02 02 00 00 FC FF"), 8), hex("00 00 00 00 00 00 00 42"));
  EXPECT_EQ(controller->utilitySignals().back(), VI_UTIL_ASSERT_SYSRESET);
}

TEST_F(InterpreterTest, UnreadReplyIsDroppedByTheNextRequest) {
  send(data, hex("0A 00 40 00 00 00 00 00 02 00 00 00 01 02"));
  EXPECT_EQ(receive(data, 2), hex("DE AD"));
  EXPECT_EQ(exchange(hex("06 00 00 C0 00 01"), 6), hex("00 00 00 00 85 A0"));
}

TEST_F(InterpreterTest, MisbehavesOnDemand) {
  using Kind = Misbehaviour::Kind;
  controller->misbehave(Misbehaviour{Kind::Status, VI_ERROR_IO});
  EXPECT_EQ(exchange(hex("08 00 40 00 00 00 00 02"), 4), hex("BF FF 00 3E"));
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, 0x400000, 2), hex("DE AD"));  // not carried out
  EXPECT_EQ(exchange(hex("06 00 40 00 00 02"), 6), hex("00 00 00 00 DE AD"));   // one request only

  controller->misbehave(Misbehaviour{Kind::Status, VI_ERROR_BERR});
  EXPECT_EQ(exchange(hex("02 00 10 00 00"), 2), hex("FF FF"));  // a peek has no status to carry
  controller->misbehave(Misbehaviour{Kind::Status, VI_ERROR_TMO});
  EXPECT_EQ(exchange(hex("0A 00 40 00 00 00 00 00 02 00 00 00 01 02"), 8), hex("FF FF FF FF BF FF 00 15"));

  controller->misbehave(Misbehaviour{Kind::Garbage});
  EXPECT_EQ(exchange(hex("06 00 40 00 00 02"), 6), hex("A5 A5 A5 A5 A5 A5"));
  Misbehaviour cut{Kind::Short};
  cut.length = 2;
  controller->misbehave(cut);
  EXPECT_EQ(exchange(hex("06 00 40 00 00 02"), 6), hex("00 00"));

  Misbehaviour silent{Kind::Silent};
  silent.requests = 2;
  controller->misbehave(silent);
  exchange(hex("17 00"), 0);
  expectNoReply();
  exchange(hex("17 00"), 0);
  expectNoReply();
  EXPECT_EQ(exchange(hex("17 00"), 4), hex("00 00 00 00"));

  // A delay beyond the read timeout (2000 ms): the first read times out, the reply comes later.
  Misbehaviour late{Kind::Delay};
  late.delay = std::chrono::milliseconds(200000);  // 200 ms scaled: far beyond the 2 ms read, even under load
  controller->misbehave(late);
  send(data, hex("06 00 40 00 00 02"));
  ViStatus status = VI_SUCCESS;
  receive(data, 6, &status);
  EXPECT_EQ(status, VI_ERROR_TMO);
  // A read that waits long enough gets it: 10000 s nominal, 10 s scaled, ended by the reply.
  ASSERT_EQ(viSetAttribute(data, VI_ATTR_TMO_VALUE, 10000000), VI_SUCCESS);
  EXPECT_EQ(receive(data, 6), hex("00 00 00 00 DE AD"));
}

TEST_F(InterpreterTest, SeveralMebibytesRoundTrip) {
  // 2 Mi 16-bit elements, 4 MiB: the whole memory of LA 8.
  constexpr std::size_t count = 0x200000;
  Bytes block(count * 2);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
  send(data, hex("0C 00 40 00 00 00 20 00 00 00 00 00 01 02"));
  EXPECT_EQ(exchange(block, 4), hex("00 00 00 00"));
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, 0x400000, 16), Bytes(block.begin(), block.begin() + 16));
  send(data, hex("0A 00 40 00 00 00 20 00 00 00 00 00 01 02"));
  const Bytes back = receive(data, block.size());
  EXPECT_TRUE(back == block);
  EXPECT_EQ(receive(data, 4), hex("00 00 00 00"));
}

// A backplane with TTL0-7 but no ECL lines, and IRQ2 and IRQ5 only: the interpreter and the
// controller refuse the lines that are not there, as hardware without them would.
class SmallBackplaneTest : public InterpreterTest {
 protected:
  Mainframe mainframe() const override {
    Mainframe frame = defaultMainframe();
    frame.backplane.values[kBackplaneTriggerLines] = 0xFF;
    frame.backplane.values[kBackplaneInterruptLines] = 0x24;
    return frame;
  }
};

TEST_F(SmallBackplaneTest, LinesTheBackplaneLacksAreRefused) {
  const Case cases[] = {
      {"TTL0 to TTL7", "13 00 00 00 00 07 00 00", 4, "00 00 00 00"},
      {"TTL0 to ECL0", "13 00 00 00 00 08 00 00", 4, "BF FF 00 A3"},
      {"ECL1 to TTL1", "13 00 00 09 00 01 00 00", 4, "BF FF 00 A3"},
      {"panel in to TTL3", "13 00 00 1B 00 03 00 00", 4, "00 00 00 00"},
      {"unmap from ECL0", "14 00 00 08 FF FE", 4, "BF FF 00 A3"},
      {"IRQ2", "16 00 00 02 00 00 00 01", 4, "00 00 00 00"},
      {"IRQ3", "16 00 00 03 00 00 00 01", 4, "BF FF 00 9F"},
      {"assigned line IRQ1", "16 00 00 00 00 00 00 01", 4, "BF FF 00 9F"},
      {"signal needs no line", "16 00 FF FF 00 00 00 01", 4, "00 00 00 00"},
  };
  run(cases);
  EXPECT_EQ(controller->triggerMap().size(), 2u);
  ASSERT_EQ(controller->interrupts().size(), 2u);
  EXPECT_EQ(controller->interrupts()[0].line, 2);
  // The controller sources no trigger on a line it lacks.
  EXPECT_EQ(ask("SrcTrig 8, 4, 0", 20), "$301\r\n");
  EXPECT_EQ(ask("SrcTrig 6, 4, 0", 20), "0\r\n");
}

}  // namespace
}  // namespace telmor::sim::test
