// Several threads, each with its own data session on one interpreter, reading registers
// at once: the component's lock keeps every request with its own reply.  With the locks
// taken away the same load interleaves, which shows that the test can see it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "telmor/TELMOR32.h"
#include "visasim/control.h"

namespace {

constexpr ViUInt16 kPrimary = 4;
constexpr ViUInt16 kSecondary = 2;

// Answers a 16-bit in request with status 0 and the offset's low 16 bits as the value,
// after a delay; a new request drops an unread reply, as a 488.2 device does.
class EchoInterpreter : public visasim::Device {
 public:
  bool answers(ViUInt16 secondary) const override { return secondary == kSecondary; }
  void write(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) override {
    out.discard(secondary);
    if (message.size() != 6 || message[0] != 0x06) return;
    ViByte reply[6] = {};
    reply[4] = message[3];
    reply[5] = message[4];
    out.reply(secondary, reply, std::chrono::milliseconds{20});
  }
};

struct Outcome {
  unsigned wrongValues = 0;
  unsigned failures = 0;
  unsigned interleaved = 0;
};

Outcome hammer(bool locksIgnored) {
  visasim::reset();
  visasim::setTimeScale(0.05);
  visasim::setLocksIgnored(locksIgnored);
  visasim::attach(0, kPrimary, std::make_shared<EchoInterpreter>());
  ViSession rm = 0;
  EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);

  constexpr int kThreads = 6;
  constexpr int kCalls = 15;
  std::vector<ViSession> sessions(kThreads);
  for (ViSession& s : sessions) EXPECT_EQ(viOpen(rm, "GPIB0::4::2::INSTR", VI_NULL, 0, &s), VI_SUCCESS);

  std::atomic<unsigned> wrong{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const auto offset = static_cast<ViUInt32>(t * 0x100 + i * 2);
        ViUInt16 value = 0;
        const ViStatus status = TELMOR_in(sessions[t], VI_A16_SPACE, VI_WIDTH_16, offset, &value);
        if (status < 0) {
          ++failed;
        } else if (value != offset) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Outcome outcome{wrong.load(), failed.load(), visasim::interleavedReads()};
  visasim::reset();
  return outcome;
}

TEST(ChannelLock, KeepsEveryReplyWithItsRequest) {
  const Outcome outcome = hammer(false);
  EXPECT_EQ(outcome.interleaved, 0u);
  EXPECT_EQ(outcome.wrongValues, 0u);
  EXPECT_EQ(outcome.failures, 0u);
}

TEST(ChannelLock, WithoutTheLockExchangesInterleave) {
  const Outcome outcome = hammer(true);
  EXPECT_GT(outcome.interleaved, 0u);
  EXPECT_GT(outcome.wrongValues + outcome.failures, 0u);
}

}  // namespace
