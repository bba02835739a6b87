// The formatted I/O buffers over a scripted link: which writes end a message, and reads
// of a response that never ends.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "buffers.h"
#include "formatter.h"
#include "scanner.h"

using namespace telmor::formatted;

namespace {

struct Write {
  std::string bytes;
  bool end;
  bool operator==(const Write&) const = default;
};

// Records writes; answers reads from a list of chunks, then with `afterChunks`.
class ScriptedLink final : public Link {
 public:
  struct Chunk {
    std::string bytes;
    bool ended;
  };
  ViStatus write(const std::uint8_t* data, std::size_t size, bool end) override {
    writes.push_back({std::string(data, data + size), end});
    return VI_SUCCESS;
  }
  ViStatus read(std::uint8_t* data, std::size_t capacity, std::size_t& got, bool& ended) override {
    ++reads;
    if (chunks.empty()) {
      got = 0;
      ended = false;
      return afterChunks;
    }
    Chunk& chunk = chunks.front();
    got = std::min(capacity, chunk.bytes.size());
    std::copy_n(chunk.bytes.begin(), got, data);
    chunk.bytes.erase(0, got);
    ended = chunk.bytes.empty() && chunk.ended;
    if (chunk.bytes.empty()) chunks.pop_front();
    return ended ? VI_SUCCESS : VI_SUCCESS_MAX_CNT;
  }

  std::vector<Write> writes;
  std::deque<Chunk> chunks;
  ViStatus afterChunks = VI_ERROR_TMO;
  int reads = 0;
};

// No arguments: the formats below take none.
class NoArgs final : public Args {
 public:
  bool integer(IntArg, std::int64_t&) override { return false; }
  bool real(bool, long double&) override { return false; }
  bool text(const char*&) override { return false; }
  bool input(Elem, std::size_t, const void*&) override { return false; }
  bool output(Elem, std::size_t, void*&) override { return false; }
};

TEST(Buffers, OnlyALineFeedOfTheFormatOrAFlushEndsAMessage) {
  ScriptedLink link;
  Buffers buffers;
  ASSERT_EQ(buffers.setWriteSize(link, 4), VI_SUCCESS);
  NoArgs args;
  Formatted out;
  ASSERT_EQ(format("ABCDEFG\nHI", args, out, 1000), VI_SUCCESS);
  ASSERT_EQ(buffers.put(link, out), VI_SUCCESS);
  ASSERT_EQ(buffers.flushWrite(link), VI_SUCCESS);
  // A buffer that fills exactly at the line feed goes with END.
  const std::vector<Write> expected = {{"ABCD", false}, {"EFG\n", true}, {"HI", true}};
  EXPECT_EQ(link.writes, expected);
}

TEST(Buffers, AResponseWithoutItsEndTimesOutAndIsDropped) {
  ScriptedLink link;
  link.chunks.push_back({"#15ab", false});
  Buffers buffers;
  buffers.beginRead();
  Buffers::Reader reader(buffers, link);
  NoArgs args;
  EXPECT_EQ(scan("%*b", reader, args), VI_ERROR_TMO);
  EXPECT_EQ(buffers.endRead(link, VI_ERROR_TMO, reader), VI_ERROR_TMO);
  // The broken response is not read again: the next call asks for a new one.
  link.chunks.push_back({"7\n", true});
  buffers.beginRead();
  Buffers::Reader next(buffers, link);
  EXPECT_EQ(scan("%*d", next, args), VI_SUCCESS);
}

TEST(Buffers, FlushReadsTheRestOfAnUnfinishedResponse) {
  ScriptedLink link;
  link.chunks.push_back({"abcdef", false});
  link.chunks.push_back({"ghi", false});
  link.chunks.push_back({"jkl\n", true});
  Buffers buffers;
  ASSERT_EQ(buffers.setReadSize(4), VI_SUCCESS);
  std::uint8_t two[2];
  std::size_t got = 0;
  EXPECT_EQ(buffers.read(link, two, 2, got), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(buffers.flushRead(link), VI_SUCCESS);
  EXPECT_TRUE(link.chunks.empty());
  // Once flushed, nothing is read until a call asks.
  const int reads = link.reads;
  EXPECT_EQ(buffers.flushRead(link), VI_SUCCESS);
  EXPECT_EQ(link.reads, reads);
}

}  // namespace
