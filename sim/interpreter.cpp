// The binary command channel of the simulated interpreter: one handler per operation code.
#include "sim/interpreter.h"

#include <algorithm>
#include <array>

#include "sim/fields.h"

namespace telmor::sim {

namespace {

// Whether an increment is one the interpreter serves: 0 (FIFO) or 1 (consecutive).
bool servedIncrement(std::int32_t increment) { return increment == 0 || increment == 1; }

// Turns a space code into a status: a limit of 0 from spaceLimit means the space is not served.
// Callers test the result with `>= 0`, so it chains with the later checks.
ViStatus checkSpace(ViUInt16 space) { return spaceLimit(space) == 0 ? VI_ERROR_INV_SPACE : VI_SUCCESS; }

// Trigger lines: TTL0-7 and ECL0-1 in both roles, the front-panel input only as a source
// and the front-panel output only as a destination.
bool isLine(ViInt16 line) { return (line >= VI_TRIG_TTL0 && line <= VI_TRIG_ECL1) || line == VI_TRIG_PANEL_IN || line == VI_TRIG_PANEL_OUT; }

// The width in bytes of the 8- and 16-bit forms of a request: the first of the pair is 8 bits.
unsigned widthOf(std::uint8_t opcode, Op eightBit) { return opcode == code(eightBit) ? 1 : 2; }

// The value reported when a read yields nothing, cut to the access width: 0xFF for one byte,
// 0xFFFF for two.
std::uint32_t allOnes(unsigned width) { return width == 2 ? 0xFFFFu : 0xFFu; }

// Overwrites each byte of a reply under Misbehaviour::Kind::Garbage, the status bytes included.
constexpr std::uint8_t kGarbage = 0xA5;

}  // namespace

// Finds the handler by direct indexing. The 8- and 16-bit opcodes of a pair share one handler,
// which works out the width again from byte 0 of the request.
Interpreter::Handler Interpreter::handlerOf(std::uint8_t opcode) {
  static const std::array<Handler, kOpCount> handlers = [] {
    // Value-initialised, so an opcode that no set() call below names stays a null pointer, and
    // handle() answers it as unsupported. A new operation needs its entry here as well as a length
    // from requestLength.
    std::array<Handler, kOpCount> table{};
    const auto set = [&table](Op op, Handler handler) { table[code(op)] = handler; };
    set(Op::MapAddress, &Interpreter::onMapAddress);
    set(Op::Peek8, &Interpreter::onPeek);
    set(Op::Peek16, &Interpreter::onPeek);
    set(Op::Poke8, &Interpreter::onPoke);
    set(Op::Poke16, &Interpreter::onPoke);
    set(Op::In8, &Interpreter::onIn);
    set(Op::In16, &Interpreter::onIn);
    set(Op::Out8, &Interpreter::onOut);
    set(Op::Out16, &Interpreter::onOut);
    set(Op::MoveIn8, &Interpreter::onMoveIn);
    set(Op::MoveIn16, &Interpreter::onMoveIn);
    set(Op::MoveOut8, &Interpreter::onMoveOut);
    set(Op::MoveOut16, &Interpreter::onMoveOut);
    set(Op::MoveVxi8, &Interpreter::onMoveVxi);
    set(Op::MoveVxi16, &Interpreter::onMoveVxi);
    set(Op::MemAlloc, &Interpreter::onMemAlloc);
    set(Op::MemFree, &Interpreter::onMemFree);
    set(Op::CommandQuery, &Interpreter::onCommandQuery);
    set(Op::MapTrigger, &Interpreter::onMapTrigger);
    set(Op::UnmapTrigger, &Interpreter::onUnmapTrigger);
    set(Op::UtilitySignal, &Interpreter::onUtilitySignal);
    set(Op::Interrupt, &Interpreter::onInterrupt);
    set(Op::BackplaneInfo, &Interpreter::onBackplaneInfo);
    return table;
  }();
  // The bound has to be tested before the index: the opcode is a raw byte from the message and can
  // be as high as 0xFF.
  return opcode < kOpCount ? handlers[opcode] : nullptr;
}

// Keeps a reference to the bus, which must therefore outlive the interpreter. The pool is only a
// range of addresses here: memAlloc and memFree keep records of it and do not touch the memory
// itself.
Interpreter::Interpreter(VxiBus& bus, ViUInt16 secondary, std::uint32_t poolBase, std::uint32_t poolSize)
    : bus_(bus), secondary_(secondary), poolBase_(poolBase), poolSize_(poolSize) {}

bool Interpreter::isTriggerDestination(ViInt16 line) const {
  return std::any_of(routes_.begin(), routes_.end(), [line](const TriggerRoute& r) { return r.destination == line; });
}

// Windows, shared blocks, trigger routes, the logs and a set misbehaviour all survive; the next
// message is read as a request again.
void Interpreter::clear() { pending_.reset(); }

// Takes the misbehaviour for one request and counts it off. Call it once per request, since each
// call uses up one of the remaining requests.
Interpreter::Fault Interpreter::takeFault() {
  Fault fault;
  if (misbehaviour_.kind == Misbehaviour::Kind::None) return fault;
  fault.kind = misbehaviour_.kind;
  fault.status = misbehaviour_.status;
  fault.delay = misbehaviour_.delay;
  fault.length = misbehaviour_.length;
  // The copy above is made first so that the last affected request still gets its fault. With
  // requests = 2 the first call leaves 1, the second reaches 0 and resets to None, and the third
  // returns no fault. A count of 0 is not decremented and so lasts until it is cleared.
  if (misbehaviour_.requests != 0 && --misbehaviour_.requests == 0) misbehaviour_ = Misbehaviour{};
  return fault;
}

// The last step of a reply, where a fault changes what is sent after the operation has been
// carried out. Kind::Status is not handled here: the handlers have already put the forced status,
// or all ones for a peek, into the reply.
void Interpreter::send(visasim::Output& out, std::vector<std::uint8_t> reply, const Fault& fault) {
  std::chrono::milliseconds delay{0};
  switch (fault.kind) {
    case Misbehaviour::Kind::Silent:
      return;
    case Misbehaviour::Kind::Garbage:
      std::fill(reply.begin(), reply.end(), kGarbage);
      break;
    case Misbehaviour::Kind::Short:
      // Only ever shortens: with length 2 a 4-byte status reply loses its lower half, while a
      // length of 4 or more leaves it whole.
      if (reply.size() > fault.length) reply.resize(fault.length);
      break;
    case Misbehaviour::Kind::Delay:
      delay = fault.delay;
      break;
    default:
      break;
  }
  out.reply(secondary_, std::move(reply), delay);
}

std::vector<std::uint8_t> Interpreter::statusReply(ViStatus status, std::size_t length) const {
  // Bytes after the status start as zero, so a failed request that normally returns an address or
  // offset carries 0 there, at the reply's usual length.
  std::vector<std::uint8_t> reply(std::max<std::size_t>(length, 4), 0);
  putBig32(reply.data(), static_cast<std::uint32_t>(status));
  return reply;
}

void Interpreter::sendStatus(const Request& request, visasim::Output& out, ViStatus status) {
  // The forced status wins over the one passed in, so handlers may pass any placeholder for a
  // refused request.
  send(out, statusReply(request.refused() ? request.fault.status : status, 4), request.fault);
}

void Interpreter::handle(std::span<const std::uint8_t> message, visasim::Output& out) {
  // Must come before any look at the opcode. After a move-out request the next message is data
  // whatever its first byte is, and even an empty one ends the wait, with a length error.
  if (pending_) {
    receiveMoveOutData(message, out);
    return;
  }
  // Also guards the read of message[0] below.
  if (message.empty()) return;  // carries no request
  // A new request drops whatever of an earlier reply is still unread.
  out.discard(secondary_);

  const std::uint8_t opcode = message[0];
  const Handler handler = handlerOf(opcode);
  if (handler == nullptr) {
    // Answered directly and not through send(), before takeFault() runs: a malformed request
    // neither suffers a misbehaviour nor uses one up. The same holds for the length error below.
    out.reply(secondary_, statusReply(VI_ERROR_NSUP_OPER, 4));
    return;
  }
  // The VXI-to-VXI move may carry the destination space as a 23rd byte.
  const bool vxiMove = opcode == code(Op::MoveVxi8) || opcode == code(Op::MoveVxi16);
  // Handlers index into the message without bounds checks of their own and rely on this test. For
  // the VXI-to-VXI move both 22 and 23 bytes pass.
  if (message.size() != requestLength(opcode) && !(vxiMove && message.size() == requestLength(opcode) + 1)) {
    out.reply(secondary_, statusReply(VI_ERROR_INV_LENGTH, 4));
    return;
  }
  (this->*handler)(Request{message, takeFault()}, out);
}

// The data block of a block move out, the message after its request.
void Interpreter::receiveMoveOutData(std::span<const std::uint8_t> data, visasim::Output& out) {
  // A copy, because the reset on the next line destroys the stored object. Resetting first means
  // that the wait is over on each path below, failures included.
  const PendingMoveOut move = *pending_;
  pending_.reset();
  ViStatus status = move.status;
  // A failure found in the request takes precedence over a wrong data length. For count 3 and
  // width 2 the block must be exactly 6 bytes; writeBlock gets only a pointer and the count, so
  // this check is what keeps it within the data.
  if (status >= 0 && data.size() != move.count * move.width) status = VI_ERROR_INV_LENGTH;
  if (status >= 0) status = bus_.writeBlock(move.space, move.offset, move.width, move.count, move.consecutive, data.data());
  // Uses the fault stored with the request; the data message does not count as a request of its
  // own for takeFault().
  send(out, statusReply(status, 4), move.fault);
}

// Space, offset, size -> status, window address.
void Interpreter::onMapAddress(const Request& request, visasim::Output& out) {
  std::uint32_t address = 0;
  const ViStatus status = request.refused()
                              ? request.fault.status
                              : mapAddress(request.bytes[1], getBig32(request.at(2)), getBig32(request.at(6)), address);
  // The reply is 8 bytes on failure too, so the reader can ask for the same length either way.
  std::vector<std::uint8_t> reply = statusReply(status, 8);
  if (status >= 0) putBig32(reply.data() + 4, address);
  send(out, std::move(reply), request.fault);
}

// Window address -> the value alone, all ones where nothing answers.
void Interpreter::onPeek(const Request& request, visasim::Output& out) {
  const unsigned width = widthOf(request.bytes[0], Op::Peek8);
  const std::uint32_t address = getAddress24(request.at(1));
  // The reply has no room for a status, so a refused request and an address outside all windows
  // can only show as all ones.
  std::uint32_t value = allOnes(width);
  if (!request.refused()) {
    if (const Window* w = windowAt(address, width)) {
      // Translates by distance from the window's start: a window at address 0x100234 for offset
      // 0x1234 turns address 0x100236 into offset 0x1236. The status of the read is dropped, as
      // the reply cannot carry it.
      bus_.read(w->space, std::uint64_t{w->offset} + (address - w->address), width, value);
    }
  }
  std::vector<std::uint8_t> reply(width);
  if (width == 2) {
    putBig16(reply.data(), value);
  } else {
    reply[0] = static_cast<std::uint8_t>(value);
  }
  send(out, std::move(reply), request.fault);
}

// Window address, value: no reply whatever happens.
void Interpreter::onPoke(const Request& request, visasim::Output&) {
  const unsigned width = widthOf(request.bytes[0], Op::Poke8);
  const std::uint32_t address = getAddress24(request.at(1));
  const std::uint32_t value = width == 2 ? getBig16(request.at(5)) : request.bytes[5];
  // Only the Status kind has an effect on a poke. The other kinds change replies, and there is
  // none here, yet the poke has still used up one of the counted requests.
  if (request.refused()) return;
  if (const Window* w = windowAt(address, width)) {
    bus_.write(w->space, std::uint64_t{w->offset} + (address - w->address), width, value);
  }
}

// Offset, space -> status, value.
void Interpreter::onIn(const Request& request, visasim::Output& out) {
  const unsigned width = widthOf(request.bytes[0], Op::In8);
  std::uint32_t value = allOnes(width);
  ViStatus status = request.fault.status;
  if (!request.refused()) status = bus_.read(request.bytes[5], getAddress24(request.at(1)), width, value);
  // The value follows the status directly, so the reply is 5 bytes for an 8-bit read and 6 for a
  // 16-bit one. On failure the value bytes are sent as well.
  std::vector<std::uint8_t> reply = statusReply(status, 4 + width);
  if (width == 2) {
    putBig16(reply.data() + 4, value);
  } else {
    reply[4] = static_cast<std::uint8_t>(value);
  }
  send(out, std::move(reply), request.fault);
}

// Offset, value, space -> status.
void Interpreter::onOut(const Request& request, visasim::Output& out) {
  const unsigned width = widthOf(request.bytes[0], Op::Out8);
  const std::uint32_t value = width == 2 ? getBig16(request.at(5)) : request.bytes[5];
  // The space comes after the value, so its place moves with the width: byte 6 after a one-byte
  // value, byte 7 after a two-byte one.
  const ViUInt16 space = width == 2 ? request.bytes[7] : request.bytes[6];
  // The conditional keeps the bus from being written when the request is refused. VI_SUCCESS is
  // only a placeholder that sendStatus replaces with the forced status.
  sendStatus(request, out, request.refused() ? VI_SUCCESS : bus_.write(space, getAddress24(request.at(1)), width, value));
}

// Offset, count, increment, space -> one message: the data block, then the status.
void Interpreter::onMoveIn(const Request& request, visasim::Output& out) {
  const unsigned width = widthOf(request.bytes[0], Op::MoveIn8);
  const std::uint32_t offset = getAddress24(request.at(1));
  const std::size_t count = getAddress24(request.at(5));
  const auto increment = static_cast<std::int32_t>(getBig32(request.at(9)));
  const ViUInt16 space = request.bytes[13];
  const std::size_t bytes = count * width;
  std::vector<std::uint8_t> reply = out.spareBuffer();
  // Sizes the reply for the full block before anything is checked, so its length depends on count
  // and width alone: 3 elements of 2 bytes give 6 data bytes and the status in bytes 6 to 9. The
  // 0xFF fill also overwrites whatever the reused buffer held.
  reply.assign(bytes + 4, 0xFF);
  ViStatus status = request.refused() ? request.fault.status : checkSpace(space);
  // Each check runs only while the status is still good, so the first failure is the one reported:
  // space, then increment, then the bus.
  if (status >= 0 && !servedIncrement(increment)) status = VI_ERROR_INV_PARAMETER;
  if (status >= 0) status = bus_.readBlock(space, offset, width, count, increment == 1, reply.data());
  putBig32(reply.data() + bytes, static_cast<std::uint32_t>(status));
  send(out, std::move(reply), request.fault);
}

// Offset, count, increment, space; the data block follows as a message of its own.
void Interpreter::onMoveOut(const Request& request, visasim::Output& out) {
  PendingMoveOut move;
  move.width = widthOf(request.bytes[0], Op::MoveOut8);
  move.offset = getAddress24(request.at(1));
  move.count = getAddress24(request.at(5));
  const auto increment = static_cast<std::int32_t>(getBig32(request.at(9)));
  move.space = request.bytes[13];
  move.consecutive = increment == 1;
  // A bad space or increment is only noted here. The sender will still write its data block, and
  // answering now would make that block be read as a new request.
  move.status = request.refused() ? request.fault.status : checkSpace(move.space);
  if (move.status >= 0 && !servedIncrement(increment)) move.status = VI_ERROR_INV_PARAMETER;
  // The fault was taken for this request but applies to the reply, which is sent only once the
  // data has come.
  move.fault = request.fault;
  if (move.count == 0) {
    // Nothing to wait for: an empty data message, if one comes, carries no request.
    send(out, statusReply(move.status, 4), request.fault);
    return;
  }
  // Nothing is sent yet: from here on handle() passes the next message to receiveMoveOutData,
  // unless clear() comes first.
  pending_ = move;
}

// Source, count, increments, spaces, destination -> status.
void Interpreter::onMoveVxi(const Request& request, visasim::Output& out) {
  const unsigned width = widthOf(request.bytes[0], Op::MoveVxi8);
  // Passes the whole message from byte 0, since moveVxi counts its field positions from the opcode
  // and uses the length to tell the two forms apart.
  sendStatus(request, out, request.refused() ? VI_SUCCESS : moveVxi(request.at(0), request.bytes.size(), width));
}

// Size -> status, offset.
void Interpreter::onMemAlloc(const Request& request, visasim::Output& out) {
  std::uint32_t offset = 0;
  const ViStatus status = request.refused() ? request.fault.status : memAlloc(getBig32(request.at(1)), offset);
  std::vector<std::uint8_t> reply = statusReply(status, 8);
  if (status >= 0) putBig32(reply.data() + 4, offset);
  send(out, std::move(reply), request.fault);
}

// Offset -> status.
void Interpreter::onMemFree(const Request& request, visasim::Output& out) {
  sendStatus(request, out, request.refused() ? VI_SUCCESS : memFree(getBig32(request.at(1))));
}

// Logical address, mode, command -> status, response.
void Interpreter::onCommandQuery(const Request& request, visasim::Output& out) {
  // Stays 0 when the mode asks for no response, so a successful command without a response is
  // answered with status and 0.
  std::uint32_t response = 0;
  const ViStatus status =
      request.refused() ? request.fault.status
                        : commandQuery(request.bytes[1], getBig16(request.at(2)), getBig32(request.at(4)), response);
  std::vector<std::uint8_t> reply = statusReply(status, 8);
  if (status >= 0) putBig32(reply.data() + 4, response);
  send(out, std::move(reply), request.fault);
}

// Source, destination, mode -> status.
void Interpreter::onMapTrigger(const Request& request, visasim::Output& out) {
  const auto source = static_cast<ViInt16>(getBig16(request.at(2)));
  const auto destination = static_cast<ViInt16>(getBig16(request.at(4)));
  sendStatus(request, out, request.refused() ? VI_SUCCESS : mapTrigger(source, destination, getBig16(request.at(6))));
}

// Source, destination -> status.
void Interpreter::onUnmapTrigger(const Request& request, visasim::Output& out) {
  const auto source = static_cast<ViInt16>(getBig16(request.at(2)));
  const auto destination = static_cast<ViInt16>(getBig16(request.at(4)));
  sendStatus(request, out, request.refused() ? VI_SUCCESS : unmapTrigger(source, destination));
}

// Signal -> status; SYSRESET resets the system and is not answered.
void Interpreter::onUtilitySignal(const Request& request, visasim::Output& out) {
  const ViUInt16 signal = getBig16(request.at(2));
  // Handled ahead of the reply code because this signal gets no reply in any case, not even when a
  // misbehaviour refuses the request.
  if (signal == VI_UTIL_ASSERT_SYSRESET) {
    if (!request.refused()) {
      utility_.push_back(signal);
      bus_.sysreset();
    }
    return;
  }
  ViStatus status = VI_SUCCESS;
  if (request.refused()) {
    status = request.fault.status;
  } else if (signal == VI_UTIL_ASSERT_SYSFAIL || signal == VI_UTIL_DEASSERT_SYSFAIL) {
    // Keeps only the latest level, while utility_ lists each accepted signal in order, repeats
    // included.
    sysfail_ = signal == VI_UTIL_ASSERT_SYSFAIL;
    utility_.push_back(signal);
  } else {
    status = VI_ERROR_INV_LINE;
  }
  send(out, statusReply(status, 4), request.fault);
}

// Mode, status/ID -> status.
void Interpreter::onInterrupt(const Request& request, visasim::Output& out) {
  const auto mode = static_cast<ViInt16>(getBig16(request.at(2)));
  sendStatus(request, out, request.refused() ? VI_SUCCESS : assertInterrupt(mode, getBig32(request.at(4))));
}

// -> status, the backplane's four 32-bit values.
void Interpreter::onBackplaneInfo(const Request& request, visasim::Output& out) {
  // 20 bytes are the status and four 32-bit values; value i goes to byte 4 + 4 * i, so the last
  // one fills bytes 16 to 19. A refused request leaves them at zero.
  std::vector<std::uint8_t> reply = statusReply(request.refused() ? request.fault.status : VI_SUCCESS, 20);
  if (!request.refused()) {
    const auto& values = bus_.mainframe().backplane.values;
    for (std::size_t i = 0; i < values.size(); ++i) putBig32(reply.data() + 4 + 4 * i, values[i]);
  }
  send(out, std::move(reply), request.fault);
}

// Gives a region of a space an address in the peek/poke range, from an existing window if one
// covers it, otherwise in the first gap of free pages that is large enough. `address` is set only
// on success.
ViStatus Interpreter::mapAddress(ViUInt16 space, std::uint32_t offset, std::uint32_t size, std::uint32_t& address) {
  const std::uint64_t limit = spaceLimit(space);
  if (limit == 0) return VI_ERROR_INV_SPACE;
  if (size == 0) return VI_ERROR_INV_SIZE;
  if (offset >= limit) return VI_ERROR_INV_OFFSET;
  // Added in 64 bits, as offset and size can together exceed 32 bits and would wrap to a small sum
  // that passes.
  if (std::uint64_t{offset} + size > limit) return VI_ERROR_INV_SIZE;
  // A region inside a window already given out is served by that window.
  for (const Window& w : windows_) {
    // The region must lie wholly inside one window; a partial overlap gets a window of its own. No
    // new record is made here, so windows_ does not grow when the same region is mapped
    // repeatedly.
    if (w.space == space && offset >= w.offset && std::uint64_t{offset} + size <= std::uint64_t{w.offset} + w.size) {
      address = w.address + (offset - w.offset);
      return VI_SUCCESS;
    }
  }
  // New pages; the window keeps the offset within its page, so that alignment carries over.
  const std::uint32_t within = offset % kWindowPage;
  // Whole pages needed, counted from the start of the first page. For offset 0x1234 and size
  // 0x1000, `within` is 0x234 and the region touches two pages, so the span is 0x2000; rounding
  // the size alone would give only one.
  const std::uint64_t span = (std::uint64_t{within} + size + kWindowPage - 1) / kWindowPage * kWindowPage;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> used;
  for (const Window& w : windows_) {
    // Windows store their exact address and size, so the pages they occupy are worked out again:
    // address 0x100234 with size 0x1000 takes 0x100000 up to 0x102000.
    const std::uint64_t start = w.address - w.address % kWindowPage;
    const std::uint64_t end = (std::uint64_t{w.address} + w.size + kWindowPage - 1) / kWindowPage * kWindowPage;
    used.emplace_back(start, end);
  }
  // The gap search below relies on ascending order, while windows_ is in order of creation.
  std::sort(used.begin(), used.end());
  std::uint64_t candidate = kWindowFirst;
  for (const auto& [start, end] : used) {
    // The gap before this window is large enough. Otherwise the search moves on to the window's
    // end, and after the last window the candidate is the start of the free tail.
    if (candidate + span <= start) break;
    candidate = std::max(candidate, end);
  }
  // The tail has no window behind it to stop the search, so the end of the range is checked
  // separately.
  if (candidate + span > kWindowEnd) return VI_ERROR_ALLOC;
  address = static_cast<std::uint32_t>(candidate) + within;
  windows_.push_back(Window{space, offset, size, address});
  return VI_SUCCESS;
}

// The whole access must fit in one window: a 16-bit access at a window's last byte finds nothing.
// The pointer refers into windows_ and is valid only until the next window is added.
const Window* Interpreter::windowAt(std::uint32_t address, unsigned width) const {
  for (const Window& w : windows_) {
    if (address >= w.address && std::uint64_t{address} + width <= std::uint64_t{w.address} + w.size) return &w;
  }
  return nullptr;
}

// First fit over the blocks in address order. shared_ itself stays in order of allocation, so a
// copy is sorted.
ViStatus Interpreter::memAlloc(std::uint32_t size, std::uint32_t& offset) {
  if (poolSize_ == 0) return VI_ERROR_MEM_NSHARED;
  if (size == 0 || size > poolSize_) return VI_ERROR_INV_SIZE;
  // Rounds up to a multiple of 8, so a request for 10 bytes takes 16 and the next block can start
  // right after it. The record keeps the size asked for.
  const std::uint64_t rounded = (std::uint64_t{size} + kSharedAlign - 1) / kSharedAlign * kSharedAlign;
  std::vector<SharedBlock> sorted = shared_;
  std::sort(sorted.begin(), sorted.end(), [](const SharedBlock& a, const SharedBlock& b) { return a.offset < b.offset; });
  std::uint64_t candidate = poolBase_;
  for (const SharedBlock& block : sorted) {
    if (candidate + rounded <= block.offset) break;
    const std::uint64_t end = (std::uint64_t{block.offset} + block.size + kSharedAlign - 1) / kSharedAlign * kSharedAlign;
    candidate = std::max(candidate, end);
  }
  // Compares the size asked for, not the rounded one, so that the last block may reach a pool end
  // that is not on an 8-byte boundary.
  if (candidate + size > std::uint64_t{poolBase_} + poolSize_) return VI_ERROR_ALLOC;
  offset = static_cast<std::uint32_t>(candidate);
  shared_.push_back(SharedBlock{offset, size});
  return VI_SUCCESS;
}

ViStatus Interpreter::memFree(std::uint32_t offset) {
  const auto it =
      std::find_if(shared_.begin(), shared_.end(), [offset](const SharedBlock& b) { return b.offset == offset; });
  // Only the exact start of a block is accepted, not an address inside it. A second free of the
  // same offset fails here, unless the offset has been allocated again since.
  if (it == shared_.end()) return VI_ERROR_INV_OFFSET;
  shared_.erase(it);
  return VI_SUCCESS;
}

ViStatus Interpreter::moveVxi(const std::uint8_t* m, std::size_t length, unsigned width) {
  const std::uint32_t source = getAddress24(m + 1);
  const std::size_t count = getAddress24(m + 5);
  const auto sourceIncrement = static_cast<std::int32_t>(getBig32(m + 9));
  const ViUInt16 sourceSpace = m[13];
  const std::uint32_t destination = getAddress24(m + 14);
  const auto destinationIncrement = static_cast<std::int32_t>(getBig32(m + 18));
  // The 22-byte request names no destination space: the destination lies in the source's.
  const ViUInt16 destinationSpace = length == 23 ? m[22] : sourceSpace;
  ViStatus status = checkSpace(sourceSpace);
  if (status >= 0) status = checkSpace(destinationSpace);
  if (status < 0) return status;
  if (!servedIncrement(sourceIncrement) || !servedIncrement(destinationIncrement)) return VI_ERROR_INV_PARAMETER;
  // Moves one element at a time, so a failure stops the move with the earlier elements already
  // written. An increment of 0 keeps that side at one address; with 1 and width 2, element 3 lies
  // 6 bytes on. A count of 0 succeeds once the checks have passed.
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t value = 0;
    status = bus_.read(sourceSpace, std::uint64_t{source} + (sourceIncrement == 1 ? i * width : 0), width, value);
    if (status < 0) return status;
    status = bus_.write(destinationSpace, std::uint64_t{destination} + (destinationIncrement == 1 ? i * width : 0), width,
                        value);
    if (status < 0) return status;
  }
  return VI_SUCCESS;
}

// Runs a word-serial exchange through the device's A16 registers. The high byte of `mode` is the
// command's width in bytes and the low byte the response's: 0x0402 sends 32 bits and reads back
// 16. Either may be 0, but not both.
ViStatus Interpreter::commandQuery(std::uint8_t la, ViUInt16 mode, std::uint32_t command, std::uint32_t& response) {
  const unsigned commandWidth = mode >> 8;
  const unsigned responseWidth = mode & 0xFFu;
  const bool commandOk = commandWidth == 0 || commandWidth == 2 || commandWidth == 4;
  const bool responseOk = responseWidth == 0 || responseWidth == 2 || responseWidth == 4;
  if (!commandOk || !responseOk || (commandWidth == 0 && responseWidth == 0)) return VI_ERROR_INV_MODE;
  if (!bus_.present(la)) return VI_ERROR_BERR;
  // The model is looked up only after present() has confirmed the device, as the result is
  // dereferenced at once.
  if (bus_.model(la)->deviceClass != VI_VXI_CLASS_MESSAGE) return VI_ERROR_NSUP_OPER;

  const std::uint64_t base = kConfigBase + std::uint64_t{kConfigSize} * la;
  std::uint32_t reg = 0;
  if (commandWidth != 0) {
    bus_.read(VI_A16_SPACE, base + kRegResponse, 2, reg);
    if ((reg & kRespReadReady) != 0) return VI_ERROR_RESP_PENDING;  // an earlier response is unread
    // The registers are looked at once, without waiting: a device that is not ready counts as a
    // timeout straight away.
    if ((reg & kRespWriteReady) == 0) return VI_ERROR_TMO;
    // The error bit is active low. Its state before the command is kept so that an error already
    // standing is not blamed on this command.
    const bool errorBefore = (reg & kRespErrNot) == 0;
    // The high half goes first because the write to Data Low is what hands the command to the
    // device.
    if (commandWidth == 4) bus_.write(VI_A16_SPACE, base + kRegDataHigh, 2, command >> 16);
    bus_.write(VI_A16_SPACE, base + kRegDataLow, 2, command & 0xFFFFu);
    bus_.read(VI_A16_SPACE, base + kRegResponse, 2, reg);
    if (!errorBefore && (reg & kRespErrNot) == 0) return VI_ERROR_INP_PROT_VIOL;
  }
  if (responseWidth != 0) {
    bus_.read(VI_A16_SPACE, base + kRegResponse, 2, reg);
    // Reached after the command has been sent, so this failure does not undo the command.
    if ((reg & kRespReadReady) == 0) return VI_ERROR_TMO;  // the device has no response
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    // Read before Data Low, since reading the low half is what takes the response from the device.
    // For a 16-bit response the high half stays 0.
    if (responseWidth == 4) bus_.read(VI_A16_SPACE, base + kRegDataHigh, 2, high);
    bus_.read(VI_A16_SPACE, base + kRegDataLow, 2, low);
    response = high << 16 | low;
  }
  return VI_SUCCESS;
}

bool Interpreter::hasTriggerLine(ViInt16 line) const {
  if (line < VI_TRIG_TTL0 || line > VI_TRIG_ECL1) return true;  // the front-panel lines are the controller's own
  // Bit n stands for the line n places after TTL0, so TTL3 is bit 3 and ECL0 bit 8.
  return (bus_.mainframe().backplane.values[kBackplaneTriggerLines] >> (line - VI_TRIG_TTL0) & 1u) != 0;
}

bool Interpreter::hasInterruptLine(ViUInt16 line) const {
  // The line number is itself the bit number: IRQ3 is bit 3, with no shift down by one.
  return (bus_.mainframe().backplane.values[kBackplaneInterruptLines] >> line & 1u) != 0;
}

ViStatus Interpreter::checkSource(ViInt16 line) const {
  if (!isLine(line)) return VI_ERROR_INV_LINE;
  // A line that exists but cannot drive, or that the backplane lacks, is told apart from a code
  // that is no line at all, which is rejected above.
  return line == VI_TRIG_PANEL_OUT || !hasTriggerLine(line) ? VI_ERROR_NSUP_LINE : VI_SUCCESS;
}

ViStatus Interpreter::checkDestination(ViInt16 line) const {
  if (!isLine(line)) return VI_ERROR_INV_LINE;
  return line == VI_TRIG_PANEL_IN || !hasTriggerLine(line) ? VI_ERROR_NSUP_LINE : VI_SUCCESS;
}

// Keeps the rule that a destination has at most one route, while a source may feed several
// destinations.
ViStatus Interpreter::mapTrigger(ViInt16 source, ViInt16 destination, ViUInt16 mode) {
  if (mode != VI_MAP_TRIG_MODE_DEFAULT) return VI_ERROR_INV_MODE;
  ViStatus status = checkSource(source);
  if (status >= 0) status = checkDestination(destination);
  if (status < 0) return status;
  if (source == destination) return VI_ERROR_INV_LINE;
  for (const TriggerRoute& r : routes_) {
    // The identical pair must be tested before the destination alone, or repeating a mapping would
    // be reported as a line in use.
    if (r.source == source && r.destination == destination) return VI_SUCCESS_TRIG_MAPPED;
    if (r.destination == destination) return VI_ERROR_LINE_IN_USE;  // driven from another source
  }
  routes_.push_back(TriggerRoute{source, destination, mode});
  return VI_SUCCESS;
}

ViStatus Interpreter::unmapTrigger(ViInt16 source, ViInt16 destination) {
  ViStatus status = checkSource(source);
  if (status < 0) return status;
  // VI_TRIG_ALL is not a line and would fail checkDestination, so it skips that check and matches
  // all routes of the source.
  if (destination != VI_TRIG_ALL) {
    status = checkDestination(destination);
    if (status < 0) return status;
  }
  const auto matches = [&](const TriggerRoute& r) {
    return r.source == source && (destination == VI_TRIG_ALL || r.destination == destination);
  };
  const auto first = std::remove_if(routes_.begin(), routes_.end(), matches);
  // Nothing matched, so the map is unchanged. With VI_TRIG_ALL a single matching route is enough
  // for success.
  if (first == routes_.end()) return VI_ERROR_TRIG_NMAPPED;
  routes_.erase(first, routes_.end());
  return VI_SUCCESS;
}

// Records the interrupt in the log once its line is settled; a mode or line that is turned down
// leaves no entry.
ViStatus Interpreter::assertInterrupt(ViInt16 mode, ViUInt32 statusId) {
  ViUInt16 line = 0;
  if (mode == VI_ASSERT_SIGNAL) {
    line = 0;
  } else if (mode == VI_ASSERT_USE_ASSIGNED) {
    line = kAssignedIrq;
  } else if (mode >= VI_ASSERT_IRQ1 && mode <= VI_ASSERT_IRQ7) {
    line = static_cast<ViUInt16>(mode);
  } else {
    return VI_ERROR_INV_MODE;
  }
  if (line != 0 && !hasInterruptLine(line)) return VI_ERROR_NSUP_INTR;
  interrupts_.push_back(InterruptRecord{mode, line, statusId});
  return VI_SUCCESS;
}

}  // namespace telmor::sim
