// The call trace of the VISA stand-in, its readable I/O trace and the status names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "standin_fixture.h"

namespace visasim::test {
namespace {

// Formats a handle as the I/O trace does, with eight upper-case digits: 26 becomes 0x0000001A.
// That is 10 characters and the terminator, which fits the 16 bytes.
std::string handle(ViSession vi) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(vi));
  return text;
}

TEST_F(StandinTest, TraceRecordsEveryCallWithItsArguments) {
  // Drops the fixture's viOpenDefaultRM, which would otherwise be entry 0 and shift every index
  // below.
  clearTrace();
  ViSession vi = 0;
  ASSERT_EQ(viOpen(rm, "GPIB0::7::INSTR", VI_NULL, 1500, &vi), VI_SUCCESS);
  ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 5000, VI_NULL, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
  ViUInt32 timeout = 0;
  ASSERT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &timeout), VI_SUCCESS);
  ASSERT_EQ(write(vi, "abcdef"), VI_SUCCESS);
  std::string text;
  // Four of the six echoed bytes fill the buffer before the message ends, hence
  // VI_SUCCESS_MAX_CNT.
  ASSERT_EQ(read(vi, 4, text), VI_SUCCESS_MAX_CNT);
  ASSERT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_SUCCESS);
  // The write and read above queue no completion event, so this runs into its timeout, scaled to
  // 0.4 ms.
  ASSERT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 400, VI_NULL, VI_NULL), VI_ERROR_TMO);
  ASSERT_EQ(viClear(vi), VI_SUCCESS);
  ASSERT_EQ(viUnlock(vi), VI_SUCCESS);
  ASSERT_EQ(viClose(vi), VI_SUCCESS);

  const auto entries = trace();
  const std::vector<Call> calls{Call::Open,  Call::Lock,        Call::SetAttribute, Call::GetAttribute,
                                Call::Write, Call::Read,        Call::EnableEvent,  Call::WaitOnEvent,
                                Call::Clear, Call::Unlock,      Call::Close};
  // Fatal, because the checks below index up to entry 10.
  ASSERT_EQ(entries.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(entries[i].call, calls[i]) << i;
  // An open is recorded under the manager it was called on, with the new handle in opened. This is
  // why the session loop at the end starts at 1.
  EXPECT_EQ(entries[0].session, rm);
  EXPECT_EQ(entries[0].resource, "GPIB0::7::INSTR");
  // The trace keeps the timeout as the caller passed it, not the scaled one.
  EXPECT_EQ(entries[0].timeout, 1500u);
  EXPECT_EQ(entries[0].opened, vi);
  EXPECT_EQ(entries[1].session, vi);
  // What value holds depends on the call: the lock type here, the attribute's value for both set
  // and get, and the event type for the event calls.
  EXPECT_EQ(entries[1].value, VI_EXCLUSIVE_LOCK);
  EXPECT_EQ(entries[1].timeout, 5000u);
  EXPECT_EQ(entries[2].attribute, VI_ATTR_TMO_VALUE);
  EXPECT_EQ(entries[2].value, 300u);
  EXPECT_EQ(entries[3].attribute, VI_ATTR_TMO_VALUE);
  EXPECT_EQ(entries[3].value, 300u);
  // count is what the caller asked for, returned what was transferred; bytes holds only the
  // transferred part.
  EXPECT_EQ(entries[4].count, 6u);
  EXPECT_EQ(entries[4].returned, 6u);
  EXPECT_EQ(entries[4].bytes, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));
  EXPECT_EQ(entries[5].count, 4u);
  EXPECT_EQ(entries[5].returned, 4u);
  EXPECT_EQ(entries[5].status, VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(entries[5].bytes, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(entries[6].value, VI_EVENT_IO_COMPLETION);
  EXPECT_EQ(entries[7].value, VI_EVENT_IO_COMPLETION);
  EXPECT_EQ(entries[7].timeout, 400u);
  EXPECT_EQ(entries[7].status, VI_ERROR_TMO);
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i].session, vi) << i;
}

TEST_F(StandinTest, DisabledTraceRecordsNothing) {
  const ViSession vi = open("GPIB0::7::INSTR");
  clearTrace();
  setTraceEnabled(false);
  ASSERT_EQ(write(vi, "quiet"), VI_SUCCESS);
  std::string text;
  ASSERT_EQ(read(vi, 10, text), VI_SUCCESS);
  EXPECT_TRUE(trace().empty());
  setTraceEnabled(true);
  ASSERT_EQ(viClear(vi), VI_SUCCESS);
  // Only the clear is there: calls made while the trace was off are not added later.
  EXPECT_EQ(trace().size(), 1u);
}

TEST_F(StandinTest, IoTraceShowsOneReadableLinePerCall) {
  const ViSession vi = open("GPIB0::7::INSTR");
  std::vector<std::string> lines;
  // The callback holds a reference to lines, so the vector has to live as long as the callback is
  // installed.
  setIoTrace([&](const std::string& line) { lines.push_back(line); });
  setTraceEnabled(false);  // the readable trace does not need the stored one
  ASSERT_EQ(write(vi, "Laddrs?"), VI_SUCCESS);
  // Bytes that are not printable text show up as hex pairs instead of a quoted string.
  const ViByte binary[] = {0x06, 0x00, 0x00, 0xC0};
  ViUInt32 count = 0;
  ASSERT_EQ(viWrite(vi, binary, 4, &count), VI_SUCCESS);
  // Longer than the 32 characters a line shows; the rest becomes "..." while the count still says
  // 40.
  const std::string longText(40, 'x');
  ASSERT_EQ(write(vi, longText), VI_SUCCESS);
  std::string text;
  // Replies queue in order, so this reads the start of the first message, "Lad" out of "Laddrs?",
  // although two more were written after it.
  ASSERT_EQ(read(vi, 3, text), VI_SUCCESS_MAX_CNT);
  ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 5000, VI_NULL, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(viUnlock(vi), VI_SUCCESS);
  EXPECT_EQ(viUnlock(vi), VI_ERROR_SESN_NLOCKED);
  // With the callback gone, the viClear below must add no line.
  setIoTrace(nullptr);
  ASSERT_EQ(viClear(vi), VI_SUCCESS);

  const std::string h = handle(vi);
  // A write shows its data among the arguments, a read after the status, since its data exists
  // only once the call is done. The lock line gives the unscaled 5000 ms.
  const std::vector<std::string> expected{
      "viWrite(" + h + ", \"Laddrs?\", 7) -> VI_SUCCESS",
      "viWrite(" + h + ", 06 00 00 C0, 4) -> VI_SUCCESS",
      "viWrite(" + h + ", \"" + std::string(32, 'x') + "\"..., 40) -> VI_SUCCESS",
      "viRead(" + h + ", 3) -> VI_SUCCESS_MAX_CNT, \"Lad\", 3",
      "viLock(" + h + ", 1, 5000 ms) -> VI_SUCCESS",
      "viUnlock(" + h + ") -> VI_SUCCESS",
      "viUnlock(" + h + ") -> VI_ERROR_SESN_NLOCKED",
  };
  // Comparing whole vectors also catches extra, missing or reordered lines.
  EXPECT_EQ(lines, expected);
}

TEST_F(StandinTest, StatusNamesAndDescriptions) {
  EXPECT_STREQ(statusName(VI_ERROR_TMO), "VI_ERROR_TMO");
  EXPECT_STREQ(statusName(VI_SUCCESS_MAX_CNT), "VI_SUCCESS_MAX_CNT");
  EXPECT_STREQ(statusName(VI_SUCCESS_QUEUE_NEMPTY), "VI_SUCCESS_QUEUE_NEMPTY");
  EXPECT_STREQ(statusName(VI_ERROR_WINDOW_MAPPED), "VI_ERROR_WINDOW_MAPPED");  // same low bits, other sign
  EXPECT_STREQ(statusName(VI_ERROR_CONN_LOST), "VI_ERROR_CONN_LOST");
  // An unknown code has no name and gives null, so callers must check before printing;
  // viStatusDesc below covers the same code with a text and a warning.
  EXPECT_EQ(statusName(0x12345), nullptr);

  char desc[256];
  EXPECT_EQ(viStatusDesc(rm, VI_ERROR_RSRC_LOCKED, desc), VI_SUCCESS);
  EXPECT_STREQ(desc, "VI_ERROR_RSRC_LOCKED");
  // A null handle is accepted, so a status can be described without any open session.
  EXPECT_EQ(viStatusDesc(VI_NULL, VI_SUCCESS, desc), VI_SUCCESS);
  EXPECT_STREQ(desc, "VI_SUCCESS");
  EXPECT_EQ(viStatusDesc(rm, 0x12345, desc), VI_WARN_UNKNOWN_STATUS);
  // The number is padded to eight hex digits.
  EXPECT_STREQ(desc, "Unknown status 0x00012345");
  EXPECT_EQ(viStatusDesc(rm, VI_SUCCESS, nullptr), VI_ERROR_USER_BUF);
}

}  // namespace
}  // namespace visasim::test
