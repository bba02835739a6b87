// The stand-in's shared state: the bus, session lookup, time scale, reset and inspection.
#include "state.h"

#include "config/active.h"
#include "transports/transport.h"
#include "vxi/interface.h"
#include "vxi/open.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formatted/hooks.h"

namespace visasim::detail {

// Setting VISASIM_TRACE to exactly "stderr" sends each trace line there; any other value leaves
// the sink unset.
State::State() {
  const char* trace = std::getenv("VISASIM_TRACE");
  if (trace != nullptr && std::strcmp(trace, "stderr") == 0) {
    sink = [](const std::string& line) {
      std::fputs(line.c_str(), stderr);
      std::fputc('\n', stderr);
    };
    sinkOn = true;
  }
}

State& state() {
  // Never destroyed: calls from threads still running at exit stay safe.
  static State* const instance = new State;
  return *instance;
}

namespace {
// Reads the environment when the library loads, not at the first call.
const bool loaded = (state(), true);
}  // namespace

// Returns shared ownership, so the session object stays valid for the caller even if another
// thread closes it meanwhile. The caller must then look at `closed` where that matters.
std::shared_ptr<Session> findSession(ViSession vi) {
  State& s = state();
  std::lock_guard guard(s.mutex);
  auto it = s.sessions.find(vi);
  if (it == s.sessions.end()) return nullptr;
  return it->second;
}

namespace {

// Gathers `session` and what it owns, removing them from the session table.
void takeTree(State& s, const std::shared_ptr<Session>& session, std::vector<std::shared_ptr<Session>>& taken) {
  // Must be called with the state's mutex held. The caller removes the top session from the table
  // itself; only the descendants are erased here. Parents come before their children in `taken`.
  taken.push_back(session);
  for (ViSession child : session->children) {
    auto it = s.sessions.find(child);
    if (it == s.sessions.end()) continue;
    // Copied before the erase, which destroys the table's own reference. Erasing before the
    // recursion also means a child can't be gathered twice.
    auto owned = it->second;
    s.sessions.erase(it);
    takeTree(s, owned, taken);
  }
  session->children.clear();
}

}  // namespace

// Closes a session and everything below it in two stages. Under the state's mutex the sessions
// leave the table and are marked closed; after that, without it, their locks, waiting threads,
// transports and interfaces are dealt with. `taken` keeps the objects alive until the end.
void closeSession(const std::shared_ptr<Session>& session) {
  State& s = state();
  std::vector<std::shared_ptr<Session>> taken;
  std::vector<std::shared_ptr<Slot>> slots;
  {
    std::lock_guard guard(s.mutex);
    s.sessions.erase(session->handle);
    auto parent = s.sessions.find(session->parent);
    // Takes the handle off the parent's list, so a long-lived resource manager doesn't gather the
    // handles of closed sessions.
    if (session->parent != 0 && parent != s.sessions.end()) std::erase(parent->second->children, session->handle);
    takeTree(s, session, taken);
    for (const auto& closing : taken) {
      closing->closed = true;
      if (closing->kind != Kind::Instrument) continue;
      // The slots are only collected here and woken later, once the mutex is free.
      auto dev = s.devices.find(deviceKey(closing->board, closing->primary));
      if (dev != s.devices.end()) slots.push_back(dev->second);
    }
  }
  for (const auto& closing : taken) {
    if (closing->lock) {
      std::lock_guard guard(closing->lock->mutex);
      // Only the owner's close releases the lock, whatever depth it had reached. The notification
      // goes out in either case, because a session being closed may itself be waiting in
      // lockForOpen.
      if (closing->lock->owner == closing->handle) {
        closing->lock->owner = 0;
        closing->lock->depth = 0;
      }
      closing->lock->released.notify_all();
    }
    telmor::formatted::forgetSession(closing->handle);
    // Taking the event mutex before notifying keeps the wake-up from falling between a waiter's
    // check and its sleep.
    std::lock_guard guard(closing->eventMutex);
    closing->eventQueued.notify_all();
  }
  for (const auto& slot : slots) slot->wakeReaders();
  // A transport with state per session (a VXI-11 connection, a card's descriptor) lets it
  // go, and with it any lock it held there.
  for (const auto& closing : taken) {
    if (closing->kind == Kind::Instrument) transportOf(*closing).closed(*closing);
  }
  // Last: a GPIB-VXI interface's last session closes it, which closes the component's own
  // sessions through this function again.
  for (const auto& closing : taken) releaseVxiSession(*closing);
}

// Turns nominal milliseconds into real ones by the time scale: 2000 ms at a scale of 0.1 lasts 200
// ms.
Clock::duration scaled(double nominalMs) {
  double ms = nominalMs * state().scale.load();
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // up as zero.
  if (!(ms > 0)) return Clock::duration::zero();
  ms = std::min(ms, 1e12);  // about 30 years: far enough, and no overflow
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

// An infinite timeout is not scaled. At a scale of 0 every finite deadline is already due when it
// is returned.
Deadline deadlineAfter(ViUInt32 ms) {
  if (ms == VI_TMO_INFINITE) return Deadline{true, Clock::time_point::max()};
  return Deadline{false, Clock::now() + scaled(static_cast<double>(ms))};
}

// Reads the owner without taking the lock's mutex, so the answer may be out of date as soon as it
// is returned. A session that holds the lock itself doesn't count as locked out.
bool lockedByOther(const Session& session) {
  if (!session.lock) return false;
  const ViSession owner = session.lock->owner.load(std::memory_order_acquire);
  return owner != 0 && owner != session.handle;
}

}  // namespace visasim::detail

namespace visasim {

using namespace detail;

// Puts a device at an address, replacing what was there. A null device empties the address.
void attach(ViUInt16 board, ViUInt16 primary, std::shared_ptr<Device> device) {
  if (!device) {
    detach(board, primary);
    return;
  }
  auto slot = std::make_shared<Slot>(std::move(device));
  slot->board = board;
  State& s = state();
  std::shared_ptr<Slot> old;
  {
    std::lock_guard guard(s.mutex);
    // The lookup creates an empty entry for a new address, so `old` is null there and no readers
    // need waking.
    auto& place = s.devices[deviceKey(board, primary)];
    old = std::move(place);
    place = std::move(slot);
  }
  // Readers waiting on the replaced slot would otherwise not learn that it has left the bus. They
  // are woken after the mutex is released, as in detach.
  if (old) old->wakeReaders();
}

void detach(ViUInt16 board, ViUInt16 primary) {
  State& s = state();
  std::shared_ptr<Slot> old;
  {
    std::lock_guard guard(s.mutex);
    auto it = s.devices.find(deviceKey(board, primary));
    if (it == s.devices.end()) return;
    old = std::move(it->second);
    s.devices.erase(it);
  }
  old->wakeReaders();
}

bool serviceRequested(ViUInt16 board) {
  return transportFor(board).serviceRequested(board);
}

void reset() {
  State& s = state();
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard guard(s.mutex);
    // Copied first because closeSession erases from this table, which would break the iteration,
    // and locks the same mutex.
    for (auto& [handle, session] : s.sessions) open.push_back(session);
  }
  for (auto& session : open) closeSession(session);
  // Comes after the sessions are closed, since they may still be using an interface, and before
  // the configuration is dropped.
  interfaces().closeAll();
  dropConfiguration();
  std::map<std::uint32_t, std::shared_ptr<Slot>> devices;
  {
    std::lock_guard guard(s.mutex);
    // The table is emptied under the mutex, and the slots live on in the local map until their
    // readers have been woken.
    devices.swap(s.devices);
    s.locks.clear();
  }
  for (auto& [key, slot] : devices) slot->wakeReaders();
  clearFaults();
  clearTrace();
  s.traceOn = true;
  s.fired = 0;
  s.interleaved = 0;
  s.scale = 1.0;
  s.locksIgnored = false;
}

void setTimeScale(double factor) {
  // A negative, infinite or NaN factor is ignored and the old scale stays. Zero is allowed and
  // makes finite waits end at once.
  if (std::isfinite(factor) && factor >= 0) state().scale = factor;
}

double timeScale() {
  return state().scale.load();
}

void setLocksIgnored(bool ignored) {
  state().locksIgnored = ignored;
}

// Find lists and event contexts count as not open here, even though they have handles in the same
// table. openSessionCount follows the same rule.
bool isOpen(ViSession session) {
  auto found = findSession(session);
  return found && (found->kind == Kind::ResourceManager || found->kind == Kind::Instrument);
}

std::size_t openSessionCount() {
  State& s = state();
  std::lock_guard guard(s.mutex);
  return static_cast<std::size_t>(std::count_if(s.sessions.begin(), s.sessions.end(), [](const auto& entry) {
    return entry.second->kind == Kind::ResourceManager || entry.second->kind == Kind::Instrument;
  }));
}

// Gives the depth only if this session is the owner; it is 0 while another session holds the lock.
unsigned lockDepth(ViSession session) {
  auto found = findSession(session);
  if (!found || !found->lock) return 0;
  std::lock_guard guard(found->lock->mutex);
  return found->lock->owner == session ? found->lock->depth : 0;
}

// The count belongs to the resource's shared lock, so any session on that resource reports the
// same number.
unsigned lockWaiters(ViSession session) {
  auto found = findSession(session);
  if (!found || !found->lock) return 0;
  std::lock_guard guard(found->lock->mutex);
  return found->lock->waiters;
}

// True whoever holds the lock, this session included, unlike lockedByOther.
bool resourceLocked(ViSession session) {
  auto found = findSession(session);
  if (!found || !found->lock) return false;
  std::lock_guard guard(found->lock->mutex);
  return found->lock->owner != 0;
}

unsigned interleavedReads() {
  return state().interleaved.load();
}

}  // namespace visasim
