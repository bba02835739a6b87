// Accepting connections for one RPC program and serving each on its own thread.
#include "listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telmor::vxi11 {

// Accepts TCP connections on one listening socket and serves each on its own thread. start() binds
// the socket, makes the wake pipe and launches the accept thread, which adds an entry to served_
// for each client; stop() wakes and joins that thread before it ends the connections. mutex_
// guards stopped_ and the finished flags, which connection threads set and the accept thread
// reads.
Listener::Listener(Service& service, Program program, std::size_t writeLimit)
    : service_(service), program_(program), writeLimit_(writeLimit) {}

Listener::~Listener() { stop(); }

std::string Listener::start(const std::string& address, std::uint16_t port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) return "not an IPv4 address: " + address;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return std::string("socket: ") + std::strerror(errno);
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd_, 64) != 0) {
    // close() may overwrite errno, so the reason is saved first.
    const std::string error = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return "cannot listen on " + address + ":" + std::to_string(port) + ": " + error;
  }
  // With port 0 the kernel picks the port, so the bound address is read back to learn it.
  socklen_t length = sizeof where;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&where), &length);
  port_ = ntohs(where.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  acceptor_ = std::thread([this] { acceptLoop(); });
  return {};
}

void Listener::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The pipe is checked before the socket, so stop() wins over a client that is already waiting.
    // Its byte is never read.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard guard(mutex_);
    reap();
    if (stopped_) {
      ::close(client);
      return;
    }
    // Each thread keeps a reference to its entry; a std::list leaves it valid while other entries
    // come and go.
    served_.emplace_back();
    Served& served = served_.back();
    served.connection = std::make_unique<Connection>(client, service_, program_, writeLimit_, nextId_++);
    served.thread = std::thread([this, &served] {
      served.connection->serve();
      std::lock_guard done(mutex_);
      served.finished = true;
    });
  }
}

void Listener::reap() {
  for (auto it = served_.begin(); it != served_.end();) {
    if (it->finished) {
      // Joining under mutex_ cannot deadlock: a thread sets finished as its last step under the
      // lock and takes the lock no more.
      it->thread.join();
      it = served_.erase(it);
    } else {
      ++it;
    }
  }
}

void Listener::stop() {
  {
    std::lock_guard guard(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (wake_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &byte, 1);
  }
  // With the accept thread gone, served_ gets no new entries, so it can be walked below without
  // the lock.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard guard(mutex_);
    for (auto& served : served_) served.connection->stop();
  }
  // Connection threads take mutex_ as they finish: join them without holding it.
  for (auto& served : served_) {
    if (served.thread.joinable()) served.thread.join();
  }
  served_.clear();
  if (fd_ >= 0) ::close(fd_);
  for (int& end : wake_) {
    if (end >= 0) ::close(end);
    end = -1;
  }
  fd_ = -1;
}

}  // namespace telmor::vxi11
