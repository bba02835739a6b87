// The sim transport: GPIB boards of the in-process bus, where devices (the simulated
// mainframe's controller, or a test's) are attached through the control interface.
#include <algorithm>
#include <cstring>

#include "config/active.h"
#include "transports/serving.h"
#include "transports/transport.h"
#include "config/active.h"
#if defined(TELMOR_VISA_VXI11)
#include "transports/vxi11/vxi11_transport.h"
#endif

#if !defined(_WIN32)
#include "transports/linux_gpib_board.h"
#endif

namespace visasim::detail {
namespace {

// Carries GPIB operations to devices attached in this process, and picks the transport for a board
// or session. SimBus finds a slot under the state mutex, releases that, then takes the slot's
// device lock to call the device; replies wait in queues per secondary address, from which read
// takes them under the queue lock. Where both are needed, the device lock comes before the queue
// lock. transportOf sends LAN sessions to VXI-11 where it is built in and the rest to
// transportFor, which falls back to the simulated bus.
std::shared_ptr<Slot> slotAt(ViUInt16 board, ViUInt16 primary) {
  State& s = state();
  std::lock_guard guard(s.mutex);
  auto it = s.devices.find(deviceKey(board, primary));
  // The shared pointer keeps the slot alive for the caller after the state lock is released, even
  // if its map entry is removed meanwhile.
  return it == s.devices.end() ? nullptr : it->second;
}

class SimBus final : public GpibTransport {
 public:
  bool answers(ViUInt16 board, ViUInt16 primary, ViUInt16 secondary) override {
    const auto slot = slotAt(board, primary);
    if (!slot) return false;
    std::lock_guard device(slot->deviceMutex);
    return slot->device->answers(secondary);
  }

  std::vector<std::pair<ViUInt16, ViUInt16>> listeners(ViUInt16 board) override {
    // Slots are copied out first, so that the state mutex is not held while device locks are
    // waited for.
    std::vector<std::pair<ViUInt16, std::shared_ptr<Slot>>> slots;
    {
      State& s = state();
      std::lock_guard guard(s.mutex);
      for (const auto& [key, slot] : s.devices)
        if ((key >> 16) == board) slots.emplace_back(static_cast<ViUInt16>(key & 0xFFFF), slot);
    }
    std::vector<std::pair<ViUInt16, ViUInt16>> found;
    for (const auto& [primary, slot] : slots) {
      std::lock_guard device(slot->deviceMutex);
      // -1 stands for the primary address alone. A device at primary 9 that answers at secondaries
      // 0 and 1 but not without one yields (9, 0) and (9, 1).
      for (int secondary = -1; secondary <= 30; ++secondary) {
        const ViUInt16 address = secondary < 0 ? VI_NO_SEC_ADDR : static_cast<ViUInt16>(secondary);
        if (slot->device->answers(address)) found.emplace_back(primary, address);
      }
    }
    return found;
  }

  ViStatus write(const Session& session, std::span<const std::uint8_t> message) override {
    const auto slot = slotAt(session.board, session.primary);
    if (!slot) return VI_ERROR_NLISTENERS;
    std::lock_guard device(slot->deviceMutex);
    // Set before the device call, so that replies the device queues during the write carry this
    // session as their origin.
    Serving serve(session.handle);
    slot->device->write(session.secondary, message, *slot);
    return VI_SUCCESS;
  }

  ViStatus read(const Session& session, ViPBuf buf, ViUInt32 cnt, long shortRead, ViUInt32& got) override {
    const auto slot = slotAt(session.board, session.primary);
    if (!slot) return VI_ERROR_NLISTENERS;
    // Taken before the device is asked to talk, so time spent waiting for its lock counts against
    // the timeout.
    const Deadline deadline = deadlineAfter(session.timeout.load());
    std::unique_lock guard(slot->queueMutex);
    std::deque<Message>& queue = slot->queues[session.secondary];
    if (queue.empty()) {
      // Nothing waiting: the device is addressed to talk with nothing to say.  Its call
      // takes the device lock, which comes before the queue's.
      guard.unlock();
      {
        std::lock_guard device(slot->deviceMutex);
        Serving serve(session.handle);
        slot->device->talk(session.secondary, *slot);
      }
      guard.lock();
    }
    for (;;) {
      // Checked on each pass, so a read that wakes after its session was closed returns without
      // touching the queue.
      if (session.closed) return VI_ERROR_INV_OBJECT;
      const auto now = Clock::now();
      // The wait ends at the earlier of the deadline and the front message's readyAt. With 2000 ms
      // left and a message due in 300 ms it wakes after 300; with one due in 5000 ms it wakes at
      // 2000 and times out. An infinite timeout still wakes for a message that is due later.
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
        // Reached only when no message is ready, so a ready reply is delivered even if the
        // deadline has passed.
        if (!deadline.infinite && now >= deadline.at) return VI_ERROR_TMO;
        slot->readable.wait_until(guard, wake);
      }
    }

    Message& message = queue.front();
    if (shortRead >= 0) {
      // Cuts the stored message, not just this read: at offset 20 of 100 bytes, a shortRead of 30
      // shrinks it to 50 and the last 50 are lost. A message already shorter than the limit is
      // left as it is.
      const std::size_t limit = message.offset + static_cast<std::size_t>(shortRead);
      if (limit < message.bytes.size()) message.bytes.resize(limit);
    }
    const std::size_t left = message.bytes.size() - message.offset;
    const std::size_t taken = std::min<std::size_t>(cnt, left);
    if (taken > 0) std::memcpy(buf, message.bytes.data() + message.offset, taken);
    // Counts reads that take bytes of a reply queued on behalf of another session; origin 0 names
    // no session and is not counted.
    if (taken > 0 && message.origin != 0 && message.origin != session.handle) ++state().interleaved;
    got = static_cast<ViUInt32>(taken);
    // An exact fit ends the message too: 10 bytes left with a count of 10 gives VI_SUCCESS, not
    // VI_SUCCESS_MAX_CNT.
    if (taken == left) {
      // The buffer is handed over before pop_front, which destroys the element `message` refers
      // to.
      slot->recycle(std::move(message.bytes));
      queue.pop_front();
      return VI_SUCCESS;
    }
    // The rest stays at the front for the next read: 100 bytes read 40 at a time return
    // VI_SUCCESS_MAX_CNT twice, then VI_SUCCESS with the last 20.
    message.offset += taken;
    return VI_SUCCESS_MAX_CNT;
  }

  ViStatus clear(const Session& session) override {
    const auto slot = slotAt(session.board, session.primary);
    if (!slot) return VI_ERROR_NLISTENERS;
    std::lock_guard device(slot->deviceMutex);
    // Comes before the device's own clear, so that it cannot throw away anything the device queues
    // while clearing.
    slot->discard(session.secondary);
    Serving serve(session.handle);
    slot->device->clear(session.secondary, *slot);
    return VI_SUCCESS;
  }

  ViStatus serialPoll(const Session& session, ViUInt16& statusByte) override {
    const auto slot = slotAt(session.board, session.primary);
    if (!slot) return VI_ERROR_NLISTENERS;
    std::lock_guard device(slot->deviceMutex);
    Serving serve(session.handle);
    return slot->device->serialPoll(session.secondary, statusByte, *slot);
  }

  ViStatus trigger(const Session& session) override {
    const auto slot = slotAt(session.board, session.primary);
    if (!slot) return VI_ERROR_NLISTENERS;
    std::lock_guard device(slot->deviceMutex);
    Serving serve(session.handle);
    return slot->device->trigger(session.secondary, *slot);
  }

  bool serviceRequested(ViUInt16 board) override {
    // The slots are gathered under the state mutex and questioned after its release; the device
    // locks are not taken here, so a long device call does not hold this up.
    std::vector<std::shared_ptr<Slot>> onBoard;
    {
      State& s = state();
      std::lock_guard guard(s.mutex);
      for (const auto& [key, slot] : s.devices)
        if ((key >> 16) == board) onBoard.push_back(slot);
    }
    return std::any_of(onBoard.begin(), onBoard.end(), [](const auto& slot) { return slot->requestsService(); });
  }
};

}  // namespace

GpibTransport& transportFor(ViUInt16 board) {
  // Never deleted, so the returned reference stays valid even while static objects are destroyed
  // at exit.
  static SimBus* const bus = new SimBus;
#if defined(_WIN32)
  (void)board;  // every board is a sim board here
#else
  // Looked up on each call, so the choice follows the configuration current at that moment. A
  // board without an entry, or whose transport matches none of the tests below, gets the simulated
  // bus.
  if (const auto active = currentConfiguration()) {
    const GpibBoardConfig* configured = active->config.gpibBoard(board);
#if defined(TELMOR_VISA_VXI11)
    if (configured != nullptr && configured->transport == "vxi11") return vxi11Transport(*configured);
#endif
    if (configured != nullptr && configured->transport == "linux-gpib") return linuxGpibBoard(*configured);
  }
#endif
  return *bus;
}

GpibTransport& transportOf(const Session& session) {
#if defined(TELMOR_VISA_VXI11)
  // Tested before the board number, because a LAN session is reached by its host.
  if (session.interfaceType == VI_INTF_TCPIP) return vxi11LanTransport(session.lanHost);
#endif
  return transportFor(session.board);
}

bool lanAnswers(const std::string& host, const std::string& device) {
#if defined(TELMOR_VISA_VXI11)
  return vxi11LanAnswers(host, device);
#else
  (void)host;
  (void)device;
  return false;
#endif
}

}  // namespace visasim::detail
