// Bus accesses to the simulated VXI devices.
#include "sim/vxi_bus.h"

#include <algorithm>
#include <cstring>

#include "sim/fields.h"

namespace telmor::sim {

namespace {

// Carries bus reads and writes to simulated devices. An access is checked against its space, then
// goes either to the configuration registers in A16 or to the device memory that covers the
// address in A24 or A32. Writing the low data register of a message-based device runs a
// word-serial command, whose answer is left in the data registers with Read Ready set. exchange()
// takes the same route without a bus address. The constructor builds one live entry for each
// distinct logical address, and the other methods find devices through those entries.
MemorySpace memorySpaceOf(ViUInt16 space) {
  if (space == VI_A24_SPACE) return MemorySpace::A24;
  if (space == VI_A32_SPACE) return MemorySpace::A32;
  return MemorySpace::None;
}

}  // namespace

std::uint64_t spaceLimit(ViUInt16 space) {
  switch (space) {
    case VI_A16_SPACE: return 0x10000;
    case VI_A24_SPACE: return 0x1000000;
    case VI_A32_SPACE: return 0x100000000;
    default: return 0;
  }
}

const OwnWordSerial* ownWordSerial(std::uint32_t command) {
  // The masks are 16 bits wide, so without this test a 32-bit command such as 0x1BC00 would pass
  // for Byte Available.
  if (command > 0xFFFF) return nullptr;
  for (const OwnWordSerial& own : kOwnWordSerial) {
    // Byte Available covers 0xBC00 to 0xBDFF: 0xBD41 & 0xFE00 is 0xBC00, with 0x41 as the data
    // byte and bit 8 set for END. The other entries need an exact match.
    if ((command & own.mask) == own.command) return &own;
  }
  return nullptr;
}

VxiBus::VxiBus(Mainframe mainframe) : mainframe_(std::move(mainframe)) {
  byAddress_.fill(-1);
  for (std::size_t i = 0; i < mainframe_.devices.size(); ++i) {
    const DeviceModel& model = mainframe_.devices[i];
    // A skipped duplicate makes devices_ shorter than mainframe_.devices, so the two indexes can
    // differ; Live::model keeps the way back to the description.
    if (byAddress_[model.logicalAddress] >= 0) continue;  // the first entry of an address wins
    Live device;
    device.model = i;
    device.registers = model.registers;
    if (model.memorySpace != MemorySpace::None && model.memorySize > 0) {
      device.memory.assign(model.memorySize, 0);
      for (const MemoryPatch& patch : model.memory) {
        // A patch that starts past the end is dropped, and one that runs over the end is cut: with
        // 16 bytes of memory, 8 bytes at offset 12 store only the first 4.
        if (patch.offset >= device.memory.size()) continue;
        const std::size_t n = std::min(patch.bytes.size(), device.memory.size() - patch.offset);
        std::memcpy(device.memory.data() + patch.offset, patch.bytes.data(), n);
      }
    }
    // Only message-based devices get an instrument; without a text description it runs on the
    // defaults of TextInterface.
    if (model.deviceClass == VI_VXI_CLASS_MESSAGE)
      device.instrument = std::make_shared<Instrument>(model.text.value_or(TextInterface{}), model.manufacturer,
                                                       model.modelCode);
    byAddress_[model.logicalAddress] = static_cast<int>(devices_.size());
    devices_.push_back(std::move(device));
  }
}

const DeviceModel* VxiBus::model(int logicalAddress) const {
  const Live* device = live(logicalAddress);
  return device == nullptr ? nullptr : &mainframe_.devices[device->model];
}

// A device off the backplane still has a live entry, so model() finds it while register and memory
// accesses on the bus give a bus error.
bool VxiBus::present(int logicalAddress) const {
  const DeviceModel* m = model(logicalAddress);
  return m != nullptr && m->onBackplane;
}

VxiBus::Live* VxiBus::live(int logicalAddress) {
  // The range test must come first, since byAddress_ has 256 entries and callers may pass an
  // address worked out from a bus offset.
  if (logicalAddress < 0 || logicalAddress > 255 || byAddress_[logicalAddress] < 0) return nullptr;
  return &devices_[static_cast<std::size_t>(byAddress_[logicalAddress])];
}

const VxiBus::Live* VxiBus::live(int logicalAddress) const {
  if (logicalAddress < 0 || logicalAddress > 255 || byAddress_[logicalAddress] < 0) return nullptr;
  return &devices_[static_cast<std::size_t>(byAddress_[logicalAddress])];
}

// The range must fit in one device; a range across two neighbours finds neither. With base
// 0x200000 and 0x100 bytes, two bytes at 0x2000FE give `at` 0xFE, but two at 0x2000FF fail. Where
// memories overlap, the earlier entry in devices_ answers. `at` is set only on success.
VxiBus::Live* VxiBus::memoryAt(ViUInt16 space, std::uint64_t offset, std::uint64_t length, std::size_t& at) {
  const MemorySpace wanted = memorySpaceOf(space);
  if (wanted == MemorySpace::None) return nullptr;
  for (Live& device : devices_) {
    const DeviceModel& m = mainframe_.devices[device.model];
    if (m.memorySpace != wanted || !m.onBackplane || device.memory.empty()) continue;
    if (offset >= m.memoryBase && offset + length <= std::uint64_t{m.memoryBase} + device.memory.size()) {
      at = static_cast<std::size_t>(offset - m.memoryBase);
      return &device;
    }
  }
  return nullptr;
}

const VxiBus::Live* VxiBus::memoryAt(ViUInt16 space, std::uint64_t offset, std::uint64_t length,
                                     std::size_t& at) const {
  // The cast is sound because the other overload changes no member, and the result is const again
  // on return.
  return const_cast<VxiBus*>(this)->memoryAt(space, offset, length, at);
}

// The order of the tests decides which error is reported: a 16-bit access at 0x10001 in A16 is a
// misalignment, not a bad offset. The last 16-bit element of A16 is at 0xFFFE, as 0xFFFE + 2 just
// reaches the limit.
ViStatus VxiBus::check(ViUInt16 space, std::uint64_t offset, unsigned width) const {
  const std::uint64_t limit = spaceLimit(space);
  if (limit == 0) return VI_ERROR_INV_SPACE;
  if (width != 1 && width != 2) return VI_ERROR_INV_WIDTH;
  if (width == 2 && (offset & 1u) != 0) return VI_ERROR_NSUP_ALIGN_OFFSET;
  if (offset + width > limit) return VI_ERROR_INV_OFFSET;
  return VI_SUCCESS;
}

ViStatus VxiBus::read(ViUInt16 space, std::uint64_t offset, unsigned width, std::uint32_t& value) {
  // Set before any test, so that each failing return below leaves all ones in `value`.
  value = width == 2 ? 0xFFFFu : 0xFFu;
  const ViStatus status = check(space, offset, width);
  if (status < 0) return status;
  if (space == VI_A16_SPACE) return readRegister(offset, width, value);
  std::size_t at = 0;
  Live* device = memoryAt(space, offset, width, at);
  if (device == nullptr) return VI_ERROR_BERR;
  value = width == 2 ? getBig16(device->memory.data() + at) : device->memory[at];
  return VI_SUCCESS;
}

ViStatus VxiBus::write(ViUInt16 space, std::uint64_t offset, unsigned width, std::uint32_t value) {
  const ViStatus status = check(space, offset, width);
  if (status < 0) return status;
  if (space == VI_A16_SPACE) return writeRegister(offset, width, value);
  std::size_t at = 0;
  Live* device = memoryAt(space, offset, width, at);
  if (device == nullptr) return VI_ERROR_BERR;
  if (width == 2) {
    putBig16(device->memory.data() + at, value);
  } else {
    device->memory[at] = static_cast<std::uint8_t>(value);
  }
  return VI_SUCCESS;
}

ViStatus VxiBus::readRegister(std::uint64_t offset, unsigned width, std::uint32_t& value) {
  if (offset < kConfigBase) return VI_ERROR_BERR;
  const int la = static_cast<int>((offset - kConfigBase) / kConfigSize);
  const unsigned reg = static_cast<unsigned>((offset - kConfigBase) % kConfigSize);
  Live* device = live(la);
  if (device == nullptr || !mainframe_.devices[device->model].onBackplane) return VI_ERROR_BERR;
  const std::uint16_t word = device->registers[reg / 2];
  // Registers are big-endian on the bus: for a word of 0x1234, the even byte reads 0x12 and the
  // odd byte 0x34.
  value = width == 2 ? word : (reg & 1u) != 0 ? (word & 0xFFu) : (word >> 8);
  const DeviceModel& m = mainframe_.devices[device->model];
  // Reading the data low register takes the response: Read Ready drops.
  if (m.deviceClass == VI_VXI_CLASS_MESSAGE && (reg == kRegDataLow + 1 || (reg == kRegDataLow && width == 2))) {
    // Reading only the even byte leaves Read Ready set, so a reader using single bytes should take
    // the odd byte of the low register last.
    device->registers[kRegResponse / 2] = static_cast<std::uint16_t>(device->registers[kRegResponse / 2] & ~kRespReadReady);
  }
  return VI_SUCCESS;
}

ViStatus VxiBus::writeRegister(std::uint64_t offset, unsigned width, std::uint32_t value) {
  if (offset < kConfigBase) return VI_ERROR_BERR;
  const int la = static_cast<int>((offset - kConfigBase) / kConfigSize);
  const unsigned reg = static_cast<unsigned>((offset - kConfigBase) % kConfigSize);
  Live* device = live(la);
  if (device == nullptr || !mainframe_.devices[device->model].onBackplane) return VI_ERROR_BERR;
  const DeviceModel& m = mainframe_.devices[device->model];
  const unsigned word = reg / 2;
  const bool message = m.deviceClass == VI_VXI_CLASS_MESSAGE;
  // ID and device type are read only (a write to offset 0 sets the logical address in
  // dynamic configuration, which this bus does not do); so are protocol and response.
  if (word == kRegId / 2 || word == kRegDeviceType / 2) return VI_SUCCESS;
  if (message && (word == kRegProtocol / 2 || word == kRegResponse / 2)) return VI_SUCCESS;
  std::uint16_t& target = device->registers[word];
  if (width == 2) {
    target = static_cast<std::uint16_t>(value);
  } else if ((reg & 1u) != 0) {
    // A byte write keeps the other half of the word: writing 0x56 to the odd byte of 0x1234 gives
    // 0x1256.
    target = static_cast<std::uint16_t>((target & 0xFF00u) | (value & 0xFFu));
  } else {
    target = static_cast<std::uint16_t>((target & 0x00FFu) | ((value & 0xFFu) << 8));
  }
  // Marks the next command as 32 bits wide, so the high register must be written before the low
  // one.
  if (message && word == kRegDataHigh / 2) device->highWritten = true;
  // A write that completes the data low register hands the device a command.
  if (message && word == kRegDataLow / 2 && (width == 2 || (reg & 1u) != 0)) executeWordSerial(*device, m, target);
  return VI_SUCCESS;
}

// Runs one command, trying the built-in ones first, then Read Protocol Error, then the table of
// the description. A table entry therefore cannot replace a built-in command. `low` is a copy
// because the answer may overwrite the register it came from.
void VxiBus::executeWordSerial(Live& device, const DeviceModel& m, std::uint16_t low) {
  const std::uint32_t command =
      device.highWritten ? (static_cast<std::uint32_t>(device.registers[kRegDataHigh / 2]) << 16 | low) : low;
  // The flag lasts for one command. Answers also use the high register, and without the flag their
  // leftover would widen the next 16-bit command: 0x0001 and 0x2345 would become 0x00012345.
  device.highWritten = false;
  std::uint16_t& response = device.registers[kRegResponse / 2];
  std::optional<std::uint32_t> answer;
  if (executeOwn(device, command, answer)) {
    // Data In Ready stays set: the instrument takes every byte.  Data Out Ready tells
    // whether a Byte Request has a byte to give.
    response = static_cast<std::uint16_t>(response | kRespDataInReady);
    if (device.instrument && device.instrument->responsePending()) {
      response = static_cast<std::uint16_t>(response | kRespDataOutReady);
    } else {
      response = static_cast<std::uint16_t>(response & ~kRespDataOutReady);
    }
  } else if (command == kReadProtocolError) {
    // The error is handed over once: reading it resets it and sets the kRespErrNot bit again,
    // which an unsupported command clears.
    answer = device.protocolError;
    device.protocolError = kProtocolNoError;
    response = static_cast<std::uint16_t>(response | kRespErrNot);
  } else if (auto it = m.wordSerial.find(command); it != m.wordSerial.end()) {
    answer = it->second;
  } else {
    // The command is recorded as an error and leaves the data registers and Read Ready untouched.
    device.protocolError = kProtocolUnsupported;
    response = static_cast<std::uint16_t>(response & ~kRespErrNot);
    return;
  }
  if (answer) {
    // Both halves are written, so a 16-bit answer clears the high register.
    device.registers[kRegDataHigh / 2] = static_cast<std::uint16_t>(*answer >> 16);
    device.registers[kRegDataLow / 2] = static_cast<std::uint16_t>(*answer);
    response = static_cast<std::uint16_t>(response | kRespReadReady);
  }
}

// True means that the command was handled, not that it has an answer; `answer` stays empty for
// commands that return nothing.
bool VxiBus::executeOwn(Live& device, std::uint32_t command, std::optional<std::uint32_t>& answer) {
  const OwnWordSerial* own = ownWordSerial(command);
  Instrument* instrument = device.instrument.get();
  if (own == nullptr || instrument == nullptr) return false;
  switch (own->command) {
    case kByteAvailable:
      instrument->byteAvailable(static_cast<std::uint8_t>(command), (command & Instrument::kEnd) != 0);
      return true;
    case kByteRequest:
      // With no byte to give, the request still counts as handled, so it raises no protocol error
      // and does not set Read Ready.
      if (auto byte = instrument->byteRequest()) answer = *byte;
      return true;
    case kWordSerialClear:
      instrument->clear();
      return true;
    case kWordSerialTrigger:
      instrument->trigger();
      return true;
    case kReadStb:
      answer = instrument->poll();
      return true;
    default:
      return false;  // Read Protocol Error: the bus's own
  }
}

std::optional<std::uint32_t> VxiBus::exchange(int logicalAddress, std::uint32_t command) {
  Live* device = live(logicalAddress);
  if (device == nullptr) return std::nullopt;
  const DeviceModel& m = mainframe_.devices[device->model];
  if (m.deviceClass != VI_VXI_CLASS_MESSAGE) return std::nullopt;
  if (command > 0xFFFF) {
    // Same order as on the bus: high word and flag first, because executeWordSerial() looks at the
    // flag to decide the width.
    device->registers[kRegDataHigh / 2] = static_cast<std::uint16_t>(command >> 16);
    device->highWritten = true;
  }
  device->registers[kRegDataLow / 2] = static_cast<std::uint16_t>(command);
  executeWordSerial(*device, m, static_cast<std::uint16_t>(command));
  std::uint16_t& response = device->registers[kRegResponse / 2];
  if ((response & kRespReadReady) == 0) return std::nullopt;
  // Taking the answer drops Read Ready, as reading the low data register does in readRegister().
  response = static_cast<std::uint16_t>(response & ~kRespReadReady);
  return static_cast<std::uint32_t>(device->registers[kRegDataHigh / 2]) << 16 | device->registers[kRegDataLow / 2];
}

Instrument* VxiBus::instrument(int logicalAddress) {
  Live* device = live(logicalAddress);
  return device == nullptr ? nullptr : device->instrument.get();
}

const Instrument* VxiBus::instrument(int logicalAddress) const {
  const Live* device = live(logicalAddress);
  return device == nullptr ? nullptr : device->instrument.get();
}

// Plain memory is copied in runs, everything else goes through read() one element at a time.
// Registers need that because each read can have side effects, and a failed check goes there to
// obtain its error code.
ViStatus VxiBus::readBlock(ViUInt16 space, std::uint64_t offset, unsigned width, std::size_t count, bool consecutive,
                           std::uint8_t* out) {
  const std::size_t total = count * width;
  std::size_t done = 0;  // bytes filled
  ViStatus status = VI_SUCCESS;
  while (done < total) {
    const std::uint64_t address = consecutive ? offset + done : offset;
    std::size_t at = 0;
    Live* device = space == VI_A16_SPACE || check(space, address, width) < 0 ? nullptr
                                                                             : memoryAt(space, address, width, at);
    if (device != nullptr) {
      // A run of elements from one device's memory at once.
      const std::size_t left = total - done;
      if (consecutive) {
        // Rounded down to whole elements. memoryAt() has found room for at least one, so each pass
        // moves forward; after the run, the next address is looked up anew and may belong to
        // another device.
        const std::size_t available = (device->memory.size() - at) / width * width;
        const std::size_t n = std::min(left, available);
        // Device memory is already most significant byte first, so a raw copy gives the promised
        // byte order.
        std::memcpy(out + done, device->memory.data() + at, n);
        done += n;
      } else {
        for (std::size_t i = 0; i < left; i += width) std::memcpy(out + done + i, device->memory.data() + at, width);
        done = total;
      }
      continue;
    }
    std::uint32_t value = 0;
    status = read(space, address, width, value);
    if (status < 0) break;
    if (width == 2) {
      putBig16(out + done, value);
    } else {
      out[done] = static_cast<std::uint8_t>(value);
    }
    done += width;
  }
  if (done < total) std::memset(out + done, 0xFF, total - done);
  return status;
}

ViStatus VxiBus::writeBlock(ViUInt16 space, std::uint64_t offset, unsigned width, std::size_t count, bool consecutive,
                            const std::uint8_t* in) {
  const std::size_t total = count * width;
  std::size_t done = 0;
  while (done < total) {
    const std::uint64_t address = consecutive ? offset + done : offset;
    std::size_t at = 0;
    Live* device = space == VI_A16_SPACE || check(space, address, width) < 0 ? nullptr
                                                                             : memoryAt(space, address, width, at);
    if (device != nullptr) {
      const std::size_t left = total - done;
      if (consecutive) {
        const std::size_t available = (device->memory.size() - at) / width * width;
        const std::size_t n = std::min(left, available);
        std::memcpy(device->memory.data() + at, in + done, n);
        done += n;
      } else {
        // Every element lands on the same location; the last one stays.
        std::memcpy(device->memory.data() + at, in + total - width, width);
        done = total;
      }
      continue;
    }
    const std::uint32_t value = width == 2 ? getBig16(in + done) : in[done];
    const ViStatus status = write(space, address, width, value);
    // Elements written before the failure stay written.
    if (status < 0) return status;
    done += width;
  }
  return VI_SUCCESS;
}

// Device memory is not restored; only the registers, the word-serial state and the instrument
// start afresh.
void VxiBus::resetRegisters(Live& device) {
  device.registers = mainframe_.devices[device.model].registers;
  device.highWritten = false;
  device.protocolError = kProtocolNoError;
  if (device.instrument) device.instrument->powerOn();
}

void VxiBus::sysreset() {
  for (Live& device : devices_) resetRegisters(device);
}

std::optional<std::uint16_t> VxiBus::peekRegister(int logicalAddress, unsigned offset) const {
  const Live* device = live(logicalAddress);
  if (device == nullptr || offset >= kConfigSize) return std::nullopt;
  // An odd offset gives the whole word that contains it.
  return device->registers[offset / 2];
}

bool VxiBus::pokeRegister(int logicalAddress, unsigned offset, std::uint16_t value) {
  Live* device = live(logicalAddress);
  if (device == nullptr || offset >= kConfigSize) return false;
  // Bypasses writeRegister(): read-only registers can be changed, and a value put in the low data
  // register runs no command.
  device->registers[offset / 2] = value;
  return true;
}

bool VxiBus::readMemory(ViUInt16 space, std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t at = 0;
  const Live* device = memoryAt(space, offset, out.size(), at);
  if (device == nullptr) return false;
  // An empty span may have a null data pointer, which memcpy does not allow even for zero bytes.
  if (!out.empty()) std::memcpy(out.data(), device->memory.data() + at, out.size());
  return true;
}

// All or nothing: a span that does not fit in one device's memory writes no byte. A16 is refused
// too, since memoryAt() knows only A24 and A32.
bool VxiBus::writeMemory(ViUInt16 space, std::uint64_t offset, std::span<const std::uint8_t> in) {
  std::size_t at = 0;
  Live* device = memoryAt(space, offset, in.size(), at);
  if (device == nullptr) return false;
  if (!in.empty()) std::memcpy(device->memory.data() + at, in.data(), in.size());
  return true;
}

}  // namespace telmor::sim
