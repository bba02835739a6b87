// TELMOR_memAlloc and TELMOR_memFree against a scripted interpreter: requests byte for byte,
// the offset taken only from a reply that does not report an error, the timeout left alone.
#include <gtest/gtest.h>

#include "session_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// Checks allocation and release of shared memory as single exchanges with a scripted peer. Each
// case queues a request and its reply, makes the call and compares the status, the offset where
// there is one, and the order of VISA calls. The trace is cleared per case so that this order
// belongs to one call.
class SharedMemory : public SessionFixture {};

// The calls of a complete exchange. An error status in the reply does not change them: both tests
// expect this list for their refused cases too.
const std::vector<Call> kExchange{Call::Lock, Call::Write, Call::Read, Call::Unlock};

// The request is 0F and the size as 32 bits, high byte first, so 0x1000 becomes 00 00 10 00. The
// reply is a 32-bit status and then the offset. The refused case carries a plausible offset,
// 0x200000, which must not reach the caller.
TEST_F(SharedMemory, AllocRequestsAndOffsets) {
  const struct {
    const char* name;
    ViUInt32 size;
    const char* request;
    const char* reply;
    ViStatus status;
    ViUInt32 offset;
  } cases[] = {
      {"4 KiB", 0x1000, "0F 00 00 10 00", "00 00 00 00 00 20 00 00", VI_SUCCESS, 0x200000},
      {"size sent whole, positive status", 0xFFFFFFFF, "0F FF FF FF FF", "3F FF 00 06 89 AB CD EF", VI_SUCCESS_MAX_CNT,
       0x89ABCDEF},
      {"refused: offset stays 0", 0x01000000, "0F 01 00 00 00", "BF FF 00 3C 00 20 00 00", VI_ERROR_ALLOC, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    visasim::clearTrace();
    expectData(hex(c.request), {hex(c.reply)});
    // Not 0, so the 0 expected after a refusal must have been stored by the call.
    ViUInt32 offset = 0x5A5A5A5A;
    EXPECT_EQ(TELMOR_memAlloc(data, c.size, &offset), c.status);
    EXPECT_EQ(offset, c.offset);
    // No timeout is read or set.
    EXPECT_EQ(callsOn(data), kExchange);
    expectCleanEnd();
  }
}

// The offset is sent whole, as 0xF0000001 shows with its top and bottom bits set. The reply is the
// status alone, 4 bytes.
TEST_F(SharedMemory, FreeRequestsAndStatuses) {
  const struct {
    ViUInt32 offset;
    const char* request;
    const char* reply;
    ViStatus status;
  } cases[] = {
      {0x200000, "10 00 20 00 00", "00 00 00 00", VI_SUCCESS},
      {0xF0000001, "10 F0 00 00 01", "BF FF 00 3E", VI_ERROR_IO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    visasim::clearTrace();
    expectData(hex(c.request), {hex(c.reply)});
    EXPECT_EQ(TELMOR_memFree(data, c.offset), c.status);
    EXPECT_EQ(callsOn(data), kExchange);
    expectCleanEnd();
  }
}

TEST_F(SharedMemory, AllocWithoutOffsetPointerRefusedBeforeAnyCall) {
  EXPECT_EQ(TELMOR_memAlloc(data, 0x1000, nullptr), VI_ERROR_USER_BUF);
  EXPECT_TRUE(visasim::trace().empty());
}

}  // namespace
