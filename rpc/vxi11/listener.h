// A TCP server for one RPC program: accepts connections and serves each on a thread of
// its own, so that a slow client holds up no other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connection.h"

namespace telmor::vxi11 {

class Listener {
 public:
  Listener(Service& service, Program program, std::size_t writeLimit);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on `address` (dotted IPv4; "0.0.0.0" for every interface) at `port` (0: a
  // free one) and starts accepting.  Returns an empty string, or why it cannot.
  std::string start(const std::string& address, std::uint16_t port);
  // Stops accepting, ends every connection and waits for their threads.
  void stop();
  std::uint16_t port() const { return port_; }

 private:
  struct Served {
    std::unique_ptr<Connection> connection;
    std::thread thread;
    bool finished = false;  // guarded by mutex_
  };
  void acceptLoop();
  void reap();  // joins finished connection threads; mutex_ held

  Service& service_;
  Program program_;
  std::size_t writeLimit_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::list<Served> served_;
  std::uint64_t nextId_ = 1;
  bool stopped_ = false;
};

}  // namespace telmor::vxi11
