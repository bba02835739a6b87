// TELMOR_numDevs and TELMOR_getDevs: count and map of the listed logical addresses less
// the interpreter's, the list read whole, and every failure ending unlocked.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

using Map = std::array<ViUInt32, 8>;

// The tests script the device's replies and then compare the exact calls made on the command
// session, so an additional or missing call fails them.
class DeviceEnumeration : public SessionFixture {};

// Builds an inclusive list: joined(0, 3) gives "0,1,2,3". The comma goes before each number but
// the first.
std::string joined(int from, int to) {
  std::string text;
  for (int la = from; la <= to; ++la) text.append(la == from ? "" : ",").append(std::to_string(la));
  return text;
}

TEST_F(DeviceEnumeration, CountAndMapOfTheList) {
  Map all{};
  all.fill(0xFFFFFFFFu);
  // 240 is 7 * 32 + 16, so its bit is bit 16 of the last word.
  all[7] &= ~(1u << 16);  // 240 is the interpreter
  // Address 255 is bit 31 of word 7, hence 0x80000000. 65552 is 65536 + 16 and must be dropped as
  // out of range, not cut to 16 and counted. The link 0x10010 does keep just its low 16 bits, so
  // the interpreter there is 16.
  const struct {
    const char* name;
    std::string list;
    ViUInt32 interpreter;  // the command session's link, low 16 bits used
    ViUInt16 count;
    Map map;
  } cases[] = {
      {"interpreter listed", "0,8,16\r\n", 16, 2, {0x00000101}},
      {"interpreter not listed", "0,8,16\r\n", 240, 3, {0x00010101}},
      {"across the map", "0,8,16,40,255\r\n", 240, 5, {0x00010101, 0x00000100, 0, 0, 0, 0, 0, 0x80000000}},
      {"blanks after the commas", "0, 8, 16\r\n", 240, 3, {0x00010101}},
      {"line feed alone", "0,8,16\n", 240, 3, {0x00010101}},
      {"no line end", "0,8,16", 240, 3, {0x00010101}},
      {"listed twice: counted twice, one bit", "0,8,8\r\n", 240, 3, {0x00000101}},
      {"outside 0 to 255", "0,256,-1,65552,16\r\n", 240, 2, {0x00010001}},
      {"not a number", "0,x,16\r\n", 240, 2, {0x00010001}},
      {"failure reply", "$5\r\n", 240, 0, {}},
      {"empty", "", 240, 0, {}},
      {"link above 16 bits", "0,8,16\r\n", 0x10010, 2, {0x00000101}},
      {"every address, far beyond 160 bytes", joined(0, 255) + "\r\n", 240, 255, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The link is set before the trace is cleared, so this call does not appear among those
    // compared below.
    ASSERT_EQ(viSetAttribute(command, VI_ATTR_USER_DATA, c.interpreter), VI_SUCCESS);
    visasim::clearTrace();
    // One reply is scripted for each of the two calls, as both ask the controller afresh.
    expectCommand("Laddrs?", {c.list});
    expectCommand("Laddrs?", {c.list});
    ViUInt16 count = 0x5555;
    EXPECT_EQ(TELMOR_numDevs(data, &count), VI_SUCCESS);
    EXPECT_EQ(count, c.count);
    Map map;
    // The filler shows that all eight words are written, including those that end up zero.
    map.fill(0xA5A5A5A5u);
    EXPECT_EQ(TELMOR_getDevs(data, map.data()), VI_SUCCESS);
    EXPECT_EQ(map, c.map);

    // The interpreter's address is read before the lock is taken, and the list is written and read
    // under it. Both calls must follow this same order.
    const std::vector<Call> once{Call::GetAttribute, Call::Lock, Call::Write, Call::Read, Call::Unlock};
    std::vector<Call> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(callsOn(command), twice);
    for (const auto& read : entries(command, Call::Read)) EXPECT_EQ(read.count, 1024u);
    // "Laddrs?" is seven characters, so it goes out without a line end.
    for (const auto& write : entries(command, Call::Write)) EXPECT_EQ(write.count, 7u);
    EXPECT_EQ(device->clears(), 0u);
    expectCleanEnd();
  }
}

TEST_F(DeviceEnumeration, PositiveReadStatusIsPassedOn) {
  // A list of more than 1024 bytes fills the read.
  const std::string list = joined(0, 300) + "\r\n";
  // The list is 1095 bytes long, so one read of 1024 cannot take it whole. The cut falls inside
  // 283, after all valid addresses, and leaves "28".
  ASSERT_GT(list.size(), 1024u);
  expectCommand("Laddrs?", {list});
  expectCommand("Laddrs?", {list});
  ViUInt16 count = 0;
  EXPECT_EQ(TELMOR_numDevs(data, &count), VI_SUCCESS_MAX_CNT);
  // A lower bound is enough here, since the cut entry may be counted as one more address.
  EXPECT_GT(count, 200);
  // The scripted device keeps an unread rest; a real controller drops it at the next command.
  ASSERT_EQ(viClear(command), VI_SUCCESS);
  Map map{};
  EXPECT_EQ(TELMOR_getDevs(data, map.data()), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(map[0], 0xFFFFFFFFu);
  expectCleanEnd();
}

TEST_F(DeviceEnumeration, FailuresLeaveTheCommandSessionUnlocked) {
  // The first attribute read fetches the command link from the data session, so its failure leaves
  // no call on the command session. The second reads the interpreter link there. Once the lock is
  // held, a failure must clear the device and then unlock.
  const struct {
    const char* name;
    visasim::Fault fault;
    std::vector<Call> calls;  // on the command session
    bool mapCleared;
  } cases[] = {
      {"command link", {.call = Call::GetAttribute, .nth = 1, .status = VI_ERROR_INV_OBJECT}, {}, false},
      {"interpreter link", {.call = Call::GetAttribute, .nth = 2, .status = VI_ERROR_NSUP_ATTR},
       {Call::GetAttribute}, false},
      {"lock", {.call = Call::Lock, .status = VI_ERROR_TMO}, {Call::GetAttribute, Call::Lock}, false},
      {"write", {.call = Call::Write, .status = VI_ERROR_IO},
       {Call::GetAttribute, Call::Lock, Call::Write, Call::Clear, Call::Unlock}, true},
      {"read", {.call = Call::Read, .status = VI_ERROR_TMO},
       {Call::GetAttribute, Call::Lock, Call::Write, Call::Read, Call::Clear, Call::Unlock}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool counting : {true, false}) {
      SCOPED_TRACE(counting ? "numDevs" : "getDevs");
      visasim::clearTrace();
      visasim::clearFaults();
      // A reply is scripted just for the read fault, because in the other cases the command does
      // not get as far as the device.
      if (c.fault.call == Call::Read) expectCommand("Laddrs?", {"0,8\r\n"});
      visasim::addFault(c.fault);
      ViStatus status = VI_SUCCESS;
      Map map;
      map.fill(0xA5A5A5A5u);
      if (counting) {
        ViUInt16 count = 0x5555;
        status = TELMOR_numDevs(data, &count);
        // The count is zeroed on each of these failures, whereas the map is cleared just when the
        // failure comes after the lock.
        EXPECT_EQ(count, 0);
      } else {
        status = TELMOR_getDevs(data, map.data());
        Map expected;
        expected.fill(c.mapCleared ? 0u : 0xA5A5A5A5u);
        EXPECT_EQ(map, expected);
      }
      EXPECT_EQ(status, c.fault.status);
      EXPECT_EQ(callsOn(command), c.calls);
      expectCleanEnd();
    }
  }
}

TEST_F(DeviceEnumeration, NullOutPointersAreRefusedBeforeAnything) {
  EXPECT_EQ(TELMOR_numDevs(data, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(TELMOR_getDevs(data, nullptr), VI_ERROR_USER_BUF);
  // The empty trace proves that the pointer check comes before even the link is looked up.
  EXPECT_TRUE(visasim::trace().empty());
}

}  // namespace
