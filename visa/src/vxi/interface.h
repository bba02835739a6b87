// A GPIB-VXI interface: one TELMOR_open of the component, shared by every session on the
// interface and closed after the last one.  The component does not order calls from
// several threads on one data session, so every TELMOR_* call of an interface runs under
// its call lock.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/module.h"
#include "state.h"

namespace visasim::detail {

// What TELMOR_getDevInfo tells of one device.
struct DeviceInfo {
  ViUInt16 manufacturer = 0;
  ViUInt16 model = 0;
  ViUInt16 memorySpace = VI_A16_SPACE;
  ViUInt16 deviceClass = VI_VXI_CLASS_OTHER;
  ViUInt32 memoryBase = 0;
  ViUInt32 memorySize = 0;
  ViInt16 slot = -1;
  ViInt16 mainframe = 0;
  ViInt16 commander = -1;
  ViUInt16 immediateServant = VI_FALSE;
  ViUInt16 gpibPrimary = VI_NO_SEC_ADDR;
  ViUInt16 gpibSecondary = VI_NO_SEC_ADDR;
};

// An address window that a session mapped (or that a single access beyond 24 bits uses).
struct Window {
  ViUInt16 space = 0;
  ViUInt32 offset = 0;
  ViUInt32 size = 0;
};

class Interface {
 public:
  Interface(ViUInt16 vxiBoard, ViUInt16 gpibBoard, ViUInt16 gpibPrimary, ViUInt16 gpibSecondary,
            const telmor::host::Exports& x)
      : board(vxiBoard), gpib(gpibBoard), primary(gpibPrimary), secondary(gpibSecondary), exports(x) {}

  const ViUInt16 board;  // GPIB-VXI<board>
  const ViUInt16 gpib;   // the controller's GPIB board, primary and secondary address
  const ViUInt16 primary;
  const ViUInt16 secondary;
  const telmor::host::Exports& exports;

  // Holds the call lock for one or more TELMOR_* calls, with the data session's timeout
  // set to the calling session's.  status() is VI_ERROR_CONN_LOST once the interface lost
  // its data session.
  class Call {
   public:
    Call(Interface& interface, ViUInt32 timeout);
    ViStatus status() const { return status_; }
    ViSession data() const { return interface_.data_; }
    // Notes a component status: an invalid data session means the interface is lost.
    ViStatus check(ViStatus status);

   private:
    Interface& interface_;
    std::lock_guard<std::mutex> guard_;
    ViStatus status_ = VI_SUCCESS;
  };

  // The window the component was last asked for, to be put back after a passing one.
  std::optional<Window> current;  // guarded by the call lock

 private:
  friend class InterfaceTable;
  std::mutex call_;
  ViSession data_ = VI_NULL;
  std::shared_ptr<Session> dataSession_;  // the component's data session, for its timeout
  std::atomic<bool> lost_{false};
  unsigned users_ = 0;  // guarded by the table's lock
};

// The interfaces that are open, by board.
class InterfaceTable {
 public:
  // The open interface GPIB-VXI<board>, opening it (TELMOR_open) when none is; counts one
  // user more.  On failure the status, with the reason written to standard error where
  // it is the configuration's or a missing interpreter image.
  ViStatus acquire(ViUInt16 board, std::shared_ptr<Interface>& out);
  // Counts one user less; the last one closes the interface (TELMOR_close).
  void release(const std::shared_ptr<Interface>& interface);
  // Closes every interface whatever its users (reset).
  void closeAll();

 private:
  std::mutex mutex_;
  std::map<ViUInt16, std::shared_ptr<Interface>> open_;
};

InterfaceTable& interfaces();

}  // namespace visasim::detail
