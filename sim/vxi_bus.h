// The live state of the simulated VXI devices: configuration registers in A16, memory in
// A24 and A32, word-serial behaviour of message-based devices, and bus errors where no
// device answers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sim/instrument.h"
#include "sim/mainframe.h"
#include "visa/visa.h"

namespace telmor::sim {

inline constexpr std::uint16_t kProtocolNoError = 0xFFFF;
inline constexpr std::uint16_t kProtocolUnsupported = 0xFFFD;

// Word-serial commands of the VXIbus table that the simulated message-based devices answer
// themselves, whatever their description says.
inline constexpr std::uint16_t kByteAvailable = 0xBC00;  // low byte: the data byte; bit 8: END
inline constexpr std::uint16_t kByteRequest = 0xDEFF;    // response: the byte, bit 8 END
inline constexpr std::uint16_t kWordSerialClear = 0xFFFF;
inline constexpr std::uint16_t kWordSerialTrigger = 0xEDFF;
inline constexpr std::uint16_t kReadStb = 0xCFFF;            // response: the status byte
inline constexpr std::uint16_t kReadProtocolError = 0xCDFF;  // response: the last protocol error

struct OwnWordSerial {
  std::uint16_t command;
  std::uint16_t mask;  // the bits that name the command (Byte Available carries a byte)
  const char* name;
};
inline constexpr std::array<OwnWordSerial, 6> kOwnWordSerial = {{
    {kByteAvailable, 0xFE00, "Byte Available"},
    {kByteRequest, 0xFFFF, "Byte Request"},
    {kWordSerialClear, 0xFFFF, "Clear"},
    {kWordSerialTrigger, 0xFFFF, "Trigger"},
    {kReadStb, 0xFFFF, "Read STB"},
    {kReadProtocolError, 0xFFFF, "Read Protocol Error"},
}};
// The entry of kOwnWordSerial that a 16-bit command is, or nullptr.
const OwnWordSerial* ownWordSerial(std::uint32_t command);

// The size of VISA space `space` in bytes: A16, A24 and A32; 0 for any other space.
std::uint64_t spaceLimit(ViUInt16 space);

class VxiBus {
 public:
  explicit VxiBus(Mainframe mainframe);

  const Mainframe& mainframe() const { return mainframe_; }
  // The model of the device at a logical address, or nullptr.
  const DeviceModel* model(int logicalAddress) const;
  // Whether the device has configuration registers on the backplane.
  bool present(int logicalAddress) const;

  // One bus access of width 1 or 2 bytes at `offset` of VISA space `space`, with the
  // effects a real access has (word-serial registers).  VI_ERROR_BERR where no device
  // answers, VI_ERROR_INV_SPACE for a space other than A16, A24 and A32,
  // VI_ERROR_NSUP_ALIGN_OFFSET for a 16-bit access at an odd offset, VI_ERROR_INV_OFFSET
  // beyond the space.  A failed read gives all ones.
  ViStatus read(ViUInt16 space, std::uint64_t offset, unsigned width, std::uint32_t& value);
  ViStatus write(ViUInt16 space, std::uint64_t offset, unsigned width, std::uint32_t value);

  // `count` elements of `width` bytes, 16-bit elements most significant byte first;
  // increment 0 reads or writes one location over and over, 1 consecutive locations.
  // A read stops at the first failing element and fills the rest of `out` with 0xFF.
  ViStatus readBlock(ViUInt16 space, std::uint64_t offset, unsigned width, std::size_t count, bool consecutive,
                     std::uint8_t* out);
  ViStatus writeBlock(ViUInt16 space, std::uint64_t offset, unsigned width, std::size_t count, bool consecutive,
                      const std::uint8_t* in);

  // SYSRESET: every device's registers and word-serial state back to their initial contents.
  void sysreset();

  // A commander's exchange of one word-serial command (16 bits, or 32 with a high word) with
  // the message-based device at a logical address, as register accesses would carry it: the
  // response, read back (Read Ready drops), or nothing when the device gives none.
  std::optional<std::uint32_t> exchange(int logicalAddress, std::uint32_t command);
  // The instrument behind a message-based device, or nullptr.
  Instrument* instrument(int logicalAddress);
  const Instrument* instrument(int logicalAddress) const;

  // Direct access without side effects or bus errors, for tests.
  std::optional<std::uint16_t> peekRegister(int logicalAddress, unsigned offset) const;
  bool pokeRegister(int logicalAddress, unsigned offset, std::uint16_t value);
  bool readMemory(ViUInt16 space, std::uint64_t offset, std::span<std::uint8_t> out) const;
  bool writeMemory(ViUInt16 space, std::uint64_t offset, std::span<const std::uint8_t> in);

 private:
  struct Live {
    std::size_t model = 0;  // index into mainframe_.devices
    std::array<std::uint16_t, 32> registers{};
    std::vector<std::uint8_t> memory;
    bool highWritten = false;
    std::uint16_t protocolError = kProtocolNoError;
    std::shared_ptr<Instrument> instrument;  // message-based devices
  };

  Live* live(int logicalAddress);
  const Live* live(int logicalAddress) const;
  // The device memory that holds [offset, offset + length) of `space` whole, and where.
  Live* memoryAt(ViUInt16 space, std::uint64_t offset, std::uint64_t length, std::size_t& at);
  const Live* memoryAt(ViUInt16 space, std::uint64_t offset, std::uint64_t length, std::size_t& at) const;
  ViStatus check(ViUInt16 space, std::uint64_t offset, unsigned width) const;
  ViStatus readRegister(std::uint64_t offset, unsigned width, std::uint32_t& value);
  ViStatus writeRegister(std::uint64_t offset, unsigned width, std::uint32_t value);
  void executeWordSerial(Live& device, const DeviceModel& model, std::uint16_t low);
  // Answers a command of kOwnWordSerial; false when `command` is none of them.
  bool executeOwn(Live& device, std::uint32_t command, std::optional<std::uint32_t>& answer);
  void resetRegisters(Live& device);

  Mainframe mainframe_;
  std::vector<Live> devices_;
  std::array<int, 256> byAddress_{};  // index into devices_ or -1
};

}  // namespace telmor::sim
