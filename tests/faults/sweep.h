// The fault sweep: an export path is run once without faults to record its VISA calls,
// then once for every call with that call failed (each realistic status, a positive
// completion code, short deliveries of every read), and after each run the invariants are
// checked: the status its failure must give, nothing left locked or raised, out values
// written only where they may be, no heap block of the component left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scripted_device.h"
#include "visasim/control.h"

namespace telmor::faults {

using test::Bytes;
using Trace = std::vector<visasim::TraceEntry>;

// Every out value starts as this byte, so that a write shows.
inline constexpr std::uint8_t kSentinel = 0xA5;
// The data session's timeout in the benches: not the library's default, so that a
// timeout put back to a constant instead of the saved value shows.
inline constexpr ViUInt32 kDataTimeout = 2345;

// When an out value takes a value: on entry to the export, or once the `occurrence`-th
// call of `call` in the fault-free run has succeeded.
struct Stage {
  visasim::Call call = visasim::Call::Any;  // Any: on entry
  int occurrence = 0;
  std::optional<Bytes> value;  // none: the value of the fault-free run
};
inline Stage onEntry(Bytes value) { return Stage{visasim::Call::Any, 0, std::move(value)}; }
inline Stage after(visasim::Call call, int occurrence, std::optional<Bytes> value = std::nullopt) {
  return Stage{call, occurrence, std::move(value)};
}

// The bytes of a value as it lies in memory.
template <typename T>
Bytes bytesOf(T value) {
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

struct OutValue {
  std::string name;
  Bytes initial;  // what it holds before the export runs
  Bytes bytes;
  std::vector<Stage> stages;  // in the order they happen
  bool handle = false;        // a session handle, new in every run: only 0 or not is compared
};

// What a read of the fault-free run receives.
enum class Reply {
  Fixed,  // a fixed-length binary reply: a short one is VI_ERROR_IO
  Data,   // a data block: a short one is taken as it is
  Text,   // a controller reply: used as the bytes received
};

// A place to run an export: the stand-in, the devices on its bus, the sessions.
class Bench {
 public:
  virtual ~Bench() = default;
  // A fresh stand-in with this bench's devices and sessions, and no out values.
  virtual void rebuild() = 0;
  // What must hold after every run, failed or not; may make VISA calls of its own.
  virtual void checkAfter(ViStatus status, const Trace& run) = 0;

  // A new out value of `size` bytes, sentinel-filled; where it lives stays put until
  // the next rebuild.
  void* out(std::string name, std::size_t size, std::vector<Stage> stages);
  // A buffer that the export only reads: it must hold `content` after every run.
  void* in(std::string name, Bytes content);
  void* outAt(std::size_t index) { return outs_.at(index).bytes.data(); }
  const std::deque<OutValue>& outs() const { return outs_; }

  std::shared_ptr<test::ScriptedDevice> device;  // when the controller is a scripted one

 protected:
  void clearOuts() { outs_.clear(); }
  void markHandle(std::size_t index) { outs_.at(index).handle = true; }

 private:
  std::deque<OutValue> outs_;
};

struct Path {
  std::string name;
  // After the rebuild: the device's script and the out values.
  std::function<void(Bench&)> prepare;
  std::function<ViStatus(Bench&)> invoke;
  ViStatus expected = VI_SUCCESS;  // the fault-free status
  bool hasStatus = true;           // peek and poke return nothing
  std::vector<Reply> reads;        // per read of the fault-free run; empty: all Fixed
  // The status when call `k` of the fault-free run fails with `injected`; unset: `injected`.
  std::function<ViStatus(const Trace& faultFree, std::size_t k, ViStatus injected)> failureStatus;
  // Whether a success code of call `k` is what the export returns; unset: never.
  std::function<bool(const Trace& faultFree, std::size_t k)> returnsStatusOf;
  // Statuses a short controller reply may lead to; empty: the fault-free status only.
  std::set<ViStatus> textShortStatuses;
  // Checks after a short data block of `delivered` bytes, given the fault-free out values.
  std::function<void(const Bench&, const std::vector<Bytes>& faultFree, long delivered)> dataShortCheck;
  // The status when the component's allocation fails; needed when the path allocates.
  std::optional<ViStatus> allocationFailure;
  // Path-specific checks after every run.
  std::function<void(Bench&, ViStatus status, const Trace& run)> after;
  bool clearsAfterFailedIo = true;  // false inside TELMOR_open
  bool closeIsCleanup = false;      // viClose ends a failed TELMOR_open; its result is ignored
};

struct SweepCount {
  std::size_t calls = 0;  // calls of fault-free runs, each failed in turn
  std::size_t runs = 0;   // runs with a fault injected
};

// Sweeps one path; gtest failures name the path, the call and the fault.
SweepCount sweep(Bench& bench, const Path& path);
// Totals over every sweep of the program so far.
SweepCount sweepTotals();

}  // namespace telmor::faults
