// The simulated GPIB-VXI controller: a device on the stand-in's GPIB bus that answers the
// controller command set, accepts an interpreter image and then serves the interpreter's
// binary channel on the simulated VXI bus.  Test hooks reach into its state.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sim/image.h"
#include "sim/interpreter.h"
#include "sim/mainframe.h"
#include "sim/vxi_bus.h"
#include "visasim/control.h"

namespace telmor::sim {

// The interpreter's identity in the device table.
inline constexpr std::uint16_t kInterpreterManufacturer = 0xFF6;
inline constexpr std::uint16_t kInterpreterModel = 0xFFC5;

// Replies of the command set (every reply ends with "\r\n"; a failure is "$<number>"):
//   "Laddrs?"                  "0,8,16,24,32,40" - the controller first, then ascending; a
//                              running interpreter is listed too
//   "RmEntry? <la>"            "<name>,<commander>,<secondary>,<slot>,<space>,<class word>,
//                              <manufacturer>,<model>,<class - 1>,<base>,<size>", all decimal:
//                              name at most 24 characters; secondary and slot 255 for none;
//                              space 1 (A16 only), 2 (A24) or 3 (A32); class word MEM, EXT,
//                              MSG or REG; class - 1 as 16 bits (65535 for memory class);
//                              model the low 12 bits of the device-type register for the
//                              extended class; base and size 0 without memory
//   "RREG? <la>, <offset>"     four upper-case hex digits of the register (even offset 0-62)
//   "SrcTrig <line>, <code>, 0" "0"; codes 0 assert, 1 release, 4 pulse
//   "dcisetuppi? <la>,<sec>,<size>,<limit>"  "READY"; <sec> 255 lets the controller choose
//                              (logical address / 8 if free, else the lowest free of 1-30),
//                              0-30 asks for that one; <limit> is not used
//   "dcidownldpi <value>"      no reply; the next message at this address is the image
//   "LaSaddr? <la>"            the secondary address in decimal
// Commands are matched without regard to case; white space around the text is ignored.
// Any other text at the controller's address goes to the controller device's own text
// interface when the description gives it one (else "$100").  At a message-based device's
// secondary address a message goes to that device as word-serial Byte Available commands
// and its response comes back through Byte Request; viClear, viReadSTB and viAssertTrigger
// there are the word-serial Clear, Read STB and Trigger.
// Failure numbers of the controller's "$<number>\r\n" replies.
namespace error {
inline constexpr int kUnknownCommand = 100;     // command word not known
inline constexpr int kSyntax = 101;             // arguments missing, extra or not numbers
inline constexpr int kUnknownAddress = 102;     // no device at that logical address (or not started yet)
inline constexpr int kNoSecondary = 103;        // the device has no GPIB secondary address
inline constexpr int kBadRegister = 104;        // register offset odd or beyond 62
inline constexpr int kAddressTaken = 110;       // setup: logical address in use or beyond 255
inline constexpr int kBadImageSize = 111;       // setup: size below 16 or above 65536 bytes
inline constexpr int kNoFreeSecondary = 112;    // setup: the secondary address asked for is taken
inline constexpr int kInterpreterLoaded = 113;  // setup: an interpreter is already loaded
inline constexpr int kNoSuchLine = 301;         // trigger: no such trigger line
inline constexpr int kBadProtocol = 303;        // trigger: protocol code unknown
inline constexpr int kNotSourceable = 304;      // trigger: the line is an input (front-panel in)
inline constexpr int kProtocolNotServed = 305;  // trigger: protocol code 2, 3, 5 or 6 (start, stop, reserve)
inline constexpr int kLineInUse = 307;          // trigger: the line is a destination of the trigger map
inline constexpr int kNotAsserted = 312;        // trigger: release (code 1) of a line not asserted
}  // namespace error

struct InterpreterPlace {
  ViUInt16 logicalAddress = 0;
  ViUInt16 secondary = 0;
};

struct SourcedTrigger {
  ViUInt16 line = 0;
  ViUInt16 protocolCode = 0;  // as the command carried it: 0 on, 1 off, 4 pulse
};

class Controller : public visasim::Device {
 public:
  static constexpr std::chrono::milliseconds kDefaultStartup{100};

  explicit Controller(Mainframe mainframe = defaultMainframe());
  // A controller whose interpreter already runs at that logical and secondary address
  // (both must be free in the mainframe).
  Controller(Mainframe mainframe, InterpreterPlace interpreter);

  // visasim::Device
  bool answers(ViUInt16 secondary) const override;
  void write(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) override;
  void clear(ViUInt16 secondary, visasim::Output& out) override;
  ViStatus serialPoll(ViUInt16 secondary, ViUInt16& statusByte, visasim::Output& out) override;
  ViStatus trigger(ViUInt16 secondary, visasim::Output& out) override;

  // ---- Settings ----
  // Time from a valid image to a running interpreter (nominal; scaled by the time knob).
  void setStartupTime(std::chrono::milliseconds startup);
  // Every reply of the command set becomes readable that much later (scaled).
  void setCommandDelay(std::chrono::milliseconds delay);
  // The next command is answered with exactly this text instead (and has no effect).
  void failNextCommand(std::string reply);

  // ---- Interpreter ----
  bool interpreterRunning() const;
  std::optional<InterpreterPlace> interpreter() const;  // where it runs (or is starting)
  void stopInterpreter();                               // back to a controller without one
  ImageCheck lastImageCheck() const;
  std::optional<ViInt16> lastDebugValue() const;        // argument of the last "dcidownldpi"
  void misbehave(const Misbehaviour& misbehaviour);     // for the binary channel; needs an interpreter
  void clearMisbehaviour();

  // ---- State of the simulated devices, read and written directly ----
  std::optional<std::uint16_t> readRegister(int logicalAddress, unsigned offset) const;
  bool writeRegister(int logicalAddress, unsigned offset, std::uint16_t value);
  std::vector<std::uint8_t> readMemory(ViUInt16 space, std::uint32_t offset, std::size_t size) const;  // empty: none there
  bool writeMemory(ViUInt16 space, std::uint32_t offset, std::span<const std::uint8_t> bytes);

  // ---- Logs ----
  std::vector<TriggerRoute> triggerMap() const;
  std::vector<InterruptRecord> interrupts() const;
  std::vector<ViUInt16> utilitySignals() const;
  bool sysfail() const;
  std::vector<Window> windows() const;
  std::vector<SharedBlock> sharedBlocks() const;
  std::vector<SourcedTrigger> sourcedTriggers() const;
  std::vector<std::string> commands() const;  // every command text received, in order
  unsigned instrumentTriggers(int logicalAddress) const;  // word-serial Triggers a device took

  const Mainframe& mainframe() const { return bus_.mainframe(); }

 private:
  struct Setup {
    ViUInt16 logicalAddress = 0;
    ViUInt16 secondary = 0;
    std::size_t size = 0;
  };

  bool running() const;  // mutex_ held
  // A message by the address it came to (mutex_ held).
  void route(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out);
  bool commandAddress(ViUInt16 secondary) const;
  bool secondaryTaken(ViUInt16 secondary) const;
  std::optional<ViUInt16> pickSecondary(ViUInt16 logicalAddress) const;
  const DeviceModel* entry(int logicalAddress) const;  // the interpreter's own entry included
  void install(InterpreterPlace place, std::chrono::steady_clock::time_point startAt);
  std::string execute(const std::string& text, ViUInt16 secondary, bool& answered);
  std::string listAddresses() const;
  std::string deviceEntry(int logicalAddress) const;
  std::string sourceTrigger(long line, long code);
  std::string setupDownload(long logicalAddress, long secondary, long size);
  void acceptImage(std::span<const std::uint8_t> image);
  // The message-based device whose own secondary address this is (the controller's aside).
  const DeviceModel* messageDevice(ViUInt16 secondary) const;
  // The logical address whose instrument answers at `secondary`, or -1.
  int instrumentAt(ViUInt16 secondary) const;
  // One message to an instrument byte by byte, and its response into the reply queue.
  void exchangeMessage(int logicalAddress, ViUInt16 secondary, std::span<const std::uint8_t> message,
                       visasim::Output& out);
  // Responses handed on that hosts have read since no longer count as waiting.
  void syncHeld(visasim::Output& out);
  // Raises or withdraws each instrument's service request as its RQS says.
  void updateService(visasim::Output& out);

  mutable std::mutex mutex_;
  VxiBus bus_;
  ViUInt16 ownAddress_ = 0;
  ViUInt16 ownSecondary_ = VI_NO_SEC_ADDR;
  std::chrono::milliseconds startup_ = kDefaultStartup;
  std::chrono::milliseconds commandDelay_{0};
  std::optional<std::string> nextCommandReply_;

  std::optional<Interpreter> interpreter_;
  DeviceModel interpreterEntry_;
  std::chrono::steady_clock::time_point startAt_{};
  std::optional<Setup> setup_;
  std::optional<ViUInt16> imageAt_;  // the address a "dcidownldpi" expects the image at
  ImageCheck lastCheck_ = ImageCheck::NotChecked;
  std::optional<ViInt16> debugValue_;

  std::set<ViUInt16> assertedLines_;
  std::vector<SourcedTrigger> sourced_;
  std::vector<std::string> commands_;
  std::array<bool, 256> serviceShown_{};  // by logical address: SRQ asserted for it
};

// Attaches a controller to the stand-in's bus and returns it.
std::shared_ptr<Controller> attachController(ViUInt16 board, ViUInt16 primary,
                                             std::shared_ptr<Controller> controller = std::make_shared<Controller>());

}  // namespace telmor::sim
