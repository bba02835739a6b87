// Sessions, attributes, locks and message I/O of the VISA stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "standin_fixture.h"

namespace visasim::test {
namespace {

TEST_F(StandinTest, BasicExchangeUnderLock) {
  const ViSession vi = open("GPIB0::7::INSTR");
  ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 1000, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(write(vi, "abc"), VI_SUCCESS);
  std::string reply;
  EXPECT_EQ(read(vi, 16, reply), VI_SUCCESS);
  EXPECT_EQ(reply, "abc");
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
  EXPECT_EQ(echo->clears(), 1u);
  const auto entries = trace();
  ASSERT_GE(entries.size(), 5u);
  EXPECT_EQ(entries.back().call, Call::Unlock);
}

}  // namespace
}  // namespace visasim::test
