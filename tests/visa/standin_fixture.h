// A fixture for the stand-in's own tests: an echo device on the bus and one resource manager.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "visasim/control.h"

namespace visasim::test {

// Answers every message with the same bytes (after `delay`), at every secondary address
// in its set.  "2x" answers with two messages; "silent" answers nothing.
class EchoDevice : public Device {
 public:
  // VI_NO_SEC_ADDR is a member of the set like any number, so by default the device answers only
  // when addressed without a secondary.
  explicit EchoDevice(std::set<ViUInt16> secondaries = {VI_NO_SEC_ADDR}) : secondaries_(std::move(secondaries)) {}

  bool answers(ViUInt16 secondary) const override { return secondaries_.count(secondary) != 0; }

  void write(ViUInt16 secondary, std::span<const std::uint8_t> message, Output& out) override {
    const std::string text(message.begin(), message.end());
    {
      // Guards only the counters and the list; the block ends before out.reply, so mutex_ is not
      // held during that call.
      std::lock_guard guard(mutex_);
      ++writes_;
      received_.push_back(text);
    }
    if (text == "silent") return;
    out.reply(secondary, message, delay);
    if (text == "2x") out.reply(secondary, message, delay);
  }

  void clear(ViUInt16 secondary, Output& out) override {
    std::lock_guard guard(mutex_);
    ++clears_;
    // Notes whether a reply was still pending when the device was told to clear, so a test can
    // check the order of the two steps.
    pendingAfterClear_ = out.pending(secondary);
  }

  unsigned clears() const {
    std::lock_guard guard(mutex_);
    return clears_;
  }
  unsigned writes() const {
    std::lock_guard guard(mutex_);
    return writes_;
  }
  // Returns a copy made under the lock, so a test may inspect it while another thread writes.
  std::vector<std::string> received() const {
    std::lock_guard guard(mutex_);
    return received_;
  }
  bool pendingAfterClear() const {
    std::lock_guard guard(mutex_);
    return pendingAfterClear_;
  }

  // Read by write() without the mutex, so set it while no message is under way.
  std::chrono::milliseconds delay{0};

 private:
  std::set<ViUInt16> secondaries_;
  mutable std::mutex mutex_;
  unsigned clears_ = 0;
  unsigned writes_ = 0;
  bool pendingAfterClear_ = false;
  std::vector<std::string> received_;
};

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    // Waits shrink a thousandfold: 5000 ms becomes 5 ms.
    setTimeScale(0.001);
    echo = std::make_shared<EchoDevice>(std::set<ViUInt16>{VI_NO_SEC_ADDR, 3});
    attach(0, 7, echo);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override { reset(); }

  // Opens under rm unless another manager is given. A failure is recorded without stopping the
  // test, because ASSERT needs a function returning void.
  ViSession open(const std::string& name, ViSession under = 0) {
    ViSession vi = 0;
    EXPECT_EQ(viOpen(under == 0 ? rm : under, name.c_str(), VI_NULL, 0, &vi), VI_SUCCESS) << name;
    return vi;
  }

  static ViStatus write(ViSession vi, const std::string& text) {
    ViUInt32 count = 0;
    return viWrite(vi, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &count);
  }

  static ViStatus read(ViSession vi, ViUInt32 count, std::string& text) {
    // The extra byte gives the buffer real storage even for a count of 0.
    std::vector<ViByte> buffer(count + 1);
    ViUInt32 got = 0;
    const ViStatus status = viRead(vi, buffer.data(), count, &got);
    text.assign(reinterpret_cast<const char*>(buffer.data()), got);
    return status;
  }

  // Milliseconds that `body` takes.
  template <typename Body>
  static double elapsedMs(Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  std::shared_ptr<EchoDevice> echo;
  ViSession rm = 0;
};

}  // namespace visasim::test
