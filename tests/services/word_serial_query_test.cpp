// TELMOR_VxiCommandQuery against a scripted interpreter: the request byte for byte, and the
// response written only when the mode expects one and the reply reports no error.
#include <gtest/gtest.h>

#include "session_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// Checks the command query as a scripted exchange whose out value is conditional. Each case queues
// request and reply, calls the export with a marked response and then compares the status, the
// response and the calls made. The reply has the same length in each case, so a mode without a
// response must still read it all.
class CommandQuery : public SessionFixture {};

// Marks the response before a call, so that "not written" can be told from any value the replies
// carry.
constexpr ViUInt32 kUntouched = 0x5A5A5A5A;

// The request is 12, the low byte of the logical address, the mode and the 32-bit command, so
// 0x0118 is sent as 18. In these cases the low byte of the mode decides about the response: 0x0202
// stores 0x1234, while 0x0200 leaves the mark although the same value is in the reply. A negative
// status leaves it too.
TEST_F(CommandQuery, RequestsAndResponses) {
  const struct {
    const char* name;
    ViUInt16 logicalAddress, mode;
    ViUInt32 command;
    const char* request;
    const char* reply;
    ViStatus status;
    ViUInt32 response;
  } cases[] = {
      {"16-bit command and response", 24, 0x0202, 0xCDFF, "12 18 02 02 00 00 CD FF", "00 00 00 00 00 00 12 34",
       VI_SUCCESS, 0x1234},
      {"no response expected", 24, 0x0200, 0xCDFF, "12 18 02 00 00 00 CD FF", "00 00 00 00 00 00 12 34", VI_SUCCESS,
       kUntouched},
      {"32-bit command, 16-bit response", 5, 0x0402, 0x12345678, "12 05 04 02 12 34 56 78", "00 00 00 00 00 00 12 34",
       VI_SUCCESS, 0x1234},
      {"32-bit response whole, positive status", 5, 0x0404, 0, "12 05 04 04 00 00 00 00", "3F FF 00 06 89 AB CD EF",
       VI_SUCCESS_MAX_CNT, 0x89ABCDEF},
      {"response only", 5, 0x0004, 0, "12 05 00 04 00 00 00 00", "00 00 00 00 00 00 00 01", VI_SUCCESS, 1},
      {"logical address low byte", 0x0118, 0x0202, 0xCDFF, "12 18 02 02 00 00 CD FF", "00 00 00 00 00 00 12 34",
       VI_SUCCESS, 0x1234},
      {"device failure leaves the response", 24, 0x0202, 0xCDFF, "12 18 02 02 00 00 CD FF", "BF FF 00 15 00 00 12 34",
       VI_ERROR_TMO, kUntouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    visasim::clearTrace();
    expectData(hex(c.request), {hex(c.reply)});
    ViUInt32 response = kUntouched;
    EXPECT_EQ(TELMOR_VxiCommandQuery(data, c.logicalAddress, c.mode, c.command, &response), c.status);
    EXPECT_EQ(response, c.response);
    EXPECT_EQ(callsOn(data), (std::vector<Call>{Call::Lock, Call::Write, Call::Read, Call::Unlock}));
    // The whole reply is asked for, whatever the mode.
    const auto reads = entries(data, Call::Read);
    ASSERT_EQ(reads.size(), 1u);
    // Four bytes of status and four of response. Asking for fewer when no response is expected
    // would leave bytes behind for the next exchange to read.
    EXPECT_EQ(reads[0].count, 8u);
    expectCleanEnd();
  }
}

// The response is optional, unlike the offset of TELMOR_memAlloc: the command is still sent, the
// reply read and its positive status returned, and only the storing is left out.
TEST_F(CommandQuery, NullResponsePointerIsServed) {
  expectData(hex("12 18 02 02 00 00 CD FF"), {hex("3F FF 00 06 00 00 12 34")});
  EXPECT_EQ(TELMOR_VxiCommandQuery(data, 24, 0x0202, 0xCDFF, nullptr), VI_SUCCESS_MAX_CNT);
  expectCleanEnd();
}

}  // namespace
