// The built-in mainframe and the standard contents of configuration registers.
#include "sim/mainframe.h"

#include <bit>

namespace telmor::sim {

std::uint16_t requiredMemoryCode(MemorySpace space, std::uint32_t size) {
  if (space == MemorySpace::None || size == 0) return 0;
  // A24: 2^(23-m) bytes; A32: 2^(31-m) bytes.  Sizes that are no power of two round up.
  const unsigned top = space == MemorySpace::A24 ? 23 : 31;
  unsigned bits = static_cast<unsigned>(std::bit_width(size - 1));
  if (bits > top) bits = top;
  const unsigned m = top - bits;
  return static_cast<std::uint16_t>(m > 15 ? 15 : m);
}

ViUInt16 visaSpace(MemorySpace space) {
  switch (space) {
    case MemorySpace::A24:
      return VI_A24_SPACE;
    case MemorySpace::A32:
      return VI_A32_SPACE;
    case MemorySpace::None:
      break;
  }
  return VI_A16_SPACE;
}

void fillStandardRegisters(DeviceModel& device) {
  // ID: bits 15-14 device class, 13-12 address space (00 A16/A24, 01 A16/A32, 11 A16 only).
  std::uint16_t spaceBits = 3;
  if (device.memorySpace == MemorySpace::A24) spaceBits = 0;
  if (device.memorySpace == MemorySpace::A32) spaceBits = 1;
  device.registers[kRegId / 2] =
      static_cast<std::uint16_t>(((device.deviceClass & 3u) << 14) | (spaceBits << 12) | (device.manufacturer & 0x0FFFu));
  if (device.deviceClass == VI_VXI_CLASS_EXTENDED) {
    device.registers[kRegDeviceType / 2] = device.modelCode;
  } else {
    device.registers[kRegDeviceType / 2] = static_cast<std::uint16_t>(
        (requiredMemoryCode(device.memorySpace, device.memorySize) << 12) | (device.modelCode & 0x0FFFu));
  }
  // Status: A24/A32 active when the device has memory, MODID* high, Ready and Passed.
  device.registers[kRegStatus / 2] =
      static_cast<std::uint16_t>((device.memorySpace != MemorySpace::None ? 0x8000u : 0u) | 0x400Cu);
  std::uint16_t offset = 0;
  if (device.memorySpace == MemorySpace::A24) offset = static_cast<std::uint16_t>(device.memoryBase >> 8);
  if (device.memorySpace == MemorySpace::A32) offset = static_cast<std::uint16_t>(device.memoryBase >> 16);
  device.registers[kRegOffset / 2] = offset;
  if (device.deviceClass == VI_VXI_CLASS_MESSAGE) {
    // Protocol: commander bit for a device that commands others, word-serial otherwise.
    device.registers[kRegProtocol / 2] = device.commander == kTopLevel ? 0xFFF7 : 0x7FF7;
    device.registers[kRegResponse / 2] = kRespErrNot | kRespWriteReady | kRespDataInReady;
  }
}

namespace {

DeviceModel makeDevice(std::string name, std::uint8_t la, std::uint8_t slot, std::uint16_t manufacturer,
                       std::uint16_t model, ViUInt16 deviceClass, int commander) {
  DeviceModel device;
  device.name = std::move(name);
  device.logicalAddress = la;
  device.slot = slot;
  device.manufacturer = manufacturer;
  device.modelCode = model;
  device.deviceClass = deviceClass;
  device.commander = commander;
  return device;
}

// The text interface of the built-in message-based device: identification, a range with
// limits, a choice of function, a fixed measurement and the error queue.
TextInterface dmmText() {
  TextInterface text;
  text.identity = Identity{"SIMULATED", "DMM-320", "0001", "1.0"};
  text.dialogues = {
      {"MEASure:VOLTage?", "+1.234500E+00"},
      {"SYSTem:BEEPer", std::nullopt},
  };
  PropertyModel range;
  range.name = "range";
  range.query = "VOLTage:RANGe?";
  range.set = "VOLTage:RANGe";
  range.type = ValueType::Real;
  range.initial.type = ValueType::Real;
  range.initial.real = 10;
  range.minimum = 0.1;
  range.maximum = 1000;
  PropertyModel function;
  function.name = "function";
  function.query = "FUNCtion?";
  function.set = "FUNCtion";
  function.type = ValueType::Choice;
  function.choices = {"VOLTage", "CURRent", "RESistance"};
  function.initial.type = ValueType::Choice;
  function.initial.text = "VOLTage";
  text.properties = {range, function};
  return text;
}

}  // namespace

Mainframe defaultMainframe() {
  Mainframe frame;

  DeviceModel controller = makeDevice("CTRL", 0, 0, 0x5A0, 0x101, VI_VXI_CLASS_MESSAGE, kTopLevel);
  controller.memorySpace = MemorySpace::A24;
  controller.memoryBase = 0x200000;
  controller.memorySize = 0x100000;
  controller.secondary = 0;
  controller.wordSerial = {{0xFCFF, 0x0081}};  // Begin Normal Operation

  DeviceModel reg = makeDevice("DIGITIZER", 8, 2, 0x5A1, 0x210, VI_VXI_CLASS_REGISTER, 0);
  reg.memorySpace = MemorySpace::A24;
  reg.memoryBase = 0x400000;
  reg.memorySize = 0x400000;
  reg.registers[0x20 / 2] = 0x1234;  // a device-dependent register
  reg.memory = {{0, {0xDE, 0xAD, 0xBE, 0xEF}}};

  DeviceModel msg = makeDevice("DMM", 16, 3, 0x5A2, 0x320, VI_VXI_CLASS_MESSAGE, 0);
  msg.secondary = 2;
  msg.wordSerial = {
      {0xFCFF, 0x0042},                // Begin Normal Operation
      {0xC8FF, 0x0010},                // Abort Normal Operation
      {0xFEFF, std::nullopt},          // a command without a response
      {0x00010002, 0x12345678},        // a 32-bit command with a 32-bit response
  };
  msg.text = dmmText();

  DeviceModel ext = makeDevice("SWITCH", 24, 4, 0x5A3, 0xC4A1, VI_VXI_CLASS_EXTENDED, 0);

  DeviceModel mem = makeDevice("MEMORY", 32, 5, 0x5A4, 0x040, VI_VXI_CLASS_MEMORY, 0);
  mem.memorySpace = MemorySpace::A32;
  mem.memoryBase = 0x800000;
  mem.memorySize = 0x100000;

  DeviceModel remote = makeDevice("COUNTER", 40, kNoSlot, 0x5A5, 0x058, VI_VXI_CLASS_REGISTER, 0);

  for (DeviceModel* device : {&controller, &reg, &msg, &ext, &mem, &remote}) {
    fillStandardRegisters(*device);
    frame.devices.push_back(std::move(*device));
  }
  // Mainframe logical address, trigger lines TTL0-7 and ECL0-1, interrupt lines IRQ1-7, slots.
  frame.backplane.values = {0, 0x000003FF, 0x000000FE, 13};
  return frame;
}

}  // namespace telmor::sim
