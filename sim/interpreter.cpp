// The binary command channel of the simulated interpreter: one handler per operation code.
#include "sim/interpreter.h"

#include <algorithm>

namespace telmor::sim {

namespace {

std::uint16_t big16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::uint32_t big32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// An address field: bits 23-0 of the four bytes.
std::uint32_t big24(const std::uint8_t* p) { return big32(p) & 0x00FFFFFFu; }

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 24);
  out[at + 1] = static_cast<std::uint8_t>(value >> 16);
  out[at + 2] = static_cast<std::uint8_t>(value >> 8);
  out[at + 3] = static_cast<std::uint8_t>(value);
}

std::uint64_t spaceLimit(ViUInt16 space) {
  switch (space) {
    case VI_A16_SPACE: return 0x10000;
    case VI_A24_SPACE: return 0x1000000;
    case VI_A32_SPACE: return 0x100000000;
    default: return 0;
  }
}

// Whether an increment is one the interpreter serves: 0 (FIFO) or 1 (consecutive).
bool servedIncrement(std::int32_t increment) { return increment == 0 || increment == 1; }

ViStatus checkSpace(ViUInt16 space) { return spaceLimit(space) == 0 ? VI_ERROR_INV_SPACE : VI_SUCCESS; }

// Trigger lines: TTL0-7 and ECL0-1 in both roles, the front-panel input only as a source
// and the front-panel output only as a destination.
bool isLine(ViInt16 line) { return (line >= VI_TRIG_TTL0 && line <= VI_TRIG_ECL1) || line == VI_TRIG_PANEL_IN || line == VI_TRIG_PANEL_OUT; }
ViStatus checkSource(ViInt16 line) {
  if (!isLine(line)) return VI_ERROR_INV_LINE;
  return line == VI_TRIG_PANEL_OUT ? VI_ERROR_NSUP_LINE : VI_SUCCESS;
}
ViStatus checkDestination(ViInt16 line) {
  if (!isLine(line)) return VI_ERROR_INV_LINE;
  return line == VI_TRIG_PANEL_IN ? VI_ERROR_NSUP_LINE : VI_SUCCESS;
}

constexpr std::uint8_t kGarbage = 0xA5;

}  // namespace

std::size_t requestLength(std::uint8_t opcode) {
  static constexpr std::uint8_t lengths[0x18] = {10, 5, 5, 6, 7, 6, 6, 7, 8, 14, 14, 14,
                                                 14, 22, 0, 5, 5, 22, 8, 8, 6, 4, 8, 2};
  return opcode < 0x18 ? lengths[opcode] : 0;
}

Interpreter::Interpreter(VxiBus& bus, ViUInt16 secondary, std::uint32_t poolBase, std::uint32_t poolSize)
    : bus_(bus), secondary_(secondary), poolBase_(poolBase), poolSize_(poolSize) {}

bool Interpreter::isTriggerDestination(ViInt16 line) const {
  return std::any_of(routes_.begin(), routes_.end(), [line](const TriggerRoute& r) { return r.destination == line; });
}

void Interpreter::clear() { pending_.reset(); }

Interpreter::Fault Interpreter::takeFault() {
  Fault fault;
  if (misbehaviour_.kind == Misbehaviour::Kind::None) return fault;
  fault.kind = misbehaviour_.kind;
  fault.status = misbehaviour_.status;
  fault.delay = misbehaviour_.delay;
  fault.length = misbehaviour_.length;
  if (misbehaviour_.requests != 0 && --misbehaviour_.requests == 0) misbehaviour_ = Misbehaviour{};
  return fault;
}

void Interpreter::send(visasim::Output& out, std::vector<std::uint8_t> reply, const Fault& fault) {
  std::chrono::milliseconds delay{0};
  switch (fault.kind) {
    case Misbehaviour::Kind::Silent:
      return;
    case Misbehaviour::Kind::Garbage:
      std::fill(reply.begin(), reply.end(), kGarbage);
      break;
    case Misbehaviour::Kind::Short:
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
  std::vector<std::uint8_t> reply(std::max<std::size_t>(length, 4), 0);
  put32(reply, 0, static_cast<std::uint32_t>(status));
  return reply;
}

void Interpreter::handle(std::span<const std::uint8_t> message, visasim::Output& out) {
  if (pending_) {
    // The data block of a block move out.
    const PendingMoveOut move = *pending_;
    pending_.reset();
    ViStatus status = move.status;
    if (status >= 0 && message.size() != move.count * move.width) status = VI_ERROR_INV_LENGTH;
    if (status >= 0) status = bus_.writeBlock(move.space, move.offset, move.width, move.count, move.consecutive, message.data());
    send(out, statusReply(status, 4), move.fault);
    return;
  }
  if (message.empty()) return;  // carries no request
  // A new request drops whatever of an earlier reply is still unread.
  out.discard(secondary_);

  const std::uint8_t* m = message.data();
  const std::uint8_t opcode = m[0];
  const std::size_t expected = requestLength(opcode);
  if (expected == 0) {
    out.reply(secondary_, statusReply(VI_ERROR_NSUP_OPER, 4));
    return;
  }
  // The VXI-to-VXI move may carry the destination space as a 23rd byte.
  const bool withDestinationSpace = (opcode == 0x0D || opcode == 0x11) && message.size() == 23;
  if (message.size() != expected && !withDestinationSpace) {
    out.reply(secondary_, statusReply(VI_ERROR_INV_LENGTH, 4));
    return;
  }

  const Fault fault = takeFault();
  const bool refuse = fault.kind == Misbehaviour::Kind::Status;
  const ViStatus forced = fault.status;

  switch (opcode) {
    case 0x00: {  // map address: space, offset, size -> status, window address
      std::uint32_t address = 0;
      const ViStatus status = refuse ? forced : mapAddress(m[1], big32(m + 2), big32(m + 6), address);
      std::vector<std::uint8_t> reply = statusReply(status, 8);
      if (status >= 0) put32(reply, 4, address);
      send(out, std::move(reply), fault);
      return;
    }
    case 0x01:
    case 0x02: {  // peek: the value alone, all ones where nothing answers
      const unsigned width = opcode == 0x01 ? 1 : 2;
      const std::uint32_t address = big24(m + 1);
      std::uint32_t value = width == 2 ? 0xFFFFu : 0xFFu;
      if (!refuse) {
        if (const Window* w = windowAt(address, width)) {
          bus_.read(w->space, std::uint64_t{w->offset} + (address - w->address), width, value);
        }
      }
      std::vector<std::uint8_t> reply;
      if (width == 2) reply.push_back(static_cast<std::uint8_t>(value >> 8));
      reply.push_back(static_cast<std::uint8_t>(value));
      send(out, std::move(reply), fault);
      return;
    }
    case 0x03:
    case 0x04: {  // poke: no reply whatever happens
      const unsigned width = opcode == 0x03 ? 1 : 2;
      const std::uint32_t address = big24(m + 1);
      const std::uint32_t value = width == 2 ? big16(m + 5) : m[5];
      if (!refuse) {
        if (const Window* w = windowAt(address, width)) {
          bus_.write(w->space, std::uint64_t{w->offset} + (address - w->address), width, value);
        }
      }
      return;
    }
    case 0x05:
    case 0x06: {  // in: offset, space -> status, value
      const unsigned width = opcode == 0x05 ? 1 : 2;
      std::uint32_t value = width == 2 ? 0xFFFFu : 0xFFu;
      const ViStatus status = refuse ? forced : bus_.read(m[5], big24(m + 1), width, value);
      std::vector<std::uint8_t> reply = statusReply(status, 4 + width);
      if (refuse) value = width == 2 ? 0xFFFFu : 0xFFu;
      if (width == 2) {
        reply[4] = static_cast<std::uint8_t>(value >> 8);
        reply[5] = static_cast<std::uint8_t>(value);
      } else {
        reply[4] = static_cast<std::uint8_t>(value);
      }
      send(out, std::move(reply), fault);
      return;
    }
    case 0x07:
    case 0x08: {  // out: offset, value, space -> status
      const unsigned width = opcode == 0x07 ? 1 : 2;
      const std::uint32_t value = width == 2 ? big16(m + 5) : m[5];
      const ViUInt16 space = width == 2 ? m[7] : m[6];
      const ViStatus status = refuse ? forced : bus_.write(space, big24(m + 1), width, value);
      send(out, statusReply(status, 4), fault);
      return;
    }
    case 0x09:
    case 0x0A: {  // move in: one message, the data block then the status
      const unsigned width = opcode == 0x09 ? 1 : 2;
      const std::uint32_t offset = big24(m + 1);
      const std::size_t count = big24(m + 5);
      const auto increment = static_cast<std::int32_t>(big32(m + 9));
      const ViUInt16 space = m[13];
      const std::size_t bytes = count * width;
      std::vector<std::uint8_t> reply = out.spareBuffer();
      reply.assign(bytes + 4, 0xFF);
      ViStatus status = refuse ? forced : checkSpace(space);
      if (status >= 0 && !servedIncrement(increment)) status = VI_ERROR_INV_PARAMETER;
      if (status >= 0) status = bus_.readBlock(space, offset, width, count, increment == 1, reply.data());
      put32(reply, bytes, static_cast<std::uint32_t>(status));
      send(out, std::move(reply), fault);
      return;
    }
    case 0x0B:
    case 0x0C: {  // move out: the data block follows as a message of its own
      PendingMoveOut move;
      move.width = opcode == 0x0B ? 1 : 2;
      move.offset = big24(m + 1);
      move.count = big24(m + 5);
      const auto increment = static_cast<std::int32_t>(big32(m + 9));
      move.space = m[13];
      move.consecutive = increment == 1;
      move.status = refuse ? forced : checkSpace(move.space);
      if (move.status >= 0 && !servedIncrement(increment)) move.status = VI_ERROR_INV_PARAMETER;
      move.fault = fault;
      if (move.count == 0) {
        // Nothing to wait for: an empty data message, if one comes, carries no request.
        send(out, statusReply(move.status, 4), fault);
        return;
      }
      pending_ = move;
      return;
    }
    case 0x0D:
    case 0x11: {  // VXI-to-VXI move -> status
      const ViStatus status = refuse ? forced : moveVxi(m, message.size(), opcode == 0x0D ? 1 : 2);
      send(out, statusReply(status, 4), fault);
      return;
    }
    case 0x0F: {  // shared memory allocation: size -> status, offset
      std::uint32_t offset = 0;
      const ViStatus status = refuse ? forced : memAlloc(big32(m + 1), offset);
      std::vector<std::uint8_t> reply = statusReply(status, 8);
      if (status >= 0) put32(reply, 4, offset);
      send(out, std::move(reply), fault);
      return;
    }
    case 0x10: {  // shared memory release: offset -> status
      const ViStatus status = refuse ? forced : memFree(big32(m + 1));
      send(out, statusReply(status, 4), fault);
      return;
    }
    case 0x12: {  // word-serial query: logical address, mode, command -> status, response
      std::uint32_t response = 0;
      const ViStatus status = refuse ? forced : commandQuery(m[1], big16(m + 2), big32(m + 4), response);
      std::vector<std::uint8_t> reply = statusReply(status, 8);
      if (status >= 0) put32(reply, 4, response);
      send(out, std::move(reply), fault);
      return;
    }
    case 0x13: {  // map trigger: source, destination, mode -> status
      const ViStatus status = refuse ? forced
                                     : mapTrigger(static_cast<ViInt16>(big16(m + 2)), static_cast<ViInt16>(big16(m + 4)),
                                                  big16(m + 6));
      send(out, statusReply(status, 4), fault);
      return;
    }
    case 0x14: {  // unmap trigger: source, destination -> status
      const ViStatus status =
          refuse ? forced : unmapTrigger(static_cast<ViInt16>(big16(m + 2)), static_cast<ViInt16>(big16(m + 4)));
      send(out, statusReply(status, 4), fault);
      return;
    }
    case 0x15: {  // utility signal: 1 resets the system and is not answered
      const ViUInt16 signal = big16(m + 2);
      if (signal == VI_UTIL_ASSERT_SYSRESET) {
        if (!refuse) {
          utility_.push_back(signal);
          bus_.sysreset();
        }
        return;
      }
      ViStatus status = forced;
      if (!refuse) {
        status = VI_SUCCESS;
        if (signal == VI_UTIL_ASSERT_SYSFAIL) {
          sysfail_ = true;
        } else if (signal == VI_UTIL_DEASSERT_SYSFAIL) {
          sysfail_ = false;
        } else {
          status = VI_ERROR_INV_LINE;
        }
        if (status >= 0) utility_.push_back(signal);
      }
      send(out, statusReply(status, 4), fault);
      return;
    }
    case 0x16: {  // interrupt or signal: mode, status/ID -> status
      const ViStatus status = refuse ? forced : assertInterrupt(static_cast<ViInt16>(big16(m + 2)), big32(m + 4));
      send(out, statusReply(status, 4), fault);
      return;
    }
    case 0x17: {  // backplane information -> status, four 32-bit values
      std::vector<std::uint8_t> reply = statusReply(refuse ? forced : VI_SUCCESS, 20);
      if (!refuse) {
        const auto& values = bus_.mainframe().backplane.values;
        for (std::size_t i = 0; i < values.size(); ++i) put32(reply, 4 + 4 * i, values[i]);
      }
      send(out, std::move(reply), fault);
      return;
    }
    default:
      out.reply(secondary_, statusReply(VI_ERROR_NSUP_OPER, 4));
      return;
  }
}

ViStatus Interpreter::mapAddress(ViUInt16 space, std::uint32_t offset, std::uint32_t size, std::uint32_t& address) {
  const std::uint64_t limit = spaceLimit(space);
  if (limit == 0) return VI_ERROR_INV_SPACE;
  if (size == 0) return VI_ERROR_INV_SIZE;
  if (offset >= limit) return VI_ERROR_INV_OFFSET;
  if (std::uint64_t{offset} + size > limit) return VI_ERROR_INV_SIZE;
  // A region inside a window already given out is served by that window.
  for (const Window& w : windows_) {
    if (w.space == space && offset >= w.offset && std::uint64_t{offset} + size <= std::uint64_t{w.offset} + w.size) {
      address = w.address + (offset - w.offset);
      return VI_SUCCESS;
    }
  }
  // New pages; the window keeps the offset within its page, so that alignment carries over.
  const std::uint32_t within = offset % kWindowPage;
  const std::uint64_t span = (std::uint64_t{within} + size + kWindowPage - 1) / kWindowPage * kWindowPage;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> used;
  for (const Window& w : windows_) {
    const std::uint64_t start = w.address - w.address % kWindowPage;
    const std::uint64_t end = (std::uint64_t{w.address} + w.size + kWindowPage - 1) / kWindowPage * kWindowPage;
    used.emplace_back(start, end);
  }
  std::sort(used.begin(), used.end());
  std::uint64_t candidate = kWindowFirst;
  for (const auto& [start, end] : used) {
    if (candidate + span <= start) break;
    candidate = std::max(candidate, end);
  }
  if (candidate + span > kWindowEnd) return VI_ERROR_ALLOC;
  address = static_cast<std::uint32_t>(candidate) + within;
  windows_.push_back(Window{space, offset, size, address});
  return VI_SUCCESS;
}

const Window* Interpreter::windowAt(std::uint32_t address, unsigned width) const {
  for (const Window& w : windows_) {
    if (address >= w.address && std::uint64_t{address} + width <= std::uint64_t{w.address} + w.size) return &w;
  }
  return nullptr;
}

ViStatus Interpreter::memAlloc(std::uint32_t size, std::uint32_t& offset) {
  if (poolSize_ == 0) return VI_ERROR_MEM_NSHARED;
  if (size == 0 || size > poolSize_) return VI_ERROR_INV_SIZE;
  const std::uint64_t rounded = (std::uint64_t{size} + kSharedAlign - 1) / kSharedAlign * kSharedAlign;
  std::vector<SharedBlock> sorted = shared_;
  std::sort(sorted.begin(), sorted.end(), [](const SharedBlock& a, const SharedBlock& b) { return a.offset < b.offset; });
  std::uint64_t candidate = poolBase_;
  for (const SharedBlock& block : sorted) {
    if (candidate + rounded <= block.offset) break;
    const std::uint64_t end = (std::uint64_t{block.offset} + block.size + kSharedAlign - 1) / kSharedAlign * kSharedAlign;
    candidate = std::max(candidate, end);
  }
  if (candidate + size > std::uint64_t{poolBase_} + poolSize_) return VI_ERROR_ALLOC;
  offset = static_cast<std::uint32_t>(candidate);
  shared_.push_back(SharedBlock{offset, size});
  return VI_SUCCESS;
}

ViStatus Interpreter::memFree(std::uint32_t offset) {
  const auto it =
      std::find_if(shared_.begin(), shared_.end(), [offset](const SharedBlock& b) { return b.offset == offset; });
  if (it == shared_.end()) return VI_ERROR_INV_OFFSET;
  shared_.erase(it);
  return VI_SUCCESS;
}

ViStatus Interpreter::moveVxi(const std::uint8_t* m, std::size_t length, unsigned width) {
  const std::uint32_t source = big24(m + 1);
  const std::size_t count = big24(m + 5);
  const auto sourceIncrement = static_cast<std::int32_t>(big32(m + 9));
  const ViUInt16 sourceSpace = m[13];
  const std::uint32_t destination = big24(m + 14);
  const auto destinationIncrement = static_cast<std::int32_t>(big32(m + 18));
  // The 22-byte request names no destination space: the destination lies in the source's.
  const ViUInt16 destinationSpace = length == 23 ? m[22] : sourceSpace;
  ViStatus status = checkSpace(sourceSpace);
  if (status >= 0) status = checkSpace(destinationSpace);
  if (status < 0) return status;
  if (!servedIncrement(sourceIncrement) || !servedIncrement(destinationIncrement)) return VI_ERROR_INV_PARAMETER;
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

ViStatus Interpreter::commandQuery(std::uint8_t la, ViUInt16 mode, std::uint32_t command, std::uint32_t& response) {
  const unsigned commandWidth = mode >> 8;
  const unsigned responseWidth = mode & 0xFFu;
  const bool commandOk = commandWidth == 0 || commandWidth == 2 || commandWidth == 4;
  const bool responseOk = responseWidth == 0 || responseWidth == 2 || responseWidth == 4;
  if (!commandOk || !responseOk || (commandWidth == 0 && responseWidth == 0)) return VI_ERROR_INV_MODE;
  if (!bus_.present(la)) return VI_ERROR_BERR;
  if (bus_.model(la)->deviceClass != VI_VXI_CLASS_MESSAGE) return VI_ERROR_NSUP_OPER;

  const std::uint64_t base = kConfigBase + std::uint64_t{kConfigSize} * la;
  std::uint32_t reg = 0;
  if (commandWidth != 0) {
    bus_.read(VI_A16_SPACE, base + kRegResponse, 2, reg);
    if ((reg & kRespReadReady) != 0) return VI_ERROR_RESP_PENDING;  // an earlier response is unread
    if ((reg & kRespWriteReady) == 0) return VI_ERROR_TMO;
    const bool errorBefore = (reg & kRespErrNot) == 0;
    if (commandWidth == 4) bus_.write(VI_A16_SPACE, base + kRegDataHigh, 2, command >> 16);
    bus_.write(VI_A16_SPACE, base + kRegDataLow, 2, command & 0xFFFFu);
    bus_.read(VI_A16_SPACE, base + kRegResponse, 2, reg);
    if (!errorBefore && (reg & kRespErrNot) == 0) return VI_ERROR_INP_PROT_VIOL;
  }
  if (responseWidth != 0) {
    bus_.read(VI_A16_SPACE, base + kRegResponse, 2, reg);
    if ((reg & kRespReadReady) == 0) return VI_ERROR_TMO;  // the device has no response
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    if (responseWidth == 4) bus_.read(VI_A16_SPACE, base + kRegDataHigh, 2, high);
    bus_.read(VI_A16_SPACE, base + kRegDataLow, 2, low);
    response = high << 16 | low;
  }
  return VI_SUCCESS;
}

ViStatus Interpreter::mapTrigger(ViInt16 source, ViInt16 destination, ViUInt16 mode) {
  if (mode != VI_MAP_TRIG_MODE_DEFAULT) return VI_ERROR_INV_MODE;
  ViStatus status = checkSource(source);
  if (status >= 0) status = checkDestination(destination);
  if (status < 0) return status;
  if (source == destination) return VI_ERROR_INV_LINE;
  for (const TriggerRoute& r : routes_) {
    if (r.source == source && r.destination == destination) return VI_SUCCESS_TRIG_MAPPED;
    if (r.destination == destination) return VI_ERROR_LINE_IN_USE;  // driven from another source
  }
  routes_.push_back(TriggerRoute{source, destination, mode});
  return VI_SUCCESS;
}

ViStatus Interpreter::unmapTrigger(ViInt16 source, ViInt16 destination) {
  ViStatus status = checkSource(source);
  if (status < 0) return status;
  if (destination != VI_TRIG_ALL) {
    status = checkDestination(destination);
    if (status < 0) return status;
  }
  const auto matches = [&](const TriggerRoute& r) {
    return r.source == source && (destination == VI_TRIG_ALL || r.destination == destination);
  };
  const auto first = std::remove_if(routes_.begin(), routes_.end(), matches);
  if (first == routes_.end()) return VI_ERROR_TRIG_NMAPPED;
  routes_.erase(first, routes_.end());
  return VI_SUCCESS;
}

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
  interrupts_.push_back(InterruptRecord{mode, line, statusId});
  return VI_SUCCESS;
}

}  // namespace telmor::sim
