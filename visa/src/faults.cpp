// Injected faults: each counts the calls that match it and fires once on the Nth.
#include <thread>

#include "state.h"

namespace visasim::detail {

Firing fireFault(Call call, ViSession vi) {
  State& s = state();
  if (!s.faultsArmed.load(std::memory_order_relaxed)) return {};
  Fault fault;
  bool found = false;
  {
    std::lock_guard guard(s.faultMutex);
    // Every matching fault counts the call; the first one due fires (one per call).
    auto due = s.faults.end();
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
      const Fault& f = it->fault;
      if (f.call != Call::Any && f.call != call) continue;
      if (f.session != 0 && f.session != vi) continue;
      if (++it->seen >= f.nth && due == s.faults.end()) due = it;
    }
    if (due != s.faults.end()) {
      fault = due->fault;
      found = true;
      s.faults.erase(due);
    }
    s.faultsArmed = !s.faults.empty();
  }
  if (!found) return {};
  ++s.fired;
  if (fault.delay.count() > 0) std::this_thread::sleep_for(scaled(static_cast<double>(fault.delay.count())));

  Firing firing;
  firing.fired = true;
  firing.status = fault.status;
  if (fault.delayOnly) return firing;
  if (call == Call::Read && fault.shortRead >= 0) {
    firing.shortRead = fault.shortRead;
    return firing;
  }
  firing.override = true;
  firing.proceed = fault.afterWork;
  return firing;
}

}  // namespace visasim::detail

namespace visasim {

using namespace detail;

void addFault(const Fault& fault) {
  State& s = state();
  std::lock_guard guard(s.faultMutex);
  s.faults.push_back(FaultState{fault, 0});
  s.faultsArmed = true;
}

void clearFaults() {
  State& s = state();
  std::lock_guard guard(s.faultMutex);
  s.faults.clear();
  s.faultsArmed = false;
}

unsigned faultsFired() {
  return state().fired.load();
}

}  // namespace visasim
