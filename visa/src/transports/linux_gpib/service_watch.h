// Service requests of one GPIB address on a card: a thread of the transport's own waits
// with ibwait(RQS) on a descriptor of its own, then serial polls with ibrsp, keeps the status
// byte for the next viReadSTB at that address and tells every session that asked.  One
// watch per address, shared by its sessions, so that they do not take each other's bytes;
// it ends when the last of them leaves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "gpib_library.h"

namespace telmor::linuxgpib {

class ServiceWatch {
 public:
  // The watch of (board, pad, sad), started if none runs; `subscription` identifies the
  // caller's `notify` for leave().
  static ViStatus join(const std::shared_ptr<const GpibLibrary>& library, int board, int pad, int sad,
                       std::function<void()> notify, std::shared_ptr<ServiceWatch>& watch,
                       std::uint64_t& subscription);
  // Removes a subscription; the last one out stops the thread and releases its descriptor.
  static void leave(const std::shared_ptr<ServiceWatch>& watch, std::uint64_t subscription);

  // The oldest status byte polled by the watch and not yet handed to a reader.
  std::optional<std::uint8_t> takeStatusByte();

  ~ServiceWatch();

 private:
  ServiceWatch(std::shared_ptr<const GpibLibrary> library, int ud);
  void run();

  std::shared_ptr<const GpibLibrary> lib_;
  const int ud_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::map<std::uint64_t, std::function<void()>> subscribers_;
  std::deque<std::uint8_t> statusBytes_;
  std::thread thread_;
};

}  // namespace telmor::linuxgpib
