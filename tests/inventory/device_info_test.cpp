// TELMOR_getDevInfo: the twelve values from the device-table entry and the exchanges
// that complete it, in their fixed order, and what each failure leaves written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// The tests script a simulated device's replies, call TELMOR_getDevInfo through describe() and
// compare all twelve outputs at once as one Info. An Info starts out filled with marker values, so
// an output that the call never wrote can be told from one it set. One table covers calls that
// succeed and checks the values and the exact order of VISA calls. A second makes the exchange
// fail at successive steps and checks how much was already written. The remaining tests cover a
// list reply too long for its read and refusals before any command goes out.
struct Info {
  ViUInt16 manf = 0xAAAA, model = 0xAAAA, space = 0xAAAA, cls = 0xAAAA;
  ViUInt32 base = 0xAAAAAAAA, size = 0xAAAAAAAA;
  // The signed marker is 0x2AAA because 0xAAAA does not fit a ViInt16.
  ViInt16 slot = 0x2AAA, mainframe = 0x2AAA, commander = 0x2AAA;
  ViUInt16 servant = 0xAAAA, primary = 0xAAAA, secondary = 0xAAAA;

  bool operator==(const Info&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Info.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Info& i, std::ostream* os) {
  *os << "manf " << i.manf << " model " << i.model << " space " << i.space << " class " << i.cls << " base "
      << i.base << " size " << i.size << " slot " << i.slot << " mainframe " << i.mainframe << " commander "
      << i.commander << " servant " << i.servant << " primary " << i.primary << " secondary " << i.secondary;
}

constexpr Info kUntouched{};

class DeviceInfo : public SessionFixture {
 protected:
  // Several neighbouring outputs share a type, so two swapped pointers here would still compile
  // and only show up as wrong values.
  ViStatus describe(ViInt16 la, Info& i) {
    return TELMOR_getDevInfo(data, la, &i.manf, &i.model, &i.space, &i.cls, &i.base, &i.size, &i.slot,
                             &i.mainframe, &i.commander, &i.servant, &i.primary, &i.secondary);
  }
  // Returns everything the device has received since it was created, not just the current case. A
  // test that loops must cut off the earlier part itself.
  std::vector<std::string> sent() const {
    std::vector<std::string> texts;
    for (const Step& step : device->received()) texts.emplace_back(step.expect.begin(), step.expect.end());
    return texts;
  }
};

// Fields 2 to 5 and 7 to 11 of the edge-case device at logical address 24.
const std::string kEntry24 = "24,0,255,255,1,0,4000,1234,1,0,0\r\n";

// Builds the expected result for kEntry24; the tests then change single fields. Fields 2 to 5 give
// commander 0, secondary 255, slot 255 and space 1, fields 7 and 8 give 4000 and 1234. A secondary
// or slot of 255 is expected back as VI_NO_SEC_ADDR or -1.
Info described(ViUInt16 model, ViUInt16 cls) {
  Info i;
  i.commander = 0;
  i.secondary = VI_NO_SEC_ADDR;
  i.slot = -1;
  i.space = 1;
  i.manf = 4000;
  i.model = model;
  // The expected class is field 9 plus one: 1 in the entry gives 2, and 0 gives 1.
  i.cls = cls;
  i.base = 0;
  i.size = 0;
  i.mainframe = 0;
  // Not from the entry: it depends on the Laddrs? reply. With commander 0 and a list starting with
  // 0 the tests expect 1.
  i.servant = 1;
  i.primary = kPrimary;
  return i;
}

TEST_F(DeviceInfo, ValuesAndExchanges) {
  Info topLevel = described(1234, 2);
  topLevel.commander = -1;
  // The list is the usual "0,24", but with commander -1 the expected value falls to 0.
  topLevel.servant = 0;
  // Slot 254 and secondary 0 must come through unchanged. The base is the largest 32-bit value, so
  // it must be read as unsigned, and 0x200000 is the 2097152 of the reply. That reply also has
  // blanks after commas, a non-number in field 6 and text after field 11, none of which may
  // matter.
  Info plainFields = described(1234, 2);
  plainFields.slot = 254;
  plainFields.secondary = 0;
  plainFields.base = 4294967295u;
  plainFields.size = 0x200000;
  Info noMainframe = described(1234, 2);
  noMainframe.mainframe = -1;
  Info noListNumber = described(1234, 2);
  noListNumber.servant = 0;
  // 65535 plus one is 65536, which is 0 in 16 bits. As the class is then not 1, no RREG? command
  // is expected.
  Info wrapped = described(1234, 0);
  // Field 9 is 0, so the class is 1 and the model is asked for with RREG?. The "$23" reply is no
  // failure of the call: the model stays at the 1234 of field 8.
  Info registerRefused = described(1234, 1);

  const struct {
    const char* name;
    ViInt16 la;
    std::vector<std::pair<std::string, std::string>> exchanges;
    Info info;
  } cases[] = {
      {"edge-case device",
       24,
       {{"RmEntry? 24", kEntry24}, {"RmEntry? 0", "0,0,255,0,0,0,4000,1,1,0,0\r\n"}, {"Laddrs?", "0,24\r\n"}},
       described(1234, 2)},
      {"extended class reads the register",
       24,
       {{"RmEntry? 24", "24,0,255,255,1,0,4000,1234,0,0,0\r\n"},
        {"RmEntry? 0", "0,0,255,0,0,0,4000,1,1,0,0\r\n"},
        {"RREG? 24, 2", "C4A1\r\n"},
        {"Laddrs?", "0,24\r\n"}},
       described(0xC4A1, 1)},
      {"register refused keeps field 8",
       24,
       {{"RmEntry? 24", "24,0,255,255,1,0,4000,1234,0,0,0\r\n"},
        {"RmEntry? 0", "0\r\n"},
        {"RREG? 24, 2", "$23\r\n"},
        {"Laddrs?", "0,24\r\n"}},
       registerRefused},
      {"class 65535 wraps to 0",
       24,
       {{"RmEntry? 24", "24,0,255,255,1,0,4000,1234,65535,0,0\r\n"}, {"RmEntry? 0", "0\r\n"}, {"Laddrs?", "0\r\n"}},
       wrapped},
      {"logical address 0 asks no mainframe entry",
       0,
       {{"RmEntry? 0", "0,0,255,255,1,0,4000,1234,1,0,0\r\n"}, {"Laddrs?", "0\r\n"}},
       described(1234, 2)},
      {"no entry at 0",
       24,
       {{"RmEntry? 24", kEntry24}, {"RmEntry? 0", "$-1\r\n"}, {"Laddrs?", "0\r\n"}},
       noMainframe},
      {"only 255 is converted",
       24,
       {{"RmEntry? 24", "24, 0, 0, 254, 1,x, 4000, 1234, 1, 4294967295, 2097152,more\r\n"},
        {"RmEntry? 0", "0\r\n"},
        {"Laddrs?", "0\r\n"}},
       plainFields},
      {"top-level device", 24,
       {{"RmEntry? 24", "24,-1,255,255,1,0,4000,1234,1,0,0\r\n"}, {"RmEntry? 0", "0\r\n"}, {"Laddrs?", "0,24\r\n"}},
       topLevel},
      {"list without a number at its start",
       24,
       {{"RmEntry? 24", kEntry24}, {"RmEntry? 0", "0\r\n"}, {"Laddrs?", "x,0\r\n"}},
       noListNumber},
      {"negative logical address sent signed", -2,
       {{"RmEntry? -2", kEntry24}, {"RmEntry? 0", "0\r\n"}, {"Laddrs?", "0\r\n"}},
       described(1234, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The trace and the clear count run on across cases, so the trace is emptied and the count is
    // compared as a difference.
    visasim::clearTrace();
    const unsigned clearsBefore = device->clears();
    std::vector<std::string> commands;
    for (const auto& [text, reply] : c.exchanges) {
      expectCommand(text, {reply});
      commands.push_back(text);
    }
    Info info;
    EXPECT_EQ(describe(c.la, info), VI_SUCCESS);
    EXPECT_EQ(info, c.info);
    EXPECT_EQ(callsOn(data), std::vector<Call>{Call::GetAttribute});  // the data session is not locked
    expectCleanEnd();
    EXPECT_EQ(device->clears(), clearsBefore + 1);  // the clear before the first command

    // The expected calls are derived from the scripted commands. Three commands give Lock, Clear,
    // Write, Read, Write, Read, GetAttribute, Write, Read, Unlock.
    std::vector<Call> calls{Call::Lock, Call::Clear};
    for (const std::string& text : commands) {
      if (text == "Laddrs?") calls.push_back(Call::GetAttribute);  // the primary address, before the list
      calls.push_back(Call::Write);
      calls.push_back(Call::Read);
    }
    calls.push_back(Call::Unlock);
    EXPECT_EQ(callsOn(command), calls);
    // The n-th read belongs to the n-th command. A register reply is read with a count of 20, the
    // other replies with 128.
    const auto reads = entries(command, Call::Read);
    for (std::size_t i = 0; i < reads.size(); ++i)
      EXPECT_EQ(reads[i].count, commands[i].rfind("RREG", 0) == 0 ? 20u : 128u) << commands[i];
  }
}

// The list reply is 204 bytes long, more than the 128 asked for, so its read ends with
// VI_SUCCESS_MAX_CNT. The call hands that status on instead of VI_SUCCESS, and the servant value
// is still taken from the start of the list.
TEST_F(DeviceInfo, ResultIsTheStatusOfTheListRead) {
  expectCommand("RmEntry? 24", {kEntry24});
  expectCommand("RmEntry? 0", {"0\r\n"});
  expectCommand("Laddrs?", {"0," + std::string(200, '1') + "\r\n"});
  Info info;
  EXPECT_EQ(describe(24, info), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(info.servant, 1);
  expectCleanEnd();
}

TEST_F(DeviceInfo, FailuresAndWhatTheyLeave) {
  // Of the eight fields, the first and the sixth have no output, which leaves six. Both 255 values
  // stay raw because conversion comes only after a complete entry.
  Info scannedSix = kUntouched;  // eight fields: six conversions stored, as read
  scannedSix.commander = 0;
  scannedSix.secondary = 255;
  scannedSix.slot = 255;
  scannedSix.space = 1;
  scannedSix.manf = 4000;
  scannedSix.model = 1234;
  Info afterEntry = described(1234, 2);  // the entry taken, the later values not yet
  // The slot is already -1 at this point, but the secondary address is still the raw 255: it is
  // converted only after the mainframe entry has been read.
  afterEntry.secondary = 255;
  afterEntry.mainframe = kUntouched.mainframe;
  afterEntry.servant = kUntouched.servant;
  afterEntry.primary = kUntouched.primary;
  Info beforeList = described(1234, 2);
  beforeList.servant = kUntouched.servant;
  // The primary address is fetched before the list is asked for, so a failure there leaves both it
  // and the servant value unwritten.
  Info noPrimary = beforeList;
  noPrimary.primary = kUntouched.primary;

  const std::vector<std::pair<std::string, std::string>> full{
      {"RmEntry? 24", kEntry24}, {"RmEntry? 0", "0\r\n"}, {"Laddrs?", "0\r\n"}};
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> exchanges;  // scripted
    // The count in nth runs over the whole call. The first GetAttribute is on the data session and
    // the second, on the command session, reads the primary address, so that case sets session to
    // 0 to count both.
    visasim::Fault fault;
    ViStatus status;
    Info info;
    std::vector<std::string> sent;
    // A failed write or read is followed by one more clear. A refusal, a short entry or a failed
    // attribute is not, even where the status is VI_ERROR_IO.
    unsigned clears;  // after the one before the first command
  } cases[] = {
      {"no such device", {{"RmEntry? 24", "$1\r\n"}}, {}, VI_ERROR_RSRC_NFOUND, kUntouched, {"RmEntry? 24"}, 0},
      {"eight fields", {{"RmEntry? 24", "24,0,255,255,1,0,4000,1234\r\n"}}, {}, VI_ERROR_IO, scannedSix,
       {"RmEntry? 24"}, 0},
      {"empty entry", {{"RmEntry? 24", ""}}, {}, VI_ERROR_IO, kUntouched, {"RmEntry? 24"}, 0},
      {"entry write", {}, {.call = Call::Write, .status = VI_ERROR_IO}, VI_ERROR_IO, kUntouched, {}, 1},
      {"entry read", {{"RmEntry? 24", kEntry24}}, {.call = Call::Read, .status = VI_ERROR_TMO}, VI_ERROR_TMO,
       kUntouched, {"RmEntry? 24"}, 1},
      {"mainframe entry read", {{"RmEntry? 24", kEntry24}, {"RmEntry? 0", "0\r\n"}},
       {.call = Call::Read, .nth = 2, .status = VI_ERROR_TMO}, VI_ERROR_TMO, afterEntry,
       {"RmEntry? 24", "RmEntry? 0"}, 1},
      {"primary address", {{"RmEntry? 24", kEntry24}, {"RmEntry? 0", "0\r\n"}},
       {.call = Call::GetAttribute, .session = 0, .nth = 2, .status = VI_ERROR_NSUP_ATTR}, VI_ERROR_NSUP_ATTR,
       noPrimary, {"RmEntry? 24", "RmEntry? 0"}, 0},
      {"list write", {{"RmEntry? 24", kEntry24}, {"RmEntry? 0", "0\r\n"}},
       {.call = Call::Write, .nth = 3, .status = VI_ERROR_IO}, VI_ERROR_IO, beforeList,
       {"RmEntry? 24", "RmEntry? 0"}, 1},
      {"list read", full, {.call = Call::Read, .nth = 3, .status = VI_ERROR_TMO}, VI_ERROR_TMO, beforeList,
       {"RmEntry? 24", "RmEntry? 0", "Laddrs?"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    visasim::clearTrace();
    // A fault left from the previous case could otherwise strike in this one.
    visasim::clearFaults();
    const std::size_t sentBefore = device->received().size();
    const unsigned clearsBefore = device->clears();
    // Only commands that reach the device are scripted: a failed write leaves its command out, a
    // failed read keeps it in.
    for (const auto& [text, reply] : c.exchanges) expectCommand(text, {reply});
    // Cases with an empty fault carry Call::Any, which here means that nothing is injected.
    if (c.fault.call != Call::Any) visasim::addFault(c.fault);
    Info info;
    EXPECT_EQ(describe(24, info), c.status);
    EXPECT_EQ(info, c.info);
    const std::vector<std::string> all = sent();
    // Drops what earlier cases sent, so that the order and the end of this case's commands are
    // both checked.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(sentBefore), all.end()), c.sent);
    EXPECT_EQ(device->clears(), clearsBefore + 1 + c.clears);
    // Every failure after the lock was taken must release it exactly once.
    EXPECT_EQ(entries(command, Call::Unlock).size(), 1u);
    expectCleanEnd();
  }
}

TEST_F(DeviceInfo, RefusedBeforeAnyCommand) {
  // The lock cannot be had: nothing is sent, cleared or unlocked.
  visasim::addFault({.call = Call::Lock, .status = VI_ERROR_TMO});
  Info info;
  EXPECT_EQ(describe(24, info), VI_ERROR_TMO);
  EXPECT_EQ(info, kUntouched);
  EXPECT_EQ(callsOn(command), std::vector<Call>{Call::Lock});
  EXPECT_EQ(device->clears(), 0u);

  // The data session does not link to a command session.
  ASSERT_EQ(viSetAttribute(data, VI_ATTR_USER_DATA, 0x7777u), VI_SUCCESS);
  // The same Info is used again, which works because the first refusal must have left it
  // untouched.
  EXPECT_EQ(describe(24, info), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(info, kUntouched);

  // The link is still broken here, yet VI_ERROR_USER_BUF is expected and the trace must stay
  // empty: the pointers are checked before any VISA call. The last and the first output are tried
  // as null.
  visasim::clearTrace();
  ViUInt16 u16 = 0;
  ViUInt32 u32 = 0;
  ViInt16 i16 = 0;
  EXPECT_EQ(TELMOR_getDevInfo(data, 24, &u16, &u16, &u16, &u16, &u32, &u32, &i16, &i16, &i16, &u16, &u16, nullptr),
            VI_ERROR_USER_BUF);
  EXPECT_EQ(TELMOR_getDevInfo(data, 24, nullptr, &u16, &u16, &u16, &u32, &u32, &i16, &i16, &i16, &u16, &u16, &u16),
            VI_ERROR_USER_BUF);
  EXPECT_TRUE(visasim::trace().empty());
  EXPECT_TRUE(device->received().empty());
}

}  // namespace
