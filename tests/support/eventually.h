// Waiting for a condition that another thread or a scaled delay brings about, with a
// deadline generous enough for a loaded two-core machine.
#pragma once

#include <chrono>
#include <thread>

namespace telmor::test {

// Polls `condition` until it holds (true) or `deadline` passes (false).
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

}  // namespace telmor::test
