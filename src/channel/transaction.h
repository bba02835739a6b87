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

// The members are inline: every export runs one or two transactions, and out-of-line
// calls were a measurable share of the component's own cost per exchange.
inline Transaction::Transaction(ViSession session) : session_(session) {
  status_ = viLock(session_, VI_EXCLUSIVE_LOCK, kLockTimeoutMs, VI_NULL, VI_NULL);
  locked_ = status_ >= 0;
}

inline Transaction::Transaction(ViSession session, ViUInt32 raisedTimeoutMs) : session_(session) {
  status_ = viGetAttribute(session_, VI_ATTR_TMO_VALUE, &savedTimeout_);
  if (status_ < 0) return;
  status_ = viLock(session_, VI_EXCLUSIVE_LOCK, kLockTimeoutMs, VI_NULL, VI_NULL);
  if (status_ < 0) return;
  locked_ = true;
  timeoutRaised_ = true;  // a failed raise is still put back
  status_ = viSetAttribute(session_, VI_ATTR_TMO_VALUE, raisedTimeoutMs);
}

inline Transaction::~Transaction() {
  if (timeoutRaised_) (void)viSetAttribute(session_, VI_ATTR_TMO_VALUE, savedTimeout_);
  if (locked_) (void)viUnlock(session_);
}

inline ViStatus Transaction::write(const void* bytes, ViUInt32 count) {
  ViUInt32 written = 0;
  const ViStatus status = viWrite(session_, static_cast<ViConstBuf>(bytes), count, &written);
  if (status < 0) clear();
  return status;
}

inline ViStatus Transaction::read(void* bytes, ViUInt32 count, ViUInt32* delivered) {
  ViUInt32 got = 0;
  const ViStatus status = viRead(session_, static_cast<ViPBuf>(bytes), count, &got);
  if (status < 0) {
    clear();
  } else if (delivered != nullptr) {
    *delivered = got;
  }
  return status;
}

inline ViStatus Transaction::readExact(void* bytes, ViUInt32 count) {
  ViUInt32 got = 0;
  const ViStatus status = read(bytes, count, &got);
  if (status < 0) return status;
  if (got < count) {
    clear();
    return VI_ERROR_IO;
  }
  return status;
}

inline ViStatus Transaction::exchange(const void* request, ViUInt32 requestLength, void* reply, ViUInt32 replyLength) {
  const ViStatus status = write(request, requestLength);
  if (status < 0) return status;
  return readExact(reply, replyLength);
}

inline void Transaction::clear() {
  (void)viClear(session_);
}

}  // namespace telmor::channel
