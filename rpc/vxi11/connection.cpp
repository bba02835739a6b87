// Serving one RPC connection: the record stream, the transport handle the generated
// dispatchers use, and the call loop.
#include "connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>

#include "bounded_write.h"
#include "service.h"

namespace telmor::vxi11 {
namespace {

// Stream buffer sizes of the record-marking layer.
constexpr u_int kStreamBuffer = 64 * 1024;

bool_t noRecv(SVCXPRT*, rpc_msg*) { return FALSE; }
xprt_stat idleStat(SVCXPRT*) { return XPRT_IDLE; }
void noDestroy(SVCXPRT*) {}

}  // namespace

Connection::Connection(int fd, Service& service, Program program, std::size_t writeLimit, std::uint64_t id)
    : fd_(fd), service_(service), program_(program), writeLimit_(writeLimit), id_(id) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.ss_family == AF_INET)
    peer_ = ntohl(reinterpret_cast<sockaddr_in*>(&address)->sin_addr.s_addr);
  xdrrec_create(&xdrs_, kStreamBuffer, kStreamBuffer, reinterpret_cast<char*>(this), readSome, writeAll);
  xdrs_.x_op = XDR_DECODE;
  // The operations table's type is named like the member that points to it.
  using Ops = std::remove_const_t<std::remove_pointer_t<decltype(SVCXPRT::xp_ops)>>;
  static const Ops ops = {noRecv, idleStat, getArgs, sendReply, freeArgs, noDestroy};
  xprt_.xp_fd = fd_;
  xprt_.xp_ops = &ops;
  xprt_.xp_verf = _null_auth;
  xprt_.xp_p1 = this;
}

Connection::~Connection() {
  xdr_destroy(&xdrs_);
  ::close(fd_);
}

Connection& Connection::of(SVCXPRT* xprt) { return *static_cast<Connection*>(xprt->xp_p1); }

void Connection::stop() {
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

bool Connection::peerGone() const {
  if (stopping_) return true;
  pollfd state{fd_, POLLRDHUP, 0};
  return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int Connection::readSome(void* self, void* buf, int len) {
  auto& c = *static_cast<Connection*>(self);
  for (;;) {
    if (c.stopping_) return -1;
    const ssize_t got = ::recv(c.fd_, buf, static_cast<std::size_t>(len), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;  // closed by the peer, or broken
    c.recordBytes_ += static_cast<std::size_t>(got);
    // The stream reads ahead by at most its buffer, so this refuses a record well before
    // it is read whole.
    if (c.recordBytes_ > c.writeLimit_ + kRecordOverhead + kStreamBuffer) return -1;
    return static_cast<int>(got);
  }
}

int Connection::writeAll(void* self, void* buf, int len) {
  auto& c = *static_cast<Connection*>(self);
  const char* at = static_cast<const char*>(buf);
  std::size_t left = static_cast<std::size_t>(len);
  while (left > 0) {
    const ssize_t sent = ::send(c.fd_, at, left, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return -1;
    at += sent;
    left -= static_cast<std::size_t>(sent);
  }
  return len;
}

bool_t Connection::getArgs(SVCXPRT* xprt, xdrproc_t proc, void* where) {
  Connection& c = of(xprt);
  if (proc == reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms)) {
    if (c.writeBlock_.size() < c.writeLimit_) c.writeBlock_.resize(c.writeLimit_);
    return decodeWriteParms(&c.xdrs_, static_cast<Device_WriteParms*>(where), static_cast<u_int>(c.writeLimit_),
                            c.writeBlock_.data());
  }
  return (*proc)(&c.xdrs_, where);
}

bool_t Connection::freeArgs(SVCXPRT*, xdrproc_t proc, void* where) {
  // A write's block lives in the connection's buffer.
  if (proc == reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms)) return TRUE;
  xdr_free(proc, static_cast<char*>(where));
  return TRUE;
}

bool_t Connection::sendReply(SVCXPRT* xprt, rpc_msg* msg) {
  Connection& c = of(xprt);
  msg->rm_xid = c.xid_;
  c.xdrs_.x_op = XDR_ENCODE;
  const bool_t encoded = xdr_replymsg(&c.xdrs_, msg);
  const bool_t sent = xdrrec_endofrecord(&c.xdrs_, TRUE);
  c.xdrs_.x_op = XDR_DECODE;
  return encoded && sent;
}

void Connection::serve() {
  char credentials[MAX_AUTH_BYTES];
  char verifier[MAX_AUTH_BYTES];
  // The stream starts as if after a record; this makes it ready for the first one.
  if (!xdrrec_skiprecord(&xdrs_)) stopping_ = true;
  while (!stopping_) {
    recordBytes_ = 0;
    rpc_msg call{};
    call.rm_call.cb_cred.oa_base = credentials;
    call.rm_call.cb_verf.oa_base = verifier;
    if (!xdr_callmsg(&xdrs_, &call)) break;
    xid_ = call.rm_xid;
    svc_req request{};
    request.rq_prog = call.rm_call.cb_prog;
    request.rq_vers = call.rm_call.cb_vers;
    request.rq_proc = call.rm_call.cb_proc;
    request.rq_cred = call.rm_call.cb_cred;
    request.rq_xprt = &xprt_;
    if (request.rq_prog != program_.number) {
      svcerr_noprog(&xprt_);
    } else if (request.rq_vers != program_.version) {
      svcerr_progvers(&xprt_, program_.version, program_.version);
    } else {
      program_.dispatch(&request, &xprt_);
    }
    // Whatever of the record the call did not read (a refused block) is skipped.
    if (!xdrrec_skiprecord(&xdrs_)) break;
  }
  // The peer sees the end now; the descriptor itself closes with the object.
  ::shutdown(fd_, SHUT_RDWR);
  service_.disconnected(*this);
}

}  // namespace telmor::vxi11
