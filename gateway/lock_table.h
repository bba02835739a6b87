// The device locks of the gateway: one per device address, held by one link, excluding
// every other link to that address from any client.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace telmor::gateway {

class LockTable {
 public:
  // Whether a wait should end early: looked at on every wake and at least every 20 ms.
  using Cancelled = std::function<bool()>;
  // Takes the lock of `key` for `lid`, waiting up to `waitMs` when `wait` is set.
  // Returns a VXI-11 error: 0, VXI11_ERR_LOCKED when another link keeps it, or
  // VXI11_ERR_ABORT when `cancelled` says so during the wait.  Holding it already is 0.
  int acquire(unsigned long long key, int lid, bool wait, unsigned waitMs, const Cancelled& cancelled);
  // The same wait, without taking the lock: whether `lid` may do I/O on `key` now.
  int awaitAccess(unsigned long long key, int lid, bool wait, unsigned waitMs, const Cancelled& cancelled);
  // Releases the lock of `key` if `lid` holds it; returns whether it did.
  bool release(unsigned long long key, int lid);
  bool heldBy(unsigned long long key, int lid);
  // Wakes every waiter so that it asks whether it is cancelled.
  void wakeAll();

 private:
  int wait(unsigned long long key, int lid, bool take, bool wait, unsigned waitMs, const Cancelled& cancelled);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<unsigned long long, int> owners_;
};

}  // namespace telmor::gateway
