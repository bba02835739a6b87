// What a GPIB-VXI session holds besides the common session: its interface, its device, its
// window and its register-access attributes.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "vxi/interface.h"

namespace visasim::detail {

struct VxiSession {
  std::shared_ptr<Interface> interface;  // set at open, never changed
  std::atomic<bool> released{false};     // its share of the interface given back
  ViInt16 logicalAddress = 0;  // INSTR: the device; BACKPLANE: the mainframe
  DeviceInfo device;           // INSTR
  bool messageBased = false;   // INSTR: a message-based device with a GPIB secondary address

  std::atomic<ViInt32> sourceIncrement{1};
  std::atomic<ViInt32> destinationIncrement{1};
  std::atomic<ViInt16> triggerId{VI_TRIG_SW};

  // The session's window: what it asked for, and the address the component gave.
  std::mutex windowMutex;
  std::optional<Window> window;
  ViBusAddress64 windowOffset = 0;  // the offset as the session gave it
  ViUInt32 windowAddress = 0;
};

}  // namespace visasim::detail
