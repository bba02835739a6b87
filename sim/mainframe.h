// The model of a simulated VXI mainframe: its devices and backplane as plain data.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/text_interface.h"
#include "visa/visa.h"

namespace telmor::sim {

inline constexpr std::uint8_t kNoSlot = 255;
inline constexpr std::uint8_t kNoSecondary = 255;
inline constexpr int kTopLevel = -1;  // commander of a device that has none

// Offsets of the configuration registers in a device's 64 bytes of A16 space.
inline constexpr std::uint16_t kRegId = 0x00;
inline constexpr std::uint16_t kRegDeviceType = 0x02;
inline constexpr std::uint16_t kRegStatus = 0x04;
inline constexpr std::uint16_t kRegOffset = 0x06;
inline constexpr std::uint16_t kRegProtocol = 0x08;
inline constexpr std::uint16_t kRegResponse = 0x0A;
inline constexpr std::uint16_t kRegDataHigh = 0x0C;
inline constexpr std::uint16_t kRegDataLow = 0x0E;
inline constexpr std::uint16_t kConfigBase = 0xC000;  // A16 address of logical address 0's registers
inline constexpr std::uint16_t kConfigSize = 64;       // bytes per logical address

// Response register bits of a message-based device (ERR* is active low).
inline constexpr std::uint16_t kRespReadReady = 1u << 10;
inline constexpr std::uint16_t kRespWriteReady = 1u << 9;
inline constexpr std::uint16_t kRespErrNot = 1u << 11;
inline constexpr std::uint16_t kRespDataInReady = 1u << 12;   // DIR: Byte Available may be sent
inline constexpr std::uint16_t kRespDataOutReady = 1u << 13;  // DOR: a Byte Request has a byte to give

// Memory of a device: the space its memory lies in, or none (A16 registers only).
enum class MemorySpace : std::uint8_t { None, A24, A32 };

// Initial bytes of device memory at an offset from the memory base.
struct MemoryPatch {
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

struct DeviceModel {
  std::string name;                       // field 1 of the device-table entry (no commas)
  std::uint8_t logicalAddress = 0;        // 0-255
  std::uint8_t slot = kNoSlot;            // 255: slot unknown
  std::uint16_t manufacturer = 0;         // 12 bits
  std::uint16_t modelCode = 0;            // 12 bits; for the extended class the whole device-type register
  ViUInt16 deviceClass = VI_VXI_CLASS_REGISTER;  // VI_VXI_CLASS_MEMORY .. VI_VXI_CLASS_REGISTER
  MemorySpace memorySpace = MemorySpace::None;
  std::uint32_t memoryBase = 0;
  std::uint32_t memorySize = 0;
  int commander = kTopLevel;              // the commander's logical address, -1 for top level
  std::uint8_t secondary = kNoSecondary;  // GPIB secondary address, 255 for none
  // The 64 bytes of configuration registers as 32 big-endian 16-bit words, offset / 2.
  std::array<std::uint16_t, 32> registers{};
  std::vector<MemoryPatch> memory;        // initial memory contents; the rest is zero
  // Word-serial command -> response (none: the command has no response).  Message-based only.
  std::map<std::uint32_t, std::optional<std::uint32_t>> wordSerial;
  bool onBackplane = true;                // false: listed by the controller, no registers on the bus
  // The text interface of a message-based device; without one a message-based device
  // still answers the IEEE 488.2 common commands, and the controller's own device leaves
  // every text to the controller's command set.
  std::optional<TextInterface> text;
};

// The four values the backplane request reports, in this order: the mainframe's logical
// address, the trigger lines present (bit n: TTLn, bits 8-9: ECL0-1), the interrupt lines
// present (bit n: IRQn) and the number of slots.  The interpreter refuses trigger and
// interrupt lines that these values leave out.
inline constexpr std::size_t kBackplaneMainframeLa = 0;
inline constexpr std::size_t kBackplaneTriggerLines = 1;
inline constexpr std::size_t kBackplaneInterruptLines = 2;
inline constexpr std::size_t kBackplaneSlots = 3;

struct Backplane {
  std::array<std::uint32_t, 4> values{};
};

struct Mainframe {
  std::vector<DeviceModel> devices;  // the controller itself first
  Backplane backplane;
};

// The memory-size code (bits 15-12 of the device-type register) for a memory size.
std::uint16_t requiredMemoryCode(MemorySpace space, std::uint32_t size);
// Fills the ID, device-type, status, offset and, for message-based devices, protocol and
// response registers from the device's identity; other registers keep their values.
void fillStandardRegisters(DeviceModel& device);
// The VISA address-space code of a device's memory (VI_A16_SPACE for none).
ViUInt16 visaSpace(MemorySpace space);

// The built-in mainframe: controller at logical address 0 (slot 0, message-based commander
// with 1 MiB of A24 memory at 0x200000, secondary 0); a register-based device at 8 with
// 4 MiB of A24 memory at 0x400000; a message-based device at 16 (secondary 2) with
// word-serial responses; an extended-class device at 24 whose device-type register holds
// 0xC4A1; a memory-class device at 32 with 1 MiB of A32 memory at 0x800000; and a
// register-based device at 40 without a slot number.
Mainframe defaultMainframe();

}  // namespace telmor::sim
