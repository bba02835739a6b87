// Message I/O on instrument sessions: viWrite, viRead, viClear, viReadSTB and
// viAssertTrigger through the board's transport; and the output queues that devices of
// the in-process bus reply into.
#include "events.h"
#include "state.h"
#include "transports/serving.h"
#include "transports/transport.h"
#include "vxi/open.h"

using namespace visasim::detail;
using visasim::Call;

namespace visasim::detail {

// Carries messages between callers and instruments. Each vi* call here opens a record, lets an
// injected fault fail it, checks the session with ioTarget and then hands the work to the board's
// transport. The Slot methods are the other side: replies wait in one queue for each secondary
// address, guarded by queueMutex, and `readable` wakes the readers. `serving` is separate for each
// thread, and its value is stamped on a reply as the message's origin.
thread_local ViSession serving = 0;

// Copies the bytes and passes them to the overload that takes ownership, where the queueing is
// done.
void Slot::reply(ViUInt16 secondary, std::span<const std::uint8_t> bytes, std::chrono::milliseconds delay) {
  reply(secondary, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), delay);
}

void Slot::reply(ViUInt16 secondary, std::vector<std::uint8_t>&& bytes, std::chrono::milliseconds delay) {
  Message message;
  message.bytes = std::move(bytes);
  // The message is queued at once but carries the time from which it counts as ready: now plus the
  // scaled delay.
  message.readyAt = Clock::now() + scaled(static_cast<double>(delay.count()));
  message.origin = serving;
  {
    std::lock_guard guard(queueMutex);
    queues[secondary].push_back(std::move(message));
  }
  // Readers of all secondary addresses share this condition, so waking just one could wake a
  // reader whose queue is still empty.
  readable.notify_all();
}

std::vector<std::uint8_t> Slot::spareBuffer() {
  std::lock_guard guard(queueMutex);
  std::vector<std::uint8_t> buffer = std::move(spare);
  // A moved-from vector has no guaranteed state. Assigning an empty one gives `spare` a known
  // capacity, which recycle compares against.
  spare = {};
  // clear() keeps the capacity, so the next large reply can be built without a new allocation.
  buffer.clear();
  return buffer;
}

// Takes no lock itself, while spareBuffer reads `spare` under queueMutex, so call this with that
// mutex held. With a spare of 100 KiB, a buffer of 80 KiB is left with the caller and one of 200
// KiB replaces the spare.
void Slot::recycle(std::vector<std::uint8_t>&& bytes) {
  // Small replies cost little to allocate; one large buffer is kept, the larger one.
  constexpr std::size_t kLarge = std::size_t{64} << 10;
  if (bytes.capacity() >= kLarge && bytes.capacity() > spare.capacity()) spare = std::move(bytes);
}

void Slot::discard(ViUInt16 secondary) {
  std::lock_guard guard(queueMutex);
  auto it = queues.find(secondary);
  if (it != queues.end()) it->second.clear();
}

// Counts a message as soon as it is queued, even if its delay has not passed yet.
bool Slot::pending(ViUInt16 secondary) const {
  std::lock_guard guard(queueMutex);
  auto it = queues.find(secondary);
  return it != queues.end() && !it->second.empty();
}

void Slot::requestService(ViUInt16 secondary, bool asserted) {
  bool raised = false;
  {
    std::lock_guard guard(queueMutex);
    if (asserted) {
      // insert reports true only for an address that was not in the set. Asserting again without
      // withdrawing therefore raises no second event, while another address on the same board
      // does.
      raised = serviceRequests.insert(secondary).second;
    } else {
      serviceRequests.erase(secondary);
    }
  }
  // A new request asserts SRQ: the sessions on the board that take the event get it.
  if (raised) serviceRequestRaised(board);
}

bool Slot::requestsService() const {
  std::lock_guard guard(queueMutex);
  return !serviceRequests.empty();
}

// Taking and releasing the mutex before the notify closes a gap: a reader that has just found its
// condition false is either already waiting or will test again. Without it the wake-up could be
// lost.
void Slot::wakeReaders() {
  { std::lock_guard guard(queueMutex); }
  readable.notify_all();
}

}  // namespace visasim::detail

namespace {

// The checks every I/O call makes: an open session that takes messages, and no other
// session's lock on the resource.
ViStatus ioTarget(ViSession vi, std::shared_ptr<Session>& session) {
  // The caller's shared pointer keeps the Session object alive through the transport call, even if
  // another thread closes the handle meanwhile.
  session = findSession(vi);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (session->kind != Kind::Instrument) return VI_ERROR_NSUP_OPER;
  if (session->vxi && !vxiMessageBased(*session)) return VI_ERROR_NSUP_OPER;
  if (lockedByOther(*session)) return VI_ERROR_RSRC_LOCKED;
  return VI_SUCCESS;
}

}  // namespace

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  Record rec(Call::Write, vi);
  if (rec.on()) {
    rec.entry().count = cnt;
    // The data are recorded before any check, so a write that fails is still shown with what it
    // tried to send.
    if (buf != nullptr) rec.entry().bytes.assign(buf, buf + cnt);
  }
  return rec.done(guarded([&]() -> ViStatus {
    // The fault comes before the session checks, so a fault that fails at once decides the status
    // even for a handle that is not open.
    const Firing fault = fireFault(Call::Write, vi);
    if (fault.failsNow()) return fault.status;
    std::shared_ptr<Session> session;
    const ViStatus target = ioTarget(vi, session);
    if (target < 0) return target;
    if (buf == nullptr && cnt > 0) return VI_ERROR_USER_BUF;
    const ViStatus written = transportFor(session->board).write(*session, std::span<const std::uint8_t>(buf, cnt));
    if (written < 0) return written;
    // Reached only when the transport did not fail. The whole count is reported, and after an
    // error retCnt is left as it was.
    if (retCnt != nullptr) *retCnt = cnt;
    if (rec.on()) rec.entry().returned = cnt;
    return fault.finish(VI_SUCCESS);
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  Record rec(Call::Read, vi);
  if (rec.on()) rec.entry().count = cnt;
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::Read, vi);
    if (fault.failsNow()) return fault.status;
    std::shared_ptr<Session> session;
    const ViStatus target = ioTarget(vi, session);
    if (target < 0) return target;
    if (buf == nullptr && cnt > 0) return VI_ERROR_USER_BUF;
    // A read of nothing ends here without reaching the transport, so no waiting reply is consumed.
    if (cnt == 0) {
      if (retCnt != nullptr) *retCnt = 0;
      return fault.finish(VI_SUCCESS_MAX_CNT);
    }
    ViUInt32 got = 0;
    // An injected short read is carried out by the transport, which gets the limit along with the
    // caller's count.
    const ViStatus status = transportFor(session->board).read(*session, buf, cnt, fault.shortRead, got);
    if (status < 0) return status;
    if (rec.on()) {
      rec.entry().bytes.assign(buf, buf + got);
      rec.entry().returned = got;
    }
    if (retCnt != nullptr) *retCnt = got;
    return fault.finish(status);
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viClear(ViSession vi) {
  Record rec(Call::Clear, vi);
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::Clear, vi);
    if (fault.failsNow()) return fault.status;
    std::shared_ptr<Session> session;
    const ViStatus target = ioTarget(vi, session);
    if (target < 0) return target;
    const ViStatus cleared = transportFor(session->board).clear(*session);
    if (cleared < 0) return cleared;
    // Completion codes above VI_SUCCESS from the transport are not passed on here, unlike in
    // viReadSTB.
    return fault.finish(VI_SUCCESS);
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viReadSTB(ViSession vi, ViPUInt16 status) {
  Record rec(Call::ReadSTB, vi);
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::ReadSTB, vi);
    if (fault.failsNow()) return fault.status;
    std::shared_ptr<Session> session;
    const ViStatus target = ioTarget(vi, session);
    if (target < 0) return target;
    // Tested before the poll, because a serial poll can change the device's request state and its
    // result would be lost.
    if (status == nullptr) return VI_ERROR_USER_BUF;
    ViUInt16 value = 0;
    const ViStatus polled = transportFor(session->board).serialPoll(*session, value);
    if (polled < 0) return polled;
    *status = value;
    if (rec.on()) rec.entry().value = value;
    return fault.finish(polled);
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viAssertTrigger(ViSession vi, ViUInt16 protocol) {
  // VXI sessions leave before the Record is made, so this function adds no entry for them. Their
  // trigger protocols are judged by vxiAssertTrigger, not by the test for the default protocol
  // below.
  if (const auto session = findSession(vi); session && session->vxi) return vxiAssertTrigger(vi, protocol);
  Record rec(Call::AssertTrigger, vi);
  if (rec.on()) rec.entry().value = protocol;
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::AssertTrigger, vi);
    if (fault.failsNow()) return fault.status;
    std::shared_ptr<Session> session;
    const ViStatus target = ioTarget(vi, session);
    if (target < 0) return target;
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    const ViStatus triggered = transportFor(session->board).trigger(*session);
    if (triggered < 0) return triggered;
    return fault.finish(triggered);
  }));
}
