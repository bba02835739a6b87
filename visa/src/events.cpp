// Events on sessions: enable, disable, discard, wait, and delivering an event to the queue
// and the handlers of a session.
#include <algorithm>

#include "events.h"
#include "state.h"
#include "transports/transport.h"
#include "vxi/open.h"

using namespace visasim::detail;
using visasim::Call;

namespace {

// At most this many events wait on one session; more are lost (VI_ATTR_MAX_QUEUE_LENGTH's default).
constexpr std::size_t kMaxQueued = 50;

// VI_ALL_ENABLED_EVENTS is not in the list. Calls that accept it test for it separately, and
// viEnableEvent, which does not, refuses it.
bool knownEvent(ViEventType type) {
  switch (type) {
    case VI_EVENT_IO_COMPLETION:
    case VI_EVENT_TRIG:
    case VI_EVENT_SERVICE_REQ:
    case VI_EVENT_VXI_SIGP:
    case VI_EVENT_VXI_VME_INTR:
      return true;
    default:
      return false;
  }
}

// The wildcard counts only on the wanted side; `type` is the type of a real event or list entry.
bool matches(ViEventType wanted, ViEventType type) {
  return wanted == VI_ALL_ENABLED_EVENTS || wanted == type;
}

// Some of VI_QUEUE, VI_HNDLR and VI_SUSPEND_HNDLR, or VI_ALL_MECH.
bool validMechanisms(ViUInt16 mechanism) {
  // The flags are 1, 2 and 4, so 3 passes while 0 and 8 do not. VI_ALL_MECH has bits outside these
  // and needs its own test.
  constexpr unsigned kKnown = VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR;
  return mechanism == VI_ALL_MECH || (mechanism != 0 && (mechanism & ~kKnown) == 0);
}

// `enabled` lists the types the queue takes and `handled` those the handlers take; the two are
// switched independently. Callers hold eventMutex.
bool isEnabled(const Session& session, ViEventType type) {
  return std::find(session.enabled.begin(), session.enabled.end(), type) != session.enabled.end();
}

bool isHandled(const Session& session, ViEventType type) {
  return std::find(session.handled.begin(), session.handled.end(), type) != session.handled.end();
}

bool hasHandler(const Session& session, ViEventType type) {
  return std::any_of(session.handlers.begin(), session.handlers.end(),
                     [&](const Handler& h) { return h.type == type; });
}

// An open session that can take events: an instrument session.
ViStatus eventTarget(ViSession vi, std::shared_ptr<Session>& session) {
  // The shared pointer keeps the session object alive for the rest of the call, even if another
  // thread closes the handle meanwhile.
  session = findSession(vi);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (session->kind != Kind::Instrument) return VI_ERROR_NSUP_OPER;
  return VI_SUCCESS;
}

}  // namespace

namespace visasim::detail {

// A context object for one event that the caller closes with viClose.
ViEvent newContext(const std::shared_ptr<Session>& owner, ViEventType type) {
  State& s = state();
  auto context = std::make_shared<Session>();
  context->kind = Kind::EventContext;
  context->eventType = type;
  std::lock_guard guard(s.mutex);
  // The check and the insertion share one lock, so a context cannot be added under an owner that
  // has already left the table.
  if (s.sessions.find(owner->handle) == s.sessions.end()) return VI_NULL;
  context->handle = s.nextHandle++;
  context->rm = owner->rm;
  context->parent = owner->handle;
  s.sessions.emplace(context->handle, context);
  owner->children.push_back(context->handle);
  return context->handle;
}

// Decides under eventMutex and acts after releasing it. The handlers are copied, so a change to
// the session's list after that does not disturb this delivery.
ViStatus deliverEvent(const std::shared_ptr<Session>& target, ViEventType eventType) {
  std::vector<Handler> handlers;
  bool queued = false;
  {
    std::lock_guard guard(target->eventMutex);
    const bool queue = isEnabled(*target, eventType);
    const bool handle = isHandled(*target, eventType);
    if (!queue && !handle) return VI_ERROR_NENABLED;
    if (handle) {
      for (const Handler& h : target->handlers)
        if (h.type == eventType) handlers.push_back(h);
    }
    if (queue) {
      // With 50 events waiting, the next one is not queued. That is an error only if no handler
      // takes it; otherwise the handlers still get it and the result is success.
      if (target->events.size() >= kMaxQueued) {
        if (handlers.empty()) return VI_ERROR_QUEUE_OVERFLOW;
      } else {
        target->events.push_back(QueuedEvent{eventType});
        queued = true;
      }
    }
  }
  // Wakes every waiter, since threads on one session may wait for different types and waking just
  // one could pick a thread that does not want this event.
  if (queued) target->eventQueued.notify_all();
  if (!handlers.empty()) dispatchToHandlers(target->handle, eventType, std::move(handlers));
  return VI_SUCCESS;
}

}  // namespace visasim::detail

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism,
                                                        ViEventFilter context) {
  (void)context;
  Record rec(Call::EnableEvent, vi);
  if (rec.on()) rec.entry().value = eventType;
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::EnableEvent, vi);
    if (fault.failsNow()) return fault.status;
    std::shared_ptr<Session> session;
    const ViStatus target = eventTarget(vi, session);
    if (target < 0) return target;
    if (!knownEvent(eventType)) return VI_ERROR_INV_EVENT;
    // VI_SUSPEND_HNDLR alone is a valid mechanism that is not supported; combined with others, as
    // in 4 | 1 = 5, it falls to the next line and is invalid. So does VI_ALL_MECH, which only the
    // disable and discard calls accept.
    if (mechanism == VI_SUSPEND_HNDLR) return VI_ERROR_NSUP_MECH;
    if (mechanism == 0 || (mechanism & ~static_cast<unsigned>(VI_QUEUE | VI_HNDLR)) != 0) return VI_ERROR_INV_MECH;
    const bool queue = (mechanism & VI_QUEUE) != 0;
    const bool handle = (mechanism & VI_HNDLR) != 0;
    {
      std::lock_guard guard(session->eventMutex);
      // Checked before the transport is asked for anything, so a refusal here leaves nothing to
      // undo.
      if (handle && !hasHandler(*session, eventType)) return VI_ERROR_HNDLR_NINSTALLED;
    }
    // A transport that brings service requests per session is asked for them first, with
    // no lock held: it may talk to a gateway, and a card's watch starts a thread.  A message-based GPIB-VXI session asks
    // too: its requests come at the controller's address for its secondary.
    if (eventType == VI_EVENT_SERVICE_REQ && (!session->vxi || vxiMessageBased(*session))) {
      // Comes before the lists are changed: if the transport refuses, the event is not enabled.
      // Only negative statuses are errors; warnings go on.
      const ViStatus asked = transportOf(*session).serviceRequests(*session, true);
      if (asked < VI_SUCCESS) return asked;
    }
    // The lock was released for the transport, so the lists may have changed and are read afresh.
    std::lock_guard guard(session->eventMutex);
    // "Already enabled" needs every requested mechanism to be on. With only the queue on, asking
    // for VI_QUEUE | VI_HNDLR goes on and adds just the handler part.
    if ((!queue || isEnabled(*session, eventType)) && (!handle || isHandled(*session, eventType)))
      return fault.finish(VI_SUCCESS_EVENT_EN);
    // Testing first keeps each type in a list at most once.
    if (queue && !isEnabled(*session, eventType)) session->enabled.push_back(eventType);
    if (handle && !isHandled(*session, eventType)) session->handled.push_back(eventType);
    return fault.finish(VI_SUCCESS);
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  Record rec(Call::DisableEvent, vi);
  if (rec.on()) rec.entry().value = eventType;
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::DisableEvent, vi);
    if (fault.failsNow()) return fault.status;
    std::shared_ptr<Session> session;
    const ViStatus target = eventTarget(vi, session);
    if (target < 0) return target;
    if (eventType != VI_ALL_ENABLED_EVENTS && !knownEvent(eventType)) return VI_ERROR_INV_EVENT;
    if (!validMechanisms(mechanism)) return VI_ERROR_INV_MECH;
    // Counts entries taken from both lists; zero means nothing was on, which is reported as
    // VI_SUCCESS_EVENT_DIS, not as an error.
    std::size_t removed = 0;
    bool serviceRequestsWanted = true;
    {
      std::lock_guard guard(session->eventMutex);
      // Events already queued stay queued.
      if ((mechanism & VI_QUEUE) != 0)
        removed += std::erase_if(session->enabled, [&](ViEventType type) { return matches(eventType, type); });
      if ((mechanism & VI_HNDLR) != 0)
        removed += std::erase_if(session->handled, [&](ViEventType type) { return matches(eventType, type); });
      // Looks at both lists after the removal: turning off only the queue while handlers still
      // take service requests must not stop the transport from bringing them.
      serviceRequestsWanted = isEnabled(*session, VI_EVENT_SERVICE_REQ) || isHandled(*session, VI_EVENT_SERVICE_REQ);
    }
    // Called after eventMutex is released, as in viEnableEvent, because the transport may take its
    // time.
    if (removed > 0 && !serviceRequestsWanted && (!session->vxi || vxiMessageBased(*session)))
      transportOf(*session).serviceRequests(*session, false);
    return fault.finish(removed == 0 ? VI_SUCCESS_EVENT_DIS : VI_SUCCESS);
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  Record rec(Call::DiscardEvents, vi);
  if (rec.on()) rec.entry().value = eventType;
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::DiscardEvents, vi);
    if (fault.failsNow()) return fault.status;
    std::shared_ptr<Session> session;
    const ViStatus target = eventTarget(vi, session);
    if (target < 0) return target;
    if (eventType != VI_ALL_ENABLED_EVENTS && !knownEvent(eventType)) return VI_ERROR_INV_EVENT;
    if (!validMechanisms(mechanism)) return VI_ERROR_INV_MECH;
    std::lock_guard guard(session->eventMutex);
    // Only the queue holds events that can be discarded here, so a request for handler mechanisms
    // alone succeeds with nothing removed.
    if ((mechanism & VI_QUEUE) == 0) return fault.finish(VI_SUCCESS_QUEUE_EMPTY);
    // Looks at the type alone, so events left over from a type since disabled are removed too.
    const auto removed =
        std::erase_if(session->events, [&](const QueuedEvent& event) { return matches(eventType, event.type); });
    return fault.finish(removed == 0 ? VI_SUCCESS_QUEUE_EMPTY : VI_SUCCESS);
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                                                        ViPEventType outEventType, ViPEvent outContext) {
  Record rec(Call::WaitOnEvent, vi);
  if (rec.on()) {
    rec.entry().value = inEventType;
    rec.entry().timeout = timeout;
  }
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::WaitOnEvent, vi);
    if (fault.failsNow()) return fault.status;
    std::shared_ptr<Session> session;
    const ViStatus target = eventTarget(vi, session);
    if (target < 0) return target;
    if (inEventType != VI_ALL_ENABLED_EVENTS && !knownEvent(inEventType)) return VI_ERROR_INV_EVENT;

    // Fixed before the lock is taken, so time spent waiting for the lock counts against the
    // timeout.
    const Deadline deadline = deadlineAfter(timeout);
    std::unique_lock guard(session->eventMutex);
    // An event whose type was disabled after it was queued is passed over but stays in the queue,
    // and can be returned once the type is enabled again.
    auto wanted = [&](const QueuedEvent& event) {
      return matches(inEventType, event.type) && isEnabled(*session, event.type);
    };
    auto found = session->events.end();
    // Sets `found` as a side effect. It runs with eventMutex held, and the lock is kept until the
    // erase below, so the iterator stays valid.
    auto ready = [&] {
      found = std::find_if(session->events.begin(), session->events.end(), wanted);
      return session->closed || found != session->events.end();
    };
    // Refuses at once when the queue takes no type asked for; otherwise an infinite wait might
    // never end.
    if (inEventType == VI_ALL_ENABLED_EVENTS ? session->enabled.empty() : !isEnabled(*session, inEventType))
      return VI_ERROR_NENABLED;
    if (deadline.infinite) {
      // The predicate is tested before sleeping, so an event already queued is returned without
      // waiting; the timed wait does the same, even with a timeout of 0.
      session->eventQueued.wait(guard, ready);
    } else if (!session->eventQueued.wait_until(guard, deadline.at, ready)) {
      return VI_ERROR_TMO;
    }
    // Must come before `found` is used: closing the session also ends the wait, and `found` may
    // then be the end iterator.
    if (session->closed) return VI_ERROR_INV_OBJECT;
    const ViEventType type = found->type;
    session->events.erase(found);
    // Counted after the erase and with the same filter: of two matching events, the first call
    // returns VI_SUCCESS_QUEUE_NEMPTY and the second VI_SUCCESS.
    const bool more = std::any_of(session->events.begin(), session->events.end(), wanted);
    // newContext takes the library-wide mutex, so the session's lock is released first and the two
    // are not held together.
    guard.unlock();
    if (rec.on()) rec.entry().returned = type;
    if (outEventType != nullptr) *outEventType = type;
    // A context is created only when the caller can receive its handle, since the caller is the
    // one to close it. The handle is VI_NULL if the session was closed in the meantime.
    if (outContext != nullptr) *outContext = newContext(session, type);
    return fault.finish(more ? VI_SUCCESS_QUEUE_NEMPTY : VI_SUCCESS);
  }));
}

namespace visasim {

// Delivers as a real event would be delivered. The type is not checked: viEnableEvent never adds
// an unknown one, so posting it gives VI_ERROR_NENABLED.
ViStatus postEvent(ViSession session, ViEventType eventType) {
  return guarded([&]() -> ViStatus {
    std::shared_ptr<Session> target;
    const ViStatus status = eventTarget(session, target);
    if (status < 0) return status;
    return deliverEvent(target, eventType);
  });
}

}  // namespace visasim
