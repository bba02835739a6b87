// One accepted TCP connection of an RPC server, served on its own thread: calls are read
// with the RPC library's record-marking stream, handed to an rpcgen-generated dispatcher
// through a transport handle of our own, and answered on the same stream.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vxi11.h"

// The dispatchers rpcgen -m writes for the three programs.
extern "C" {
void device_core_1(svc_req* request, SVCXPRT* xprt);
void device_async_1(svc_req* request, SVCXPRT* xprt);
void device_intr_1(svc_req* request, SVCXPRT* xprt);
}

namespace telmor::vxi11 {

class Service;

// The program a server answers and its generated dispatcher.
struct Program {
  rpcprog_t number = 0;
  rpcvers_t version = 0;
  void (*dispatch)(svc_req*, SVCXPRT*) = nullptr;
};
inline constexpr Program kCoreProgram{DEVICE_CORE, DEVICE_CORE_VERSION, device_core_1};
inline constexpr Program kAbortProgram{DEVICE_ASYNC, DEVICE_ASYNC_VERSION, device_async_1};
inline constexpr Program kInterruptProgram{DEVICE_INTR, DEVICE_INTR_VERSION, device_intr_1};

class Connection {
 public:
  // Takes ownership of `fd`.  `writeLimit` bounds a device_write block; a record longer
  // than `writeLimit` plus room for the call's header ends the connection.
  Connection(int fd, Service& service, Program program, std::size_t writeLimit, std::uint64_t id);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Serves calls until the peer closes, sends what is not a call of the program, passes
  // the record limit, or stop() is called; then tells the service it disconnected.
  void serve();
  // From any thread: makes serve() return soon (its socket is shut down).
  void stop();

  // Whether the peer has closed its side or stop() was called: a handler waiting for a
  // device or a lock may give up then.
  bool peerGone() const;

  Service& service() { return service_; }
  std::uint64_t id() const { return id_; }
  // The peer's IPv4 address in host byte order; 0 when it is not IPv4.
  std::uint32_t peerAddress() const { return peer_; }
  std::size_t writeLimit() const { return writeLimit_; }

  // The connection a call of the generated dispatcher belongs to.
  static Connection& of(SVCXPRT* xprt);

  // Room for the call header and the fixed fields around a device_write block.
  static constexpr std::size_t kRecordOverhead = 4096;

 private:
  static int readSome(void* self, void* buf, int len);
  static int writeAll(void* self, void* buf, int len);
  static bool_t getArgs(SVCXPRT* xprt, xdrproc_t proc, void* where);
  static bool_t sendReply(SVCXPRT* xprt, rpc_msg* msg);
  static bool_t freeArgs(SVCXPRT* xprt, xdrproc_t proc, void* where);

  int fd_;
  Service& service_;
  Program program_;
  std::size_t writeLimit_;
  std::uint64_t id_;
  std::uint32_t peer_ = 0;
  std::atomic<bool> stopping_{false};
  std::size_t recordBytes_ = 0;  // bytes read for the call being served
  std::uint32_t xid_ = 0;
  XDR xdrs_{};
  SVCXPRT xprt_{};
  std::vector<char> writeBlock_;  // device_write data land here
};

}  // namespace telmor::vxi11
