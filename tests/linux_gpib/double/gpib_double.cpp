// The Linux GPIB library double: the traditional ib* functions over an in-memory bus of
// configured boards and the devices attached to them.  It models what the library
// documents: ibwrt sends EOI with the last byte only when EOT is on; ibrd stops at END
// (EOI, or the EOS character when end-of-string reads are on) with ibcnt set, or when the
// count is filled; a talker that never talks times the call out with TIMO, ERR and EABO;
// a write with nobody listening fails with ENOL; status goes to ibsta/iberr/ibcnt and to
// their per-thread forms; service requests are polled automatically, their status bytes
// queued per address for ibwait(RQS) and ibrsp.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "double/gpib_double.h"
#include "double/ib_interface.h"
#include "double/placed_instruments.h"

extern "C" {
__attribute__((visibility("default"))) volatile int ibsta = 0;
__attribute__((visibility("default"))) volatile int iberr = 0;
__attribute__((visibility("default"))) volatile int ibcnt = 0;
__attribute__((visibility("default"))) volatile long ibcntl = 0;
}

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr ViUInt16 kNoSecondary = VI_NO_SEC_ADDR;
constexpr int kFirstDescriptor = 16;  // below: the board descriptors' range
constexpr std::uint8_t kStatusRqs = 0x40;

// Lengths of the timeout constants TNONE (never) .. T1000s, in microseconds.
constexpr long long kTimeoutMicros[] = {0,       10,       30,        100,        300,        1000,
                                        3000,    10000,    30000,     100000,     300000,     1000000,
                                        3000000, 10000000, 30000000,  100000000,  300000000,  1000000000};
constexpr int kTimeoutCount = static_cast<int>(sizeof kTimeoutMicros / sizeof kTimeoutMicros[0]);

struct Message {
  Bytes bytes;
  std::size_t offset = 0;
  Clock::time_point readyAt;
};

std::mutex busMutex;  // everything below but device calls
std::condition_variable busChanged;

// One device on a board's bus, and what the bus holds for it per secondary address.
class Station final : public visasim::Output {
 public:
  explicit Station(std::shared_ptr<visasim::Device> dev) : device(std::move(dev)) {}

  void reply(ViUInt16 secondary, std::span<const std::uint8_t> bytes, std::chrono::milliseconds delay) override {
    {
      std::lock_guard guard(busMutex);
      queues[secondary].push_back(Message{Bytes(bytes.begin(), bytes.end()), 0, Clock::now() + delay});
    }
    busChanged.notify_all();
  }
  void discard(ViUInt16 secondary) override {
    std::lock_guard guard(busMutex);
    queues[secondary].clear();
  }
  bool pending(ViUInt16 secondary) const override {
    std::lock_guard guard(busMutex);
    auto it = queues.find(secondary);
    return it != queues.end() && !it->second.empty();
  }
  void requestService(ViUInt16 secondary, bool asserted) override {
    {
      std::lock_guard guard(busMutex);
      if (asserted) {
        requests.insert(secondary);
      } else {
        requests.erase(secondary);
      }
    }
    busChanged.notify_all();
  }

  const std::shared_ptr<visasim::Device> device;
  std::mutex deviceMutex;  // one device call at a time
  // Guarded by busMutex:
  std::map<ViUInt16, std::deque<Message>> queues;       // replies not yet read
  std::map<ViUInt16, Bytes> unended;                    // written without EOI so far
  std::map<ViUInt16, std::deque<std::uint8_t>> polled;  // status bytes of automatic polls
  std::set<ViUInt16> requests;                          // addresses asking for service
};

struct Descriptor {
  int board = 0;
  int pad = 0;
  int sad = 0;
  int timeout = 0;
  bool eot = true;
  int eos = 0;  // character in the low byte, REOS / XEOS / BIN
};

struct Fault {
  std::string function;
  unsigned countdown = 1;
  int error = 0;
};

struct Bus {
  std::set<int> boards{0};
  std::map<std::pair<int, int>, std::shared_ptr<Station>> stations;
  std::map<int, Descriptor> descriptors;
  std::vector<Fault> faults;
  std::vector<gpibdouble::Call> log;
  unsigned waiters = 0;
};

Bus& bus() {
  static Bus b = [] {
    Bus placed;
    for (auto& p : gpibdouble::placedInstruments()) {
      placed.boards.insert(p.board);
      placed.stations[{p.board, p.pad}] = std::make_shared<Station>(std::move(p.device));
    }
    return placed;
  }();
  return b;
}

thread_local int threadSta = 0;
thread_local int threadErr = 0;
thread_local long threadCnt = 0;

// Sets the status of the call just made, for this thread and in the globals; returns ibsta.
int report(int sta, int err, long count) {
  threadSta = sta;
  threadCnt = count;
  ibsta = sta;
  ibcnt = static_cast<int>(count);
  ibcntl = count;
  if (sta & kDoubleErr) {
    threadErr = err;
    iberr = err;
  }
  return sta;
}

int fail(int err, long count = 0) { return report(kDoubleErr | kDoubleCmpl, err, count); }

// Logs a call; with busMutex held.
void logCall(const char* function, int ud, std::vector<long> args, int status) {
  bus().log.push_back(gpibdouble::Call{function, ud, std::move(args), status});
}

// Whether a failure was asked for on this call; with busMutex held.
bool injected(const char* function, int& error) {
  auto& faults = bus().faults;
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->function != function) continue;
    if (--it->countdown > 0) return false;
    error = it->error;
    faults.erase(it);
    return true;
  }
  return false;
}

ViUInt16 secondaryOf(int sad) { return sad == 0 ? kNoSecondary : static_cast<ViUInt16>(sad - 0x60); }

bool validSad(int sad) { return sad == 0 || (sad >= 0x60 && sad <= 0x7E); }

// Whether a device answers at a secondary address: asked under its device lock with the
// bus lock released, as a device may reply into the bus while it is busy.
bool answersAt(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Station>& station, ViUInt16 secondary) {
  lock.unlock();
  bool answers = false;
  {
    std::lock_guard device(station->deviceMutex);
    answers = station->device->answers(secondary);
  }
  lock.lock();
  return answers;
}

// The device at a descriptor's address if it answers there; `lock` holds busMutex.
std::shared_ptr<Station> stationFor(std::unique_lock<std::mutex>& lock, const Descriptor& d) {
  auto it = bus().stations.find({d.board, d.pad});
  if (it == bus().stations.end()) return nullptr;
  const std::shared_ptr<Station> station = it->second;
  return answersAt(lock, station, secondaryOf(d.sad)) ? station : nullptr;
}

struct Deadline {
  bool never = true;
  Clock::time_point at;
};

Deadline deadlineOf(int timeout) {
  if (timeout == 0) return {};
  return {false, Clock::now() + std::chrono::microseconds(kTimeoutMicros[timeout])};
}

// Waits on the bus until `ready` holds or the deadline passes; false on the deadline.
// `wakeAt` may bring the next look forward (a reply that becomes readable).
template <typename Ready>
bool waitOnBus(std::unique_lock<std::mutex>& lock, const Deadline& deadline, Ready ready) {
  for (;;) {
    Clock::time_point next = Clock::time_point::max();
    if (ready(next)) return true;
    const auto now = Clock::now();
    if (!deadline.never && now >= deadline.at) return false;
    if (!deadline.never && deadline.at < next) next = deadline.at;
    if (next == Clock::time_point::max()) {
      busChanged.wait(lock);
    } else {
      busChanged.wait_until(lock, next);
    }
  }
}

// Looks a descriptor up and applies any injected failure; nullptr with the status set.
Descriptor* enter(const char* function, int ud, int& status) {
  auto it = bus().descriptors.find(ud);
  if (it == bus().descriptors.end()) {
    status = report(kDoubleErr, kDoubleEdvr, EBADF);
    return nullptr;
  }
  int error = 0;
  if (injected(function, error)) {
    status = fail(error);
    return nullptr;
  }
  return &it->second;
}

bool eosMatches(const Descriptor& d, std::uint8_t byte) {
  const auto character = static_cast<std::uint8_t>(d.eos & 0xFF);
  if (d.eos & kDoubleBin) return byte == character;
  return (byte & 0x7F) == (character & 0x7F);
}

// Delivers whole messages to a device, without the bus lock.
void deliver(const std::shared_ptr<Station>& station, ViUInt16 secondary, const std::vector<Bytes>& messages) {
  std::lock_guard device(station->deviceMutex);
  for (const Bytes& message : messages) station->device->write(secondary, message, *station);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int ThreadIbsta(void) { return threadSta; }
__attribute__((visibility("default"))) int ThreadIberr(void) { return threadErr; }
__attribute__((visibility("default"))) int ThreadIbcnt(void) { return static_cast<int>(threadCnt); }
__attribute__((visibility("default"))) long ThreadIbcntl(void) { return threadCnt; }

__attribute__((visibility("default"))) int ibdev(int board_index, int pad, int sad, int timeout, int send_eoi,
                                                 int eos) {
  std::lock_guard guard(busMutex);
  int error = 0;
  int result = -1;
  if (injected("ibdev", error)) {
    fail(error);
  } else if (bus().boards.count(board_index) == 0) {
    fail(kDoubleEneb);
  } else if (pad < 0 || pad > 30 || !validSad(sad) || timeout < 0 || timeout >= kTimeoutCount) {
    fail(kDoubleEarg);
  } else {
    result = kFirstDescriptor;
    while (bus().descriptors.count(result) != 0) ++result;  // the lowest free one, as file descriptors
    bus().descriptors[result] = Descriptor{board_index, pad, sad, timeout, send_eoi != 0, eos};
    report(kDoubleCmpl, 0, 0);
  }
  logCall("ibdev", board_index, {pad, sad, timeout, send_eoi, eos}, result);
  return result;
}

__attribute__((visibility("default"))) int ibonl(int ud, int onl) {
  std::lock_guard guard(busMutex);
  int status = 0;
  if (enter("ibonl", ud, status) != nullptr) {
    if (onl == 0) bus().descriptors.erase(ud);
    status = report(kDoubleCmpl, 0, 0);
  }
  logCall("ibonl", ud, {onl}, status);
  return status;
}

}  // extern "C"

namespace {

// Changes one setting of a descriptor, as ibconfig does and ibtmo and ibeot do for theirs.
int configure(const char* function, int ud, int option, int setting, std::vector<long> args) {
  std::lock_guard guard(busMutex);
  int status = 0;
  if (Descriptor* d = enter(function, ud, status)) {
    auto flag = [&](int bit) { d->eos = setting != 0 ? (d->eos | bit) : (d->eos & ~bit); };
    status = report(kDoubleCmpl, 0, 0);
    switch (option) {
      case kDoubleIbcTmo:
        if (setting < 0 || setting >= kTimeoutCount) status = fail(kDoubleEarg);
        else d->timeout = setting;
        break;
      case kDoubleIbcEot: d->eot = setting != 0; break;
      case kDoubleIbcEosRd: flag(kDoubleReos); break;
      case kDoubleIbcEosWrt: flag(kDoubleXeos); break;
      case kDoubleIbcEosCmp: flag(kDoubleBin); break;
      case kDoubleIbcEosChar:
        if (setting < 0 || setting > 0xFF) status = fail(kDoubleEarg);
        else d->eos = (d->eos & ~0xFF) | setting;
        break;
      case kDoubleIbcAutopoll: status = fail(kDoubleEcap); break;  // a board setting
      default: status = fail(kDoubleEarg); break;
    }
  }
  logCall(function, ud, std::move(args), status);
  return status;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int ibtmo(int ud, int timeout) {
  return configure("ibtmo", ud, kDoubleIbcTmo, timeout, {timeout});
}

__attribute__((visibility("default"))) int ibeot(int ud, int send_eoi) {
  return configure("ibeot", ud, kDoubleIbcEot, send_eoi, {send_eoi});
}

__attribute__((visibility("default"))) int ibconfig(int ud, int option, int setting) {
  return configure("ibconfig", ud, option, setting, {option, setting});
}

__attribute__((visibility("default"))) int ibwrt(int ud, const void* buf, long count) {
  std::unique_lock lock(busMutex);
  int status = 0;
  Descriptor* found = enter("ibwrt", ud, status);
  if (found != nullptr) {
    const Descriptor d = *found;
    const std::shared_ptr<Station> station = stationFor(lock, d);
    if (!station) {
      status = fail(kDoubleEnol);
    } else {
      // Split into messages where EOI goes out: after an EOS byte with XEOS, and after the
      // last byte with EOT.
      const ViUInt16 secondary = secondaryOf(d.sad);
      Bytes& pending = station->unended[secondary];
      std::vector<Bytes> messages;
      const auto* bytes = static_cast<const std::uint8_t*>(buf);
      for (long i = 0; i < count; ++i) {
        pending.push_back(bytes[i]);
        if ((d.eos & kDoubleXeos) && eosMatches(d, bytes[i])) {
          messages.push_back(std::move(pending));
          pending.clear();
        }
      }
      if (d.eot && count > 0 && !pending.empty()) {
        messages.push_back(std::move(pending));
        pending.clear();
      }
      lock.unlock();
      deliver(station, secondary, messages);
      lock.lock();
      status = report(kDoubleCmpl, 0, count);
    }
  }
  logCall("ibwrt", ud, {count}, status);
  return status;
}

__attribute__((visibility("default"))) int ibrd(int ud, void* buf, long count) {
  std::unique_lock lock(busMutex);
  int status = 0;
  Descriptor* found = enter("ibrd", ud, status);
  if (found != nullptr) {
    const Descriptor d = *found;
    const ViUInt16 secondary = secondaryOf(d.sad);
    const std::shared_ptr<Station> station = stationFor(lock, d);
    if (count <= 0) {
      status = report(kDoubleCmpl, 0, 0);
    } else {
      std::deque<Message>* queue = station ? &station->queues[secondary] : nullptr;
      const bool ready = waitOnBus(lock, deadlineOf(d.timeout), [&](Clock::time_point& next) {
        if (queue == nullptr || queue->empty()) return false;
        if (queue->front().readyAt <= Clock::now()) return true;
        next = queue->front().readyAt;
        return false;
      });
      if (!ready) {
        status = report(kDoubleErr | kDoubleTimo | kDoubleCmpl, kDoubleEabo, 0);
      } else {
        Message& message = queue->front();
        auto* out = static_cast<std::uint8_t*>(buf);
        long got = 0;
        bool end = false;
        while (got < count && !end) {
          const std::uint8_t byte = message.bytes[message.offset++];
          out[got++] = byte;
          end = message.offset == message.bytes.size() || ((d.eos & kDoubleReos) && eosMatches(d, byte));
        }
        if (message.offset == message.bytes.size()) queue->pop_front();
        status = report(kDoubleCmpl | (end ? kDoubleEnd : 0), 0, got);
      }
    }
  }
  logCall("ibrd", ud, {count}, status);
  return status;
}

}  // extern "C"

namespace {

// A command to the listener at a descriptor's address (device clear, trigger): ENOL when
// nobody listens there.  `before` runs with the bus lock, `command` with the device's.
template <typename Before, typename Command>
int toListener(const char* function, int ud, Before before, Command command) {
  std::unique_lock lock(busMutex);
  int status = 0;
  if (const Descriptor* found = enter(function, ud, status)) {
    const Descriptor d = *found;
    const std::shared_ptr<Station> station = stationFor(lock, d);
    const ViUInt16 secondary = secondaryOf(d.sad);
    if (!station) {
      status = fail(kDoubleEnol);
    } else {
      before(*station, secondary);
      lock.unlock();
      {
        std::lock_guard device(station->deviceMutex);
        command(*station, secondary);
      }
      lock.lock();
      status = report(kDoubleCmpl, 0, 0);
    }
  }
  logCall(function, ud, {}, status);
  return status;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int ibclr(int ud) {
  return toListener(
      "ibclr", ud,
      [](Station& station, ViUInt16 secondary) {
        station.queues[secondary].clear();
        station.unended[secondary].clear();
      },
      [](Station& station, ViUInt16 secondary) { station.device->clear(secondary, station); });
}

__attribute__((visibility("default"))) int ibtrg(int ud) {
  // A listener without a trigger function accepts GET all the same.
  return toListener(
      "ibtrg", ud, [](Station&, ViUInt16) {},
      [](Station& station, ViUInt16 secondary) { (void)station.device->trigger(secondary, station); });
}

}  // extern "C"

namespace {

// A serial poll of the device at `secondary`, with the bus lock (held through `lock`)
// released around the device call; nothing where the device has no status byte.
std::optional<std::uint8_t> serialPoll(std::unique_lock<std::mutex>& lock, Station& station, ViUInt16 secondary) {
  lock.unlock();
  ViUInt16 stb = 0;
  ViStatus polled = VI_ERROR_NSUP_OPER;
  {
    std::lock_guard device(station.deviceMutex);
    polled = station.device->serialPoll(secondary, stb, station);
  }
  lock.lock();
  if (polled < 0) return std::nullopt;
  return static_cast<std::uint8_t>(stb);
}

// Polls a device that asks for service and queues its status byte, as automatic serial
// polling does.
void autopoll(std::unique_lock<std::mutex>& lock, Station& station, ViUInt16 secondary) {
  if (const auto stb = serialPoll(lock, station, secondary)) {
    station.polled[secondary].push_back(*stb);
  } else {
    station.requests.erase(secondary);  // nothing to poll: the request cannot be served
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int ibrsp(int ud, char* spr) {
  std::unique_lock lock(busMutex);
  int status = 0;
  Descriptor* found = enter("ibrsp", ud, status);
  if (found != nullptr) {
    const Descriptor d = *found;
    const ViUInt16 secondary = secondaryOf(d.sad);
    const std::shared_ptr<Station> station = stationFor(lock, d);
    std::optional<std::uint8_t> stb;
    if (station) {
      // The byte of an automatic poll first, else a poll now.
      std::deque<std::uint8_t>& queued = station->polled[secondary];
      if (queued.empty()) {
        stb = serialPoll(lock, *station, secondary);
      } else {
        stb = queued.front();
        queued.pop_front();
      }
    }
    if (stb) {
      *spr = static_cast<char>(*stb);
      status = report(kDoubleCmpl, 0, 0);
    } else {
      // Nobody answers the poll: the library waits out the descriptor's timeout.
      waitOnBus(lock, deadlineOf(d.timeout), [](Clock::time_point&) { return false; });
      status = report(kDoubleErr | kDoubleTimo | kDoubleCmpl, kDoubleEabo, 0);
    }
  }
  logCall("ibrsp", ud, {}, status);
  return status;
}

__attribute__((visibility("default"))) int ibwait(int ud, int status_mask) {
  std::unique_lock lock(busMutex);
  int status = 0;
  Descriptor* found = enter("ibwait", ud, status);
  if (found != nullptr) {
    const Descriptor d = *found;
    const ViUInt16 secondary = secondaryOf(d.sad);
    constexpr int kDeviceBits = kDoubleTimo | kDoubleEnd | kDoubleCmpl | kDoubleRqs;
    if (status_mask & ~kDeviceBits) {
      status = fail(kDoubleEarg);
    } else if (status_mask == 0 || (status_mask & kDoubleCmpl)) {
      status = report(kDoubleCmpl, 0, 0);  // no asynchronous I/O: always complete
    } else {
      ++bus().waiters;
      const Deadline deadline = (status_mask & kDoubleTimo) ? deadlineOf(d.timeout) : Deadline{};
      const bool rqs = waitOnBus(lock, deadline, [&](Clock::time_point&) {
        if (!(status_mask & kDoubleRqs)) return false;
        auto it = bus().stations.find({d.board, d.pad});
        if (it == bus().stations.end()) return false;
        const std::shared_ptr<Station> station = it->second;
        if (station->polled[secondary].empty() && station->requests.count(secondary) != 0) {
          autopoll(lock, *station, secondary);
        }
        return !station->polled[secondary].empty();
      });
      --bus().waiters;
      status = report(kDoubleCmpl | (rqs ? kDoubleRqs : kDoubleTimo), 0, 0);
    }
  }
  logCall("ibwait", ud, {status_mask}, status);
  return status;
}

__attribute__((visibility("default"))) int ibln(int ud, int pad, int sad, short* found_listener) {
  std::unique_lock lock(busMutex);
  int status = 0;
  if (const Descriptor* d = enter("ibln", ud, status)) {
    if (pad < 0 || pad > 30 || (sad != kDoubleAllSad && !validSad(sad))) {
      status = fail(kDoubleEarg);
    } else {
      bool listener = false;
      auto it = bus().stations.find({d->board, pad});
      if (it != bus().stations.end()) {
        const std::shared_ptr<Station> station = it->second;
        if (sad == kDoubleAllSad) {
          listener = answersAt(lock, station, kNoSecondary);
          for (ViUInt16 s = 0; s <= 30 && !listener; ++s) listener = answersAt(lock, station, s);
        } else {
          listener = answersAt(lock, station, secondaryOf(sad));
        }
      }
      *found_listener = listener ? 1 : 0;
      status = report(kDoubleCmpl, 0, 0);
    }
  }
  logCall("ibln", ud, {pad, sad}, status);
  return status;
}

}  // extern "C"

namespace gpibdouble {

void reset() {
  std::lock_guard guard(busMutex);
  bus().boards = {0};
  bus().stations.clear();
  bus().descriptors.clear();
  bus().faults.clear();
  bus().log.clear();
}

void configureBoard(int board, bool present) {
  std::lock_guard guard(busMutex);
  if (present) {
    bus().boards.insert(board);
  } else {
    bus().boards.erase(board);
  }
}

void attach(int board, int pad, std::shared_ptr<visasim::Device> device) {
  {
    std::lock_guard guard(busMutex);
    bus().stations[{board, pad}] = std::make_shared<Station>(std::move(device));
  }
  busChanged.notify_all();
}

void detach(int board, int pad) {
  std::lock_guard guard(busMutex);
  bus().stations.erase({board, pad});
}

void failNext(const std::string& function, int error, unsigned nth) {
  std::lock_guard guard(busMutex);
  bus().faults.push_back(Fault{function, nth == 0 ? 1 : nth, error});
}

std::vector<Call> calls() {
  std::lock_guard guard(busMutex);
  return bus().log;
}

void clearCalls() {
  std::lock_guard guard(busMutex);
  bus().log.clear();
}

std::size_t openDescriptors() {
  std::lock_guard guard(busMutex);
  return bus().descriptors.size();
}

unsigned waiters() {
  std::lock_guard guard(busMutex);
  return bus().waiters;
}

}  // namespace gpibdouble
