// The error queue and the standard error texts.
#include "sim/error_queue.h"

#include <utility>

namespace telmor::sim {

// Stores pending errors as bare numbers and turns one into text only when it is read. The lookup
// tries the texts given at construction first and this switch second, so a device's own wording
// wins; a number found in neither reads as "Error".
const char* standardErrorText(int number) {
  switch (number) {
    case scpi::kNoError: return "No error";
    case scpi::kInvalidCharacter: return "Invalid character";
    case scpi::kDataTypeError: return "Data type error";
    case scpi::kParameterNotAllowed: return "Parameter not allowed";
    case scpi::kMissingParameter: return "Missing parameter";
    case scpi::kUndefinedHeader: return "Undefined header";
    case scpi::kStringDataError: return "String data error";
    case scpi::kDataOutOfRange: return "Data out of range";
    case scpi::kIllegalParameterValue: return "Illegal parameter value";
    case scpi::kQueueOverflow: return "Queue overflow";
    case scpi::kInputBufferOverrun: return "Input buffer overrun";
    case scpi::kQueryInterrupted: return "Query INTERRUPTED";
    case scpi::kQueryUnterminated: return "Query UNTERMINATED";
    default: return nullptr;
  }
}

ErrorQueue::ErrorQueue(std::map<int, std::string> texts) : texts_(std::move(texts)) {}

void ErrorQueue::push(int number) {
  if (entries_.size() < kCapacity) {
    entries_.push_back(number);
  } else {
    // A full queue overwrites its newest entry, so a 33rd and a 34th error both leave the 31
    // oldest followed by a single -350.
    entries_.back() = scpi::kQueueOverflow;
  }
}

std::string ErrorQueue::text(int number) const {
  if (auto it = texts_.find(number); it != texts_.end()) return it->second;
  const char* standard = standardErrorText(number);
  return standard != nullptr ? standard : "Error";
}

std::string ErrorQueue::pop() {
  // An empty queue keeps this 0 and skips front() and pop_front(), which need an element.
  int number = scpi::kNoError;
  if (!entries_.empty()) {
    number = entries_.front();
    entries_.pop_front();
  }
  return std::to_string(number) + ",\"" + text(number) + "\"";
}

}  // namespace telmor::sim
