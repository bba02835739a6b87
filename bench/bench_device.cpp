// The bench controller: canned replies to the command set and to every binary operation.
#include "bench_device.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace telmor::bench {

namespace {

// Status 0 and zeros: the longest fixed reply is the backplane description.
constexpr std::uint8_t kZeros[20] = {};

std::span<const std::uint8_t> zeros(std::size_t length) { return {kZeros, length}; }

std::span<const std::uint8_t> text(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::uint32_t big24(std::span<const std::uint8_t> message, std::size_t at) {
  return static_cast<std::uint32_t>(message[at]) << 16 | static_cast<std::uint32_t>(message[at + 1]) << 8 |
         message[at + 2];
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

const std::string kTriggerReply = "0\r\n";
const std::string kRegisterReply = "0x1234\r\n";
const std::string kFailureReply = "$1\r\n";

}  // namespace

BenchDevice::BenchDevice(std::size_t largestBlock) : block_(largestBlock + 4) {
  for (std::size_t i = 0; i < largestBlock; ++i) block_[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (int la = 0; la < 256; ++la) {
    const std::string n = std::to_string(la);
    entries_.push_back(la == kInterpreterLa ? n + ",0," + std::to_string(kInterpreterSecondary) +
                                                  ",255,0,0,4086,65477,3,0,0\r\n"
                                            : n + ",0,255,3,1,0,4000,100,1,2097152,65536\r\n");
  }
  setListed(1);
}

void BenchDevice::setListed(int devices) {
  listed_ = devices;
  list_.clear();
  for (int la = 0; la < devices - 1; ++la) list_ += std::to_string(la) + ",";
  list_ += std::to_string(kInterpreterLa) + "\r\n";
}

bool BenchDevice::answers(ViUInt16 secondary) const {
  return secondary == VI_NO_SEC_ADDR || secondary == kInterpreterSecondary;
}

void BenchDevice::write(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) {
  ++writes_;
  if (secondary == kInterpreterSecondary) {
    binary(message, out);
  } else {
    command(message, out);
  }
}

void BenchDevice::command(std::span<const std::uint8_t> message, visasim::Output& out) {
  // A new command drops the unread rest of the last reply, as an IEEE 488.2 device does.
  out.discard(VI_NO_SEC_ADDR);
  const std::string_view said(reinterpret_cast<const char*>(message.data()), message.size());
  if (said == "Laddrs?") {
    out.reply(VI_NO_SEC_ADDR, text(list_));
  } else if (startsWith(said, "RmEntry? ")) {
    int la = -1;
    std::from_chars(said.data() + 9, said.data() + said.size(), la);
    const bool known = la >= 0 && la < 256 && (la == kInterpreterLa || la < listed_ - 1);
    out.reply(VI_NO_SEC_ADDR, text(known ? entries_[static_cast<std::size_t>(la)] : kFailureReply));
  } else if (startsWith(said, "RREG? ")) {
    out.reply(VI_NO_SEC_ADDR, text(kRegisterReply));
  } else if (startsWith(said, "SrcTrig ")) {
    out.reply(VI_NO_SEC_ADDR, text(kTriggerReply));
  } else {
    out.reply(VI_NO_SEC_ADDR, text(kFailureReply));
  }
}

void BenchDevice::binary(std::span<const std::uint8_t> message, visasim::Output& out) {
  if (blockFollows_) {
    blockFollows_ = false;
    out.reply(kInterpreterSecondary, zeros(4));
    return;
  }
  if (message.empty()) return;
  switch (message[0]) {
    case 0x00: out.reply(kInterpreterSecondary, zeros(8)); break;  // map address
    case 0x01: out.reply(kInterpreterSecondary, zeros(1)); break;  // peek 8
    case 0x02: out.reply(kInterpreterSecondary, zeros(2)); break;  // peek 16
    case 0x03:                                                       // poke 8
    case 0x04: break;                                                // poke 16
    case 0x05: out.reply(kInterpreterSecondary, zeros(5)); break;  // in 8
    case 0x06: out.reply(kInterpreterSecondary, zeros(6)); break;  // in 16
    case 0x09:                                                       // move in 8
    case 0x0A: {                                                     // move in 16
      const std::size_t asked = static_cast<std::size_t>(big24(message, 6)) * (message[0] == 0x0A ? 2 : 1);
      const std::size_t data = std::min(asked, block_.size() - 4);
      // Data and status in one message: the block read takes the data, the status read the rest.
      std::fill_n(block_.begin() + static_cast<std::ptrdiff_t>(data), 4, std::uint8_t{0});
      out.reply(kInterpreterSecondary, std::span<const std::uint8_t>(block_.data(), data + 4));
      break;
    }
    case 0x0B:  // move out 8
    case 0x0C:  // move out 16
      blockFollows_ = true;
      break;
    case 0x0F:  // memory allocation
    case 0x12:  // word-serial query
      out.reply(kInterpreterSecondary, zeros(8));
      break;
    case 0x15:  // utility signal: a system reset is not answered
      if (message.size() >= 4 && message[2] == 0 && message[3] == VI_UTIL_ASSERT_SYSRESET) break;
      out.reply(kInterpreterSecondary, zeros(4));
      break;
    case 0x17: out.reply(kInterpreterSecondary, zeros(20)); break;  // backplane
    default: out.reply(kInterpreterSecondary, zeros(4)); break;     // out, moveVXI, free, triggers, interrupt
  }
}

}  // namespace telmor::bench
