// The simulated interpreter: the binary command channel at its secondary address,
// carried out on the simulated VXI bus, with address windows, shared memory, the trigger
// map, an interrupt log and failures on demand.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/opcodes.h"
#include "sim/vxi_bus.h"
#include "visa/visa.h"
#include "visasim/control.h"

namespace telmor::sim {

// Statuses the interpreter answers with, besides VI_SUCCESS:
//   any request   unknown opcode (0x0E, above 0x17): VI_ERROR_NSUP_OPER; wrong length for
//                 its opcode: VI_ERROR_INV_LENGTH; both as a 4-byte reply whatever the
//                 opcode's own reply.  An empty message is no request and has no reply.
//                 A new request drops what is left unread of the previous reply.
//   accesses      space other than A16/A24/A32: VI_ERROR_INV_SPACE; no device there:
//                 VI_ERROR_BERR (values all ones); 16 bits at an odd offset:
//                 VI_ERROR_NSUP_ALIGN_OFFSET; beyond the space: VI_ERROR_INV_OFFSET.
//   block moves   increment other than 0 (FIFO) or 1: VI_ERROR_INV_PARAMETER; a move-out
//                 data block of another length than count x width: VI_ERROR_INV_LENGTH.
//                 A move in that fails still sends count x width data bytes (0xFF after
//                 the failure) before its status.  A 22-byte VXI-to-VXI move writes into
//                 the source's space; a 23-byte one takes the destination space from byte 22.
//   0x00 window   INV_SPACE; size 0 or past the end of the space: INV_SIZE; offset past
//                 it: INV_OFFSET; no room among the windows: VI_ERROR_ALLOC.
//   0x0F/0x10     size 0 or larger than the pool: INV_SIZE; no room: ALLOC; controller
//                 without A24 memory: MEM_NSHARED; free of an offset that starts no block:
//                 INV_OFFSET.
//   0x12 query    bad mode: INV_MODE; no device: BERR; not message-based: NSUP_OPER; an
//                 earlier response unread: RESP_PENDING; command not supported by the
//                 device: INP_PROT_VIOL; response asked for and none given: VI_ERROR_TMO.
//   0x13/0x14     mode not 0: INV_MODE; no such line: INV_LINE; front-panel in as a
//                 destination or front-panel out as a source: NSUP_LINE; destination
//                 already driven from another source: LINE_IN_USE; repeat:
//                 VI_SUCCESS_TRIG_MAPPED; unmapping what is not mapped: TRIG_NMAPPED.  A TTL
//                 or ECL line that the backplane lacks (its trigger-lines value, bit n TTLn,
//                 bits 8-9 ECL0-1): NSUP_LINE.
//   0x15          signal codes other than 1-3: INV_LINE.
//   0x16          mode outside -1..7: INV_MODE; an interrupt line that the backplane lacks
//                 (its interrupt-lines value, bit n IRQn; VI_ASSERT_USE_ASSIGNED uses IRQ1):
//                 VI_ERROR_NSUP_INTR.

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

  // One request after its length has been checked, with the misbehaviour that applies to it.
  struct Request {
    std::span<const std::uint8_t> bytes;
    Fault fault;
    const std::uint8_t* at(std::size_t offset) const { return bytes.data() + offset; }
    bool refused() const { return fault.kind == Misbehaviour::Kind::Status; }
  };
  using Handler = void (Interpreter::*)(const Request&, visasim::Output&);
  static Handler handlerOf(std::uint8_t opcode);

  Fault takeFault();
  void send(visasim::Output& out, std::vector<std::uint8_t> reply, const Fault& fault);
  // A reply of `length` bytes (at least 4) that starts with `status`.
  std::vector<std::uint8_t> statusReply(ViStatus status, std::size_t length) const;
  // A reply of the status alone, or the forced status of a refused request.
  void sendStatus(const Request& request, visasim::Output& out, ViStatus status);
  void receiveMoveOutData(std::span<const std::uint8_t> data, visasim::Output& out);

  // One handler per request.
  void onMapAddress(const Request& request, visasim::Output& out);
  void onPeek(const Request& request, visasim::Output& out);
  void onPoke(const Request& request, visasim::Output& out);
  void onIn(const Request& request, visasim::Output& out);
  void onOut(const Request& request, visasim::Output& out);
  void onMoveIn(const Request& request, visasim::Output& out);
  void onMoveOut(const Request& request, visasim::Output& out);
  void onMoveVxi(const Request& request, visasim::Output& out);
  void onMemAlloc(const Request& request, visasim::Output& out);
  void onMemFree(const Request& request, visasim::Output& out);
  void onCommandQuery(const Request& request, visasim::Output& out);
  void onMapTrigger(const Request& request, visasim::Output& out);
  void onUnmapTrigger(const Request& request, visasim::Output& out);
  void onUtilitySignal(const Request& request, visasim::Output& out);
  void onInterrupt(const Request& request, visasim::Output& out);
  void onBackplaneInfo(const Request& request, visasim::Output& out);

  ViStatus mapAddress(ViUInt16 space, std::uint32_t offset, std::uint32_t size, std::uint32_t& address);
  const Window* windowAt(std::uint32_t address, unsigned width) const;
  ViStatus memAlloc(std::uint32_t size, std::uint32_t& offset);
  ViStatus memFree(std::uint32_t offset);
  ViStatus moveVxi(const std::uint8_t* request, std::size_t length, unsigned width);
  ViStatus commandQuery(std::uint8_t la, ViUInt16 mode, std::uint32_t command, std::uint32_t& response);
  // Whether the backplane has a trigger line (TTL0-7, ECL0-1) or an interrupt line (IRQ1-7).
  bool hasTriggerLine(ViInt16 line) const;
  bool hasInterruptLine(ViUInt16 line) const;
  ViStatus checkSource(ViInt16 line) const;
  ViStatus checkDestination(ViInt16 line) const;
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

}  // namespace telmor::sim
