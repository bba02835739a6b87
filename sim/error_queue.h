// The error queue of a message-based instrument, as SCPI defines it: numbers with their
// texts, oldest first, read one at a time with "SYST:ERR?".
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>

namespace telmor::sim {

// Standard error numbers the simulated instruments give.
namespace scpi {
inline constexpr int kNoError = 0;
inline constexpr int kInvalidCharacter = -101;
inline constexpr int kDataTypeError = -104;
inline constexpr int kParameterNotAllowed = -108;
inline constexpr int kMissingParameter = -109;
inline constexpr int kUndefinedHeader = -113;
inline constexpr int kStringDataError = -150;
inline constexpr int kDataOutOfRange = -222;
inline constexpr int kIllegalParameterValue = -224;
inline constexpr int kQueueOverflow = -350;
inline constexpr int kInputBufferOverrun = -363;
inline constexpr int kQueryInterrupted = -410;
inline constexpr int kQueryUnterminated = -420;
}  // namespace scpi

// The standard text of an error number ("Undefined header"), or nullptr for a number the
// simulator does not give.
const char* standardErrorText(int number);

class ErrorQueue {
 public:
  static constexpr std::size_t kCapacity = 32;

  // `texts` replaces standard texts by number.
  explicit ErrorQueue(std::map<int, std::string> texts = {});

  // Adds an error; a full queue keeps its oldest entries and its last one becomes
  // -350 "Queue overflow".
  void push(int number);
  // The oldest entry as "<number>,\"<text>\"", removed; "0,\"No error\"" when empty.
  std::string pop();
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

 private:
  std::string text(int number) const;

  std::map<int, std::string> texts_;
  std::deque<int> entries_;
};

}  // namespace telmor::sim
