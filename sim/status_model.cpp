// IEEE 488.2 status reporting.
#include "sim/status_model.h"

namespace telmor::sim {

// Keeps the event, enable and summary state from which a status byte is built. Events gather in
// esr_ until they are read or cleared, while update() compares the enabled summary with mss_ to
// find a rise. Event reads and enable changes leave mss_ and rqs_ as they were until the next
// update().
void StatusModel::powerOn() {
  esr_ = kEsrPowerOn;
  ese_ = 0;
  sre_ = 0;
  errorQueue_ = false;
  mav_ = false;
  mss_ = false;
  rqs_ = false;
}

void StatusModel::errorEvent(int number) {
  if (number <= -100 && number > -200) esr_ |= kEsrCommandError;
  if (number <= -200 && number > -300) esr_ |= kEsrExecutionError;
  if (number <= -300 && number > -400) esr_ |= kEsrDeviceError;
  if (number <= -400 && number > -500) esr_ |= kEsrQueryError;
}

std::uint8_t StatusModel::readEsr() {
  const std::uint8_t value = esr_;
  esr_ = 0;
  return value;
}

std::uint8_t StatusModel::summaryBits() const {
  std::uint8_t bits = 0;
  if (errorQueue_) bits |= kStbErrorQueue;
  if (mav_) bits |= kStbMav;
  if ((esr_ & ese_) != 0) bits |= kStbEsb;
  return bits;
}

void StatusModel::update(bool errorQueue, bool messageAvailable) {
  errorQueue_ = errorQueue;
  mav_ = messageAvailable;
  const bool mss = (summaryBits() & sre_) != 0;
  if (mss && !mss_) rqs_ = true;  // a new reason for service
  if (!mss) rqs_ = false;         // the reason went away: the request is withdrawn
  mss_ = mss;
}

std::uint8_t StatusModel::statusByte() const {
  return static_cast<std::uint8_t>(summaryBits() | (mss_ ? kStbRqs : 0));
}

std::uint8_t StatusModel::poll() {
  const auto value = static_cast<std::uint8_t>(summaryBits() | (rqs_ ? kStbRqs : 0));
  // mss_ stays, so a second poll shows bit 6 clear until update() sees the enabled summary fall
  // and rise again.
  rqs_ = false;
  return value;
}

}  // namespace telmor::sim
