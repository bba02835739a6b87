// The gateway tests' message-based instrument.
#include "message_device.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace telmor::test {
namespace {

// The span covers text.size() bytes, so no terminating NUL goes out. It points into `text`, which
// for a temporary argument lives only until the calling statement ends.
void replyText(visasim::Output& out, ViUInt16 secondary, const std::string& text) {
  out.reply(secondary, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// rfind from position 0 can match at index 0 alone, so a long message is not searched through.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool MessageDevice::answers(ViUInt16 secondary) const {
  return secondary == VI_NO_SEC_ADDR || secondary == kMessageDeviceSecondary;
}

// Commands match by prefix and case, so a trailing newline does no harm. A message that matches
// nothing gets no reply.
void MessageDevice::write(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) {
  const std::string text(message.begin(), message.end());
  if (startsWith(text, "*IDN?")) {
    replyText(out, secondary, kMessageDeviceIdn);
  } else if (startsWith(text, "LINES?")) {
    replyText(out, secondary, "one\ntwo\nthree\n");
  } else if (startsWith(text, "BLOCK? ")) {
    // Skips the 7 characters of "BLOCK? ". Text without digits counts as 0 and gives an empty
    // block; larger counts stop at 64 MiB.
    const unsigned long count = std::strtoul(text.c_str() + 7, nullptr, 10);
    std::vector<std::uint8_t> block(std::min<unsigned long>(count, 64ul << 20));
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>('A' + i % 26);
    out.reply(secondary, block);
  } else if (startsWith(text, "ECHO ")) {
    // Taken from the raw message after the 5 bytes of "ECHO ", so NULs and newlines come back
    // unchanged.
    out.reply(secondary, message.subspan(5));
  } else if (startsWith(text, "*SRQ")) {
    stb_ |= 0x40;
    out.requestService(secondary, true);
  } else if (startsWith(text, "COUNTS?")) {
    replyText(out, secondary, std::to_string(triggers_) + "," + std::to_string(clears_) + "\n");
  }
}

void MessageDevice::clear(ViUInt16, visasim::Output&) { ++clears_; }

ViStatus MessageDevice::serialPoll(ViUInt16 secondary, ViUInt16& statusByte, visasim::Output& out) {
  // The answer is copied before RQS is cleared: after *SRQ the first poll gives 0x41 and the next
  // 0x01.
  statusByte = stb_;
  stb_ &= static_cast<ViUInt16>(~0x40);
  out.requestService(secondary, false);
  return VI_SUCCESS;
}

ViStatus MessageDevice::trigger(ViUInt16, visasim::Output&) {
  ++triggers_;
  return VI_SUCCESS;
}

void attachMessageDevice() { visasim::attach(0, kMessageDevicePrimary, std::make_shared<MessageDevice>()); }

}  // namespace telmor::test
