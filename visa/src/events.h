// Delivering events: to a session's queue and to its handlers, which a thread of the
// library calls, never the thread that raised the event.
#pragma once

#include <memory>
#include <vector>

#include "state.h"

namespace visasim::detail {

// Queues `eventType` on `target` where its queue takes it, and hands it to its handlers
// where they take it.  VI_ERROR_NENABLED when neither does.
ViStatus deliverEvent(const std::shared_ptr<Session>& target, ViEventType eventType);

// A context object for one event, owned by `owner`; VI_NULL once the owner is closed.
ViEvent newContext(const std::shared_ptr<Session>& owner, ViEventType type);

// Calls `handlers` for one event on session `vi` on the handler thread, each with a
// context of its own that is closed after the handler returns.
void dispatchToHandlers(ViSession vi, ViEventType type, std::vector<Handler> handlers);

// The SRQ line of GPIB board `board` was asserted: VI_EVENT_SERVICE_REQ for every session
// on the board that takes it (GPIB INSTR, and message-based GPIB-VXI INSTR on the
// controller's board).
void serviceRequestRaised(ViUInt16 board);

}  // namespace visasim::detail
