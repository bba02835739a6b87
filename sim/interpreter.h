// The simulated interpreter: the binary command channel at its secondary address,
// carried out on the simulated VXI bus, with address windows, shared memory, the trigger
// map, an interrupt log and failures on demand.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/vxi_bus.h"
#include "visa/visa.h"
#include "visasim/control.h"

namespace telmor::sim {

// Where windows are handed out: the peek/poke address range above 1 MiB, in 4 KiB pages.
inline constexpr std::uint32_t kWindowFirst = 0x100000;
inline constexpr std::uint32_t kWindowEnd = 0x1000000;
inline constexpr std::uint32_t kWindowPage = 0x1000;
// Shared memory blocks start on 8-byte boundaries.
inline constexpr std::uint32_t kSharedAlign = 8;

struct Window {
  ViUInt16 space = 0;
  std::uint32_t offset = 0;   // start of the region in its space
  std::uint32_t size = 0;
  std::uint32_t address = 0;  // peek/poke address of `offset`
};

struct SharedBlock {
  std::uint32_t offset = 0;  // A24 address of the block
  std::uint32_t size = 0;
};

struct TriggerRoute {
  ViInt16 source = 0;
  ViInt16 destination = 0;
  ViUInt16 mode = 0;
  bool operator==(const TriggerRoute&) const = default;
};

struct InterruptRecord {
  ViInt16 mode = 0;        // as requested
  ViUInt16 line = 0;       // IRQ line used; 0 for a signal (VI_ASSERT_SIGNAL)
  ViUInt32 statusId = 0;
};

// A failure on demand for the next requests of the binary channel.
struct Misbehaviour {
  enum class Kind {
    None,
    Status,   // the request is not carried out; its reply carries `status` (a peek reply all ones)
    Delay,    // carried out; each reply becomes readable `delay` later (scaled by the time knob)
    Garbage,  // carried out; the reply has its full length but every byte is 0xA5
    Short,    // carried out; only the first `length` bytes of the reply are sent
    Silent,   // carried out; no reply at all
  };
  Kind kind = Kind::None;
  ViStatus status = VI_ERROR_IO;
  std::chrono::milliseconds delay{0};
  std::size_t length = 0;
  unsigned requests = 1;  // how many requests it applies to; 0: until cleared
};

class Interpreter {
 public:
  // `pool`: the controller's A24 memory that shared memory is handed out from (size 0: none).
  Interpreter(VxiBus& bus, ViUInt16 secondary, std::uint32_t poolBase, std::uint32_t poolSize);

  ViUInt16 secondary() const { return secondary_; }

  // One message written at the interpreter's secondary address.
  void handle(std::span<const std::uint8_t> message, visasim::Output& out);
  // viClear at that address: a block move out waiting for its data is dropped.
  void clear();

  void misbehave(const Misbehaviour& misbehaviour) { misbehaviour_ = misbehaviour; }
  void clearMisbehaviour() { misbehaviour_ = Misbehaviour{}; }

  const std::vector<Window>& windows() const { return windows_; }
  const std::vector<SharedBlock>& sharedBlocks() const { return shared_; }
  const std::vector<TriggerRoute>& triggerMap() const { return routes_; }
  const std::vector<InterruptRecord>& interrupts() const { return interrupts_; }
  const std::vector<ViUInt16>& utilitySignals() const { return utility_; }
  bool sysfail() const { return sysfail_; }
  bool isTriggerDestination(ViInt16 line) const;
  // Whether a block move out has had its request and waits for its data.
  bool awaitingData() const { return pending_.has_value(); }

 private:
  // The misbehaviour that applies to one request.
  struct Fault {
    Misbehaviour::Kind kind = Misbehaviour::Kind::None;
    ViStatus status = VI_SUCCESS;
    std::chrono::milliseconds delay{0};
    std::size_t length = 0;
  };

  struct PendingMoveOut {
    ViUInt16 space = 0;
    std::uint32_t offset = 0;
    std::size_t count = 0;
    unsigned width = 1;
    bool consecutive = true;
    ViStatus status = VI_SUCCESS;  // a failure already known from the request
    Fault fault;
  };

  Fault takeFault();
  void send(visasim::Output& out, std::vector<std::uint8_t> reply, const Fault& fault);
  std::vector<std::uint8_t> statusReply(ViStatus status, std::size_t length) const;

  ViStatus mapAddress(ViUInt16 space, std::uint32_t offset, std::uint32_t size, std::uint32_t& address);
  const Window* windowAt(std::uint32_t address, unsigned width) const;
  ViStatus memAlloc(std::uint32_t size, std::uint32_t& offset);
  ViStatus memFree(std::uint32_t offset);
  ViStatus moveVxi(const std::uint8_t* request, std::size_t length, unsigned width);
  ViStatus commandQuery(std::uint8_t la, ViUInt16 mode, std::uint32_t command, std::uint32_t& response);
  ViStatus mapTrigger(ViInt16 source, ViInt16 destination, ViUInt16 mode);
  ViStatus unmapTrigger(ViInt16 source, ViInt16 destination);
  ViStatus assertInterrupt(ViInt16 mode, ViUInt32 statusId);

  VxiBus& bus_;
  ViUInt16 secondary_;
  std::uint32_t poolBase_;
  std::uint32_t poolSize_;
  std::vector<Window> windows_;
  std::vector<SharedBlock> shared_;
  std::vector<TriggerRoute> routes_;
  std::vector<InterruptRecord> interrupts_;
  std::vector<ViUInt16> utility_;
  bool sysfail_ = false;
  std::optional<PendingMoveOut> pending_;
  Misbehaviour misbehaviour_;
};

// The interrupt line that VI_ASSERT_USE_ASSIGNED uses.
inline constexpr ViUInt16 kAssignedIrq = 1;

// Request length of an opcode (0 for an opcode the interpreter does not serve).
std::size_t requestLength(std::uint8_t opcode);

}  // namespace telmor::sim
