// The shared bench controller and sessions, and the floor helpers.
#include "rig.h"

#include "telmor/TELMOR32.h"

namespace telmor::bench {

// Holds the one bench controller and its open session for the whole process, and supplies the
// plain VISA exchanges that the exports are timed against. setUpRig must succeed before the device
// or the session is used, and tearDownRig ends that state. Both floor helpers return the first
// negative status that they meet.
Rig& rig() {
  static Rig instance;
  return instance;
}

ViStatus setUpRig() {
  visasim::reset();
  visasim::setTraceEnabled(false);
  Rig& r = rig();
  r.device = std::make_shared<BenchDevice>(kLargestBlock);
  visasim::attach(0, kPrimary, r.device);
  return TELMOR_open(kInterface, kPrimary, VI_NO_SEC_ADDR, &r.data);
}

void tearDownRig() {
  Rig& r = rig();
  if (r.data != VI_NULL) (void)TELMOR_close(r.data);
  r.data = VI_NULL;
  visasim::reset();
}

ViStatus floorExchange(ViSession session, const ViByte* request, ViUInt32 requestLength, ViUInt32 replyLength) {
  ViByte reply[32];
  ViUInt32 count = 0;
  ViStatus status = viLock(session, VI_EXCLUSIVE_LOCK, kLockTimeoutMs, VI_NULL, VI_NULL);
  if (status < 0) return status;
  status = viWrite(session, request, requestLength, &count);
  // A failed write skips the read but still reaches the unlock, whose own status is dropped so
  // that the caller sees the result of the exchange.
  if (status >= 0 && replyLength > 0) status = viRead(session, reply, replyLength, &count);
  (void)viUnlock(session);
  return status;
}

ViStatus floorQuery(ViSession session, const std::string& command, ViUInt32 replyCount) {
  char reply[1025];
  ViUInt32 count = 0;
  const ViStatus status =
      viWrite(session, reinterpret_cast<ViConstBuf>(command.data()), static_cast<ViUInt32>(command.size()), &count);
  if (status < 0) return status;
  return viRead(session, reinterpret_cast<ViPBuf>(reply), replyCount, &count);
}

bool succeeded(benchmark::State& state, ViStatus status) {
  if (status >= 0) return true;
  state.SkipWithError(("status " + std::to_string(status)).c_str());
  return false;
}

}  // namespace telmor::bench
