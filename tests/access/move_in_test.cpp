// TELMOR_moveIn against a scripted interpreter: the request byte for byte, the data block
// swapped into the caller's buffer, the status after it, and the raised timeout put back on
// every path.
#include <gtest/gtest.h>

#include <chrono>

#include "block_move_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// The fixture adds nothing of its own; the type only gives these tests their suite name. A test
// scripts what the interpreter receives and answers with expectData, calls TELMOR_moveIn on the
// session `data`, and then compares the status, the caller's buffer and the recorded VISA calls.
class MoveIn : public BlockMoveFixture {};

// None of the replies in the tables below holds this byte, so a store past the delivered data
// shows up as a changed byte.
constexpr ViByte kFill = 0xEE;

// The request is 14 bytes: 0A for width 2 or 09 for width 1, then offset, count and increment in
// four bytes each, most significant first, then the low byte of the space. In the first row offset
// 0x123456 becomes 00 12 34 56, count 2 becomes 00 00 00 02, and the space ends the request as 02.
TEST_F(MoveIn, RequestsDataAndStatus) {
  const struct {
    const char* name;
    ViUInt16 space, width;
    ViUInt32 count;
    ViInt32 increment;
    ViUInt32 offset;
    const char* request;
    // The last four bytes sent are the status, so 3F FF 00 06 comes back as VI_SUCCESS_MAX_CNT.
    // Two entries make two messages: in the last row the data read gets three bytes instead of
    // four, and the status follows in its own message.
    std::vector<const char*> replies;
    ViStatus status;
    const char* buffer;  // its first bytes afterwards; the rest keeps the fill
  } cases[] = {
      {"a24 words swapped",
       VI_A24_SPACE,
       2,
       2,
       1,
       0x123456,
       "0A 00 12 34 56 00 00 00 02 00 00 00 01 02",
       {"12 34 56 78 00 00 00 00"},
       VI_SUCCESS,
       "34 12 78 56"},
      {"bytes as they come, positive status",
       VI_A16_SPACE,
       1,
       3,
       0,
       0xC000,
       "09 00 00 C0 00 00 00 00 03 00 00 00 00 01",
       {"AA BB CC 3F FF 00 06"},
       VI_SUCCESS_MAX_CNT,
       "AA BB CC"},
      {"bus error, data kept",
       VI_A32_SPACE,
       2,
       1,
       -1,
       0xFFFFFE,
       "0A 00 FF FF FE 00 00 00 01 FF FF FF FF 03",
       {"AB CD BF FF 00 38"},
       VI_ERROR_BERR,
       "CD AB"},
      {"odd element count",
       VI_A16_SPACE,
       2,
       3,
       2,
       0x10,
       "0A 00 00 00 10 00 00 00 03 00 00 00 02 01",
       {"01 02 03 04 05 06 00 00 00 00"},
       VI_SUCCESS,
       "02 01 04 03 06 05"},
      {"count 0, space low byte",
       0x0105,
       1,
       0,
       1,
       0,
       "09 00 00 00 00 00 00 00 00 00 00 00 01 05",
       {"00 00 00 00"},
       VI_SUCCESS,
       ""},
      {"largest count and offset fields",
       VI_A24_SPACE,
       1,
       0,
       0x7FFFFFFF,
       0xFFFFFF,
       "09 00 FF FF FF 00 00 00 00 7F FF FF FF 02",
       {"00 00 00 00"},
       VI_SUCCESS,
       ""},
      {"data block ends early on an odd byte",
       VI_A16_SPACE,
       2,
       2,
       1,
       0,
       "0A 00 00 00 00 00 00 00 02 00 00 00 01 01",
       {"12 34 56", "00 00 00 00"},
       VI_SUCCESS,
       "34 12 56"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The checks below compare complete lists of calls, so a row must not see what the row before
    // it left behind.
    nextCase();
    std::vector<Bytes> replies;
    for (const char* reply : c.replies) replies.push_back(hex(reply));
    expectData(hex(c.request), replies);
    // The longest row delivers six bytes; the rest of the 16 act as a guard area.
    Bytes buffer(16, kFill);
    EXPECT_EQ(TELMOR_moveIn(data, c.space, c.width, c.count, c.increment, c.offset, buffer.data()), c.status);
    Bytes expected = hex(c.buffer);
    // Padding with the fill makes the comparison cover the whole buffer, so a row with count 0
    // demands that no byte changed.
    expected.resize(buffer.size(), kFill);
    EXPECT_EQ(toHex(buffer), toHex(expected));
    // Data and status are fetched by separate reads even when the interpreter sends them as one
    // message.
    EXPECT_EQ(callsOn(data), framed({Call::Write, Call::Read, Call::Read}));
    // The exact list demands one raise and one restore, in that order.
    EXPECT_EQ(timeoutsSet(), (std::vector<std::uint64_t>{30000, kOwnTimeout}));
    // The data read asks for exactly width times count bytes, 6 for three words, and is made even
    // for 0 bytes. Asking for more would swallow the status that follows.
    EXPECT_EQ(readCounts(), (std::vector<ViUInt32>{c.width * c.count, 4}));
    expectCleanEnd(kOwnTimeout);
  }
}

// The counts need more than the low byte of the field: 4099 is sent as 00 00 10 03 and 65536 as 00
// 01 00 00. The larger block is 131072 bytes of data, which must arrive without a gap or a shifted
// byte pair.
TEST_F(MoveIn, LargeWordBlockArrivesLeastSignificantByteFirst) {
  for (ViUInt32 count : {4099u, 65536u}) {
    SCOPED_TRACE(count);
    nextCase();
    const WordBlock block(count);
    Bytes reply = block.wire;
    for (ViByte b : hex("00 00 00 00")) reply.push_back(b);
    const Bytes request = withCount(hex("0A 00 01 00 00 00 00 00 00 00 00 00 01 02"), count);
    expectData(request, {reply});
    Bytes buffer(block.host.size(), kFill);
    EXPECT_EQ(TELMOR_moveIn(data, VI_A24_SPACE, 2, count, 1, 0x10000, buffer.data()), VI_SUCCESS);
    // A plain truth check keeps a mismatch from printing the whole block.
    EXPECT_TRUE(buffer == block.host);
    expectCleanEnd(kOwnTimeout);
  }
}

// The rows follow the call from its first step to its last and make one step fail at a time. Once
// the lock is held, the restore and the unlock are expected whatever fails, and a failed write or
// read is followed by a Clear before them.
TEST_F(MoveIn, FailuresRestoreTheTimeoutAndUnlock) {
  const char* request = "0A 00 12 34 56 00 00 00 02 00 00 00 01 02";
  const struct {
    const char* name;
    ViUInt16 width;
    // The third value selects which call of that kind fails: 2 on Call::Read hits the status read
    // and lets the data read pass.
    visasim::Fault fault;
    bool sent;  // whether the request reaches the interpreter
    ViStatus status;
    std::vector<Call> calls;
    // Data that was read in full stays in the buffer, already swapped, when only the status read
    // fails: 12 34 56 78 on the wire is left as 34 12 78 56.
    const char* buffer;
  } cases[] = {
      {"timeout read",
       2,
       {Call::GetAttribute, 0, 1, VI_ERROR_NSUP_ATTR},
       false,
       VI_ERROR_NSUP_ATTR,
       {Call::GetAttribute},
       ""},
      {"lock", 2, {Call::Lock, 0, 1, VI_ERROR_TMO}, false, VI_ERROR_TMO, {Call::GetAttribute, Call::Lock}, ""},
      {"timeout raise",
       2,
       {Call::SetAttribute, 0, 1, VI_ERROR_NSUP_ATTR_STATE},
       false,
       VI_ERROR_NSUP_ATTR_STATE,
       framed({}),
       ""},
      {"width 4", 4, {}, false, VI_ERROR_NSUP_WIDTH, framed({}), ""},
      {"width 0", 0, {}, false, VI_ERROR_NSUP_WIDTH, framed({}), ""},
      {"request write",
       2,
       {Call::Write, 0, 1, VI_ERROR_IO},
       false,
       VI_ERROR_IO,
       framed({Call::Write, Call::Clear}),
       ""},
      {"data read",
       2,
       {Call::Read, 0, 1, VI_ERROR_TMO},
       true,
       VI_ERROR_TMO,
       framed({Call::Write, Call::Read, Call::Clear}),
       ""},
      {"status read",
       2,
       {Call::Read, 0, 2, VI_ERROR_TMO},
       true,
       VI_ERROR_TMO,
       framed({Call::Write, Call::Read, Call::Read, Call::Clear}),
       "34 12 78 56"},
      {"status short",
       2,
       {.call = Call::Read, .nth = 2, .shortRead = 3},
       true,
       VI_ERROR_IO,
       framed({Call::Write, Call::Read, Call::Read, Call::Clear}),
       "34 12 78 56"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nextCase();
    // Where the failure comes before the request arrives, an expected message would never be met.
    if (c.sent) expectData(hex(request), {hex("12 34 56 78 00 00 00 00")});
    // The width rows give an empty fault, which counts as none to inject.
    if (c.fault.call != Call::Any) visasim::addFault(c.fault);
    Bytes buffer(8, kFill);
    EXPECT_EQ(TELMOR_moveIn(data, VI_A24_SPACE, c.width, 2, 1, 0x123456, buffer.data()), c.status);
    Bytes expected = hex(c.buffer);
    expected.resize(buffer.size(), kFill);
    EXPECT_EQ(toHex(buffer), toHex(expected));
    EXPECT_EQ(callsOn(data), c.calls);
    expectCleanEnd(kOwnTimeout);
  }
}

// The interpreter takes the request but has no reply scripted, so the data read runs until its
// timeout.
TEST_F(MoveIn, DataReadWaitsTheRaisedTimeout) {
  expectData(hex("09 00 00 00 00 00 00 00 04 00 00 00 01 02"));
  Bytes buffer(4, kFill);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TELMOR_moveIn(data, VI_A24_SPACE, 1, 4, 1, 0, buffer.data()), VI_ERROR_TMO);
  // Only a lower bound is checked, because a busy machine can lengthen the wait but not shorten
  // it.
  const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // 30000 ms scaled by 0.001; the session's own 1234 ms would end after about 1.2 ms.
  EXPECT_GE(waited, 25.0);
  // After the data read times out, no status read is tried.
  EXPECT_EQ(callsOn(data), framed({Call::Write, Call::Read, Call::Clear}));
  expectCleanEnd(kOwnTimeout);
}

// The rows with two or three bad arguments fix the order of the checks: null buffer, then count,
// then offset. Count 0xFFFFFFFF with offset 0x01000000 must therefore give VI_ERROR_INV_LENGTH.
TEST_F(MoveIn, RefusalsBeforeAnyCall) {
  Bytes buffer(4, kFill);
  const struct {
    const char* name;
    ViPBuf buffer;
    ViUInt32 count, offset;
    ViStatus status;
  } cases[] = {
      {"null buffer", nullptr, 1, 0, VI_ERROR_USER_BUF},
      {"null buffer before count", nullptr, 0x01000000, 0x01000000, VI_ERROR_USER_BUF},
      {"count beyond 24 bits", buffer.data(), 0x01000000, 0, VI_ERROR_INV_LENGTH},
      {"count before offset", buffer.data(), 0xFFFFFFFF, 0x01000000, VI_ERROR_INV_LENGTH},
      {"offset beyond 24 bits", buffer.data(), 2, 0x01000000, VI_ERROR_NSUP_OFFSET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TELMOR_moveIn(data, VI_A24_SPACE, 2, c.count, 1, c.offset, c.buffer), c.status);
    // Refused for every width, before the width is looked at.
    EXPECT_EQ(TELMOR_moveIn(data, VI_A24_SPACE, 4, c.count, 1, c.offset, c.buffer), c.status);
  }
  // The trace is not cleared between rows, so this one check covers both calls of each row.
  EXPECT_TRUE(visasim::trace().empty());
  EXPECT_EQ(toHex(buffer), toHex(Bytes(4, kFill)));
}

// The null check applies only when there is data to store; with count 0 the request and the status
// are still exchanged.
TEST_F(MoveIn, NullBufferWithCountZeroIsServed) {
  expectData(hex("0A 00 00 00 00 00 00 00 00 00 00 00 01 02"), {hex("00 00 00 00")});
  EXPECT_EQ(TELMOR_moveIn(data, VI_A24_SPACE, 2, 0, 1, 0, nullptr), VI_SUCCESS);
  expectCleanEnd(kOwnTimeout);
}

}  // namespace
