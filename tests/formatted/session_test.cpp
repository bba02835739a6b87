// viPrintf, viScanf, viQueryf and the buffer calls on a session to a canned instrument:
// the exact messages that reach it, the values parsed from its responses, and when the
// buffers send and drop what they hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "canned_instrument.h"

using namespace telmor::test;

namespace {

// Each text is one whole message, so comparing this list with what the device got checks where
// messages were split as well as their bytes.
std::vector<Bytes> messages(std::initializer_list<std::string> texts) {
  std::vector<Bytes> all;
  for (const std::string& text : texts) all.push_back(bytesOf(text));
  return all;
}

// Fills the data with a fixed, repeatable pattern: bytes 0 to 3 are 0, 7, 14 and 21, and byte 38
// is 0x0A (38 * 7 = 266, less 256), so longer blocks carry line feeds of their own.
Bytes pattern(std::size_t size) {
  Bytes data(size);
  // 7 * 256 is a multiple of 256, so i * 7 alone would repeat every 256 bytes. Adding i >> 8
  // shifts each run by one (byte 256 is 1, not 0), so a block with 256 bytes dropped or doubled
  // does not compare equal.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  return data;
}

// "<prefix>#<n><digits>": a definite-length block header.
std::string blockHeader(std::string prefix, const std::string& digits) {
  prefix += '#';
  // The header has a single character for the number of digits, so digits may hold nine at most.
  // "CURV " with "10" gives "CURV #210".
  prefix += std::to_string(digits.size());
  prefix += digits;
  return prefix;
}

Bytes concat(const std::string& head, const Bytes& body, const std::string& tail = "") {
  Bytes all = bytesOf(head);
  all.insert(all.end(), body.begin(), body.end());
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

using Printf = InstrumentFixture;

TEST_F(Printf, EachLineFeedOfTheFormatEndsAMessage) {
  EXPECT_EQ(viPrintf(vi, "*RST\n"), VI_SUCCESS);
  // The line feed in the middle of the format sends the first message before the rest is written,
  // so one call yields two messages.
  EXPECT_EQ(viPrintf(vi, "VOLT %.3f;CURR %d\nOUTP ON\n", 1.25, 2), VI_SUCCESS);
  EXPECT_EQ(device->written(), messages({"*RST\n", "VOLT 1.250;CURR 2\n", "OUTP ON\n"}));
}

TEST_F(Printf, WithoutALineFeedTheBufferWaitsForAFlush) {
  EXPECT_EQ(viPrintf(vi, "VOLT "), VI_SUCCESS);
  EXPECT_EQ(viPrintf(vi, "%d", 5), VI_SUCCESS);
  EXPECT_TRUE(device->written().empty());
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
  // Both calls wrote into the same buffer, so their text arrives joined in one message.
  EXPECT_EQ(device->written(), messages({"VOLT 5"}));
  // Flush on access: every call sends what it wrote.
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
  EXPECT_EQ(viPrintf(vi, "A"), VI_SUCCESS);
  EXPECT_EQ(viPrintf(vi, "B"), VI_SUCCESS);
  // The device's list keeps growing through the test, so the message from the first flush is still
  // at its head.
  EXPECT_EQ(device->written(), messages({"VOLT 5", "A", "B"}));
}

TEST_F(Printf, AFullBufferIsSent) {
  ASSERT_EQ(viSetBuf(vi, VI_WRITE_BUF, 8), VI_SUCCESS);
  ViUInt32 size = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_WR_BUF_SIZE, &size), VI_SUCCESS);
  EXPECT_EQ(size, 8u);
  // 19 bytes go through an 8-byte buffer: two full pieces of 8, then the last 3, sent by the line
  // feed.
  EXPECT_EQ(viPrintf(vi, "0123456789ABCDEFxy\n"), VI_SUCCESS);
  EXPECT_EQ(device->written(), messages({"01234567", "89ABCDEF", "xy\n"}));
}

TEST_F(Printf, BinaryBlocksOfSeveralSizes) {
  // The sizes sit where the header's length field gains a digit: 9 gives "#19", 10 gives "#210",
  // 999 gives "#3999" and 1000 gives "#41000". Zero gives "#10" and no data.
  for (const std::size_t size : {0u, 1u, 9u, 10u, 999u, 1000u, 70000u}) {
    const Bytes data = pattern(size);
    // The buffer must hold the largest block with its header. A smaller one would send it in
    // pieces, and back() would see just the last.
    ASSERT_EQ(viSetBuf(vi, VI_WRITE_BUF, 100000), VI_SUCCESS);
    // The * takes its count as an int from the variable arguments, ahead of the data pointer, so
    // the size_t has to be cast.
    ASSERT_EQ(viPrintf(vi, "CURV %*b\n", static_cast<int>(size), data.data()), VI_SUCCESS) << size;
    const std::string digits = std::to_string(size);
    EXPECT_EQ(device->written().back(), concat(blockHeader("CURV ", digits), data, "\n"))
        << size;
  }
}

TEST_F(Printf, BlockElementsAndByteOrders) {
  const std::int16_t words[] = {0x0102, -2};
  const std::int32_t longs[] = {0x01020304};
  const std::int64_t quads[] = {0x0102030405060708};
  const float reals[] = {1.0f};
  const double doubles[] = {-2.0};
  // Elements go out most significant byte first unless !ol reverses them: -2 as 16 bits is FF FE
  // by default and FE FF with !ol. The count is in elements, while the header counts bytes, so
  // %2hb gives "#14".
  ASSERT_EQ(viPrintf(vi, "%2hb;%!ol2hb;%1lb;%1llb;%1zb;%1Zb\n", words, words, longs, quads, reals, doubles),
            VI_SUCCESS);
  const Bytes expected = {'#', '1', '4', 0x01, 0x02, 0xFF, 0xFE, ';', '#', '1', '4', 0x02, 0x01, 0xFE, 0xFF, ';',
                          '#', '1', '4', 0x01, 0x02, 0x03, 0x04, ';', '#', '1', '8', 1, 2, 3, 4, 5, 6, 7, 8, ';',
                          '#', '1', '4', 0x3F, 0x80, 0x00, 0x00, ';', '#', '1', '8', 0xC0, 0, 0, 0, 0, 0, 0, 0, '\n'};
  EXPECT_EQ(device->written(), std::vector<Bytes>{expected});
  // Indefinite blocks end with a line feed and END; raw data has no header.
  const std::uint8_t raw[] = {0x00, 0x0A, 0xFF};
  // The 0x0A inside the data must not end the message. The indefinite block does end it without a
  // line feed in the format, which is why the raw bytes of the next call arrive as a message of
  // their own.
  ASSERT_EQ(viPrintf(vi, "DATA %3B", raw), VI_SUCCESS);
  ASSERT_EQ(viPrintf(vi, "%3y", raw), VI_SUCCESS);
  ASSERT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
  EXPECT_EQ(device->written().at(1), concat("DATA #0", Bytes(raw, raw + 3), "\n"));
  EXPECT_EQ(device->written().at(2), Bytes(raw, raw + 3));
}

TEST_F(Printf, AFormatItRefusesSendsNothing) {
  EXPECT_EQ(viPrintf(vi, "PENDING;"), VI_SUCCESS);
  // The bad conversion comes after a complete line, yet not even "VOLT 1" may go out.
  EXPECT_EQ(viPrintf(vi, "VOLT %d\n%q\n", 1), VI_ERROR_INV_FMT);
  EXPECT_EQ(viPrintf(vi, "VOLT %ls\n", L"x"), VI_ERROR_NSUP_FMT);
  // Here the fault is in the read format, and the command is held back all the same.
  EXPECT_EQ(viQueryf(vi, "*IDN?\n", "%b", nullptr), VI_ERROR_INV_FMT);
  EXPECT_TRUE(device->written().empty());
  // What was buffered before is still there, unchanged.
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
  EXPECT_EQ(device->written(), messages({"PENDING;"}));
}

TEST_F(Printf, BufWriteAndDiscards) {
  ViUInt32 count = 0;
  EXPECT_EQ(viBufWrite(vi, reinterpret_cast<ViConstBuf>("XYZ"), 3, &count), VI_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF_DISCARD), VI_SUCCESS);
  // The second flush finds an empty buffer: it succeeds and sends no empty message.
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
  EXPECT_TRUE(device->written().empty());
  EXPECT_EQ(viBufWrite(vi, reinterpret_cast<ViConstBuf>("*CLS\n"), 5, &count), VI_SUCCESS);
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_SUCCESS);
  EXPECT_EQ(device->written(), messages({"*CLS\n"}));
  // The write goes through the library's viWrite, which the trace shows.
  bool traced = false;
  // One matching entry is enough; the session is compared too, so a write on another session does
  // not count.
  for (const auto& entry : visasim::trace())
    traced |= entry.call == visasim::Call::Write && entry.session == vi && entry.bytes == bytesOf("*CLS\n");
  EXPECT_TRUE(traced);
}

TEST_F(Printf, AClosedSessionDropsWhatItBuffered) {
  ASSERT_EQ(viPrintf(vi, "NEVER SENT"), VI_SUCCESS);
  ASSERT_EQ(viClose(vi), VI_SUCCESS);
  EXPECT_TRUE(device->written().empty());
  EXPECT_EQ(viPrintf(vi, "x"), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viFlush(vi, VI_WRITE_BUF), VI_ERROR_INV_OBJECT);
  // The resource manager's session is valid but has no formatted I/O, hence a different error from
  // the closed session's.
  EXPECT_EQ(viPrintf(rm, "x"), VI_ERROR_NSUP_OPER);
}

TEST_F(Printf, AnotherSessionsLockStopsTheWrite) {
  ViSession other = 0;
  ASSERT_EQ(viOpen(rm, kInstrumentName, VI_NULL, VI_NULL, &other), VI_SUCCESS);
  ASSERT_EQ(viLock(other, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  // The line feed makes the call send at once, so the lock's error comes back from viPrintf
  // itself.
  EXPECT_EQ(viPrintf(vi, "*RST\n"), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viUnlock(other), VI_SUCCESS);
  // The refused bytes were not kept for a later message.
  EXPECT_EQ(viPrintf(vi, "*CLS\n"), VI_SUCCESS);
  EXPECT_EQ(device->written(), messages({"*CLS\n"}));
}

using Scanf = InstrumentFixture;

TEST_F(Scanf, QueriesAgainstCannedResponses) {
  device->answer("*IDN?\n", "TELMOR,SIM-DMM,0,1.0\n");
  device->answer("MEAS:VOLT? 3\n", "+1.2345E+01\n");
  device->answer("LIST?\n", "1,2,3,4\n");
  char idn[64] = {};
  // %t reads up to END and keeps the line feed, as the expected string shows.
  EXPECT_EQ(viQueryf(vi, "*IDN?\n", "%t", idn), VI_SUCCESS);
  EXPECT_STREQ(idn, "TELMOR,SIM-DMM,0,1.0\n");
  double volts = 0;
  // The arguments of the write format come first, then those of the read format: 3 fills %d and
  // &volts receives %lf.
  EXPECT_EQ(viQueryf(vi, "MEAS:VOLT? %d\n", "%lf", 3, &volts), VI_SUCCESS);
  EXPECT_EQ(volts, 12.345);
  int list[8] = {};
  ViUInt32 count = 8;
  // count goes in as the room in the array, 8, and comes back as the number of values stored, 4.
  EXPECT_EQ(viQueryf(vi, "LIST?\n", "%,#d", &count, list), VI_SUCCESS);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(list[3], 4);
  EXPECT_EQ(device->written(), messages({"*IDN?\n", "MEAS:VOLT? 3\n", "LIST?\n"}));
}

TEST_F(Scanf, AQueryFlushesItsCommandEvenWithoutALineFeed) {
  // The answer is keyed to the command without a line feed, so a flush that added one would get no
  // reply.
  device->answer("*OPC?", "1\n");
  int done = 0;
  EXPECT_EQ(viQueryf(vi, "*OPC?", "%d", &done), VI_SUCCESS);
  EXPECT_EQ(done, 1);
}

TEST_F(Scanf, BinaryBlocksOfSeveralSizes) {
  // Sizes around the read buffer's 4096 bytes, with line feeds and zeros in the data.
  for (const std::size_t size : {0u, 1u, 10u, 4095u, 4096u, 4097u, 100000u}) {
    const Bytes data = pattern(size);
    const std::string digits = std::to_string(size);
    device->answer("CURV?\n", {concat(blockHeader("", digits), data, "\n")});
    // One element more than the block needs: a terminating line feed wrongly taken as data would
    // fit and show up in count.
    Bytes got(size + 1);
    ViUInt32 count = static_cast<ViUInt32>(got.size());
    ASSERT_EQ(viQueryf(vi, "CURV?\n", "%#b", &count, got.data()), VI_SUCCESS) << size;
    ASSERT_EQ(count, size);
    got.resize(count);
    EXPECT_EQ(got, data) << size;
    // Indefinite, ended by the line feed with END.
    device->answer("CURV?\n", {concat("#0", data, "\n")});
    // Clearing the array keeps the bytes of the definite block from passing for those of this one,
    // and count must be set again because the last call overwrote it.
    got.assign(size + 1, 0);
    count = static_cast<ViUInt32>(got.size());
    ASSERT_EQ(viQueryf(vi, "CURV?\n", "%#b", &count, got.data()), VI_SUCCESS) << size;
    got.resize(count);
    EXPECT_EQ(got, data) << size;
  }
}

TEST_F(Scanf, ALongBlockIsCutAndTheNextQueryStartsClean) {
  device->answer("CURV?\n", {concat("#18", pattern(8), "\n")});
  device->answer("*OPC?\n", "1\n");
  std::int16_t words[2] = {};
  ViUInt32 count = 2;
  // The block holds four 16-bit words and the array two. The other 4 bytes and the line feed must
  // be dropped, or the next query would start on them.
  EXPECT_EQ(viQueryf(vi, "CURV?\n", "%#hb", &count, words), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(count, 2u);
  // The pattern's first bytes, 0x00 and 0x07, are read most significant first.
  EXPECT_EQ(words[0], static_cast<std::int16_t>(0x0007));
  int done = 0;
  EXPECT_EQ(viQueryf(vi, "*OPC?\n", "%d", &done), VI_SUCCESS);
  EXPECT_EQ(done, 1);
}

TEST_F(Scanf, MalformedResponses) {
  device->answer("LIES?\n", "#15ab");
  device->answer("BIG?\n", "123456789012345678901234567890\n");
  device->answer("*OPC?\n", "1\n");
  char data[8];
  ViUInt32 count = sizeof data;
  // The header promises 5 bytes and 2 arrive; the call fails, but count still tells how many were
  // stored.
  EXPECT_EQ(viQueryf(vi, "LIES?\n", "%#b", &count, data), VI_ERROR_INV_FMT);
  EXPECT_EQ(count, 2u);
  int value = 0;
  // Thirty digits do not fit an int, which counts as a mismatch rather than a clipped value.
  EXPECT_EQ(viQueryf(vi, "BIG?\n", "%d", &value), VI_ERROR_INV_FMT);
  // A mismatch drops the rest of its response: the next query reads its own.
  EXPECT_EQ(viQueryf(vi, "*OPC?\n", "%d", &value), VI_SUCCESS);
  EXPECT_EQ(value, 1);
  // No response at all: the read times out.
  EXPECT_EQ(viQueryf(vi, "SILENT?\n", "%d", &value), VI_ERROR_TMO);
}

TEST_F(Scanf, ResponsesLongerThanTheReadBuffer) {
  ASSERT_EQ(viSetBuf(vi, VI_READ_BUF, 4), VI_SUCCESS);
  device->answer("N?\n", "123456789,abcdefghij\n");
  long long n = 0;
  char text[16] = {};
  // With 4 bytes per fill the number spans three fills ("1234", "5678", "9,ab"), and %s stops
  // before the line feed.
  EXPECT_EQ(viQueryf(vi, "N?\n", "%lld,%s", &n, text), VI_SUCCESS);
  EXPECT_EQ(n, 123456789);
  EXPECT_STREQ(text, "abcdefghij");
}

TEST_F(Scanf, WhatAScanfLeavesTheNextOneReads) {
  device->answer("PAIR?\n", "1,2\n");
  int a = 0, b = 0;
  ASSERT_EQ(viPrintf(vi, "PAIR?\n"), VI_SUCCESS);
  EXPECT_EQ(viScanf(vi, "%d", &a), VI_SUCCESS);
  // The first call stopped after "1", so the comma is next and the format has to match it.
  EXPECT_EQ(viScanf(vi, ",%d", &b), VI_SUCCESS);
  EXPECT_EQ(a * 10 + b, 12);
  // Discarded, the rest is gone: with nothing more to come the read times out.
  ASSERT_EQ(viPrintf(vi, "PAIR?\n"), VI_SUCCESS);
  EXPECT_EQ(viScanf(vi, "%d", &a), VI_SUCCESS);
  EXPECT_EQ(viFlush(vi, VI_READ_BUF), VI_SUCCESS);
  EXPECT_EQ(viScanf(vi, ",%d", &b), VI_ERROR_TMO);
  // Flush on access: each call's response is gone when it returns.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
  ASSERT_EQ(viPrintf(vi, "PAIR?\n"), VI_SUCCESS);
  EXPECT_EQ(viScanf(vi, "%d", &a), VI_SUCCESS);
  EXPECT_EQ(viScanf(vi, ",%d", &b), VI_ERROR_TMO);
}

TEST_F(Scanf, BufReadTakesTheResponseThroughTheBuffer) {
  device->answer("HELLO?\n", "hello");
  ASSERT_EQ(viPrintf(vi, "HELLO?\n"), VI_SUCCESS);
  ViByte buf[16];
  ViUInt32 count = 0;
  // Two of the five bytes fill the request, and the status says more is waiting. The second read
  // reaches END and so returns plain success.
  EXPECT_EQ(viBufRead(vi, buf, 2, &count), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), count), "he");
  EXPECT_EQ(viBufRead(vi, buf, sizeof buf, &count), VI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), count), "llo");
}

TEST_F(Scanf, MasksAndAttributes) {
  // Refused are an empty mask, a flush and a discard of the same buffer together, and an unknown
  // bit.
  for (const int mask : {0, VI_READ_BUF | VI_READ_BUF_DISCARD, VI_WRITE_BUF | VI_WRITE_BUF_DISCARD, 0x100})
    EXPECT_EQ(viFlush(vi, static_cast<ViUInt16>(mask)), VI_ERROR_INV_MASK) << mask;
  EXPECT_EQ(viSetBuf(vi, 0, 100), VI_ERROR_INV_MASK);
  EXPECT_EQ(viSetBuf(vi, VI_READ_BUF_DISCARD, 100), VI_ERROR_INV_MASK);
  // The warning concerns the I/O buffer alone: the read buffer is still resized, as the size of
  // 100 read back below shows.
  EXPECT_EQ(viSetBuf(vi, VI_READ_BUF | VI_IO_IN_BUF, 100), VI_WARN_NSUP_BUF);
  EXPECT_EQ(viSetBuf(vi, VI_WRITE_BUF, 0), VI_ERROR_INV_SIZE);
  EXPECT_EQ(viFlush(vi, VI_IO_IN_BUF | VI_IO_OUT_BUF_DISCARD), VI_SUCCESS);
  ViUInt16 mode = 0;
  ViUInt32 size = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, &mode), VI_SUCCESS);
  EXPECT_EQ(mode, VI_FLUSH_WHEN_FULL);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, &mode), VI_SUCCESS);
  EXPECT_EQ(mode, VI_FLUSH_DISABLE);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RD_BUF_SIZE, &size), VI_SUCCESS);
  EXPECT_EQ(size, 100u);
  // The two buffers accept different modes: when-full belongs to the write buffer and disable to
  // the read buffer.
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_DISABLE), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_WR_BUF_SIZE, 10), VI_ERROR_ATTR_READONLY);
  EXPECT_EQ(viGetAttribute(rm, VI_ATTR_WR_BUF_OPER_MODE, &mode), VI_ERROR_NSUP_ATTR);
}

using FormattedThreads = InstrumentFixture;

// Queries from several threads on one session each get their own reply: a formatted call
// holds the session's buffers from its write to its read.
TEST_F(FormattedThreads, QueriesOnOneSessionKeepTheirReplies) {
  constexpr int kThreads = 4, kQueries = 50;
  // Every command has its own number and its reply repeats it, so a reply handed to the wrong
  // thread is recognised.
  for (int i = 0; i < kThreads * kQueries; ++i) device->answer("Q? " + std::to_string(i) + "\n", std::to_string(i) + "\n");
  // Threads wait for one another's queries, so the timeout is made long enough that waiting does
  // not count as a failure.
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100000), VI_SUCCESS);
  // Each thread counts in its own element, so no lock is needed, and the counts are read after the
  // joins.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; the rest is taken by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int q = 0; q < kQueries; ++q) {
        // Thread 1's query 3 asks for 53, so no two threads share a number. The -1 in reply
        // matches none of them.
        const int n = t * kQueries + q;
        int reply = -1;
        if (viQueryf(vi, "Q? %d\n", "%d", n, &reply) != VI_SUCCESS || reply != n) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(visasim::interleavedReads(), 0u);
}

}  // namespace
