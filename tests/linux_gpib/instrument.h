// A message-based instrument for the card tests: "Q?" is answered with the reply set for
// it, "SRQ" asks for service with status byte 0x41; it counts clears and triggers, and
// answers only at the secondary addresses given (by default its primary address alone).
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "visasim/control.h"

namespace telmor::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class Instrument : public visasim::Device {
 public:
  explicit Instrument(std::set<ViUInt16> secondaries = {VI_NO_SEC_ADDR}) : secondaries_(std::move(secondaries)) {}

  bool answers(ViUInt16 secondary) const override { return secondaries_.count(secondary) != 0; }
  void write(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) override {
    std::lock_guard guard(mutex_);
    received_.emplace_back(message.begin(), message.end());
    const std::string text(message.begin(), message.end());
    if (text == "Q?") out.reply(secondary, reply_);
    if (text == "SRQ") {
      stb_ = 0x41;
      out.requestService(secondary, true);
    }
  }
  void clear(ViUInt16, visasim::Output&) override { ++clears; }
  ViStatus serialPoll(ViUInt16 secondary, ViUInt16& statusByte, visasim::Output& out) override {
    std::lock_guard guard(mutex_);
    statusByte = stb_;
    stb_ &= static_cast<ViUInt16>(~0x40);
    out.requestService(secondary, false);
    return VI_SUCCESS;
  }
  ViStatus trigger(ViUInt16, visasim::Output&) override {
    ++triggers;
    return VI_SUCCESS;
  }

  void setReply(Bytes reply) {
    std::lock_guard guard(mutex_);
    reply_ = std::move(reply);
  }
  std::vector<Bytes> received() const {
    std::lock_guard guard(mutex_);
    return received_;
  }

  std::atomic<unsigned> clears{0};
  std::atomic<unsigned> triggers{0};

 private:
  const std::set<ViUInt16> secondaries_;
  mutable std::mutex mutex_;
  Bytes reply_ = bytesOf("TELMOR,CARD\n");
  std::vector<Bytes> received_;
  ViUInt16 stb_ = 0x01;
};

}  // namespace telmor::test
