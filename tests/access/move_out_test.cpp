// TELMOR_moveOut against a scripted interpreter: the request and the data block byte for byte,
// the caller's buffer never written, the swap copy freed on every path, and the raised timeout
// put back on every path.  The program replaces the global array allocation functions so that
// a test can make the swap copy's allocation fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "block_move_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// The program's allocation functions serve the component only where the platform binds
// them across modules; a Windows DLL keeps its own.
#if defined(_WIN32)
constexpr bool kComponentHeapWatched = false;
#else
// Where this is false, the size check and the row with the failed allocation are left out, since
// the component's allocations do not pass through the functions below.
constexpr bool kComponentHeapWatched = true;
#endif

// Set by a test: the next nothrow array allocation fails.
std::atomic<bool> failNextNothrowArray{false};
// The last block that the nothrow array allocation handed out, until it is freed.
std::atomic<void*> liveNothrowArray{nullptr};
// Holds the size as it was asked for, so a test can tell that the swap copy is exactly two bytes a
// word.
std::atomic<std::size_t> lastNothrowArraySize{0};

// malloc(0) may return null, which the callers would take for a failed allocation. Asking for one
// byte keeps a zero-size array, such as the copy for count 0 words, a success.
void* allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

// Only the block on record clears the record; freeing some other array leaves it alone. The
// compare works on a copy of the pointer because a failed exchange overwrites its first argument,
// and `block` is still needed for free.
void release(void* block) {
  void* expected = block;
  // The record is cleared before the memory goes back. Done the other way round, another thread
  // could be given the same address and record it, and that new record would then be wiped.
  if (block != nullptr) liveNothrowArray.compare_exchange_strong(expected, nullptr);
  std::free(block);
}

}  // namespace

// All array forms over malloc and free, so that each pair matches.
void* operator new[](std::size_t size) {
  // The throwing form neither takes the armed failure nor touches the record, so ordinary arrays
  // do not disturb what the tests watch.
  void* block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  // The exchange reads and disarms in one step, so exactly one allocation fails. A flag that is
  // still set afterwards tells the test that no nothrow array was asked for.
  if (failNextNothrowArray.exchange(false)) return nullptr;
  void* block = allocate(size);
  // The requested size is stored, not the one passed to malloc: an empty copy records 0 although
  // one byte is allocated.
  lastNothrowArraySize = size;
  liveNothrowArray = block;
  return block;
}
// The plain and the sized form must behave alike, since the compiler may choose either for a
// delete expression. Both go through release, so the live record is cleared in either case.
void operator delete[](void* block) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
// The language calls this form by itself only when a constructor throws during a nothrow array
// new.
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

namespace {

// TELMOR_moveOut sends two messages and reads one status, so the tests script two expectations:
// the request without a reply, then the data with the status as its reply.
class MoveOut : public BlockMoveFixture {
 protected:
  // An armed failure that was not used up would hit an allocation in a later test. It is disarmed
  // before the base teardown so that this cannot be hit either.
  void TearDown() override {
    failNextNothrowArray = false;
    BlockMoveFixture::TearDown();
  }
};

// The request has the layout of the move in, with 0C for width 2 and 0B for width 1 as its first
// byte. The data is not part of it but follows in a message of its own, with words most
// significant byte first: 34 12 78 56 in the buffer leaves as 12 34 56 78.
TEST_F(MoveOut, RequestThenDataThenStatus) {
  const struct {
    const char* name;
    ViUInt16 space, width;
    ViUInt32 count;
    ViInt32 increment;
    ViUInt32 offset;
    const char* buffer;
    const char* request;
    // What the interpreter receives as the second message; it is empty for count 0 but still sent.
    const char* data;
    const char* reply;
    ViStatus status;
  } cases[] = {
      {"a24 words swapped", VI_A24_SPACE, 2, 2, 1, 0x123456, "34 12 78 56", "0C 00 12 34 56 00 00 00 02 00 00 00 01 02",
       "12 34 56 78", "00 00 00 00", VI_SUCCESS},
      {"bytes as they stand, positive status", VI_A16_SPACE, 1, 3, 0, 0xC000, "AA BB CC",
       "0B 00 00 C0 00 00 00 00 03 00 00 00 00 01", "AA BB CC", "3F FF 00 06", VI_SUCCESS_MAX_CNT},
      {"bus error", VI_A32_SPACE, 2, 3, -2, 0xFFFFFE, "01 02 03 04 05 06", "0C 00 FF FF FE 00 00 00 03 FF FF FF FE 03",
       "02 01 04 03 06 05", "BF FF 00 38", VI_ERROR_BERR},
      {"count 0 bytes", 0x0105, 1, 0, 1, 0, "", "0B 00 00 00 00 00 00 00 00 00 00 00 01 05", "", "00 00 00 00",
       VI_SUCCESS},
      {"count 0 words", VI_A24_SPACE, 2, 0, 1, 0, "", "0C 00 00 00 00 00 00 00 00 00 00 00 01 02", "", "00 00 00 00",
       VI_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nextCase();
    expectData(hex(c.request));
    expectData(hex(c.data), {hex(c.reply)});
    const Bytes buffer = hex(c.buffer);
    Bytes caller = buffer;
    caller.push_back(0xEE);  // keeps data() valid for count 0
    EXPECT_EQ(TELMOR_moveOut(data, c.space, c.width, c.count, c.increment, c.offset, caller.data()), c.status);
    caller.pop_back();
    // The swap has to happen in a copy; swapping in place would send the same bytes but fail here.
    EXPECT_EQ(toHex(caller), toHex(buffer));
    EXPECT_EQ(callsOn(data), framed({Call::Write, Call::Write, Call::Read}));
    EXPECT_EQ(timeoutsSet(), (std::vector<std::uint64_t>{30000, kOwnTimeout}));
    // The four status bytes are all that is read.
    EXPECT_EQ(readCounts(), std::vector<ViUInt32>{4});
    // Three words must ask for 6 bytes and zero words for 0. The row for zero words comes after
    // one that recorded 6, so its 0 has to come from a new allocation.
    if (kComponentHeapWatched && c.width == 2) {
      EXPECT_EQ(lastNothrowArraySize.load(), 2u * c.count);
    }
    EXPECT_EQ(liveNothrowArray.load(), nullptr) << "swap copy not freed";
    expectCleanEnd(kOwnTimeout);
  }
}

// The same two counts as for the move in: 4099 words make 8198 bytes of data, 65536 words make
// 131072.
TEST_F(MoveOut, LargeWordBlockGoesMostSignificantByteFirst) {
  for (ViUInt32 count : {4099u, 65536u}) {
    SCOPED_TRACE(count);
    nextCase();
    const WordBlock block(count);
    const Bytes request = withCount(hex("0C 00 01 00 00 00 00 00 00 00 00 00 01 02"), count);
    expectData(request);
    expectData(block.wire, {hex("00 00 00 00")});
    // The caller works on its own copy, so that block.host stays as the reference for the check
    // after the call.
    const Bytes caller = block.host;
    EXPECT_EQ(TELMOR_moveOut(data, VI_A24_SPACE, 2, count, 1, 0x10000, caller.data()), VI_SUCCESS);
    EXPECT_TRUE(caller == block.host);
    expectCleanEnd(kOwnTimeout);
  }
}

// The rows stop the call at successive steps. Besides the restored timeout and the unlock, they
// demand that a failure after the swap copy exists still frees it, as when the data write or the
// status read fails.
TEST_F(MoveOut, FailuresRestoreTheTimeoutUnlockAndFreeTheCopy) {
  const char* request = "0C 00 12 34 56 00 00 00 02 00 00 00 01 02";
  const struct {
    const char* name;
    ViUInt16 width;
    visasim::Fault fault;
    // The copy is allocated after the request has gone out. A failed allocation thus leaves the
    // interpreter waiting for data, which is why that row expects one message sent and a Clear
    // after the first Write.
    bool failAllocation;
    int sent;  // messages that reach the interpreter: none, the request, or both
    ViStatus status;
    std::vector<Call> calls;
  } cases[] = {
      {"timeout read",
       2,
       {Call::GetAttribute, 0, 1, VI_ERROR_NSUP_ATTR},
       false,
       0,
       VI_ERROR_NSUP_ATTR,
       {Call::GetAttribute}},
      {"lock", 2, {Call::Lock, 0, 1, VI_ERROR_TMO}, false, 0, VI_ERROR_TMO, {Call::GetAttribute, Call::Lock}},
      {"timeout raise",
       2,
       {Call::SetAttribute, 0, 1, VI_ERROR_NSUP_ATTR_STATE},
       false,
       0,
       VI_ERROR_NSUP_ATTR_STATE,
       framed({})},
      {"width 4", 4, {}, false, 0, VI_ERROR_NSUP_WIDTH, framed({})},
      {"request write", 2, {Call::Write, 0, 1, VI_ERROR_IO}, false, 0, VI_ERROR_IO, framed({Call::Write, Call::Clear})},
      {"swap copy allocation", 2, {}, true, 1, VI_ERROR_ALLOC, framed({Call::Write, Call::Clear})},
      {"word data write",
       2,
       {Call::Write, 0, 2, VI_ERROR_IO},
       false,
       1,
       VI_ERROR_IO,
       framed({Call::Write, Call::Write, Call::Clear})},
      {"byte data write",
       1,
       {Call::Write, 0, 2, VI_ERROR_IO},
       false,
       1,
       VI_ERROR_IO,
       framed({Call::Write, Call::Write, Call::Clear})},
      {"status read",
       2,
       {Call::Read, 0, 1, VI_ERROR_TMO},
       false,
       2,
       VI_ERROR_TMO,
       framed({Call::Write, Call::Write, Call::Read, Call::Clear})},
      {"status short",
       2,
       {.call = Call::Read, .shortRead = 2},
       false,
       2,
       VI_ERROR_IO,
       framed({Call::Write, Call::Write, Call::Read, Call::Clear})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is skipped before anything is scripted or armed, so nothing is left over for the
    // next one.
    if (c.failAllocation && !kComponentHeapWatched) continue;
    nextCase();
    const ViUInt32 count = c.width == 1 ? 4 : 2;  // four bytes either way
    // The template is a word request. For the byte row the count field becomes 00 00 00 04 and the
    // first byte 0B; the rest stays the same.
    Bytes wireRequest = withCount(hex(request), count);
    if (c.width == 1) wireRequest[0] = 0x0B;
    if (c.sent >= 1) expectData(wireRequest);
    if (c.sent >= 2) expectData(hex(c.width == 1 ? "34 12 78 56" : "12 34 56 78"), {hex("00 00 00 00")});
    if (c.fault.call != Call::Any) visasim::addFault(c.fault);
    // Armed only once the script is in place, and used up by the next nothrow array allocation
    // alone.
    failNextNothrowArray = c.failAllocation;
    const Bytes caller = hex("34 12 78 56");
    EXPECT_EQ(TELMOR_moveOut(data, VI_A24_SPACE, c.width, count, 1, 0x123456, caller.data()), c.status);
    EXPECT_EQ(callsOn(data), c.calls);
    EXPECT_FALSE(failNextNothrowArray.load()) << "the swap copy was never asked for";
    EXPECT_EQ(liveNothrowArray.load(), nullptr) << "swap copy not freed";
    expectCleanEnd(kOwnTimeout);
  }
}

// Both messages are expected but neither has a reply, so the call gets as far as the status read
// and waits there.
TEST_F(MoveOut, StatusReadWaitsTheRaisedTimeout) {
  expectData(hex("0B 00 00 00 00 00 00 00 01 00 00 00 01 02"));
  expectData(hex("42"));
  const Bytes caller = hex("42");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TELMOR_moveOut(data, VI_A24_SPACE, 1, 1, 1, 0, caller.data()), VI_ERROR_TMO);
  const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // 30000 ms scaled by 0.001; the session's own 1234 ms would end after about 1.2 ms.
  EXPECT_GE(waited, 25.0);
  EXPECT_EQ(callsOn(data), framed({Call::Write, Call::Write, Call::Read, Call::Clear}));
  expectCleanEnd(kOwnTimeout);
}

// The checks come in the same order as for the move in: null buffer, count, offset.
TEST_F(MoveOut, RefusalsBeforeAnyCall) {
  const Bytes buffer(4, 0x11);
  const struct {
    const char* name;
    ViConstBuf buffer;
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
    EXPECT_EQ(TELMOR_moveOut(data, VI_A24_SPACE, 2, c.count, 1, c.offset, c.buffer), c.status);
    // Width 4 must give the same status as width 2, which shows that the width has not been looked
    // at yet.
    EXPECT_EQ(TELMOR_moveOut(data, VI_A24_SPACE, 4, c.count, 1, c.offset, c.buffer), c.status);
  }
  // Covers both calls of each row, as the trace is never cleared in the loop.
  EXPECT_TRUE(visasim::trace().empty());
}

}  // namespace
