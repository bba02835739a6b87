// The scripted device of the byte-exact tests.
#include "scripted_device.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace telmor::test {

// Plays a fixed script against whatever is written to the device. expect() appends steps, write()
// compares an incoming message with the step at next_ and queues that step's replies, and the
// accessors report what arrived, what differed and how much of the script is left. One mutex
// guards the script, its cursor and the logs, so a test may inspect them while another thread
// writes; the logs are returned as copies for that reason.
Bytes hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) out.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  return out;
}

Bytes ascii(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string toHex(const Bytes& bytes) {
  std::string out;
  char piece[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(piece, sizeof piece, "%02X", bytes[i]);
    if (i != 0) out += ' ';
    out += piece;
  }
  return out;
}

ScriptedDevice::ScriptedDevice(std::set<ViUInt16> secondaries) : secondaries_(std::move(secondaries)) {}

ScriptedDevice& ScriptedDevice::expect(ViUInt16 secondary, Bytes message, std::vector<Bytes> replies) {
  std::lock_guard lock(mutex_);
  script_.push_back(Step{secondary, std::move(message), std::move(replies)});
  return *this;
}

bool ScriptedDevice::answers(ViUInt16 secondary) const {
  return secondaries_.count(secondary) != 0;
}

void ScriptedDevice::write(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) {
  std::lock_guard lock(mutex_);
  Bytes bytes(message.begin(), message.end());
  // Logged before the script is consulted, so received() also holds messages that match no step.
  received_.push_back(Step{secondary, bytes, {}});
  if (next_ >= script_.size()) {
    mismatches_.push_back("unexpected message after the script: " + toHex(bytes));
    return;
  }
  const Step& step = script_[next_];
  if (step.secondary != secondary || step.expect != bytes) {
    mismatches_.push_back("step " + std::to_string(next_) + ": expected " + toHex(step.expect) + " at " +
                          std::to_string(step.secondary) + ", got " + toHex(bytes) + " at " +
                          std::to_string(secondary));
    // A mismatch still uses up its step: with A, B scripted and X, B written, only step 0 is
    // reported. No reply is queued for X.
    ++next_;
    return;
  }
  ++next_;
  // `step` refers into script_, which expect() may reallocate, so the lock must last through this
  // loop.
  for (const Bytes& reply : step.replies) out.reply(secondary, reply);
}

void ScriptedDevice::clear(ViUInt16, visasim::Output&) {
  std::lock_guard lock(mutex_);
  ++clears_;
}

std::vector<Step> ScriptedDevice::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> ScriptedDevice::mismatches() const {
  std::lock_guard lock(mutex_);
  return mismatches_;
}

std::size_t ScriptedDevice::remaining() const {
  std::lock_guard lock(mutex_);
  return script_.size() - next_;
}

unsigned ScriptedDevice::clears() const {
  std::lock_guard lock(mutex_);
  return clears_;
}

}  // namespace telmor::test
