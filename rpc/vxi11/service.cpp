// Default answers of Service, and the *_svc functions that the generated dispatchers call:
// each finds the connection the call came in on and hands the call to its Service.
#include "service.h"

#include <cstring>

#include "connection.h"

namespace telmor::vxi11 {

// Links the generated RPC dispatchers to a Service object. A dispatcher calls one of the C
// functions below, which takes the Connection from the request's transport handle, zeroes the
// result and calls the matching virtual method; a Service overrides just the calls it supports.
// Failures travel in the result's error field, while the C function's return value only tells the
// dispatcher whether to send a reply.
void Service::createLink(Connection&, const Create_LinkParms&, Create_LinkResp& out) {
  out.error = VXI11_ERR_NOT_SUPPORTED;
}
void Service::deviceWrite(Connection&, const Device_WriteParms&, Device_WriteResp& out) {
  out.error = VXI11_ERR_NOT_SUPPORTED;
}
void Service::deviceRead(Connection&, const Device_ReadParms&, Device_ReadResp& out) {
  out.error = VXI11_ERR_NOT_SUPPORTED;
}
void Service::deviceReadStb(Connection&, const Device_GenericParms&, Device_ReadStbResp& out) {
  out.error = VXI11_ERR_NOT_SUPPORTED;
}
void Service::deviceTrigger(Connection&, const Device_GenericParms&, Device_Error& out) {
  out.error = VXI11_ERR_NOT_SUPPORTED;
}
void Service::deviceClear(Connection&, const Device_GenericParms&, Device_Error& out) {
  out.error = VXI11_ERR_NOT_SUPPORTED;
}
void Service::deviceRemote(Connection&, const Device_GenericParms&, Device_Error& out) {
  out.error = VXI11_ERR_NOT_SUPPORTED;
}
void Service::deviceLocal(Connection&, const Device_GenericParms&, Device_Error& out) {
  out.error = VXI11_ERR_NOT_SUPPORTED;
}
void Service::deviceLock(Connection&, const Device_LockParms&, Device_Error& out) {
  out.error = VXI11_ERR_NOT_SUPPORTED;
}
void Service::deviceUnlock(Connection&, Device_Link, Device_Error& out) { out.error = VXI11_ERR_NOT_SUPPORTED; }
void Service::deviceEnableSrq(Connection&, const Device_EnableSrqParms&, Device_Error& out) {
  out.error = VXI11_ERR_NOT_SUPPORTED;
}
void Service::deviceDocmd(Connection&, const Device_DocmdParms&, Device_DocmdResp& out) {
  out.error = VXI11_ERR_NOT_SUPPORTED;
}
void Service::destroyLink(Connection&, Device_Link, Device_Error& out) { out.error = VXI11_ERR_NOT_SUPPORTED; }
void Service::createIntrChan(Connection&, const Device_RemoteFunc&, Device_Error& out) {
  out.error = VXI11_ERR_NOT_SUPPORTED;
}
void Service::destroyIntrChan(Connection&, Device_Error& out) { out.error = VXI11_ERR_NOT_SUPPORTED; }
void Service::deviceAbort(Connection&, Device_Link, Device_Error& out) { out.error = VXI11_ERR_NOT_SUPPORTED; }
// There is no result to fill in, as this call gets no reply.
void Service::deviceIntrSrq(Connection&, const Device_SrqParms&) {}
// A service that keeps links or locks per connection overrides this to release them.
void Service::disconnected(Connection&) {}

}  // namespace telmor::vxi11

using telmor::vxi11::Connection;

namespace {

// Common start of the calls that answer: clears the result and finds the connection. Result is
// deduced from the pointer, so sizeof covers the whole structure, which must be a plain C one for
// memset.
template <typename Result>
Connection& begin(svc_req* request, Result* result) {
  // The dispatcher's result may hold leftovers. Zeroing makes error 0 and the pointers and lengths
  // empty, so a handler need only set what differs.
  std::memset(result, 0, sizeof *result);
  return Connection::of(request->rq_xprt);
}

}  // namespace

extern "C" {

bool_t create_link_1_svc(Create_LinkParms* in, Create_LinkResp* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().createLink(c, *in, *out);
  // TRUE makes the dispatcher send the result, even when its error field reports a failure.
  return TRUE;
}
// The block lies in the connection's own buffer, which the next device_write on it overwrites, so
// a handler copies what it wants to keep. A block over the write limit still arrives here, with a
// null data_val and its announced length; writeRefused() recognises it.
bool_t device_write_1_svc(Device_WriteParms* in, Device_WriteResp* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().deviceWrite(c, *in, *out);
  return TRUE;
}
// The dispatcher encodes the result after this returns, so the data it points to must outlive the
// handler.
bool_t device_read_1_svc(Device_ReadParms* in, Device_ReadResp* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().deviceRead(c, *in, *out);
  return TRUE;
}
bool_t device_readstb_1_svc(Device_GenericParms* in, Device_ReadStbResp* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().deviceReadStb(c, *in, *out);
  return TRUE;
}
bool_t device_trigger_1_svc(Device_GenericParms* in, Device_Error* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().deviceTrigger(c, *in, *out);
  return TRUE;
}
bool_t device_clear_1_svc(Device_GenericParms* in, Device_Error* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().deviceClear(c, *in, *out);
  return TRUE;
}
bool_t device_remote_1_svc(Device_GenericParms* in, Device_Error* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().deviceRemote(c, *in, *out);
  return TRUE;
}
bool_t device_local_1_svc(Device_GenericParms* in, Device_Error* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().deviceLocal(c, *in, *out);
  return TRUE;
}
bool_t device_lock_1_svc(Device_LockParms* in, Device_Error* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().deviceLock(c, *in, *out);
  return TRUE;
}
// The argument is a bare link identifier rather than a structure, and is handed on by value.
bool_t device_unlock_1_svc(Device_Link* in, Device_Error* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().deviceUnlock(c, *in, *out);
  return TRUE;
}
bool_t device_enable_srq_1_svc(Device_EnableSrqParms* in, Device_Error* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().deviceEnableSrq(c, *in, *out);
  return TRUE;
}
bool_t device_docmd_1_svc(Device_DocmdParms* in, Device_DocmdResp* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().deviceDocmd(c, *in, *out);
  return TRUE;
}
bool_t destroy_link_1_svc(Device_Link* in, Device_Error* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().destroyLink(c, *in, *out);
  return TRUE;
}
bool_t create_intr_chan_1_svc(Device_RemoteFunc* in, Device_Error* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().createIntrChan(c, *in, *out);
  return TRUE;
}
// This procedure has no arguments, so the first pointer is ignored.
bool_t destroy_intr_chan_1_svc(void*, Device_Error* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().destroyIntrChan(c, *out);
  return TRUE;
}
// A connection serves a single program, so an abort comes in on another connection, and another
// thread, than the link it names. The handler has to go by the link identifier and not by the
// connection.
bool_t device_abort_1_svc(Device_Link* in, Device_Error* out, svc_req* rq) {
  Connection& c = begin(rq, out);
  c.service().deviceAbort(c, *in, *out);
  return TRUE;
}
// Interrupts are one-way: the gateway sends them without waiting, so no reply is sent.
bool_t device_intr_srq_1_svc(Device_SrqParms* in, void*, svc_req* rq) {
  Connection& c = Connection::of(rq->rq_xprt);
  c.service().deviceIntrSrq(c, *in);
  // FALSE keeps the generated dispatcher from calling svc_sendreply.
  return FALSE;
}

// Results point into memory the service owns (see Service): nothing to free.
int device_core_1_freeresult(SVCXPRT*, xdrproc_t, caddr_t) { return 1; }
// Returning 1 reports success; on 0 the dispatcher would complain that it could not free the
// result.
int device_async_1_freeresult(SVCXPRT*, xdrproc_t, caddr_t) { return 1; }
int device_intr_1_freeresult(SVCXPRT*, xdrproc_t, caddr_t) { return 1; }

}  // extern "C"
