// A message-based test instrument for the gateway tests, answering at its primary address
// and at one secondary address:
//   *IDN?          one line naming it
//   LINES?         "one\ntwo\nthree\n" in one message
//   BLOCK? <n>     n bytes 'A'..'Z' repeated
//   ECHO <bytes>   the bytes back
//   *SRQ           sets RQS in the status byte and asks for service
//   COUNTS?        "<triggers>,<clears>"
// A serial poll answers the status byte and clears RQS.
#pragma once

#include <memory>

#include "visasim/control.h"

namespace telmor::test {

inline constexpr ViUInt16 kMessageDevicePrimary = 5;
inline constexpr ViUInt16 kMessageDeviceSecondary = 3;
inline constexpr const char* kMessageDeviceIdn = "TELMOR,VXI11 TEST INSTRUMENT,0,1.0\n";

class MessageDevice final : public visasim::Device {
 public:
  bool answers(ViUInt16 secondary) const override;
  void write(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) override;
  void clear(ViUInt16 secondary, visasim::Output& out) override;
  ViStatus serialPoll(ViUInt16 secondary, ViUInt16& statusByte, visasim::Output& out) override;
  ViStatus trigger(ViUInt16 secondary, visasim::Output& out) override;

 private:
  ViUInt16 stb_ = 0x01;
  unsigned triggers_ = 0;
  unsigned clears_ = 0;
};

// Attaches a MessageDevice to GPIB0 at kMessageDevicePrimary.
void attachMessageDevice();

}  // namespace telmor::test
