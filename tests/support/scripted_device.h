// A device for byte-exact tests: it expects a scripted sequence of messages and answers
// each with canned replies; anything off the script is recorded as a mismatch.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "visasim/control.h"

namespace telmor::test {

using Bytes = std::vector<std::uint8_t>;

// "06 00 00 C0 00 01" -> bytes.
Bytes hex(const std::string& text);
// The characters of `text`, without a terminator.
Bytes ascii(const std::string& text);
// Bytes as "06 00 00 C0", for messages.
std::string toHex(const Bytes& bytes);

struct Step {
  ViUInt16 secondary = VI_NO_SEC_ADDR;  // where the message is written
  Bytes expect;                         // the message expected
  std::vector<Bytes> replies;           // queued in order after it
};

class ScriptedDevice : public visasim::Device {
 public:
  explicit ScriptedDevice(std::set<ViUInt16> secondaries);

  // Adds a step; steps are matched in the order added.
  ScriptedDevice& expect(ViUInt16 secondary, Bytes message, std::vector<Bytes> replies = {});

  bool answers(ViUInt16 secondary) const override;
  void write(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) override;
  void clear(ViUInt16 secondary, visasim::Output& out) override;

  // Every message written, in order, whatever the script said.
  std::vector<Step> received() const;
  // Messages that did not match the next step, or came after the script ended.
  std::vector<std::string> mismatches() const;
  // Steps not yet reached.
  std::size_t remaining() const;
  unsigned clears() const;

 private:
  std::set<ViUInt16> secondaries_;
  mutable std::mutex mutex_;
  std::vector<Step> script_;
  std::size_t next_ = 0;
  std::vector<Step> received_;
  std::vector<std::string> mismatches_;
  unsigned clears_ = 0;
};

}  // namespace telmor::test
