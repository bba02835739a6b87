// The interpreter download inside TELMOR_open: the free address chosen, the commands and
// the image byte for byte, the start-up pause, the debug start value from the
// configuration file, and the refusals and failures that leave nothing open.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "controller_fixture.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// The steps of one interpreter download, written once for the tests below. image() makes the
// bytes, expectDownload() scripts the four messages the controller must then receive in that
// order, and indexOf() finds a VISA call in the recorded trace so that a test can compare
// positions.
class Download : public ControllerFixture {
 protected:
  // The pattern 3, 10, 17 wraps at 256 (byte 37 is 262 - 256 = 6) and repeats after 256 bytes,
  // since 7 and 256 share no factor. A byte lost or swapped with its neighbour therefore shows in
  // a comparison.
  Bytes image(std::size_t size) const {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
  }
  // The download of `bytes` at `la`, answering the address query with `secondary`.
  void expectDownload(int la, const Bytes& bytes, int debug, int secondary) {
    // For 512 bytes at 240 this gives "dcisetuppi? 240,255,512,2000". The length is taken from the
    // image itself, so the two cannot disagree.
    expectCommand("dcisetuppi? " + std::to_string(la) + ",255," + std::to_string(bytes.size()) + ",2000",
                  {"0\r\n"});
    // No reply is scripted for this command or for the image after it; the next answer belongs to
    // the address query.
    expectCommand("dcidownldpi " + std::to_string(debug));
    expectBytes(bytes);
    expectCommand("LaSaddr? " + std::to_string(la), {std::to_string(secondary) + "\r\n"});
  }
  // `nth` counts from 0 and goes down only on a matching call, because && stops at the first false
  // operand. Without a match the result is the trace length, one past the last index.
  std::size_t indexOf(Call call, std::size_t nth = 0) const {
    const auto trace = visasim::trace();
    for (std::size_t i = 0; i < trace.size(); ++i)
      if (trace[i].call == call && nth-- == 0) return i;
    return trace.size();
  }
};

TEST_F(Download, ImageAt240ByteForByte) {
  const Bytes bytes = image(512);
  env.writeImage(bytes);
  attach({5});
  expectDiscovery({0, 8, 16});
  expectDownload(240, bytes, 0, 5);
  ASSERT_EQ(open(), VI_SUCCESS);
  expectScriptDone();
  // One list query, three entry queries, the setup, the download command, the image and the
  // address query make 8.
  EXPECT_EQ(received().size(), 8u);
  EXPECT_EQ(opened().at(1), "GPIB0::9::5::INSTR");

  // The command session is the first one opened, and its user data holds the interpreter's logical
  // address; the secondary address 5 went into the data session's resource string instead.
  const ViSession command = traced(Call::Open).at(0).opened;
  ViUInt32 interpreter = 0;
  ASSERT_EQ(viGetAttribute(command, VI_ATTR_USER_DATA, &interpreter), VI_SUCCESS);
  EXPECT_EQ(interpreter, 240u);
  EXPECT_EQ(visasim::lockDepth(command), 0u);
  EXPECT_EQ(device->clears(), 1u);

  // The image goes in one write of its whole length; replies are read with 100 bytes.
  const auto writes = traced(Call::Write);
  ASSERT_EQ(writes.size(), 8u);
  EXPECT_EQ(writes[6].count, 512u);
  EXPECT_EQ(writes[6].bytes, bytes);
  const auto reads = traced(Call::Read);
  // The list, three entries, the setup reply and the address reply; the last two have indexes 4
  // and 5.
  ASSERT_EQ(reads.size(), 6u);
  EXPECT_EQ(reads[4].count, 100u);
  EXPECT_EQ(reads[5].count, 100u);

  // Between the image and the address query: the 400 ms wait for an event that never comes.
  const std::size_t imageWrite = indexOf(Call::Write, 6);
  const std::size_t enable = indexOf(Call::EnableEvent);
  const std::size_t wait = indexOf(Call::WaitOnEvent);
  const std::size_t addressQuery = indexOf(Call::Write, 7);
  EXPECT_LT(imageWrite, enable);
  EXPECT_LT(enable, wait);
  EXPECT_LT(wait, addressQuery);
  const auto waitEntry = traced(Call::WaitOnEvent).at(0);
  EXPECT_EQ(waitEntry.session, command);
  EXPECT_EQ(waitEntry.timeout, 400u);
  EXPECT_EQ(waitEntry.value, VI_EVENT_IO_COMPLETION);
  EXPECT_EQ(waitEntry.status, VI_ERROR_TMO);
  EXPECT_EQ(traced(Call::EnableEvent).at(0).value, VI_EVENT_IO_COMPLETION);

  EXPECT_EQ(TELMOR_close(data), VI_SUCCESS);
  EXPECT_EQ(visasim::openSessionCount(), 0u);
}

// The choice goes down from 240 to the first address the list does not name, whatever the list's
// order: with 0, 240, 239 and 5 taken it is 238. Addresses above 240 play no part.
TEST_F(Download, FreeAddressChosen) {
  std::vector<int> oneRepeated(256, 1);  // fills the address list: what follows is not taken
  oneRepeated.push_back(240);
  const struct {
    const char* name;
    std::vector<int> list;
    int free;
  } cases[] = {
      {"none of 0,8,16 is the interpreter", {0, 8, 16}, 240},
      {"240 and 239 taken", {0, 240, 239, 5}, 238},
      {"only addresses above 240", {241, 250, 255}, 240},
      {"a full list", oneRepeated, 240},
  };
  const Bytes bytes = image(32);
  env.writeImage(bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshBus();
    attach({5});
    expectDiscovery(c.list);
    expectDownload(c.free, bytes, 0, 5);
    EXPECT_EQ(open(), VI_SUCCESS);
    expectScriptDone();
    EXPECT_EQ(TELMOR_close(data), VI_SUCCESS);
  }
}

// A list without a usable number is no failure: discovery asks for no entries and the download
// goes to 240. "$12" must count as a refusal, so its 12 is not queried.
TEST_F(Download, ListsWithoutNumbers) {
  const struct {
    const char* name;
    std::string reply;
    std::vector<std::string> queried;
  } cases[] = {
      {"empty", "", {}},
      {"text only", "none\r\n", {}},
      {"blanks after commas, a non-number skipped", "0, 8 ,x, 16\r\n", {"RmEntry? 0", "RmEntry? 8", "RmEntry? 16"}},
      {"failure reply", "$12\r\n", {}},
      {"line end after the last number", "3\r\n\r\n", {"RmEntry? 3"}},
  };
  const Bytes bytes = image(8);
  env.writeImage(bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshBus();
    attach({5});
    expectCommand("Laddrs?", {c.reply});
    for (const std::string& q : c.queried) expectCommand(q, {plainEntry(1)});
    expectDownload(240, bytes, 0, 5);
    EXPECT_EQ(open(), VI_SUCCESS);
    expectScriptDone();
  }
}

// The value ends as a signed 16-bit number, so 65534 becomes 65534 - 65536 = -2. A missing file or
// a key in another section gives 0.
TEST_F(Download, DebugStartValueFromTheConfiguration) {
  const struct {
    const char* content;  // nullptr: no file
    int debug;
  } cases[] = {
      {nullptr, 0},
      {"[GPIB-VXI-CONFIG]\nStartDebug=1\n", 1},
      {"[GPIB-VXI-CONFIG]\nStartDebug = '3'\n", 3},
      {"[GPIB-VXI-CONFIG]\nStartDebug=-1\n", -1},
      {"[GPIB-VXI-CONFIG]\nStartDebug=65534\n", -2},
      {"[OTHER]\nStartDebug=1\n", 0},
  };
  const Bytes bytes = image(16);
  env.writeImage(bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content != nullptr ? c.content : "no file");
    freshBus();
    // The file of the previous case would otherwise still be there for a case that writes none.
    env.removeConfig();
    if (c.content != nullptr) env.writeConfig(c.content);
    attach({5});
    expectDiscovery({0});
    expectDownload(240, bytes, c.debug, 5);
    EXPECT_EQ(open(), VI_SUCCESS);
    expectScriptDone();
  }
}

// The image is checked before the setup command, so a missing, empty or unreachable one leaves the
// controller with nothing but the discovery queries.
TEST_F(Download, ImageThatCannotBeHadSendsNoCommand) {
  const struct {
    const char* name;
    bool write;
    std::size_t size;
    std::string folder;  // empty: the fixture's folder
  } cases[] = {
      {"missing", false, 0, ""},
      {"empty", true, 0, ""},
      {"path longer than 128 bytes", true, 16, "/" + std::string(120, 'p')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshBus();
    // An image left by an earlier test or case would make "missing" find one.
    std::filesystem::remove(env.imagePath());
    if (c.write) env.writeImage(image(c.size));
    env.point(c.folder.empty() ? env.folder().string() : c.folder);
    attach({5});
    expectDiscovery({0, 8});
    EXPECT_EQ(open(), VI_ERROR_SYSTEM_ERROR);
    expectScriptDone();
    EXPECT_EQ(received(), (std::vector<std::string>{"Laddrs?", "RmEntry? 0", "RmEntry? 8"}));
    expectNothingLeft();
  }
}

// Discovery of one address takes two writes and two reads, so the setup is write 3, the download
// command write 4, the image write 5 and the address query write 6. A write that fails does not
// reach the controller: with write 5 failing, four messages have arrived.
TEST_F(Download, FailuresEndTheSequenceWithoutClearing) {
  const Bytes bytes = image(64);
  env.writeImage(bytes);
  const struct {
    const char* name;
    std::string setupReply;  // empty: no reply at all
    std::string addressReply;
    visasim::Fault fault;
    ViStatus status;
    std::size_t sent;  // messages that reached the controller
  } cases[] = {
      {"setup refused", "$41\r\n", "", {}, VI_ERROR_IO, 3},
      {"setup unanswered", "", "", {}, VI_ERROR_TMO, 3},
      {"address refused", "0\r\n", "$2\r\n", {}, VI_ERROR_IO, 6},
      {"address reply without a number", "0\r\n", "none\r\n", {}, VI_ERROR_IO, 6},
      {"download command write", "0\r\n", "5\r\n", {.call = Call::Write, .nth = 4, .status = VI_ERROR_IO},
       VI_ERROR_IO, 3},
      {"image write", "0\r\n", "5\r\n", {.call = Call::Write, .nth = 5, .status = VI_ERROR_TMO}, VI_ERROR_TMO, 4},
      {"address read", "0\r\n", "5\r\n", {.call = Call::Read, .nth = 4, .status = VI_ERROR_TMO}, VI_ERROR_TMO, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshBus();
    attach({5});
    expectDiscovery({0});
    std::vector<std::string> setupReplies;
    // An empty list of replies means silence and ends in a timeout, which differs from a list
    // holding one empty reply.
    if (!c.setupReply.empty()) setupReplies.push_back(c.setupReply);
    expectCommand("dcisetuppi? 240,255,64,2000", setupReplies);
    expectCommand("dcidownldpi 0");
    expectBytes(bytes);
    expectCommand("LaSaddr? 240", {c.addressReply});
    if (c.fault.call != Call::Any) visasim::addFault(c.fault);
    EXPECT_EQ(open(), c.status);
    EXPECT_EQ(received().size(), c.sent);
    // The script holds the whole download while most cases stop early, so leftover steps are
    // allowed here and just wrong messages count.
    EXPECT_TRUE(device->mismatches().empty());
    EXPECT_EQ(device->clears(), 1u);
    expectNothingLeft();
  }
}

TEST_F(Download, AddressQueryWaitsForTheStartupPauseInRealTime) {
  // The 400 ms wait has to take its real length here, because the test measures it with a clock.
  visasim::setTimeScale(1.0);
  const Bytes bytes = image(16);
  env.writeImage(bytes);
  attach({5});
  expectDiscovery({0});
  expectDownload(240, bytes, 0, 5);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(open(), VI_SUCCESS);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  expectScriptDone();
  EXPECT_GE(elapsed, std::chrono::milliseconds(400));
  // Five pauses of 400 ms would already reach this bound.
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
}

}  // namespace
