// Raw VXI-11 calls and sockets for the fault tests.
#include "raw_rpc.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telmor::test {

// The caller owns the returned descriptor and must close it.
int connectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the data, so the loop goes on from `done`. MSG_NOSIGNAL turns a
    // closed peer into an error return; a SIGPIPE would end the test program.
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

bool closedWithin(int fd, int ms) {
  // The deadline is fixed once, so a peer that keeps sending cannot stretch the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    // Time left is cut to whole milliseconds, so less than 1 ms counts as expired.
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) return false;
    char sink[4096];
    const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
    // An orderly end (0) and a reset (negative) both count as closed.
    if (got <= 0) return true;
  }
}

RawCore::RawCore(std::uint16_t port, unsigned timeoutMs) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // RPC_ANYSOCK makes the library open and connect its own socket, which clnt_destroy later
  // closes. On failure client_ stays null and connected() says so.
  int socket = RPC_ANYSOCK;
  client_ = clnttcp_create(&address, DEVICE_CORE, DEVICE_CORE_VERSION, &socket, 0, 0);
  if (client_ == nullptr) return;
  // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. Once set through
  // clnt_control, it replaces the timeout the generated stubs pass.
  timeval wait{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>(timeoutMs % 1000 * 1000)};
  clnt_control(client_, CLSET_TIMEOUT, reinterpret_cast<char*>(&wait));
}

RawCore::~RawCore() {
  if (client_ != nullptr) clnt_destroy(client_);
}

// Call it only when connected() is true. An `error` of -1 means the RPC itself failed; a positive
// value is the device error from the reply.
int RawCore::link(const std::string& device, int& error) {
  Create_LinkParms parms{};
  parms.device = const_cast<char*>(device.c_str());
  Create_LinkResp reply{};
  if (create_link_1(&parms, &reply, client_) != RPC_SUCCESS) {
    error = -1;
    return -1;
  }
  error = reply.error;
  return reply.error == 0 ? reply.lid : -1;
}

}  // namespace telmor::test
