// The failure paths that every one-request, one-reply export of the VXI services and the
// backplane query shares: a failed lock sends nothing, a failed write or read or a short reply
// is cleared before the unlock, and none of them writes an out value.
#include <gtest/gtest.h>

#include <functional>

#include "session_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// Puts each export of one request and one reply through the same set of transport faults. A table
// of operations supplies the request, a good reply and a function that makes the call and judges
// its out values; the test crosses it with a table of faults. For each pair it clears the shared
// trace and faults, scripts the exchange if the write can succeed, makes the call and compares
// status and VISA calls. One more test covers a reply that is too long.
class StandardExchange : public SessionFixture {};

// Patterns put in the out values before a call. One that is still there afterwards shows that the
// call did not write it.
constexpr ViUInt32 kUntouched32 = 0x5A5A5A5A;
constexpr ViUInt16 kUntouched16 = 0x5A5A;

// Hides the different parameter lists behind one signature, so that the fault loop can treat all
// exports alike. An export added to the table gets every fault case with it.
struct Operation {
  const char* name;
  const char* request;
  const char* reply;  // well formed, status 0
  // Calls the export and tells whether its out values are as a failed exchange leaves them.
  std::function<ViStatus(ViSession, bool& outsAsAfterFailure)> call;
};

// Exports without out values report true, having nothing to spoil. A backplane query whose
// exchange fails must leave all four values alone, unlike one whose reply reports an error, which
// stores 0xFFFF and zeros.
std::vector<Operation> operations() {
  return {
      {"mapTrigger", "13 00 00 00 FF FE 00 00", "00 00 00 00",
       [](ViSession s, bool& same) {
         same = true;
         return TELMOR_mapTrigger(s, 0, -2, 0);
       }},
      {"unmapTrigger", "14 00 00 09 00 00", "00 00 00 00",
       [](ViSession s, bool& same) {
         same = true;
         return TELMOR_unmapTrigger(s, 9, 0);
       }},
      {"memAlloc", "0F 00 00 10 00", "00 00 00 00 00 20 00 00",
       [](ViSession s, bool& same) {
         ViUInt32 offset = kUntouched32;
         const ViStatus status = TELMOR_memAlloc(s, 0x1000, &offset);
         same = offset == 0;  // set to 0 on entry, kept on failure
         return status;
       }},
      {"memFree", "10 00 20 00 00", "00 00 00 00",
       [](ViSession s, bool& same) {
         same = true;
         return TELMOR_memFree(s, 0x200000);
       }},
      {"VxiCommandQuery", "12 18 02 02 00 00 CD FF", "00 00 00 00 00 00 12 34",
       [](ViSession s, bool& same) {
         // The mode 0x0202 expects a response, so an untouched value here means that the failed
         // exchange held it back and not that the mode asked for none.
         ViUInt32 response = kUntouched32;
         const ViStatus status = TELMOR_VxiCommandQuery(s, 24, 0x0202, 0xCDFF, &response);
         same = response == kUntouched32;
         return status;
       }},
      {"assertIntrSignal", "16 00 00 03 00 00 FD 18", "00 00 00 00",
       [](ViSession s, bool& same) {
         same = true;
         return TELMOR_assertIntrSignal(s, 3, 0xFD18);
       }},
      {"assertUtilSignal", "15 00 00 02", "00 00 00 00",
       [](ViSession s, bool& same) {
         same = true;
         return TELMOR_assertUtilSignal(s, VI_UTIL_ASSERT_SYSFAIL);
       }},
      {"getBackplaneInfo", "17 00", "00 00 00 00 12 34 56 78 00 00 03 FF 00 00 00 10 00 01 00 02",
       [](ViSession s, bool& same) {
         ViUInt16 first = kUntouched16, fourth = kUntouched16;
         ViUInt32 second = kUntouched32, third = kUntouched32;
         const ViStatus status = TELMOR_getBackplaneInfo(s, &first, &second, &third, &fourth);
         same = first == kUntouched16 && second == kUntouched32 && third == kUntouched32 && fourth == kUntouched16;
         return status;
       }},
  };
}

// How far the exchange got decides the clean-up. Without the lock there is nothing to undo, so the
// call list ends there. Once a write has been tried, the session is cleared so that half a message
// or a late reply cannot disturb the next exchange, and the clear comes before the unlock, while
// no other user can get in between.
TEST_F(StandardExchange, FailuresClearBeforeUnlockAndWriteNoOutValue) {
  const std::vector<Call> cleared{Call::Lock, Call::Write, Call::Read, Call::Clear, Call::Unlock};
  for (const Operation& op : operations()) {
    const Bytes reply = hex(op.reply);
    // Built anew for each operation because the short read depends on its reply: 20 bytes are cut
    // to 19 for the backplane query and 4 to 3 for a plain status. A short read succeeds as far as
    // VISA is concerned, so VI_ERROR_IO has to come from the export's own length check.
    const struct {
      const char* name;
      visasim::Fault fault;
      ViStatus status;
      std::vector<Call> calls;
    } faults[] = {
        {"lock", {Call::Lock, 0, 1, VI_ERROR_TMO}, VI_ERROR_TMO, {Call::Lock}},
        {"invalid session lock", {Call::Lock, 0, 1, VI_ERROR_INV_OBJECT}, VI_ERROR_INV_OBJECT, {Call::Lock}},
        {"write", {Call::Write, 0, 1, VI_ERROR_IO}, VI_ERROR_IO, {Call::Lock, Call::Write, Call::Clear, Call::Unlock}},
        {"read", {Call::Read, 0, 1, VI_ERROR_TMO}, VI_ERROR_TMO, cleared},
        {"reply short by one",
         {.call = Call::Read, .shortRead = static_cast<long>(reply.size()) - 1},
         VI_ERROR_IO,
         cleared},
        {"empty reply", {.call = Call::Read, .shortRead = 0}, VI_ERROR_IO, cleared},
    };
    for (const auto& f : faults) {
      SCOPED_TRACE(std::string(op.name) + ", " + f.name);
      visasim::clearTrace();
      visasim::clearFaults();
      // Only with a read fault does the request arrive. After a failed lock or write nothing does,
      // and an expected request would stay unmet.
      if (f.fault.call == Call::Read) expectData(hex(op.request), {reply});
      visasim::addFault(f.fault);
      // Starts as false, so an operation that forgets to report fails the check.
      bool outsAsAfterFailure = false;
      EXPECT_EQ(op.call(data, outsAsAfterFailure), f.status);
      EXPECT_TRUE(outsAsAfterFailure);
      EXPECT_EQ(callsOn(data), f.calls);
      expectCleanEnd();
    }
  }
}

// The reply has 9 bytes where 8 are asked for. Filling the count makes the read return
// VI_SUCCESS_MAX_CNT, which must stay inside the exchange: the caller gets the status 0 from the
// reply.
TEST_F(StandardExchange, ReplyLongerThanAskedIsNoFault) {
  // The reply fills the count without END: the status and the result are taken from it.
  expectData(hex("0F 00 00 10 00"), {hex("00 00 00 00 00 20 00 00 99")});
  ViUInt32 offset = kUntouched32;
  EXPECT_EQ(TELMOR_memAlloc(data, 0x1000, &offset), VI_SUCCESS);
  EXPECT_EQ(offset, 0x200000u);
  // Confirms that the read really ended on its count and that the export did not go back for the
  // ninth byte.
  const auto reads = entries(data, Call::Read);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].status, VI_SUCCESS_MAX_CNT);
  expectCleanEnd();
}

}  // namespace
