// TELMOR_mapTrigger and TELMOR_unmapTrigger against a scripted interpreter: requests byte for
// byte and the reply status passed on unchanged.
#include <gtest/gtest.h>

#include "session_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// Checks mapping and unmapping of triggers through one table, since the two differ only in the
// leading byte and in the mode that mapping adds. Each case scripts the exchange, makes the call
// its flag selects and compares the status and the VISA calls.
class TriggerMap : public SessionFixture {};

// Source and destination are signed and go out as 16 bits in two's complement, high byte first: -2
// becomes FF FE and -32768 becomes 80 00. A map request has 8 bytes with the mode at the end, an
// unmap request 6. No value is checked for range before it is sent.
TEST_F(TriggerMap, RequestsAndStatuses) {
  const struct {
    const char* name;
    bool map;
    ViInt16 source, destination;
    ViUInt16 mode;
    const char* request;
    const char* reply;
    ViStatus status;
  } cases[] = {
      {"map to a negative line", true, 0, -2, 0, "13 00 00 00 FF FE 00 00", "00 00 00 00", VI_SUCCESS},
      {"map, already mapped", true, 0x2000, 0x0007, 0xABCD, "13 00 20 00 00 07 AB CD", "3F FF 00 7E",
       VI_SUCCESS_TRIG_MAPPED},
      {"map refused", true, -1, 0x7FFF, 0xFFFF, "13 00 FF FF 7F FF FF FF", "BF FF 00 42", VI_ERROR_LINE_IN_USE},
      {"unmap", false, 9, 0, 0, "14 00 00 09 00 00", "00 00 00 00", VI_SUCCESS},
      {"unmap refused", false, -32768, 0x0102, 0, "14 00 80 00 01 02", "BF FF 00 3A", VI_ERROR_INV_SETUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    visasim::clearTrace();
    expectData(hex(c.request), {hex(c.reply)});
    // Unmapping takes no mode, so the mode column means nothing in those rows.
    const ViStatus status = c.map ? TELMOR_mapTrigger(data, c.source, c.destination, c.mode)
                                  : TELMOR_unmapTrigger(data, c.source, c.destination);
    EXPECT_EQ(status, c.status);
    // The same list for refused cases: an error in a well-formed reply needs no clear.
    EXPECT_EQ(callsOn(data), (std::vector<Call>{Call::Lock, Call::Write, Call::Read, Call::Unlock}));
    expectCleanEnd();
  }
}

}  // namespace
