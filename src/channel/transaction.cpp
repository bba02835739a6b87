// The lock-to-unlock frame shared by every exchange of the component.
#include "channel/transaction.h"

namespace telmor::channel {

// The object holds the session's lock from constructor to destructor, so a caller's early return
// still unlocks. The constructors leave their outcome in status_, while locked_ and timeoutRaised_
// tell the destructor what to undo. Failed writes and reads clear the session here, so callers
// only pass the status on.
Transaction::Transaction(ViSession session) : session_(session) {
  status_ = viLock(session_, VI_EXCLUSIVE_LOCK, kLockTimeoutMs, VI_NULL, VI_NULL);
  locked_ = status_ >= 0;
}

Transaction::Transaction(ViSession session, ViUInt32 raisedTimeoutMs) : session_(session) {
  status_ = viGetAttribute(session_, VI_ATTR_TMO_VALUE, &savedTimeout_);
  // Nothing is locked or changed yet, so both flags stay false and the destructor does nothing.
  if (status_ < 0) return;
  status_ = viLock(session_, VI_EXCLUSIVE_LOCK, kLockTimeoutMs, VI_NULL, VI_NULL);
  if (status_ < 0) return;
  locked_ = true;
  timeoutRaised_ = true;  // a failed raise is still put back
  status_ = viSetAttribute(session_, VI_ATTR_TMO_VALUE, raisedTimeoutMs);
}

Transaction::~Transaction() {
  // The restore comes before the unlock, so the timeout changes only while the lock is held.
  if (timeoutRaised_) (void)viSetAttribute(session_, VI_ATTR_TMO_VALUE, savedTimeout_);
  if (locked_) (void)viUnlock(session_);
}

ViStatus Transaction::write(const void* bytes, ViUInt32 count) {
  ViUInt32 written = 0;
  const ViStatus status = viWrite(session_, static_cast<ViConstBuf>(bytes), count, &written);
  if (status < 0) clear();
  return status;
}

ViStatus Transaction::read(void* bytes, ViUInt32 count, ViUInt32* delivered) {
  ViUInt32 got = 0;
  const ViStatus status = viRead(session_, static_cast<ViPBuf>(bytes), count, &got);
  // On failure `delivered` keeps its old value.
  if (status < 0) {
    clear();
  } else if (delivered != nullptr) {
    *delivered = got;
  }
  return status;
}

ViStatus Transaction::readExact(void* bytes, ViUInt32 count) {
  ViUInt32 got = 0;
  const ViStatus status = read(bytes, count, &got);
  if (status < 0) return status;
  // Three bytes of a four-byte reply end here even though viRead succeeded; a failed read has
  // already been cleared and returned above.
  if (got < count) {
    clear();
    return VI_ERROR_IO;
  }
  return status;
}

ViStatus Transaction::exchange(const void* request, ViUInt32 requestLength, void* reply, ViUInt32 replyLength) {
  const ViStatus status = write(request, requestLength);
  if (status < 0) return status;
  return readExact(reply, replyLength);
}

void Transaction::clear() {
  (void)viClear(session_);
}

}  // namespace telmor::channel
