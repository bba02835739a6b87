// Internal state of the VISA stand-in: sessions, devices on the bus, locks, trace and
// fault bookkeeping, shared by the files that implement the vi* functions.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "visa/visa.h"
#include "visasim/control.h"
#include "guarded.h"

namespace visasim::detail {

using Clock = std::chrono::steady_clock;

// The exclusive lock of one resource (board, primary, secondary).
struct LockState {
  std::mutex mutex;
  std::condition_variable released;
  // Written under `mutex`; read without it by the I/O checks, which only ask whether
  // another session holds the lock.
  std::atomic<ViSession> owner{0};
  unsigned depth = 0;
  unsigned waiters = 0;  // viLock calls waiting for it
};

// One reply message waiting in an output queue.
struct Message {
  std::vector<std::uint8_t> bytes;
  std::size_t offset = 0;  // bytes already read
  Clock::time_point readyAt;
  ViSession origin = 0;  // the session whose write or clear was served when it was queued
};

// A device attached at (board, primary), with its output queues.  It is the Output the
// device replies into.
class Slot final : public Output {
 public:
  explicit Slot(std::shared_ptr<Device> dev) : device(std::move(dev)) {}
  ViUInt16 board = 0;  // the GPIB board it is attached to, whose SRQ line it drives

  void reply(ViUInt16 secondary, std::span<const std::uint8_t> bytes, std::chrono::milliseconds delay) override;
  void reply(ViUInt16 secondary, std::vector<std::uint8_t>&& bytes, std::chrono::milliseconds delay) override;
  std::vector<std::uint8_t> spareBuffer() override;
  // Keeps the storage of a reply read to its end for spareBuffer(), if it is large.
  // Called with queueMutex held.
  void recycle(std::vector<std::uint8_t>&& bytes);
  void discard(ViUInt16 secondary) override;
  bool pending(ViUInt16 secondary) const override;
  void requestService(ViUInt16 secondary, bool asserted) override;
  // Whether any address of this device asks for service.
  bool requestsService() const;

  // Wakes every reader waiting on this device, so that it looks at its session again.
  void wakeReaders();

  const std::shared_ptr<Device> device;
  std::mutex deviceMutex;  // one device call at a time
  mutable std::mutex queueMutex;
  std::condition_variable readable;
  std::map<ViUInt16, std::deque<Message>> queues;  // guarded by queueMutex
  std::set<ViUInt16> serviceRequests;              // guarded by queueMutex
  std::vector<std::uint8_t> spare;                  // guarded by queueMutex
};

enum class Kind { ResourceManager, Instrument, EventContext, FindList };

// The resource class of an instrument session.
enum class ResourceClass { Instr, Memacc, Backplane };

struct VxiSession;  // what a GPIB-VXI session holds (vxi/vxi_session.h)

// A handler installed with viInstallHandler.
struct Handler {
  ViEventType type = 0;
  ViHndlr handler = nullptr;
  ViAddr userHandle = nullptr;
};

struct QueuedEvent {
  ViEventType type = 0;
};

struct Session {
  ViSession handle = 0;
  Kind kind = Kind::Instrument;
  ViSession rm = 0;      // the resource-manager session it was opened under (itself for one)
  ViSession parent = 0;  // the session that owns it: the resource manager, or an event's session
  ViUInt16 board = 0;
  ViUInt16 primary = 0;
  ViUInt16 secondary = VI_NO_SEC_ADDR;
  std::shared_ptr<LockState> lock;  // instruments only
  // The resource: interface type and number, class, and the name as the library writes it.
  ViUInt16 interfaceType = VI_INTF_GPIB;
  ViUInt16 interfaceNumber = 0;
  ResourceClass resourceClass = ResourceClass::Instr;
  std::string resourceName;
  std::shared_ptr<VxiSession> vxi;  // GPIB-VXI sessions only
  std::string lanHost;              // TCPIP sessions: the host and VXI-11 device name
  std::string lanDevice;
  // Message-based attributes (kept; the GPIB transport ends every write with END).
  std::atomic<ViUInt32> termChar{'\n'};
  std::atomic<bool> termCharEnabled{false};
  std::atomic<bool> sendEnd{true};
  ViEventType eventType = 0;           // event contexts: the event
  std::vector<std::string> found;      // find lists: the names not yet returned (State::mutex)
  std::atomic<bool> closed{false};

  std::atomic<ViUInt32> timeout{2000};
  std::atomic<ViUInt32> userData32{0};
  std::atomic<ViUInt64> userData64{0};

  std::vector<ViSession> children;  // sessions and event contexts it owns (State::mutex)

  std::mutex eventMutex;
  std::condition_variable eventQueued;
  std::vector<ViEventType> enabled;  // event types queued for this session
  std::deque<QueuedEvent> events;
  std::vector<ViEventType> handled;  // event types delivered to handlers
  std::vector<Handler> handlers;
};

struct FaultState {
  Fault fault;
  unsigned seen = 0;
};

struct State {
  State();

  std::mutex mutex;  // sessions, devices and lock tables
  std::unordered_map<ViSession, std::shared_ptr<Session>> sessions;
  std::map<std::uint32_t, std::shared_ptr<Slot>> devices;      // key: board << 16 | primary
  std::map<std::uint64_t, std::shared_ptr<LockState>> locks;  // key: board, primary, secondary
  std::atomic<ViSession> nextHandle{1};  // never reset: handles are never reused

  std::atomic<double> scale{1.0};
  std::atomic<bool> locksIgnored{false};
  std::atomic<unsigned> interleaved{0};

  std::mutex traceMutex;
  std::vector<TraceEntry> entries;
  std::atomic<bool> traceOn{false};  // on after reset(): tests read it, users do not pay for it
  std::mutex sinkMutex;
  std::function<void(const std::string&)> sink;
  std::atomic<bool> sinkOn{false};

  std::mutex faultMutex;
  std::vector<FaultState> faults;
  std::atomic<bool> faultsArmed{false};
  std::atomic<unsigned> fired{0};
};

State& state();

inline std::uint32_t deviceKey(ViUInt16 board, ViUInt16 primary) {
  return static_cast<std::uint32_t>(board) << 16 | primary;
}

inline std::uint64_t resourceKey(ViUInt16 board, ViUInt16 primary, ViUInt16 secondary) {
  return static_cast<std::uint64_t>(board) << 32 | static_cast<std::uint64_t>(primary) << 16 | secondary;
}

// A session that is open, or nullptr.
std::shared_ptr<Session> findSession(ViSession vi);
// Closes a session and everything it owns: removes them, releases their locks and wakes
// their waiters.
void closeSession(const std::shared_ptr<Session>& session);

// A nominal wait in milliseconds, scaled by the time knob.
Clock::duration scaled(double nominalMs);
// The end of a wait of `ms` nominal milliseconds from now; `infinite` for VI_TMO_INFINITE.
struct Deadline {
  bool infinite = false;
  Clock::time_point at;
};
Deadline deadlineAfter(ViUInt32 ms);

// Whether another session holds the lock of `session`'s resource.
bool lockedByOther(const Session& session);

// ---- Trace --------------------------------------------------------------------

// Collects one call's trace entry, only when anyone is listening.
class Record {
 public:
  Record(Call call, ViSession vi);
  bool on() const { return on_; }
  TraceEntry& entry() { return *entry_; }  // only when on()
  // Stores the entry with its status and returns the status.
  ViStatus done(ViStatus status);

 private:
  bool on_;
  std::optional<TraceEntry> entry_;  // made only when anyone listens
};

// ---- Faults -------------------------------------------------------------------

// The fault that fired on a call, if any; its delay has already been waited.
struct Firing {
  bool fired = false;
  bool proceed = true;  // the call does its work
  bool override = false;  // the call then returns `status`
  long shortRead = -1;
  ViStatus status = VI_SUCCESS;

  bool failsNow() const { return fired && !proceed; }
  ViStatus finish(ViStatus normal) const { return override ? status : normal; }
};

Firing fireFault(Call call, ViSession vi);

}  // namespace visasim::detail
