// TELMOR_moveVXI against a scripted interpreter: the 22-byte request, the width checks, and the
// raised timeout put back on every path.
#include <gtest/gtest.h>

#include <chrono>

#include "block_move_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// In these tests no data block crosses the bus to the caller: one request goes out and four status
// bytes come back, so there is no buffer to check.
class MoveVxi : public BlockMoveFixture {};

// In order: 11 for width 2, source offset 0xC000, count 16, source increment 1, source space 01,
// destination offset 0x200000 and destination increment 0. Offsets, count and increments take four
// bytes each, most significant first, which with the two single bytes makes 22.
const char* const kWordRequest = "11 00 00 C0 00 00 00 00 10 00 00 00 01 01 00 20 00 00 00 00 00 00";

// The byte rows start with 0D instead of 11. Negative increments go out in two's complement, so -2
// becomes FF FF FF FE. The first two rows differ only in the destination space and share one
// request, which shows that this argument does not reach the wire.
TEST_F(MoveVxi, Requests) {
  const struct {
    const char* name;
    ViUInt16 srcSpace, width;
    ViUInt32 srcOffset;
    ViInt32 srcIncrement;
    ViUInt32 count;
    ViUInt16 destSpace;
    ViUInt32 destOffset;
    ViInt32 destIncrement;
    const char* request;
    const char* reply;
    ViStatus status;
  } cases[] = {
      {"a16 words into a24", VI_A16_SPACE, 2, 0xC000, 1, 16, VI_A24_SPACE, 0x200000, 0, kWordRequest, "00 00 00 00",
       VI_SUCCESS},
      {"destination space is not sent", VI_A16_SPACE, 2, 0xC000, 1, 16, VI_A32_SPACE, 0x200000, 0, kWordRequest,
       "00 00 00 00", VI_SUCCESS},
      {"bytes, negative increments", VI_A24_SPACE, 1, 0xFFFFFF, -1, 0xFFFFFF, VI_A24_SPACE, 0x123456, -2,
       "0D 00 FF FF FF 00 FF FF FF FF FF FF FF 02 00 12 34 56 FF FF FF FE", "3F FF 00 06", VI_SUCCESS_MAX_CNT},
      {"bus error", 0x0103, 1, 0, 0, 0, 0, 0, 0x01020304,
       "0D 00 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 00 01 02 03 04", "BF FF 00 38", VI_ERROR_BERR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nextCase();
    expectData(hex(c.request), {hex(c.reply)});
    // One width serves both sides, because unequal widths are refused before any call.
    EXPECT_EQ(TELMOR_moveVXI(data, c.srcSpace, c.width, c.srcOffset, c.srcIncrement, c.count, c.destSpace, c.width,
                             c.destOffset, c.destIncrement),
              c.status);
    EXPECT_EQ(callsOn(data), framed({Call::Write, Call::Read}));
    // The raised timeout is 10000 ms here, against 30000 ms for the moves with a data block.
    EXPECT_EQ(timeoutsSet(), (std::vector<std::uint64_t>{10000, kOwnTimeout}));
    EXPECT_EQ(readCounts(), std::vector<ViUInt32>{4});
    expectCleanEnd(kOwnTimeout);
  }
}

// A width of 4 on both sides passes the equality check and is refused only under the lock, with
// the timeout already raised. That row therefore expects the complete frame of timeout and lock
// calls with no message inside it.
TEST_F(MoveVxi, FailuresRestoreTheTimeoutAndUnlock) {
  const struct {
    const char* name;
    ViUInt16 width;
    visasim::Fault fault;
    bool sent;
    ViStatus status;
    std::vector<Call> calls;
  } cases[] = {
      {"timeout read",
       2,
       {Call::GetAttribute, 0, 1, VI_ERROR_NSUP_ATTR},
       false,
       VI_ERROR_NSUP_ATTR,
       {Call::GetAttribute}},
      {"lock", 2, {Call::Lock, 0, 1, VI_ERROR_TMO}, false, VI_ERROR_TMO, {Call::GetAttribute, Call::Lock}},
      {"timeout raise",
       2,
       {Call::SetAttribute, 0, 1, VI_ERROR_NSUP_ATTR_STATE},
       false,
       VI_ERROR_NSUP_ATTR_STATE,
       framed({})},
      {"both widths 4", 4, {}, false, VI_ERROR_NSUP_WIDTH, framed({})},
      {"write", 2, {Call::Write, 0, 1, VI_ERROR_IO}, false, VI_ERROR_IO, framed({Call::Write, Call::Clear})},
      {"read", 2, {Call::Read, 0, 1, VI_ERROR_TMO}, true, VI_ERROR_TMO, framed({Call::Write, Call::Read, Call::Clear})},
      {"short status",
       2,
       {.call = Call::Read, .shortRead = 3},
       true,
       VI_ERROR_IO,
       framed({Call::Write, Call::Read, Call::Clear})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nextCase();
    // The two rows that fail at the read need the request accepted first; in the others it never
    // arrives.
    if (c.sent) expectData(hex(kWordRequest), {hex("00 00 00 00")});
    // The row for the widths has an empty fault and injects nothing.
    if (c.fault.call != Call::Any) visasim::addFault(c.fault);
    EXPECT_EQ(TELMOR_moveVXI(data, VI_A16_SPACE, c.width, 0xC000, 1, 16, VI_A24_SPACE, c.width, 0x200000, 0), c.status);
    EXPECT_EQ(callsOn(data), c.calls);
    expectCleanEnd(kOwnTimeout);
  }
}

// The request is accepted but not answered, so the one read of the call runs into the timeout.
TEST_F(MoveVxi, ReplyWaitsTheRaisedTimeout) {
  expectData(hex(kWordRequest));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TELMOR_moveVXI(data, VI_A16_SPACE, 2, 0xC000, 1, 16, VI_A24_SPACE, 2, 0x200000, 0), VI_ERROR_TMO);
  // A lower bound is enough: 8 ms leaves room below the scaled 10 ms and is still far above what
  // the session's own timeout would give.
  const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // 10000 ms scaled by 0.001; the session's own 1234 ms would end after about 1.2 ms.
  EXPECT_GE(waited, 8.0);
  EXPECT_EQ(callsOn(data), framed({Call::Write, Call::Read, Call::Clear}));
  expectCleanEnd(kOwnTimeout);
}

// The checks run in the order unequal widths, count, offsets, and only under the lock whether the
// width is supported. Widths 4 and 2 thus give VI_ERROR_NSUP_VAR_WIDTH, while widths 4 and 4 with
// a source offset of 0x01000000 give VI_ERROR_NSUP_OFFSET.
TEST_F(MoveVxi, RefusalsBeforeAnyCall) {
  const struct {
    const char* name;
    ViUInt16 srcWidth, destWidth;
    ViUInt32 srcOffset, count, destOffset;
    ViStatus status;
  } cases[] = {
      {"unequal widths", 1, 2, 0, 1, 0, VI_ERROR_NSUP_VAR_WIDTH},
      {"unequal before unsupported", 4, 2, 0, 1, 0, VI_ERROR_NSUP_VAR_WIDTH},
      {"unequal before count and offsets", 2, 1, 0x01000000, 0x01000000, 0x01000000, VI_ERROR_NSUP_VAR_WIDTH},
      {"count beyond 24 bits", 2, 2, 0, 0x01000000, 0, VI_ERROR_INV_LENGTH},
      {"count before offsets", 2, 2, 0x01000000, 0xFFFFFFFF, 0x01000000, VI_ERROR_INV_LENGTH},
      {"source offset beyond 24 bits", 2, 2, 0x01000000, 1, 0, VI_ERROR_NSUP_OFFSET},
      {"destination offset beyond 24 bits", 1, 1, 0, 1, 0xFF000000, VI_ERROR_NSUP_OFFSET},
      {"before the width check", 4, 4, 0x01000000, 1, 0, VI_ERROR_NSUP_OFFSET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TELMOR_moveVXI(data, VI_A16_SPACE, c.srcWidth, c.srcOffset, 1, c.count, VI_A24_SPACE, c.destWidth,
                             c.destOffset, 1),
              c.status);
  }
  // The trace is not cleared between rows, so it must still be empty after the last one.
  EXPECT_TRUE(visasim::trace().empty());
}

}  // namespace
