// Message I/O on instrument sessions: viWrite to the device, viRead from its output
// queue, viClear; and the output queues that devices reply into.
#include <algorithm>
#include <cstring>

#include "state.h"

using namespace visasim::detail;
using visasim::Call;

namespace visasim::detail {
namespace {

// The session whose write or clear this thread is serving, for the origin of replies.
thread_local ViSession serving = 0;

class Serving {
 public:
  explicit Serving(ViSession vi) : saved_(serving) { serving = vi; }
  ~Serving() { serving = saved_; }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

 private:
  ViSession saved_;
};

}  // namespace

void Slot::reply(ViUInt16 secondary, std::span<const std::uint8_t> bytes, std::chrono::milliseconds delay) {
  Message message;
  message.bytes.assign(bytes.begin(), bytes.end());
  message.readyAt = Clock::now() + scaled(static_cast<double>(delay.count()));
  message.origin = serving;
  {
    std::lock_guard guard(queueMutex);
    queues[secondary].push_back(std::move(message));
  }
  readable.notify_all();
}

void Slot::discard(ViUInt16 secondary) {
  std::lock_guard guard(queueMutex);
  auto it = queues.find(secondary);
  if (it != queues.end()) it->second.clear();
}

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
      raised = serviceRequests.insert(secondary).second;
    } else {
      serviceRequests.erase(secondary);
    }
  }
  // A new request is an event for every session on the board, as the SRQ line is.
  if (raised) postServiceRequest(board);
}

bool Slot::requestsService() const {
  std::lock_guard guard(queueMutex);
  return !serviceRequests.empty();
}

void Slot::wakeReaders() {
  { std::lock_guard guard(queueMutex); }
  readable.notify_all();
}

}  // namespace visasim::detail

namespace {

// The checks every I/O call makes: an open instrument session, a device at its address,
// and no other session's lock on the resource.
ViStatus ioTarget(ViSession vi, std::shared_ptr<Session>& session, std::shared_ptr<Slot>& slot) {
  session = findInstrument(vi, &slot);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (session->kind != Kind::Instrument) return VI_ERROR_NSUP_OPER;
  if (lockedByOther(*session)) return VI_ERROR_RSRC_LOCKED;
  if (!slot) return VI_ERROR_NLISTENERS;
  return VI_SUCCESS;
}

}  // namespace

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  Record rec(Call::Write, vi);
  if (rec.on()) {
    rec.entry().count = cnt;
    if (buf != nullptr) rec.entry().bytes.assign(buf, buf + cnt);
  }
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::Write, vi);
    if (fault.failsNow()) return fault.status;
    std::shared_ptr<Session> session;
    std::shared_ptr<Slot> slot;
    const ViStatus target = ioTarget(vi, session, slot);
    if (target < 0) return target;
    if (buf == nullptr && cnt > 0) return VI_ERROR_USER_BUF;
    {
      std::lock_guard device(slot->deviceMutex);
      Serving serve(vi);
      slot->device->write(session->secondary, std::span<const std::uint8_t>(buf, cnt), *slot);
    }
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
    std::shared_ptr<Slot> slot;
    const ViStatus target = ioTarget(vi, session, slot);
    if (target < 0) return target;
    if (buf == nullptr && cnt > 0) return VI_ERROR_USER_BUF;
    if (cnt == 0) {
      if (retCnt != nullptr) *retCnt = 0;
      return fault.finish(VI_SUCCESS_MAX_CNT);
    }

    const Deadline deadline = deadlineAfter(session->timeout.load());
    std::unique_lock guard(slot->queueMutex);
    std::deque<Message>& queue = slot->queues[session->secondary];
    for (;;) {
      if (session->closed) return VI_ERROR_INV_OBJECT;
      const auto now = Clock::now();
      Clock::time_point wake = deadline.at;
      bool finite = !deadline.infinite;
      if (!queue.empty()) {
        if (queue.front().readyAt <= now) break;
        if (!finite || queue.front().readyAt < wake) wake = queue.front().readyAt;
        finite = true;
      }
      if (!finite) {
        slot->readable.wait(guard);
      } else {
        if (!deadline.infinite && now >= deadline.at) return VI_ERROR_TMO;
        slot->readable.wait_until(guard, wake);
      }
    }

    Message& message = queue.front();
    if (fault.shortRead >= 0) {
      const std::size_t limit = message.offset + static_cast<std::size_t>(fault.shortRead);
      if (limit < message.bytes.size()) message.bytes.resize(limit);
    }
    const std::size_t left = message.bytes.size() - message.offset;
    const std::size_t taken = std::min<std::size_t>(cnt, left);
    if (taken > 0) std::memcpy(buf, message.bytes.data() + message.offset, taken);
    if (taken > 0 && message.origin != 0 && message.origin != vi) ++state().interleaved;
    if (rec.on()) {
      const auto* first = message.bytes.data() + message.offset;
      rec.entry().bytes.assign(first, first + taken);
      rec.entry().returned = static_cast<ViUInt32>(taken);
    }
    ViStatus status = VI_SUCCESS;
    if (taken == left) {
      queue.pop_front();
    } else {
      message.offset += taken;
      status = VI_SUCCESS_MAX_CNT;
    }
    guard.unlock();
    if (retCnt != nullptr) *retCnt = static_cast<ViUInt32>(taken);
    return fault.finish(status);
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viClear(ViSession vi) {
  Record rec(Call::Clear, vi);
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::Clear, vi);
    if (fault.failsNow()) return fault.status;
    std::shared_ptr<Session> session;
    std::shared_ptr<Slot> slot;
    const ViStatus target = ioTarget(vi, session, slot);
    if (target < 0) return target;
    {
      std::lock_guard device(slot->deviceMutex);
      slot->discard(session->secondary);
      Serving serve(vi);
      slot->device->clear(session->secondary, *slot);
    }
    return fault.finish(VI_SUCCESS);
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viReadSTB(ViSession vi, ViPUInt16 status) {
  Record rec(Call::ReadSTB, vi);
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::ReadSTB, vi);
    if (fault.failsNow()) return fault.status;
    std::shared_ptr<Session> session;
    std::shared_ptr<Slot> slot;
    const ViStatus target = ioTarget(vi, session, slot);
    if (target < 0) return target;
    if (status == nullptr) return VI_ERROR_USER_BUF;
    ViUInt16 value = 0;
    ViStatus polled = VI_SUCCESS;
    {
      std::lock_guard device(slot->deviceMutex);
      Serving serve(vi);
      polled = slot->device->serialPoll(session->secondary, value, *slot);
    }
    if (polled < 0) return polled;
    *status = value;
    if (rec.on()) rec.entry().value = value;
    return fault.finish(polled);
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viAssertTrigger(ViSession vi, ViUInt16 protocol) {
  Record rec(Call::AssertTrigger, vi);
  if (rec.on()) rec.entry().value = protocol;
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::AssertTrigger, vi);
    if (fault.failsNow()) return fault.status;
    std::shared_ptr<Session> session;
    std::shared_ptr<Slot> slot;
    const ViStatus target = ioTarget(vi, session, slot);
    if (target < 0) return target;
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    ViStatus triggered = VI_SUCCESS;
    {
      std::lock_guard device(slot->deviceMutex);
      Serving serve(vi);
      triggered = slot->device->trigger(session->secondary, *slot);
    }
    if (triggered < 0) return triggered;
    return fault.finish(triggered);
  }));
}
