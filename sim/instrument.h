// A message-based instrument's side of the word-serial byte transfer: it takes a command a
// byte at a time (Byte Available), carries out each complete message on its text interface,
// and gives the response a byte at a time (Byte Request).  Device clear, trigger and the
// status byte of a serial poll complete it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/error_queue.h"
#include "sim/message_parser.h"
#include "sim/status_model.h"
#include "sim/text_interface.h"

namespace telmor::sim {

class Instrument {
 public:
  // Bytes of one command the instrument holds; a longer one is dropped whole with -363.
  static constexpr std::size_t kInputLimit = 65535;
  // Bit 8 of a Byte Available command and of a Byte Request response: END.
  static constexpr std::uint16_t kEnd = 0x100;

  // `manufacturer` and `model` name it in "*IDN?" when the text interface gives no identity.
  Instrument(TextInterface text, std::uint16_t manufacturer, std::uint16_t model);

  // One byte of a command, with END on the last one.
  void byteAvailable(std::uint8_t byte, bool end);
  // The next byte of the response, with kEnd on its last; nothing when no response is
  // waiting (a read with nothing asked: -420).
  std::optional<std::uint16_t> byteRequest();
  // Device clear: the partial command and the unread response are dropped.
  void clear();
  void trigger() { ++triggers_; }
  // The status byte of a serial poll (RQS in bit 6, then cleared).
  std::uint8_t poll();
  // The status byte as "*STB?" gives it (MSS in bit 6).
  std::uint8_t statusByte() const { return status_.statusByte(); }
  bool requestingService() const { return status_.requestingService(); }
  bool responsePending() const { return readAt_ < output_.size(); }

  // A response already handed on (to a GPIB reply queue) and still unread there counts as
  // waiting (MAV) until the one who holds it says otherwise.
  void setHeld(bool held);
  bool held() const { return held_; }
  // The response handed on was dropped unread by a new command: -410.
  void heldDiscarded();

  // Power-on state: properties at their defaults, queues and status cleared.
  void powerOn();

  const TextInterface& text() const { return text_; }
  unsigned triggers() const { return triggers_; }

 private:
  void execute(const std::string& message);
  // Runs one unit; false when the rest of the message is to be skipped (a command error).
  bool run(const ProgramUnit& unit, std::vector<std::string>& responses);
  bool known(const std::string& header) const;  // a dialogue, property or SYST:ERR? answers it
  bool common(const ProgramUnit& unit, std::vector<std::string>& responses, bool& handled);
  void error(int number);
  void refresh();
  std::string identity() const;

  TextInterface text_;
  std::uint16_t manufacturer_ = 0;
  std::uint16_t model_ = 0;
  std::vector<Value> values_;  // one per property
  ErrorQueue errors_;
  StatusModel status_;
  std::string input_;
  bool overrun_ = false;
  bool messageDone_ = true;  // the last command was complete: the next byte starts a new one
  std::string output_;
  std::size_t readAt_ = 0;
  bool held_ = false;
  unsigned triggers_ = 0;
};

}  // namespace telmor::sim
