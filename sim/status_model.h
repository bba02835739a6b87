// The IEEE 488.2 status of an instrument: the standard event status register and its
// enable, the service request enable, and the status byte with its summary bits.
#pragma once

#include <cstdint>

namespace telmor::sim {

// Status byte bits.
inline constexpr std::uint8_t kStbErrorQueue = 1u << 2;  // the error queue is not empty
inline constexpr std::uint8_t kStbMav = 1u << 4;         // a response is waiting
inline constexpr std::uint8_t kStbEsb = 1u << 5;         // an enabled standard event
inline constexpr std::uint8_t kStbRqs = 1u << 6;         // RQS (serial poll) / MSS (*STB?)

// Standard event status register bits.
inline constexpr std::uint8_t kEsrOperationComplete = 1u << 0;
inline constexpr std::uint8_t kEsrQueryError = 1u << 2;
inline constexpr std::uint8_t kEsrDeviceError = 1u << 3;
inline constexpr std::uint8_t kEsrExecutionError = 1u << 4;
inline constexpr std::uint8_t kEsrCommandError = 1u << 5;
inline constexpr std::uint8_t kEsrPowerOn = 1u << 7;

class StatusModel {
 public:
  StatusModel() { powerOn(); }

  void powerOn();
  // The event bit of an error number's class (-1xx command, -2xx execution, -3xx device,
  // -4xx query).
  void errorEvent(int number);
  void event(std::uint8_t bits) { esr_ |= bits; }

  std::uint8_t readEsr();  // *ESR?: the register, then cleared
  void clearEvents() { esr_ = 0; }
  void setEse(std::uint8_t value) { ese_ = value; }
  std::uint8_t ese() const { return ese_; }
  void setSre(std::uint8_t value) { sre_ = static_cast<std::uint8_t>(value & ~kStbRqs); }
  std::uint8_t sre() const { return sre_; }

  // Brings the summary up to date with the error queue and output; RQS is set when the
  // summary of the bits enabled by *SRE rises.  Call after anything that changes them.
  void update(bool errorQueue, bool messageAvailable);
  // *STB?: the status byte with MSS in bit 6.
  std::uint8_t statusByte() const;
  // A serial poll: the status byte with RQS in bit 6; RQS is cleared.
  std::uint8_t poll();
  bool requestingService() const { return rqs_; }

 private:
  std::uint8_t summaryBits() const;  // bits 0-5 and 7

  std::uint8_t esr_ = 0;
  std::uint8_t ese_ = 0;
  std::uint8_t sre_ = 0;
  bool errorQueue_ = false;
  bool mav_ = false;
  bool mss_ = false;
  bool rqs_ = false;
};

}  // namespace telmor::sim
