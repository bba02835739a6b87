// A message-based instrument for the formatted I/O tests: it records every message
// written to it and answers queries from a table of canned responses.  The fixture opens
// a session on it; a test talks to the session as a program talks to an instrument.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "visa/visa.h"
#include "visasim/control.h"

namespace telmor::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class CannedInstrument final : public visasim::Device {
 public:
  // Every message whose text equals `query` is answered with `responses`, in order.
  void answer(const std::string& query, std::vector<Bytes> responses) {
    std::lock_guard guard(mutex_);
    answers_[query] = std::move(responses);
  }
  void answer(const std::string& query, const std::string& response) { answer(query, {bytesOf(response)}); }

  // The messages written so far, each as it arrived (one viWrite each).
  std::vector<Bytes> written() const {
    std::lock_guard guard(mutex_);
    return written_;
  }
  // Everything written, joined.
  Bytes stream() const {
    Bytes all;
    for (const Bytes& message : written()) all.insert(all.end(), message.begin(), message.end());
    return all;
  }

  bool answers(ViUInt16) const override { return true; }
  void write(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) override {
    std::vector<Bytes> responses;
    {
      std::lock_guard guard(mutex_);
      written_.emplace_back(message.begin(), message.end());
      auto it = answers_.find(std::string(message.begin(), message.end()));
      if (it != answers_.end()) responses = it->second;
    }
    for (const Bytes& response : responses) out.reply(secondary, response);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Bytes>> answers_;
  std::vector<Bytes> written_;
};

inline constexpr const char* kInstrumentName = "GPIB0::5::INSTR";

// A session on a CannedInstrument at GPIB0::5, with short timeouts.
class InstrumentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    visasim::reset();
    visasim::setTimeScale(0.05);
    device = std::make_shared<CannedInstrument>();
    visasim::attach(0, 5, device);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, kInstrumentName, VI_NULL, VI_NULL, &vi), VI_SUCCESS);
  }
  void TearDown() override {
    if (rm != 0) viClose(rm);
    visasim::reset();
  }

  std::shared_ptr<CannedInstrument> device;
  ViSession rm = 0;
  ViSession vi = 0;
};

}  // namespace telmor::test
