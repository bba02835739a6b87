// Event handlers: viInstallHandler, viUninstallHandler and the one thread that calls them.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "events.h"

using namespace visasim::detail;
using visasim::Call;

namespace visasim::detail {
namespace {

// Delivers events to the callbacks that a session has installed. Installing and uninstalling edit
// the session's list under its eventMutex. An event becomes a Job that carries its own list of
// handlers, and a single background thread takes the jobs from a queue in order. The thread finds
// the session again by its handle before each callback, because an earlier callback or another
// thread may have closed it.
struct Job {
  ViSession vi = 0;
  ViEventType type = 0;
  std::vector<Handler> handlers;
};

// Handlers run one at a time, in the order their events came, on a thread that holds no
// lock of the library while a handler runs.
class HandlerThread {
 public:
  // The flag is tested and set under the mutex, so simultaneous first posts start one thread
  // between them.
  void post(Job job) {
    {
      std::lock_guard guard(mutex_);
      jobs_.push_back(std::move(job));
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();  // lives as long as the process
      }
    }
    ready_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock guard(mutex_);
        ready_.wait(guard, [&] { return !jobs_.empty(); });
        // The job is moved out and the mutex released before any handler runs, so a handler may
        // cause another post without deadlock.
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      for (const Handler& h : job.handlers) {
        // The shared pointer keeps the Session object alive during the call. If the handle is
        // gone, the job's remaining handlers are skipped.
        auto session = findSession(job.vi);
        if (!session) break;
        // Each handler gets an event context of its own, so one that closes its context does not
        // spoil the next handler's.
        const ViEvent context = newContext(session, job.type);
        if (context == VI_NULL) break;
        (void)h.handler(job.vi, job.type, context, h.userHandle);
        // The handler may have closed the context itself, so it is looked up again and closed only
        // if still open.
        if (auto open = findSession(context)) closeSession(open);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool started_ = false;
};

HandlerThread& handlerThread() {
  static HandlerThread* const thread = new HandlerThread;  // never destroyed: its thread uses it
  return *thread;
}

bool knownType(ViEventType type) {
  return type == VI_EVENT_SERVICE_REQ || type == VI_EVENT_IO_COMPLETION || type == VI_EVENT_TRIG ||
         type == VI_EVENT_VXI_SIGP || type == VI_EVENT_VXI_VME_INTR;
}

}  // namespace

void dispatchToHandlers(ViSession vi, ViEventType type, std::vector<Handler> handlers) {
  handlerThread().post(Job{vi, type, std::move(handlers)});
}

void serviceRequestRaised(ViUInt16 board) {
  std::vector<std::shared_ptr<Session>> onBoard;
  {
    // The matching sessions are collected under the registry's mutex and served after it is
    // released, so delivery can look up sessions itself. The shared pointers keep them alive in
    // between.
    State& s = state();
    std::lock_guard guard(s.mutex);
    for (const auto& [handle, session] : s.sessions) {
      if (session->kind != Kind::Instrument || session->board != board) continue;
      if (session->vxi && session->secondary == VI_NO_SEC_ADDR) continue;  // not message-based
      onBoard.push_back(session);
    }
  }
  for (const auto& session : onBoard) (void)deliverEvent(session, VI_EVENT_SERVICE_REQ);
}

}  // namespace visasim::detail

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                                           ViAddr userHandle) {
  Record rec(Call::InstallHandler, vi);
  if (rec.on()) rec.entry().value = eventType;
  return rec.done(guarded([&]() -> ViStatus {
    auto session = findSession(vi);
    if (!session) return VI_ERROR_INV_OBJECT;
    if (session->kind != Kind::Instrument) return VI_ERROR_NSUP_OPER;
    if (!knownType(eventType)) return VI_ERROR_INV_EVENT;
    if (handler == nullptr) return VI_ERROR_INV_HNDLR_REF;
    std::lock_guard guard(session->eventMutex);
    // Duplicates are not filtered: installing the same pair twice makes two entries, and one
    // matching uninstall removes both.
    session->handlers.push_back(Handler{eventType, handler, userHandle});
    return VI_SUCCESS;
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                                             ViAddr userHandle) {
  Record rec(Call::UninstallHandler, vi);
  if (rec.on()) rec.entry().value = eventType;
  return rec.done(guarded([&]() -> ViStatus {
    auto session = findSession(vi);
    if (!session) return VI_ERROR_INV_OBJECT;
    if (session->kind != Kind::Instrument) return VI_ERROR_NSUP_OPER;
    if (!knownType(eventType)) return VI_ERROR_INV_EVENT;
    // One lock covers both the removal and the update of `handled`, so the two lists cannot be
    // seen out of step.
    std::lock_guard guard(session->eventMutex);
    // A null handler removes every handler of the event type.
    const auto removed = std::erase_if(session->handlers, [&](const Handler& h) {
      return h.type == eventType && (handler == nullptr || (h.handler == handler && h.userHandle == userHandle));
    });
    // Also the result of a null handler when the event type had no handlers.
    if (removed == 0) return VI_ERROR_INV_HNDLR_REF;
    // Handlers that are no longer there take no events.
    if (std::none_of(session->handlers.begin(), session->handlers.end(),
                     [&](const Handler& h) { return h.type == eventType; }))
      std::erase(session->handled, eventType);
    return VI_SUCCESS;
  }));
}
