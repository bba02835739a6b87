// Hostile arguments for every export: null pointers, unsupported and unequal widths,
// counts and offsets beyond 24 bits, odd addresses, overlong interface names, stale and
// made-up session handles, the command session in place of the data session.  Each case
// names the status it gets and what reached the bus: for refusals, no VISA call at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// The call is kept as a function so that the runner can clear the trace just before making it and
// look at the trace just after.
struct Case {
  const char* name;
  std::function<ViStatus()> call;
  ViStatus status;
};

// Works on two sessions, `data` and `command`, that the base fixture supplies. The members below
// are shared out values and buffers for the exports, preset so that an unwanted store can be seen.
class BadInput : public SessionFixture {
 protected:
  // Messages that reached the interpreter's secondary address, and the controller's own.
  std::size_t toInterpreter() const { return countAt(kInterpreterSecondary); }
  // The controller's own messages are those recorded without a secondary address.
  std::size_t toController() const { return countAt(VI_NO_SEC_ADDR); }

  // Runs each case from an empty trace and checks its status and that nothing at all
  // happened on the bus or in the VISA library.
  void expectRefusedBeforeAnyCall(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      visasim::clearTrace();
      EXPECT_EQ(c.call(), c.status);
      // The message part is evaluated only when the check fails, so front() is not called on an
      // empty trace.
      EXPECT_TRUE(visasim::trace().empty()) << visasim::callName(visasim::trace().front().call) << " was called";
    }
    // What the device received is not cleared between cases, so a test that uses this helper must
    // not have sent anything earlier.
    EXPECT_TRUE(device->received().empty());
  }

  // A handle that was a session once and is closed now.
  ViSession staleHandle() {
    // The session is opened under a resource manager of its own. Closing that manager closes the
    // sessions opened through it, so `stale` becomes invalid without a viClose and the fixture's
    // sessions stay open.
    ViSession otherRm = 0, stale = 0;
    EXPECT_EQ(viOpenDefaultRM(&otherRm), VI_SUCCESS);
    EXPECT_EQ(viOpen(otherRm, "GPIB0::9::5::INSTR", VI_NULL, 0, &stale), VI_SUCCESS);
    EXPECT_EQ(viClose(otherRm), VI_SUCCESS);
    return stale;
  }

  // Easily recognised values for the out parameters: an export that should leave them alone must
  // not change the pattern.
  ViUInt8 byte = 0x5A;
  ViUInt16 word = 0x5A5A;
  ViUInt32 dword = 0x5A5A5A5A;
  ViUInt16 words[12] = {};
  ViUInt32 map[8] = {};
  // Holds 16 bytes, so the moves that are really meant to run keep to small counts; the huge
  // counts below rely on being refused.
  ViByte block[16] = {};

 private:
  // Counts over everything received since the device was set up, so a test that wants the effect
  // of one call takes the difference.
  std::size_t countAt(ViUInt16 secondary) const {
    std::size_t n = 0;
    for (const Step& step : device->received()) n += step.secondary == secondary ? 1 : 0;
    return n;
  }
};

// TELMOR_getDevInfo with its out value `nullIndex` (0 to 11, in argument order) null.
ViStatus devInfoWithNull(ViSession data, int nullIndex) {
  // The three arrays share one index range, and argument i uses element i of the array with its
  // type. The lambdas hand out that element's address, or null when i is the index asked for; an
  // index outside 0 to 11 would leave every pointer valid.
  ViUInt16 u[12] = {};
  ViUInt32 l[12] = {};
  ViInt16 s[12] = {};
  const auto pu = [&](int i) { return i == nullIndex ? nullptr : &u[i]; };
  const auto pl = [&](int i) { return i == nullIndex ? nullptr : &l[i]; };
  const auto ps = [&](int i) { return i == nullIndex ? nullptr : &s[i]; };
  return TELMOR_getDevInfo(data, 24, pu(0), pu(1), pu(2), pu(3), pl(4), pl(5), ps(6), ps(7), ps(8), pu(9), pu(10),
                           pu(11));
}

// One pointer is null at a time and the others are valid, so a row shows that this very parameter
// is checked.
TEST_F(BadInput, NullOutPointersAreRefusedBeforeAnyCall) {
  ViUInt32 a = 0, b = 0, c = 0;
  ViUInt16 d = 0, e = 0;
  std::vector<Case> cases = {
      {"revision, first", [&] { return TELMOR_revision(nullptr, &a); }, VI_ERROR_USER_BUF},
      {"revision, second", [&] { return TELMOR_revision(&a, nullptr); }, VI_ERROR_USER_BUF},
      {"numDevs", [&] { return TELMOR_numDevs(data, nullptr); }, VI_ERROR_USER_BUF},
      {"getDevs", [&] { return TELMOR_getDevs(data, nullptr); }, VI_ERROR_USER_BUF},
      {"in", [&] { return TELMOR_in(data, 1, 2, 0, nullptr); }, VI_ERROR_USER_BUF},
      {"mapAddress", [&] { return TELMOR_mapAddress(data, 1, 0, 16, nullptr); }, VI_ERROR_USER_BUF},
      {"moveIn", [&] { return TELMOR_moveIn(data, 1, 1, 4, 1, 0, nullptr); }, VI_ERROR_USER_BUF},
      {"moveOut", [&] { return TELMOR_moveOut(data, 1, 2, 4, 1, 0, nullptr); }, VI_ERROR_USER_BUF},
      {"memAlloc", [&] { return TELMOR_memAlloc(data, 16, nullptr); }, VI_ERROR_USER_BUF},
      {"getBackplaneInfo, first", [&] { return TELMOR_getBackplaneInfo(data, nullptr, &a, &b, &d); },
       VI_ERROR_USER_BUF},
      {"getBackplaneInfo, second", [&] { return TELMOR_getBackplaneInfo(data, &d, nullptr, &b, &e); },
       VI_ERROR_USER_BUF},
      {"getBackplaneInfo, third", [&] { return TELMOR_getBackplaneInfo(data, &d, &a, nullptr, &e); },
       VI_ERROR_USER_BUF},
      {"getBackplaneInfo, fourth", [&] { return TELMOR_getBackplaneInfo(data, &d, &a, &c, nullptr); },
       VI_ERROR_USER_BUF},
      {"peek", [&] {
         // A peek returns nothing, so the lambda supplies VI_SUCCESS and the row rests on the
         // empty trace alone.
         TELMOR_peek(data, 2, 0x2000, nullptr);
         return VI_SUCCESS;
       },
       VI_SUCCESS},
  };
  for (int i = 0; i < 12; ++i) {
    // The order has to match the argument order in devInfoWithNull, since the position is the
    // index passed to it.
    static const char* const names[12] = {"manfId", "modelCode", "memSpace", "devClass", "memBase", "memSize",
                                          "slot",   "mainframeLa", "commanderLa", "immediateServant",
                                          "gpibPrimary", "gpibSecondary"};
    // The index is captured by value: the case runs after the loop has ended, when a reference to
    // it would dangle.
    cases.push_back({names[i], [this, i] { return devInfoWithNull(data, i); }, VI_ERROR_USER_BUF});
  }
  expectRefusedBeforeAnyCall(cases);
}

TEST_F(BadInput, NullPointersOfOpen) {
  // A value other than 0 makes it visible that the open clears the handle even when it refuses.
  ViSession handle = 0xDEAD;
  visasim::clearTrace();
  EXPECT_EQ(TELMOR_open(nullptr, kPrimary, VI_NO_SEC_ADDR, &handle), VI_ERROR_USER_BUF);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(TELMOR_open("GPIB0", kPrimary, VI_NO_SEC_ADDR, nullptr), VI_ERROR_USER_BUF);
  EXPECT_TRUE(visasim::trace().empty());
}

// A null pointer where the export may take one: the response of a query whose mode asks
// for one, and the buffer of an empty block move.
TEST_F(BadInput, NullPointersThatAreAllowed) {
  // The reply carries four status bytes and then the response 00 00 12 34, which has nowhere to
  // go; the query must still read it and succeed.
  expectData(hex("12 18 04 02 00 00 CD FF"), {hex("00 00 00 00 00 00 12 34")});
  EXPECT_EQ(TELMOR_VxiCommandQuery(data, 24, 0x0402, 0xCDFF, nullptr), VI_SUCCESS);
  expectData(hex("09 00 00 00 00 00 00 00 00 00 00 00 01 02"), {hex("00 00 00 00")});
  EXPECT_EQ(TELMOR_moveIn(data, 2, 1, 0, 1, 0, nullptr), VI_SUCCESS);
  // An empty move out still sends two messages, the request and an empty data block, and the
  // status answers the second.
  expectData(hex("0B 00 00 00 00 00 00 00 00 00 00 00 01 02"));
  expectData(hex(""), {hex("00 00 00 00")});
  EXPECT_EQ(TELMOR_moveOut(data, 2, 1, 0, 1, 0, nullptr), VI_SUCCESS);
  expectCleanEnd();
}

// Unlike counts and offsets, the width is judged once the session is locked. A call with a bad
// width therefore leaves lock traffic in the trace but sends no message, and what was set up has
// to be undone.
TEST_F(BadInput, UnsupportedWidthsAfterTheLockWithNothingSent) {
  for (const ViUInt16 width : std::initializer_list<ViUInt16>{0, 3, 4, 0xFFFF}) {
    SCOPED_TRACE("width " + std::to_string(width));
    const std::vector<Call> plain{Call::Lock, Call::Unlock};
    // The block moves also read, raise and restore the timeout. The read comes before the lock, so
    // a failure there leaves nothing to undo.
    const std::vector<Call> framed{Call::GetAttribute, Call::Lock, Call::SetAttribute, Call::SetAttribute,
                                   Call::Unlock};
    const struct {
      const char* name;
      // Capturing the loop's width by reference works because the calls run within the same pass
      // of the loop.
      std::function<ViStatus()> call;
      ViStatus status;
      std::vector<Call> calls;
    } cases[] = {
        {"in", [&] { return TELMOR_in(data, 1, width, 0, &dword); }, VI_ERROR_NSUP_WIDTH, plain},
        {"out", [&] { return TELMOR_out(data, 1, width, 0, 1); }, VI_ERROR_NSUP_WIDTH, plain},
        {"moveIn", [&] { return TELMOR_moveIn(data, 1, width, 2, 1, 0, block); }, VI_ERROR_NSUP_WIDTH, framed},
        {"moveOut", [&] { return TELMOR_moveOut(data, 1, width, 2, 1, 0, block); }, VI_ERROR_NSUP_WIDTH, framed},
        {"moveVXI", [&] { return TELMOR_moveVXI(data, 1, width, 0, 1, 2, 1, width, 0, 1); }, VI_ERROR_NSUP_WIDTH,
         framed},
        {"peek",
         [&] {
           TELMOR_peek(data, width, 0x2000, &dword);
           return VI_SUCCESS;
         },
         VI_SUCCESS, plain},
        {"poke",
         [&] {
           TELMOR_poke(data, width, 0x2000, 1);
           return VI_SUCCESS;
         },
         VI_SUCCESS, plain},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      visasim::clearTrace();
      EXPECT_EQ(c.call(), c.status);
      EXPECT_EQ(callsOn(data), c.calls);
      // Checked after each case, as `in` and `peek` are both given this variable to store into.
      EXPECT_EQ(dword, 0x5A5A5A5Au) << "value written";
    }
    expectCleanEnd();
  }
  EXPECT_TRUE(device->received().empty());
  // The move in must not have stored anything in the block, which starts as zeros.
  for (const ViByte b : block) EXPECT_EQ(b, 0);
}

// The comparison of the two widths precedes everything else, including the use of the session: a
// made-up handle still gets VI_ERROR_NSUP_VAR_WIDTH, and so does the pair 4 and 2, although 4 is
// not supported.
TEST_F(BadInput, UnequalMoveWidthsComeFirst) {
  expectRefusedBeforeAnyCall({
      {"1 and 2", [&] { return TELMOR_moveVXI(data, 1, 1, 0, 1, 2, 1, 2, 0, 1); }, VI_ERROR_NSUP_VAR_WIDTH},
      {"2 and 1", [&] { return TELMOR_moveVXI(data, 1, 2, 0, 1, 2, 1, 1, 0, 1); }, VI_ERROR_NSUP_VAR_WIDTH},
      {"4 and 2", [&] { return TELMOR_moveVXI(data, 1, 4, 0, 1, 2, 1, 2, 0, 1); }, VI_ERROR_NSUP_VAR_WIDTH},
      {"0 and 0xFFFF", [&] { return TELMOR_moveVXI(data, 1, 0, 0, 1, 2, 1, 0xFFFF, 0, 1); },
       VI_ERROR_NSUP_VAR_WIDTH},
      {"before a count and offsets beyond 24 bits",
       [&] { return TELMOR_moveVXI(data, 1, 1, 0x01000000, 1, 0x01000000, 1, 2, 0x01000000, 1); },
       VI_ERROR_NSUP_VAR_WIDTH},
      {"made-up session", [&] { return TELMOR_moveVXI(0xDEADBEEF, 1, 1, 0, 1, 2, 1, 2, 0, 1); },
       VI_ERROR_NSUP_VAR_WIDTH},
  });
}

// 0x01000000 is the first count that does not fit in 24 bits. 0x80000000 and 0xFFFFFFFF would be
// negative in a signed comparison and could slip under the limit, so they have to be compared as
// unsigned values.
TEST_F(BadInput, CountsBeyond24Bits) {
  std::vector<Case> cases;
  for (const ViUInt32 count : {0x01000000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    // Count is copied into the lambda because the cases run after the loop.
    cases.push_back({"moveIn", [=, this] { return TELMOR_moveIn(data, 1, 2, count, 1, 0, block); }, VI_ERROR_INV_LENGTH});
    cases.push_back({"moveOut", [=, this] { return TELMOR_moveOut(data, 1, 1, count, 1, 0, block); },
                     VI_ERROR_INV_LENGTH});
    cases.push_back({"moveVXI", [=, this] { return TELMOR_moveVXI(data, 1, 2, 0, 1, count, 1, 2, 0, 1); },
                     VI_ERROR_INV_LENGTH});
    // Width 4 on both sides passes the equality check, so the count is what gets refused.
    cases.push_back({"moveVXI, unsupported width",
                     [=, this] { return TELMOR_moveVXI(data, 1, 4, 0, 1, count, 1, 4, 0, 1); }, VI_ERROR_INV_LENGTH});
  }
  expectRefusedBeforeAnyCall(cases);
}

// 0x01000000 is the first value beyond the limit. Where a row has an unsupported width as well,
// the offset is still what gets reported.
TEST_F(BadInput, OffsetsBeyond24Bits) {
  std::vector<Case> cases;
  for (const ViUInt32 offset : {0x01000000u, 0x80000010u, 0xFFFFFFFFu}) {
    cases.push_back({"in", [=, this] { return TELMOR_in(data, 1, 2, offset, &dword); }, VI_ERROR_NSUP_OFFSET});
    cases.push_back({"in, unsupported width", [=, this] { return TELMOR_in(data, 1, 4, offset, &dword); },
                     VI_ERROR_NSUP_OFFSET});
    cases.push_back({"out", [=, this] { return TELMOR_out(data, 1, 1, offset, 1); }, VI_ERROR_NSUP_OFFSET});
    cases.push_back({"moveIn", [=, this] { return TELMOR_moveIn(data, 1, 1, 2, 1, offset, block); },
                     VI_ERROR_NSUP_OFFSET});
    cases.push_back({"moveOut", [=, this] { return TELMOR_moveOut(data, 1, 2, 2, 1, offset, block); },
                     VI_ERROR_NSUP_OFFSET});
    cases.push_back({"moveVXI source", [=, this] { return TELMOR_moveVXI(data, 1, 1, offset, 1, 2, 1, 1, 0, 1); },
                     VI_ERROR_NSUP_OFFSET});
    cases.push_back({"moveVXI destination",
                     [=, this] { return TELMOR_moveVXI(data, 1, 1, 0, 1, 2, 1, 1, offset, 1); }, VI_ERROR_NSUP_OFFSET});
    cases.push_back({"poke", [=, this] {
                       // Clearing the lowest bit keeps the address even: 0xFFFFFFFF becomes
                       // 0xFFFFFFFE. Otherwise the rule for odd word addresses could be what stops
                       // the poke, not the range.
                       TELMOR_poke(data, 2, offset & ~1u, 0xABCD);
                       return VI_SUCCESS;
                     },
                     VI_SUCCESS});
  }
  expectRefusedBeforeAnyCall(cases);
  // None of the refused calls to `in` may have stored a value.
  EXPECT_EQ(dword, 0x5A5A5A5Au);
}

// The number of ones follows the width: 0xFF for a byte, 0xFFFF for a word. The word address is
// even, so the range alone decides here.
TEST_F(BadInput, PeekBeyond24BitsReadsAllOnes) {
  visasim::clearTrace();
  TELMOR_peek(data, 1, 0x01000000, &byte);
  EXPECT_EQ(byte, 0xFF);
  TELMOR_peek(data, 2, 0xFFFFFFFE, &word);
  EXPECT_EQ(word, 0xFFFF);
  TELMOR_peek(data, 4, 0x01000000, &dword);
  EXPECT_EQ(dword, 0x5A5A5A5Au) << "a width without a value is left alone";
  EXPECT_TRUE(visasim::trace().empty());
}

// The largest value that fits is sent, not refused.
TEST_F(BadInput, TwentyFourBitsExactlyAreSent) {
  // The request for `in` is 06 for a word, the offset in four bytes and the space. The reply is
  // the status in four bytes followed by the value.
  expectData(hex("06 00 FF FF FE 01"), {hex("00 00 00 00 12 34")});
  EXPECT_EQ(TELMOR_in(data, 1, 2, 0x00FFFFFE, &word), VI_SUCCESS);
  // Both offsets and the count are 0xFFFFFF, the last value accepted, and go out as 00 FF FF FF.
  expectData(hex("11 00 FF FF FF 00 FF FF FF 00 00 00 01 01 00 FF FF FF 00 00 00 01"), {hex("00 00 00 00")});
  EXPECT_EQ(TELMOR_moveVXI(data, 1, 2, 0x00FFFFFF, 1, 0x00FFFFFF, 2, 2, 0x00FFFFFF, 1), VI_SUCCESS);
  // The window request has 32-bit fields: nothing there is refused.
  expectData(hex("00 03 F0 00 00 00 FF FF FF FF"), {hex("00 00 00 00 00 00 00 00")});
  EXPECT_EQ(TELMOR_mapAddress(data, 3, 0xF0000000, 0xFFFFFFFF, &dword), VI_SUCCESS);
  expectCleanEnd();
}

// Each row breaks more than one rule, so the status tells which check came first: null pointer,
// then count, then offset, then width. The last row adds a made-up session, which is not noticed
// because the offset is refused before the handle is used.
TEST_F(BadInput, RefusalOrderNullThenCountThenOffset) {
  expectRefusedBeforeAnyCall({
      {"moveIn: null buffer first", [&] { return TELMOR_moveIn(data, 1, 4, 0x01000000, 1, 0x01000000, nullptr); },
       VI_ERROR_USER_BUF},
      {"moveOut: null buffer first", [&] { return TELMOR_moveOut(data, 1, 4, 0x01000000, 1, 0x01000000, nullptr); },
       VI_ERROR_USER_BUF},
      {"moveIn: count before offset", [&] { return TELMOR_moveIn(data, 1, 4, 0x01000000, 1, 0x01000000, block); },
       VI_ERROR_INV_LENGTH},
      {"moveOut: count before offset", [&] { return TELMOR_moveOut(data, 1, 4, 0x01000000, 1, 0x01000000, block); },
       VI_ERROR_INV_LENGTH},
      {"moveVXI: count before offset",
       [&] { return TELMOR_moveVXI(data, 1, 4, 0x01000000, 1, 0x01000000, 1, 4, 0x01000000, 1); },
       VI_ERROR_INV_LENGTH},
      {"moveIn: offset before width", [&] { return TELMOR_moveIn(data, 1, 4, 2, 1, 0x01000000, block); },
       VI_ERROR_NSUP_OFFSET},
      {"in: null before offset", [&] { return TELMOR_in(data, 1, 4, 0x01000000, nullptr); }, VI_ERROR_USER_BUF},
      {"refusals come before the session is looked at",
       [&] { return TELMOR_in(0xDEADBEEF, 1, 2, 0x01000000, &dword); }, VI_ERROR_NSUP_OFFSET},
  });
}

TEST_F(BadInput, OddAddresses) {
  // Width 2: the peek reads all ones and the poke writes nothing, both under the lock.
  visasim::clearTrace();
  // The word holds 0x5A5A at this point, so 0xFFFF shows that the peek did store all ones.
  TELMOR_peek(data, 2, 0x1001, &word);
  EXPECT_EQ(word, 0xFFFF);
  TELMOR_poke(data, 2, 0x1001, 0xABCD);
  // Two pairs, one for each call: the peek and the poke take and release the lock separately.
  EXPECT_EQ(callsOn(data), (std::vector<Call>{Call::Lock, Call::Unlock, Call::Lock, Call::Unlock}));
  EXPECT_TRUE(device->received().empty());
  // Width 1 takes any address; in and out send an odd offset as it is.
  expectData(hex("01 00 00 10 01"), {hex("7E")});
  TELMOR_peek(data, 1, 0x1001, &byte);
  EXPECT_EQ(byte, 0x7E);
  // The word request of `out` is 08, the offset, the value and the space; offset 3 goes out
  // unchanged as 00 00 00 03.
  expectData(hex("08 00 00 00 03 AB CD 01"), {hex("00 00 00 00")});
  EXPECT_EQ(TELMOR_out(data, 1, 2, 3, 0xABCD), VI_SUCCESS);
  expectCleanEnd();
}

TEST_F(BadInput, InterfaceNames) {
  ViSession handle = 0xDEAD;
  // Taken before any open, so that a session left behind by a failed one can be noticed.
  const std::size_t sessions = visasim::openSessionCount();
  // Too long for the 152-byte resource string: refused before anything is opened.
  for (const std::size_t length : {139u, 152u, 1000u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'G');
    visasim::clearTrace();
    // Set anew for each length, otherwise the handle would still be 0 from the pass before and the
    // check would prove nothing.
    handle = 0xDEAD;
    EXPECT_EQ(TELMOR_open(name.c_str(), kPrimary, VI_NO_SEC_ADDR, &handle), VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(handle, 0u);
    EXPECT_TRUE(visasim::trace().empty());
  }
  // A name that fits reaches viOpen whole; one that names no interface is that call's failure.
  const std::string fits = "GPIB0" + std::string(125, 'X');
  for (const std::string& name : {fits, std::string()}) {
    visasim::clearTrace();
    handle = 0xDEAD;
    // Both addresses have five digits, the longest a 16-bit number can be. 65534 is used for the
    // secondary because 65535 is VI_NO_SEC_ADDR.
    const ViStatus status = TELMOR_open(name.c_str(), 65535, 65534, &handle);
    EXPECT_LT(status, 0);
    EXPECT_EQ(handle, 0u);
    std::vector<std::string> opened;
    for (const visasim::TraceEntry& entry : visasim::trace())
      if (entry.call == Call::Open) opened.push_back(entry.resource);
    // Asserted, not just expected, because the next check reads the first element.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], name + "::65535::65534::INSTR");
    // Index 1 is taken to be the viOpen, so exactly one VISA call may come before it.
    EXPECT_EQ(status, visasim::trace().at(1).status) << "the status of viOpen";
    EXPECT_EQ(visasim::openSessionCount(), sessions) << "a failed open left a session";
  }
  EXPECT_TRUE(device->received().empty());
}

// Every export on a handle that is no session, or no longer one: the VISA library's
// refusal comes back, and no byte reaches the bus.
TEST_F(BadInput, StaleAndMadeUpSessions) {
  // These arrays start as zeros; the pattern makes a stored zero visible too.
  for (ViUInt32& m : map) m = 0x5A5A5A5A;
  for (ViUInt16& w : words) w = 0x5A5A;
  // Obtained before the session count is taken, so that opening and closing it does not affect the
  // comparison at the end.
  const ViSession stale = staleHandle();
  const std::size_t sessions = visasim::openSessionCount();
  for (const ViSession handle : {stale, ViSession{0xDEADBEEF}, ViSession{VI_NULL}}) {
    SCOPED_TRACE("handle " + std::to_string(handle));
    // Fresh for each handle, because numDevs and memAlloc clear them and the next pass has to see
    // that again.
    ViUInt16 count = 0x5A5A;
    ViUInt32 offset = 0x5A5A5A5A;
    // Among the exports that return a status, unmapAddress alone succeeds on a bad handle. The
    // poke and the peek return nothing, so their VI_SUCCESS comes from the lambda and only the
    // untouched values and the silent bus speak for them.
    const Case cases[] = {
        {"close", [&] { return TELMOR_close(handle); }, VI_ERROR_INV_OBJECT},
        {"numDevs", [&] { return TELMOR_numDevs(handle, &count); }, VI_ERROR_INV_OBJECT},
        {"getDevs", [&] { return TELMOR_getDevs(handle, map); }, VI_ERROR_INV_OBJECT},
        {"getDevInfo",
         [&] {
           // The signed out values are pointed at elements of `words`, which the language allows
           // since the types differ only in sign. That way one loop can check them with the rest.
           return TELMOR_getDevInfo(handle, 24, &words[0], &words[1], &words[2], &words[3], &dword, &dword,
                                    reinterpret_cast<ViInt16*>(&words[4]), reinterpret_cast<ViInt16*>(&words[5]),
                                    reinterpret_cast<ViInt16*>(&words[6]), &words[7], &words[8], &words[9]);
         },
         VI_ERROR_INV_OBJECT},
        {"assertTrigger", [&] { return TELMOR_assertTrigger(handle, 0, 0); }, VI_ERROR_INV_OBJECT},
        {"out", [&] { return TELMOR_out(handle, 1, 2, 0, 1); }, VI_ERROR_INV_OBJECT},
        {"in", [&] { return TELMOR_in(handle, 1, 2, 0, &word); }, VI_ERROR_INV_OBJECT},
        {"moveOut", [&] { return TELMOR_moveOut(handle, 1, 2, 2, 1, 0, block); }, VI_ERROR_INV_OBJECT},
        {"moveIn", [&] { return TELMOR_moveIn(handle, 1, 2, 2, 1, 0, block); }, VI_ERROR_INV_OBJECT},
        {"mapAddress", [&] { return TELMOR_mapAddress(handle, 1, 0, 16, &dword); }, VI_ERROR_INV_OBJECT},
        {"unmapAddress", [&] { return TELMOR_unmapAddress(handle); }, VI_SUCCESS},
        {"poke",
         [&] {
           TELMOR_poke(handle, 2, 0, 1);
           return VI_SUCCESS;
         },
         VI_SUCCESS},
        {"peek",
         [&] {
           TELMOR_peek(handle, 2, 0, &word);
           return VI_SUCCESS;
         },
         VI_SUCCESS},
        {"memFree", [&] { return TELMOR_memFree(handle, 0); }, VI_ERROR_INV_OBJECT},
        {"memAlloc", [&] { return TELMOR_memAlloc(handle, 16, &offset); }, VI_ERROR_INV_OBJECT},
        {"moveVXI", [&] { return TELMOR_moveVXI(handle, 1, 2, 0, 1, 2, 1, 2, 0, 1); }, VI_ERROR_INV_OBJECT},
        {"VxiCommandQuery", [&] { return TELMOR_VxiCommandQuery(handle, 24, 0x0202, 0, &dword); },
         VI_ERROR_INV_OBJECT},
        {"mapTrigger", [&] { return TELMOR_mapTrigger(handle, 0, 1, 0); }, VI_ERROR_INV_OBJECT},
        {"unmapTrigger", [&] { return TELMOR_unmapTrigger(handle, 0, 1); }, VI_ERROR_INV_OBJECT},
        {"assertUtilSignal", [&] { return TELMOR_assertUtilSignal(handle, 1); }, VI_ERROR_INV_OBJECT},
        {"assertIntrSignal", [&] { return TELMOR_assertIntrSignal(handle, 1, 0); }, VI_ERROR_INV_OBJECT},
        {"getBackplaneInfo", [&] { return TELMOR_getBackplaneInfo(handle, &word, &dword, &dword, &count); },
         VI_ERROR_INV_OBJECT},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.call(), c.status);
    }
    // Out values: the device count and the offset are 0 on entry, every other one untouched.
    EXPECT_EQ(count, 0u);
    // Clearing on entry means that a caller who ignores the status finds 0 and not an old offset.
    EXPECT_EQ(offset, 0u);
    // The peek leaves its value alone here; it stores all ones only for an address out of range or
    // an odd word address.
    EXPECT_EQ(word, 0x5A5A);
    EXPECT_EQ(dword, 0x5A5A5A5Au);
    for (const ViUInt16 w : words) EXPECT_EQ(w, 0x5A5A);
    for (const ViUInt32 m : map) EXPECT_EQ(m, 0x5A5A5A5Au);
  }
  EXPECT_TRUE(device->received().empty());
  EXPECT_EQ(visasim::openSessionCount(), sessions) << "a close on a bad handle closed something";
  expectCleanEnd();
}

// The command session handed to the exports: a binary request reaches the controller's
// command set, which does not answer it, and the read times out; the text exports take
// the interpreter's logical address for the command session and find no session there.
// Either way the interpreter sees nothing, and the command session ends unlocked.
TEST_F(BadInput, CommandSessionInPlaceOfTheDataSession) {
  // The text exports use the interpreter's logical address as a handle. If a session happened to
  // have that number, they would find it and the expected refusals would not occur.
  if (visasim::isOpen(kInterpreterLa)) GTEST_SKIP() << "a session has the interpreter's address as its handle";
  const Case binary[] = {
      {"in", [&] { return TELMOR_in(command, 1, 2, 0, &word); }, VI_ERROR_TMO},
      {"out", [&] { return TELMOR_out(command, 1, 2, 0, 1); }, VI_ERROR_TMO},
      {"moveIn", [&] { return TELMOR_moveIn(command, 1, 2, 2, 1, 0, block); }, VI_ERROR_TMO},
      {"memAlloc", [&] { return TELMOR_memAlloc(command, 16, &dword); }, VI_ERROR_TMO},
      {"getBackplaneInfo", [&] { return TELMOR_getBackplaneInfo(command, &word, &dword, &dword, &words[0]); },
       VI_ERROR_TMO},
  };
  for (const Case& c : binary) {
    SCOPED_TRACE(c.name);
    visasim::clearTrace();
    // The controller may have received messages earlier, so only the difference made by this call
    // is counted.
    const std::size_t before = toController();
    EXPECT_EQ(c.call(), c.status);
    EXPECT_EQ(toController(), before + 1) << "the request went to the controller";
    const auto calls = callsOn(command);
    // The check before last reads the last but one entry, which needs at least two.
    ASSERT_GE(calls.size(), 2u);
    // The move in restores its timeout between the Clear and the Unlock, so SetAttribute is its
    // last but one call; the others go straight from Clear to Unlock. The name is compared as a
    // std::string because two char pointers would be compared by address.
    EXPECT_EQ(calls[calls.size() - 2], c.name == std::string("moveIn") ? Call::SetAttribute : Call::Clear);
    EXPECT_EQ(calls.back(), Call::Unlock);
    EXPECT_EQ(visasim::lockDepth(command), 0u);
  }
  // A timed-out `in` or getBackplaneInfo leaves its out values as they were.
  EXPECT_EQ(word, 0x5A5A);
  EXPECT_EQ(dword, 0u) << "memAlloc clears its offset on entry";

  // Taken again after the binary requests: from here on the controller must receive nothing more.
  const std::size_t before = toController();
  ViUInt16 count = 0x5A5A;
  EXPECT_EQ(TELMOR_numDevs(command, &count), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(TELMOR_getDevs(command, map), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(TELMOR_assertTrigger(command, 0, 0), VI_ERROR_INV_OBJECT);
  // The text exports fail when they look up their command session, before a byte is sent.
  EXPECT_EQ(toController(), before);
  // Counts from the start of the test, so it covers the binary requests as well as the text
  // exports.
  EXPECT_EQ(toInterpreter(), 0u);
  EXPECT_EQ(visasim::lockDepth(command), 0u);
}

}  // namespace
