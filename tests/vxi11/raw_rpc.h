// Raw VXI-11 calls for the fault tests: generated client stubs on a connection of their
// own, and bytes written straight to the socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vxi11.h"

namespace telmor::test {

class RawCore {
 public:
  explicit RawCore(std::uint16_t port, unsigned timeoutMs = 5000);
  ~RawCore();
  RawCore(const RawCore&) = delete;
  RawCore& operator=(const RawCore&) = delete;
  CLIENT* client() const { return client_; }
  bool connected() const { return client_ != nullptr; }
  // create_link; the link id, or -1 with `error` set.
  int link(const std::string& device, int& error);

 private:
  CLIENT* client_ = nullptr;
};

// A TCP connection to 127.0.0.1:port; -1 when refused.
int connectLoopback(std::uint16_t port);
// Sends all of `bytes`; false when the peer closed.
bool sendAll(int fd, const std::vector<std::uint8_t>& bytes);
// Whether the peer closes the connection within `ms` (reading and dropping what comes).
bool closedWithin(int fd, int ms);

}  // namespace telmor::test
