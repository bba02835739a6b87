// Our VXI-11 client against the gateway program: message traffic, read endings, the
// other device calls, names that are refused, service requests.
#include <condition_variable>
#include <mutex>

#include "link_fixture.h"

namespace telmor::test {
namespace {

using LinkTest = GatewaySuite;

TEST_F(LinkTest, QueriesReachTheControllerAndAnInstrumentAtItsSecondaryAddress) {
  auto controller = link("gpib0,9");
  ASSERT_TRUE(controller);
  ASSERT_EQ(send(*controller, "Laddrs?"), VI_SUCCESS);
  const Answer list = receive(*controller);
  EXPECT_EQ(list.status, VI_SUCCESS);
  EXPECT_EQ(list.text, "0,8,16,24,32,40\r\n");

  // inst0 is the first GPIB-VXI interface's controller.
  auto inst0 = link("inst0");
  ASSERT_EQ(send(*inst0, "Laddrs?"), VI_SUCCESS);
  EXPECT_EQ(receive(*inst0).text, list.text);

  auto instrument = link();
  ASSERT_EQ(send(*instrument, "*IDN?"), VI_SUCCESS);
  EXPECT_EQ(receive(*instrument).text, kMessageDeviceIdn);
}

TEST_F(LinkTest, ReadsEndOnEndCountOrTerminationCharacter) {
  auto instrument = link();
  ASSERT_TRUE(instrument);
  struct Case {
    const char* name;
    std::size_t count;
    std::optional<std::uint8_t> termChar;
    std::vector<Answer> answers;  // successive reads of one LINES? reply
  };
  const Case cases[] = {
      {"whole message", 100, {}, {{VI_SUCCESS, "one\ntwo\nthree\n"}}},
      {"count fills exactly with END", 14, {}, {{VI_SUCCESS, "one\ntwo\nthree\n"}}},
      {"count first", 5, {}, {{VI_SUCCESS_MAX_CNT, "one\nt"}, {VI_SUCCESS_MAX_CNT, "wo\nth"}, {VI_SUCCESS, "ree\n"}}},
      {"termination character",
       100,
       '\n',
       {{VI_SUCCESS_TERM_CHAR, "one\n"}, {VI_SUCCESS_TERM_CHAR, "two\n"}, {VI_SUCCESS, "three\n"}}},
      {"count before the character", 2, '\n', {{VI_SUCCESS_MAX_CNT, "on"}, {VI_SUCCESS_TERM_CHAR, "e\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(instrument->clear(2000), VI_SUCCESS);
    ASSERT_EQ(send(*instrument, "LINES?"), VI_SUCCESS);
    for (const Answer& expected : c.answers) {
      const Answer got = receive(*instrument, c.count, c.termChar);
      EXPECT_EQ(got.status, expected.status);
      EXPECT_EQ(got.text, expected.text);
    }
  }
  EXPECT_EQ(instrument->clear(2000), VI_SUCCESS);  // the device's unread rest goes
}

TEST_F(LinkTest, LongMessagesTravelInBlocksBothWays) {
  auto instrument = link();
  ASSERT_TRUE(instrument);
  EXPECT_EQ(instrument->maxRecvSize(), 1024u);
  // A write of many blocks arrives as one message: END only on the last block.
  std::string payload(5000, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  const std::uint64_t before = instrument->calls();
  ASSERT_EQ(send(*instrument, "ECHO " + payload), VI_SUCCESS);
  EXPECT_EQ(instrument->calls() - before, 5u);  // 5005 bytes in blocks of 1024
  const Answer echoed = receive(*instrument, 8000);
  EXPECT_EQ(echoed.status, VI_SUCCESS);
  EXPECT_EQ(echoed.text, payload);

  // A reply longer than the gateway sends at once is read on to its END.
  ASSERT_EQ(send(*instrument, "BLOCK? 3000000"), VI_SUCCESS);
  const Answer block = receive(*instrument, 4000000);
  EXPECT_EQ(block.status, VI_SUCCESS);
  std::string expected(3000000, '\0');
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>('A' + i % 26);
  EXPECT_TRUE(block.text == expected);
}

TEST_F(LinkTest, StatusByteTriggerAndClear) {
  auto instrument = link();
  ASSERT_TRUE(instrument);
  ViUInt16 stb = 0;
  EXPECT_EQ(instrument->readStatusByte(2000, stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x01);
  EXPECT_EQ(instrument->trigger(2000), VI_SUCCESS);
  EXPECT_EQ(instrument->trigger(2000), VI_SUCCESS);
  ASSERT_EQ(instrument->clear(2000), VI_SUCCESS);
  ASSERT_EQ(send(*instrument, "COUNTS?"), VI_SUCCESS);
  EXPECT_EQ(receive(*instrument).text.substr(0, 2), "2,");
  // A clear drops a reply not yet read.
  ASSERT_EQ(send(*instrument, "*IDN?"), VI_SUCCESS);
  ASSERT_EQ(instrument->clear(2000), VI_SUCCESS);
  EXPECT_EQ(receive(*instrument, 100, {}, 100).status, VI_ERROR_TMO);
  // The controller has no trigger of its own over GPIB.
  auto controller = link("gpib0,9");
  EXPECT_EQ(controller->trigger(2000), VI_ERROR_NSUP_OPER);
}

TEST_F(LinkTest, NamesThatNameNothingAreRefused) {
  for (const char* name : {"gpib0,4", "gpib0,9,31", "gpib7,5", "gpib0", "inst1", "gpib0,5,", "hislip0", ""}) {
    std::unique_ptr<vxi11::Link> made;
    EXPECT_EQ(connect(name, made), VI_ERROR_RSRC_NFOUND) << name;
    EXPECT_FALSE(made);
  }
  std::unique_ptr<vxi11::Link> made;
  EXPECT_EQ(connect(kInstrument, made, 1), VI_ERROR_RSRC_NFOUND);  // no server on that port
}

TEST_F(LinkTest, ServiceRequestComesBackOnTheInterruptChannel) {
  auto instrument = link();
  ASSERT_TRUE(instrument);
  std::mutex mutex;
  std::condition_variable arrived;
  unsigned requests = 0;
  ASSERT_EQ(instrument->enableServiceRequests([&] {
    std::lock_guard guard(mutex);
    ++requests;
    arrived.notify_all();
  }),
            VI_SUCCESS);
  ASSERT_EQ(send(*instrument, "*SRQ"), VI_SUCCESS);
  {
    std::unique_lock guard(mutex);
    EXPECT_TRUE(arrived.wait_for(guard, std::chrono::seconds(10), [&] { return requests == 1; }));
  }
  ViUInt16 stb = 0;
  EXPECT_EQ(instrument->readStatusByte(2000, stb), VI_SUCCESS);
  EXPECT_EQ(stb & 0x40, 0x40);
  EXPECT_EQ(instrument->disableServiceRequests(), VI_SUCCESS);
}

}  // namespace
}  // namespace telmor::test
