// Device locks across links.
#include "lock_table.h"

#include <algorithm>

#include "vxi11.h"

namespace telmor::gateway {

// Grants each key to at most one lid at a time and lets the others wait for it. acquire and
// awaitAccess share this loop and differ only in whether a free key is recorded in owners_. mutex_
// guards that map, and release and wakeAll signal changed_ so that sleepers look again.
int LockTable::wait(unsigned long long key, int lid, bool take, bool waiting, unsigned waitMs,
                    const Cancelled& cancelled) {
  std::unique_lock guard(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    auto it = owners_.find(key);
    if (it == owners_.end() || it->second == lid) {
      if (take) owners_[key] = lid;
      return VXI11_ERR_NONE;
    }
    if (!waiting) return VXI11_ERR_LOCKED;
    if (cancelled && cancelled()) return VXI11_ERR_ABORT;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return VXI11_ERR_LOCKED;
    // Sleeps at most 20 ms because cancelled is polled: with waitMs 50 and no wake, the checks run
    // at about 0, 20, 40 and 50 ms.
    changed_.wait_until(guard, std::min(deadline, now + std::chrono::milliseconds(20)));
  }
}

int LockTable::acquire(unsigned long long key, int lid, bool waiting, unsigned waitMs, const Cancelled& cancelled) {
  return wait(key, lid, true, waiting, waitMs, cancelled);
}

int LockTable::awaitAccess(unsigned long long key, int lid, bool waiting, unsigned waitMs,
                           const Cancelled& cancelled) {
  return wait(key, lid, false, waiting, waitMs, cancelled);
}

bool LockTable::release(unsigned long long key, int lid) {
  {
    std::lock_guard guard(mutex_);
    auto it = owners_.find(key);
    if (it == owners_.end() || it->second != lid) return false;
    owners_.erase(it);
  }
  changed_.notify_all();
  return true;
}

bool LockTable::heldBy(unsigned long long key, int lid) {
  std::lock_guard guard(mutex_);
  auto it = owners_.find(key);
  return it != owners_.end() && it->second == lid;
}

// Passing through the mutex first means no waiter is between its cancelled check and its sleep,
// where it would miss the notify.
void LockTable::wakeAll() {
  { std::lock_guard guard(mutex_); }
  changed_.notify_all();
}

}  // namespace telmor::gateway
