// One exchange under a session's exclusive VISA lock: the lock, the writes and reads,
// the clear after a failed write or read, a raised timeout put back, and the unlock.
#pragma once

#include "visa/visa.h"

namespace telmor::channel {

// Every lock the component takes waits at most this long.
inline constexpr ViUInt32 kLockTimeoutMs = 5000;

class Transaction {
 public:
  // Locks `session` exclusively.  ok() tells whether the lock was had.
  explicit Transaction(ViSession session);
  // As above, and raises the session's I/O timeout to `raisedTimeoutMs` under the lock.
  // The timeout is read before the lock; a failed raise still leaves the lock held, so
  // that the destructor attempts the restore and unlocks.
  Transaction(ViSession session, ViUInt32 raisedTimeoutMs);
  // Puts a raised timeout back, then unlocks; neither result is looked at.
  ~Transaction();

  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool ok() const { return status_ >= 0; }
  // The status of the first failed step of the constructor, else VI_SUCCESS.
  ViStatus status() const { return status_; }
  ViSession session() const { return session_; }

  // viWrite of exactly `count` bytes; viClear after a failure.
  ViStatus write(const void* bytes, ViUInt32 count);
  // viRead of at most `count` bytes; viClear after a failure.  `delivered` may be null.
  ViStatus read(void* bytes, ViUInt32 count, ViUInt32* delivered);
  // viRead of a fixed-length reply: one that ends before `count` bytes is a fault,
  // answered with viClear and VI_ERROR_IO.
  ViStatus readExact(void* bytes, ViUInt32 count);
  // write, then readExact: the whole of a standard exchange.  Negative on failure; the
  // caller then decodes the reply status from `reply`.
  ViStatus exchange(const void* request, ViUInt32 requestLength, void* reply, ViUInt32 replyLength);
  // viClear, for a failure of the component's own between a write and a read.
  void clear();

 private:
  ViSession session_;
  ViStatus status_ = VI_SUCCESS;
  bool locked_ = false;
  bool timeoutRaised_ = false;
  ViUInt32 savedTimeout_ = 0;
};

}  // namespace telmor::channel
