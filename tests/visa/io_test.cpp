// Message I/O of the VISA stand-in: writes to the device, reads of its replies, clears,
// timeouts, and exchanges from several threads with and without locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "standin_fixture.h"

namespace visasim::test {
namespace {

TEST_F(StandinTest, WriteDeliversOneMessage) {
  const ViSession vi = open("GPIB0::7::3::INSTR");
  ViUInt32 count = 0;
  const ViByte bytes[] = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(viWrite(vi, bytes, 5, &count), VI_SUCCESS);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(viWrite(vi, bytes, 3, nullptr), VI_SUCCESS);  // the count out is optional
  EXPECT_EQ(viWrite(vi, nullptr, 3, &count), VI_ERROR_USER_BUF);
  EXPECT_EQ(echo->received(), (std::vector<std::string>{"hello", "hel"}));
}

TEST_F(StandinTest, ReadCounts) {
  const ViSession vi = open("GPIB0::7::INSTR");
  std::string text;
  // The whole message within the count, and exactly the count: END seen.
  ASSERT_EQ(write(vi, "abcdef"), VI_SUCCESS);
  EXPECT_EQ(read(vi, 10, text), VI_SUCCESS);
  EXPECT_EQ(text, "abcdef");
  ASSERT_EQ(write(vi, "abcdef"), VI_SUCCESS);
  EXPECT_EQ(read(vi, 6, text), VI_SUCCESS);
  EXPECT_EQ(text, "abcdef");
  // The count fills first: the rest stays for the next reads.
  ASSERT_EQ(write(vi, "abcdef"), VI_SUCCESS);
  EXPECT_EQ(read(vi, 4, text), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(text, "abcd");
  EXPECT_EQ(read(vi, 1, text), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(text, "e");
  EXPECT_EQ(read(vi, 4, text), VI_SUCCESS);
  EXPECT_EQ(text, "f");
  // Nothing left: the read times out.
  EXPECT_EQ(read(vi, 4, text), VI_ERROR_TMO);
  EXPECT_EQ(text, "");
}

TEST_F(StandinTest, ReadKeepsMessagesApart) {
  const ViSession vi = open("GPIB0::7::INSTR");
  std::string text;
  ASSERT_EQ(write(vi, "2x"), VI_SUCCESS);
  EXPECT_EQ(read(vi, 10, text), VI_SUCCESS);
  EXPECT_EQ(text, "2x");
  EXPECT_EQ(read(vi, 10, text), VI_SUCCESS);
  EXPECT_EQ(text, "2x");
  // An empty message is one read that ends at once.
  ASSERT_EQ(write(vi, ""), VI_SUCCESS);
  EXPECT_EQ(read(vi, 10, text), VI_SUCCESS);
  EXPECT_EQ(text, "");
  EXPECT_EQ(read(vi, 10, text), VI_ERROR_TMO);
}

TEST_F(StandinTest, ReadOfNothingConsumesNothing) {
  const ViSession vi = open("GPIB0::7::INSTR");
  ASSERT_EQ(write(vi, "abc"), VI_SUCCESS);
  ViUInt32 count = 99;
  EXPECT_EQ(viRead(vi, nullptr, 0, &count), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(count, 0u);
  ViByte buffer[4];
  EXPECT_EQ(viRead(vi, nullptr, 3, &count), VI_ERROR_USER_BUF);
  EXPECT_EQ(viRead(vi, buffer, 4, nullptr), VI_SUCCESS);  // the count out is optional
  EXPECT_EQ(std::string(buffer, buffer + 3), "abc");
}

TEST_F(StandinTest, SecondaryAddressesHaveTheirOwnQueues) {
  const ViSession primary = open("GPIB0::7::INSTR");
  const ViSession secondary = open("GPIB0::7::3::INSTR");
  std::string text;
  ASSERT_EQ(write(secondary, "to-3"), VI_SUCCESS);
  EXPECT_EQ(read(primary, 10, text), VI_ERROR_TMO);
  EXPECT_EQ(read(secondary, 10, text), VI_SUCCESS);
  EXPECT_EQ(text, "to-3");
}

TEST_F(StandinTest, ReadWaitsTheSessionTimeoutScaled) {
  const ViSession vi = open("GPIB0::7::INSTR");
  setTimeScale(0.01);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 3000), VI_SUCCESS);
  std::string text;
  ViStatus status = VI_SUCCESS;
  double ms = elapsedMs([&] { status = read(vi, 4, text); });
  EXPECT_EQ(status, VI_ERROR_TMO);
  EXPECT_GE(ms, 29.0);
  EXPECT_LT(ms, 2000.0);
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 0), VI_SUCCESS);
  ms = elapsedMs([&] { status = read(vi, 4, text); });
  EXPECT_EQ(status, VI_ERROR_TMO);
  EXPECT_LT(ms, 20.0);
}

TEST_F(StandinTest, ReplyDelayIsWaitedForWithinTheTimeout) {
  const ViSession vi = open("GPIB0::7::INSTR");
  setTimeScale(0.01);
  echo->delay = std::chrono::milliseconds(2000);  // 20 ms scaled
  std::string text;
  ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 1000), VI_SUCCESS);
  ViStatus status = VI_SUCCESS;
  // Timed from the write: how long the short read took (on a slow or loaded machine, more
  // than its 10 ms) does not change when the reply becomes readable.
  const double ms = elapsedMs([&] {
    ASSERT_EQ(write(vi, "late"), VI_SUCCESS);
    EXPECT_EQ(read(vi, 10, text), VI_ERROR_TMO);  // 10 ms is too short
    ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    status = read(vi, 10, text);
  });
  EXPECT_EQ(status, VI_SUCCESS);
  EXPECT_EQ(text, "late");
  EXPECT_GE(ms, 19.0);  // not before the 20 ms delay
  EXPECT_LT(ms, 2000.0);
}

TEST_F(StandinTest, ClearDiscardsPendingRepliesThenClearsTheDevice) {
  const ViSession vi = open("GPIB0::7::INSTR");
  const ViSession secondary = open("GPIB0::7::3::INSTR");
  ASSERT_EQ(write(vi, "2x"), VI_SUCCESS);
  ASSERT_EQ(write(secondary, "kept"), VI_SUCCESS);
  std::string text;
  ASSERT_EQ(read(vi, 1, text), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(viClear(vi), VI_SUCCESS);
  EXPECT_EQ(echo->clears(), 1u);
  EXPECT_FALSE(echo->pendingAfterClear());
  EXPECT_EQ(read(vi, 10, text), VI_ERROR_TMO);
  EXPECT_EQ(read(secondary, 10, text), VI_SUCCESS);  // another address keeps its replies
  EXPECT_EQ(text, "kept");
}

TEST_F(StandinTest, IoOnTheManagerOrWithoutADevice) {
  const ViSession vi = open("GPIB0::7::INSTR");
  ViByte buffer[4] = {};
  ViUInt32 count = 0;
  EXPECT_EQ(viWrite(rm, buffer, 1, &count), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viRead(rm, buffer, 1, &count), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viClear(rm), VI_ERROR_NSUP_OPER);
  detach(0, 7);
  EXPECT_EQ(viWrite(vi, buffer, 1, &count), VI_ERROR_NLISTENERS);
  EXPECT_EQ(viRead(vi, buffer, 1, &count), VI_ERROR_NLISTENERS);
  EXPECT_EQ(viClear(vi), VI_ERROR_NLISTENERS);
  // A device attached again at the address serves the open session.
  attach(0, 7, echo);
  EXPECT_EQ(write(vi, "back"), VI_SUCCESS);
}

TEST_F(StandinTest, AWaitingReadHoldsNoGlobalLockAndEndsWhenItsSessionCloses) {
  const ViSession waiting = open("GPIB0::7::INSTR");
  ASSERT_EQ(viSetAttribute(waiting, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
  std::atomic<ViStatus> status{VI_SUCCESS};
  std::thread reader([&] {
    std::string text;
    status = read(waiting, 10, text);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Everything else goes on meanwhile, on this device too.
  const ViSession other = open("GPIB0::7::3::INSTR");
  ASSERT_EQ(viLock(other, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  ASSERT_EQ(write(other, "ping"), VI_SUCCESS);
  std::string text;
  EXPECT_EQ(read(other, 10, text), VI_SUCCESS);
  EXPECT_EQ(viUnlock(other), VI_SUCCESS);
  EXPECT_EQ(status.load(), VI_SUCCESS);  // still waiting
  ASSERT_EQ(viClose(waiting), VI_SUCCESS);
  reader.join();
  EXPECT_EQ(status.load(), VI_ERROR_INV_OBJECT);
}

// Several threads, each with its own session on one resource, each doing
// lock / write / read / unlock against a device that delays its replies.
struct ExchangeRun {
  unsigned foreignReplies = 0;
  unsigned failures = 0;
};

ExchangeRun runExchanges(ViSession rm, int threads, int rounds) {
  std::vector<ViSession> sessions(threads);
  for (ViSession& vi : sessions) {
    EXPECT_EQ(viOpen(rm, "GPIB0::7::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100000), VI_SUCCESS);
  }
  std::atomic<unsigned> foreign{0};
  std::atomic<unsigned> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const ViSession vi = sessions[t];
      for (int round = 0; round < rounds; ++round) {
        const std::string request = "thread " + std::to_string(t) + " round " + std::to_string(round);
        if (viLock(vi, VI_EXCLUSIVE_LOCK, 100000, VI_NULL, VI_NULL) < 0) ++failures;
        ViUInt32 count = 0;
        if (viWrite(vi, reinterpret_cast<ViConstBuf>(request.data()), static_cast<ViUInt32>(request.size()),
                    &count) < 0)
          ++failures;
        ViByte reply[64];
        if (viRead(vi, reply, sizeof reply, &count) < 0) ++failures;
        if (std::string(reply, reply + count) != request) ++foreign;
        if (viUnlock(vi) < 0) ++failures;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (ViSession vi : sessions) viClose(vi);
  return {foreign.load(), failures.load()};
}

TEST_F(StandinTest, LockedExchangesFromManyThreadsNeverInterleave) {
  setTimeScale(0.01);
  echo->delay = std::chrono::milliseconds(100);  // 1 ms scaled
  const ExchangeRun run = runExchanges(rm, 4, 25);
  EXPECT_EQ(run.failures, 0u);
  EXPECT_EQ(run.foreignReplies, 0u);
  EXPECT_EQ(interleavedReads(), 0u);
  EXPECT_EQ(echo->writes(), 100u);
}

TEST_F(StandinTest, ExchangesWithoutLocksAreSeenToInterleave) {
  setTimeScale(0.01);
  echo->delay = std::chrono::milliseconds(100);
  setLocksIgnored(true);
  ExchangeRun run;
  for (int attempt = 0; attempt < 20 && interleavedReads() == 0; ++attempt) run = runExchanges(rm, 4, 25);
  EXPECT_EQ(run.failures, 0u);
  EXPECT_GT(interleavedReads(), 0u);
}

// A device with a status byte at secondary address 4: "srq" asks for service, a serial
// poll answers the byte with RQS and withdraws the request; a trigger is counted.
class PolledDevice : public EchoDevice {
 public:
  PolledDevice() : EchoDevice({4}) {}
  void write(ViUInt16 secondary, std::span<const std::uint8_t> message, Output& out) override {
    if (std::string(message.begin(), message.end()) == "srq") {
      stb = 0x41;
      out.requestService(secondary, true);
      return;
    }
    EchoDevice::write(secondary, message, out);
  }
  ViStatus serialPoll(ViUInt16 secondary, ViUInt16& statusByte, Output& out) override {
    statusByte = stb;
    stb &= ~0x40;
    out.requestService(secondary, false);
    return VI_SUCCESS;
  }
  ViStatus trigger(ViUInt16, Output&) override {
    ++triggers;
    return VI_SUCCESS;
  }
  ViUInt16 stb = 0x01;
  unsigned triggers = 0;
};

TEST_F(StandinTest, SerialPollTriggerAndServiceRequest) {
  auto polled = std::make_shared<PolledDevice>();
  attach(0, 8, polled);
  const ViSession vi = open("GPIB0::8::4::INSTR");
  ViUInt16 stb = 0;
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x01);
  EXPECT_EQ(viReadSTB(vi, nullptr), VI_ERROR_USER_BUF);
  EXPECT_FALSE(serviceRequested(0));
  ASSERT_EQ(write(vi, "srq"), VI_SUCCESS);
  EXPECT_TRUE(serviceRequested(0));
  EXPECT_FALSE(serviceRequested(1));
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x41);
  EXPECT_FALSE(serviceRequested(0));  // the poll withdrew the request
  EXPECT_EQ(viReadSTB(vi, &stb), VI_SUCCESS);
  EXPECT_EQ(stb, 0x01);

  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(viAssertTrigger(vi, VI_TRIG_PROT_ON), VI_ERROR_INV_PROT);
  EXPECT_EQ(polled->triggers, 1u);

  // A device without a status byte or trigger says so.
  const ViSession echoed = open("GPIB0::7::INSTR");
  EXPECT_EQ(viReadSTB(echoed, &stb), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viAssertTrigger(echoed, VI_TRIG_PROT_DEFAULT), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viReadSTB(0xFFFFFF, &stb), VI_ERROR_INV_OBJECT);
}

// A device that answers each message with a large block built in the stand-in's spare
// buffer and handed over whole.
class BlockDevice : public Device {
 public:
  bool answers(ViUInt16) const override { return true; }
  void write(ViUInt16 secondary, std::span<const std::uint8_t> message, Output& out) override {
    std::vector<std::uint8_t> block = out.spareBuffer();
    block.assign(kSize, message.empty() ? 0 : message[0]);
    storage.push_back(block.data());
    out.reply(secondary, std::move(block));
  }
  static constexpr std::size_t kSize = std::size_t{1} << 20;
  std::vector<const std::uint8_t*> storage;  // where each reply was built
};

TEST_F(StandinTest, ALargeReplyReadToItsEndLendsItsStorageToTheNext) {
  auto device = std::make_shared<BlockDevice>();
  attach(0, 9, device);
  const ViSession vi = open("GPIB0::9::INSTR");
  std::vector<ViByte> received(BlockDevice::kSize);
  for (ViByte fill : {ViByte{'a'}, ViByte{'b'}, ViByte{'c'}}) {
    ViUInt32 count = 0;
    ASSERT_EQ(viWrite(vi, &fill, 1, &count), VI_SUCCESS);
    ASSERT_EQ(viRead(vi, received.data(), static_cast<ViUInt32>(received.size()), &count), VI_SUCCESS);
    ASSERT_EQ(count, BlockDevice::kSize);
    EXPECT_EQ(std::count(received.begin(), received.end(), fill), static_cast<std::ptrdiff_t>(BlockDevice::kSize));
  }
  ASSERT_EQ(device->storage.size(), 3u);
  EXPECT_EQ(device->storage[1], device->storage[0]);
  EXPECT_EQ(device->storage[2], device->storage[0]);
}

}  // namespace
}  // namespace visasim::test
