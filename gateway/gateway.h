// The VXI-11 gateway: serves the GPIB boards of the VISA library it runs on to clients on
// the network.  Each link is a VISA session on a GPIB INSTR resource; every device call
// is the standard vi* call on that session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device_name.h"
#include "listener.h"
#include "lock_table.h"
#include "service.h"

namespace telmor::gateway {

struct GatewayOptions {
  std::string address = "0.0.0.0";  // where both channels listen
  std::uint16_t port = 0;            // core channel; 0: any free port
  std::uint16_t abortPort = 0;       // abort channel; 0: any free port
  // The largest device_write block.  1024 is the size that PyVISA-py 0.5.1 writes
  // correctly: it sends blocks of this size and sets END only once 1024 bytes or fewer
  // remain, so any larger size loses END on messages between 1025 bytes and it.
  std::size_t maxRecvSize = 1024;
  std::optional<DeviceAddress> inst0;  // what "inst0" names
  // When set, gets one line per core call (procedure, link, flags, sizes, timeouts).
  std::function<void(const std::string&)> log;
};

class Gateway final : public vxi11::Service {
 public:
  explicit Gateway(GatewayOptions options);
  ~Gateway() override;
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Opens the VISA resource manager and starts both channels.  Returns an empty string
  // or the reason it cannot.
  std::string start();
  // Ends every connection and closes every link's session.
  void stop();
  std::uint16_t port() const { return core_.port(); }
  std::uint16_t abortPort() const { return abort_.port(); }
  // Links open now (for tests and the fuzz target).
  std::size_t linkCount();

  void createLink(vxi11::Connection& from, const Create_LinkParms& in, Create_LinkResp& out) override;
  void deviceWrite(vxi11::Connection& from, const Device_WriteParms& in, Device_WriteResp& out) override;
  void deviceRead(vxi11::Connection& from, const Device_ReadParms& in, Device_ReadResp& out) override;
  void deviceReadStb(vxi11::Connection& from, const Device_GenericParms& in, Device_ReadStbResp& out) override;
  void deviceTrigger(vxi11::Connection& from, const Device_GenericParms& in, Device_Error& out) override;
  void deviceClear(vxi11::Connection& from, const Device_GenericParms& in, Device_Error& out) override;
  void deviceRemote(vxi11::Connection& from, const Device_GenericParms& in, Device_Error& out) override;
  void deviceLocal(vxi11::Connection& from, const Device_GenericParms& in, Device_Error& out) override;
  void deviceLock(vxi11::Connection& from, const Device_LockParms& in, Device_Error& out) override;
  void deviceUnlock(vxi11::Connection& from, Device_Link lid, Device_Error& out) override;
  void deviceEnableSrq(vxi11::Connection& from, const Device_EnableSrqParms& in, Device_Error& out) override;
  void deviceDocmd(vxi11::Connection& from, const Device_DocmdParms& in, Device_DocmdResp& out) override;
  void destroyLink(vxi11::Connection& from, Device_Link lid, Device_Error& out) override;
  void createIntrChan(vxi11::Connection& from, const Device_RemoteFunc& in, Device_Error& out) override;
  void destroyIntrChan(vxi11::Connection& from, Device_Error& out) override;
  void deviceAbort(vxi11::Connection& from, Device_Link lid, Device_Error& out) override;
  void disconnected(vxi11::Connection& from) override;

  struct Link;
  struct Client;

 private:
  std::shared_ptr<Link> findLink(const vxi11::Connection& from, Device_Link lid);
  std::shared_ptr<Client> clientOf(const vxi11::Connection& from);
  void closeLink(const std::shared_ptr<Link>& link);
  int awaitAccess(vxi11::Connection& from, Link& link, Device_Flags flags, unsigned lockTimeout);
  // The link a generic call names, once the device is free for it and the session has the
  // call's io_timeout; null with `error` set where the link is unknown or the device stays
  // locked.
  std::shared_ptr<Link> accessibleLink(vxi11::Connection& from, const Device_GenericParms& in,
                                       Device_ErrorCode& error);
  // Logs one call as its handler returns, by whichever way, with the link and the error
  // it answered; `detail` is built only when calls are logged.
  template <typename Detail>
  class CallNote {
   public:
    CallNote(const Gateway& gateway, const char* procedure, const Device_Link& lid, const Device_ErrorCode& error,
             Detail detail)
        : gateway_(gateway), procedure_(procedure), lid_(lid), error_(error), detail_(std::move(detail)) {}
    ~CallNote() {
      if (!gateway_.options_.log) return;
      gateway_.options_.log(std::string(procedure_) + " lid=" + std::to_string(lid_) + " " + detail_() +
                            " -> error " + std::to_string(error_));
    }
    CallNote(const CallNote&) = delete;
    CallNote& operator=(const CallNote&) = delete;

   private:
    const Gateway& gateway_;
    const char* procedure_;
    const Device_Link& lid_;
    const Device_ErrorCode& error_;
    Detail detail_;
  };

  GatewayOptions options_;
  ViSession rm_ = 0;
  vxi11::Listener core_;
  vxi11::Listener abort_;
  LockTable locks_;
  std::mutex mutex_;  // links_, clients_, nextLink_
  std::map<Device_Link, std::shared_ptr<Link>> links_;
  std::map<std::uint64_t, std::shared_ptr<Client>> clients_;  // by core connection
  Device_Link nextLink_ = 1;
};

}  // namespace telmor::gateway
