// Exclusive, nestable locks on a resource, owned by one session.
#include "state.h"
#include "transports/transport.h"

using namespace visasim::detail;
using visasim::Call;

// Grants a session exclusive use of a resource. The lock has two layers: a LockState reached
// through the session, where owner 0 means free, and the transport's lock, which is taken after
// it. Only the outermost viLock and the matching last viUnlock reach the transport, and nested
// calls just change the depth. Waiters sleep on `released`, so whoever clears the owner must
// notify it.
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout,
                                                 ViConstKeyId requestedKey, ViChar accessKey[]) {
  (void)requestedKey;  // exclusive locks take no key
  (void)accessKey;
  Record rec(Call::Lock, vi);
  if (rec.on()) {
    rec.entry().value = lockType;
    rec.entry().timeout = timeout;
  }
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::Lock, vi);
    if (fault.failsNow()) return fault.status;
    auto session = findSession(vi);
    if (!session) return VI_ERROR_INV_OBJECT;
    if (session->kind != Kind::Instrument) return VI_ERROR_NSUP_OPER;
    if (lockType != VI_EXCLUSIVE_LOCK) return VI_ERROR_INV_LOCK_TYPE;
    // The handle and lock type are still checked, but no LockState is touched, and viUnlock
    // succeeds in the same way.
    if (state().locksIgnored) return fault.finish(VI_SUCCESS);

    LockState& lock = *session->lock;
    std::unique_lock guard(lock.mutex);
    if (lock.owner == vi) {
      ++lock.depth;
      return fault.finish(VI_SUCCESS_NESTED_EXCLUSIVE);
    }
    // Closing the session also ends the wait. The test for `closed` after it keeps a closed
    // session from becoming the owner.
    auto free = [&] { return lock.owner == 0 || session->closed; };
    if (!free()) {
      ++lock.waiters;
      bool freed = true;
      if (timeout == VI_TMO_INFINITE) {
        lock.released.wait(guard, free);
      } else {
        const Deadline deadline = deadlineAfter(timeout);
        freed = lock.released.wait_until(guard, deadline.at, free);
      }
      --lock.waiters;
      if (!freed) return VI_ERROR_TMO;
    }
    if (session->closed) return VI_ERROR_INV_OBJECT;
    lock.owner = vi;
    lock.depth = 1;
    // Other hosts are kept out by the transport's own lock, for what is left of the timeout;
    // this session owns the library's lock meanwhile, so the wait holds no mutex.
    guard.unlock();
    const ViStatus across = transportOf(*session).lock(*session, timeout);
    if (across < VI_SUCCESS) {
      // The transport refused, so ownership is given back and the waiters are woken. Otherwise
      // they would sleep on a lock that nobody uses.
      guard.lock();
      lock.owner = 0;
      lock.depth = 0;
      lock.released.notify_all();
      return across;
    }
    return fault.finish(VI_SUCCESS);
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viUnlock(ViSession vi) {
  Record rec(Call::Unlock, vi);
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::Unlock, vi);
    if (fault.failsNow()) return fault.status;
    auto session = findSession(vi);
    if (!session) return VI_ERROR_INV_OBJECT;
    if (session->kind != Kind::Instrument) return VI_ERROR_NSUP_OPER;
    if (state().locksIgnored) return fault.finish(VI_SUCCESS);
    LockState& lock = *session->lock;
    std::lock_guard guard(lock.mutex);
    // Also covers a lock that is free, since its owner is 0.
    if (lock.owner != vi) return VI_ERROR_SESN_NLOCKED;
    // After two viLock calls the first viUnlock takes the depth from 2 to 1 and stops here. The
    // second reaches 0 and releases.
    if (--lock.depth > 0) return fault.finish(VI_SUCCESS_NESTED_EXCLUSIVE);
    // The transport is released first, with the mutex still held, so no other session here can
    // become owner and ask for a transport lock that has not been given up.
    const ViStatus across = transportOf(*session).unlock(*session);
    lock.owner = 0;
    lock.released.notify_all();
    // A transport error is reported, but the library's own lock is already free by then.
    return fault.finish(across < VI_SUCCESS ? across : VI_SUCCESS);
  }));
}
