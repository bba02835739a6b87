// The stand-in's shared state: the bus, session lookup, time scale, reset and inspection.
#include "state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace visasim::detail {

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

std::shared_ptr<Session> findSession(ViSession vi) {
  State& s = state();
  std::lock_guard guard(s.mutex);
  auto it = s.sessions.find(vi);
  if (it == s.sessions.end()) return nullptr;
  return it->second;
}

std::shared_ptr<Session> findInstrument(ViSession vi, std::shared_ptr<Slot>* slot) {
  State& s = state();
  std::lock_guard guard(s.mutex);
  auto it = s.sessions.find(vi);
  if (it == s.sessions.end()) return nullptr;
  const Session& session = *it->second;
  if (session.kind == Kind::Instrument) {
    auto dev = s.devices.find(deviceKey(session.board, session.primary));
    if (dev != s.devices.end()) *slot = dev->second;
  }
  return it->second;
}

namespace {

// Gathers `session` and what it owns, removing them from the session table.
void takeTree(State& s, const std::shared_ptr<Session>& session, std::vector<std::shared_ptr<Session>>& taken) {
  taken.push_back(session);
  for (ViSession child : session->children) {
    auto it = s.sessions.find(child);
    if (it == s.sessions.end()) continue;
    auto owned = it->second;
    s.sessions.erase(it);
    takeTree(s, owned, taken);
  }
  session->children.clear();
}

}  // namespace

void closeSession(const std::shared_ptr<Session>& session) {
  State& s = state();
  std::vector<std::shared_ptr<Session>> taken;
  std::vector<std::shared_ptr<Slot>> slots;
  {
    std::lock_guard guard(s.mutex);
    s.sessions.erase(session->handle);
    auto parent = s.sessions.find(session->parent);
    if (session->parent != 0 && parent != s.sessions.end()) std::erase(parent->second->children, session->handle);
    takeTree(s, session, taken);
    for (const auto& closing : taken) {
      closing->closed = true;
      if (closing->kind != Kind::Instrument) continue;
      auto dev = s.devices.find(deviceKey(closing->board, closing->primary));
      if (dev != s.devices.end()) slots.push_back(dev->second);
    }
  }
  for (const auto& closing : taken) {
    if (closing->lock) {
      std::lock_guard guard(closing->lock->mutex);
      if (closing->lock->owner == closing->handle) {
        closing->lock->owner = 0;
        closing->lock->depth = 0;
      }
      closing->lock->released.notify_all();
    }
    std::lock_guard guard(closing->eventMutex);
    closing->eventQueued.notify_all();
  }
  for (const auto& slot : slots) slot->wakeReaders();
}

Clock::duration scaled(double nominalMs) {
  double ms = nominalMs * state().scale.load();
  if (!(ms > 0)) return Clock::duration::zero();
  ms = std::min(ms, 1e12);  // about 30 years: far enough, and no overflow
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

Deadline deadlineAfter(ViUInt32 ms) {
  if (ms == VI_TMO_INFINITE) return Deadline{true, Clock::time_point::max()};
  return Deadline{false, Clock::now() + scaled(static_cast<double>(ms))};
}

bool lockedByOther(const Session& session) {
  if (!session.lock) return false;
  std::lock_guard guard(session.lock->mutex);
  return session.lock->owner != 0 && session.lock->owner != session.handle;
}

}  // namespace visasim::detail

namespace visasim {

using namespace detail;

void attach(ViUInt16 board, ViUInt16 primary, std::shared_ptr<Device> device) {
  if (!device) {
    detach(board, primary);
    return;
  }
  auto slot = std::make_shared<Slot>(board, std::move(device));
  State& s = state();
  std::shared_ptr<Slot> old;
  {
    std::lock_guard guard(s.mutex);
    auto& place = s.devices[deviceKey(board, primary)];
    old = std::move(place);
    place = std::move(slot);
  }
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
  State& s = state();
  std::vector<std::shared_ptr<Slot>> onBoard;
  {
    std::lock_guard guard(s.mutex);
    for (const auto& [key, slot] : s.devices) {
      if ((key >> 16) == board) onBoard.push_back(slot);
    }
  }
  for (const auto& slot : onBoard) {
    if (slot->requestsService()) return true;
  }
  return false;
}

void reset() {
  State& s = state();
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard guard(s.mutex);
    for (auto& [handle, session] : s.sessions) open.push_back(session);
  }
  for (auto& session : open) closeSession(session);
  std::map<std::uint32_t, std::shared_ptr<Slot>> devices;
  {
    std::lock_guard guard(s.mutex);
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
  if (std::isfinite(factor) && factor >= 0) state().scale = factor;
}

double timeScale() {
  return state().scale.load();
}

void setLocksIgnored(bool ignored) {
  state().locksIgnored = ignored;
}

bool isOpen(ViSession session) {
  auto found = findSession(session);
  return found && found->kind != Kind::EventContext;
}

std::size_t openSessionCount() {
  State& s = state();
  std::lock_guard guard(s.mutex);
  return static_cast<std::size_t>(std::count_if(s.sessions.begin(), s.sessions.end(), [](const auto& entry) {
    return entry.second->kind != Kind::EventContext;
  }));
}

unsigned lockDepth(ViSession session) {
  auto found = findSession(session);
  if (!found || !found->lock) return 0;
  std::lock_guard guard(found->lock->mutex);
  return found->lock->owner == session ? found->lock->depth : 0;
}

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
