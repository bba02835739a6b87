// The procedures of the three VXI-11 channels as virtual calls of one object, which the
// rpcgen-generated dispatchers reach through the connection a call came in on.
#pragma once

#include "vxi11.h"

namespace telmor::vxi11 {

class Connection;

// Every handler fills its result and returns; the reply is sent when it returns.  Result
// data (read bytes, docmd output) must stay valid until the connection's next call.  The
// defaults answer VXI11_ERR_NOT_SUPPORTED.  Handlers of one connection run one at a
// time, on that connection's thread.
class Service {
 public:
  virtual ~Service() = default;

  virtual void createLink(Connection& from, const Create_LinkParms& in, Create_LinkResp& out);
  virtual void deviceWrite(Connection& from, const Device_WriteParms& in, Device_WriteResp& out);
  virtual void deviceRead(Connection& from, const Device_ReadParms& in, Device_ReadResp& out);
  virtual void deviceReadStb(Connection& from, const Device_GenericParms& in, Device_ReadStbResp& out);
  virtual void deviceTrigger(Connection& from, const Device_GenericParms& in, Device_Error& out);
  virtual void deviceClear(Connection& from, const Device_GenericParms& in, Device_Error& out);
  virtual void deviceRemote(Connection& from, const Device_GenericParms& in, Device_Error& out);
  virtual void deviceLocal(Connection& from, const Device_GenericParms& in, Device_Error& out);
  virtual void deviceLock(Connection& from, const Device_LockParms& in, Device_Error& out);
  virtual void deviceUnlock(Connection& from, Device_Link lid, Device_Error& out);
  virtual void deviceEnableSrq(Connection& from, const Device_EnableSrqParms& in, Device_Error& out);
  virtual void deviceDocmd(Connection& from, const Device_DocmdParms& in, Device_DocmdResp& out);
  virtual void destroyLink(Connection& from, Device_Link lid, Device_Error& out);
  virtual void createIntrChan(Connection& from, const Device_RemoteFunc& in, Device_Error& out);
  virtual void destroyIntrChan(Connection& from, Device_Error& out);

  // Abort channel.
  virtual void deviceAbort(Connection& from, Device_Link lid, Device_Error& out);

  // Interrupt channel (served by a client).
  virtual void deviceIntrSrq(Connection& from, const Device_SrqParms& in);

  // The connection has ended (peer closed, refused record, or stop); called once, on
  // the connection's thread, after its last call.
  virtual void disconnected(Connection& from);
};

}  // namespace telmor::vxi11
