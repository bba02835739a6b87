// One GPIB INSTR session on a card through the Linux GPIB library: one ibdev descriptor at
// the session's address.  Calls return VISA statuses and never throw.  A device is used by
// one thread at a time; its service requests arrive on a thread of the transport's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "gpib_library.h"

namespace telmor::linuxgpib {

class ServiceWatch;

class CardDevice {
 public:
  ~CardDevice();  // ends service requests, then ibonl(ud, 0)
  CardDevice(const CardDevice&) = delete;
  CardDevice& operator=(const CardDevice&) = delete;

  // ibdev at (primary, secondary) on `board` (secondary VI_NO_SEC_ADDR for none), then ibln
  // to see that a device listens there.  VI_ERROR_RSRC_NFOUND when none does or the address
  // is out of range; the iberr status when ibdev fails (VI_ERROR_INTF_NUM_NCONFIG for a
  // board the library does not have).
  static ViStatus open(std::shared_ptr<const GpibLibrary> library, int board, ViUInt16 primary,
                       ViUInt16 secondary, ViUInt32 timeoutMs, std::unique_ptr<CardDevice>& device);

  // ibwrt of `count` bytes, EOI with the last one when `end` is set.  `written` is ibcnt.
  ViStatus write(const std::uint8_t* data, std::size_t count, bool end, ViUInt32 timeoutMs, std::size_t& written);
  // ibrd of up to `count` bytes: VI_SUCCESS when END came, VI_SUCCESS_TERM_CHAR when the
  // message stopped at `termChar`, VI_SUCCESS_MAX_CNT when the count filled first (the rest
  // stays for the next read), VI_ERROR_TMO when nothing ended in time (`got` holds what came).
  ViStatus read(std::uint8_t* buffer, std::size_t count, std::optional<std::uint8_t> termChar, ViUInt32 timeoutMs,
                std::size_t& got);
  // ibrsp; a status byte that the service-request thread polled is handed over first.
  ViStatus readStatusByte(ViUInt32 timeoutMs, ViUInt16& stb);
  ViStatus trigger(ViUInt32 timeoutMs);  // ibtrg
  ViStatus clear(ViUInt32 timeoutMs);    // ibclr
  // `notify` runs on the service-request thread each time the device requests service
  // (ibwait RQS, then ibrsp).  It must not close the device.
  ViStatus enableServiceRequests(std::function<void()> notify);
  ViStatus disableServiceRequests();

  int descriptor() const { return ud_; }

 private:
  CardDevice(std::shared_ptr<const GpibLibrary> library, int board, int pad, int sad, int ud, int timeout);
  // The status of the call that just returned `ibsta` on this thread.
  ViStatus failure(int ibsta) const;
  ViStatus applyTimeout(ViUInt32 timeoutMs);
  ViStatus applyTermChar(std::optional<std::uint8_t> termChar);

  std::shared_ptr<const GpibLibrary> lib_;
  const int board_;
  const int pad_;
  const int sad_;
  const int ud_;
  std::mutex mutex_;  // the descriptor's settings below
  int timeout_;
  bool eot_ = true;
  bool eosRead_ = false;
  int eosChar_ = 0;
  std::mutex watchMutex_;
  std::shared_ptr<ServiceWatch> watch_;
  std::uint64_t subscription_ = 0;
};

}  // namespace telmor::linuxgpib
