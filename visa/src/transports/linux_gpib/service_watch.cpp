// The service-request thread of one address: ibwait(RQS | TIMO) on a descriptor with a short
// timeout, so that it sees a stop request within that time, then ibrsp.
#include "service_watch.h"

#include <chrono>
#include <tuple>
#include <vector>

#include "gpib_statuses.h"

namespace telmor::linuxgpib {
namespace {

// Shares one polling thread among the sessions of a GPIB address. join finds or creates the watch
// in a registry and adds a callback; run waits for RQS, polls, queues the byte and calls the
// callbacks; takeStatusByte hands bytes out oldest first. leave drops a callback and, after the
// last one, takes the watch out of the registry and ends its thread. registryMutex is taken before
// a watch's mutex_, which guards the stop flag, the subscribers and the bytes.
constexpr std::size_t kKeptStatusBytes = 32;
constexpr auto kBackOff = std::chrono::milliseconds(100);  // after a failed wait or poll

using Key = std::tuple<const GpibLibrary*, int, int, int>;

std::mutex registryMutex;
std::map<Key, std::shared_ptr<ServiceWatch>>& registry() {
  static std::map<Key, std::shared_ptr<ServiceWatch>> watches;
  return watches;
}

std::uint64_t nextSubscription = 1;  // guarded by registryMutex

}  // namespace

ServiceWatch::ServiceWatch(std::shared_ptr<const GpibLibrary> library, int ud) : lib_(std::move(library)), ud_(ud) {}

// Repeats the stop sequence of leave for a watch destroyed while its thread still runs, because
// destroying a joinable std::thread terminates the process. After a completed leave the thread is
// no longer joinable and nothing is waited for.
ServiceWatch::~ServiceWatch() {
  {
    std::lock_guard guard(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  if (thread_.joinable()) thread_.join();
}

ViStatus ServiceWatch::join(const std::shared_ptr<const GpibLibrary>& library, int board, int pad, int sad,
                            std::function<void()> notify, std::shared_ptr<ServiceWatch>& watch,
                            std::uint64_t& subscription) {
  std::lock_guard guard(registryMutex);
  std::shared_ptr<ServiceWatch>& entry = registry()[Key{library.get(), board, pad, sad}];
  if (!entry) {
    // The 100 ms timeout set here bounds each ibwait in run, and so how long a stop request can go
    // unseen there.
    const int ud = library->ibdev(board, pad, sad, ib::kT100ms, 1, 0);
    if (ud < 0) {
      // The lookup above already inserted a null entry; it is removed again, which also
      // invalidates `entry`.
      registry().erase(Key{library.get(), board, pad, sad});
      return statusOf(0, library->threadIberr());  // no descriptor for the thread
    }
    entry.reset(new ServiceWatch(library, ud));
    // The thread gets a plain pointer, so it does not keep the watch alive itself; leave and the
    // destructor join it before the object goes.
    ServiceWatch* self = entry.get();
    self->thread_ = std::thread([self] { self->run(); });
  }
  subscription = nextSubscription++;
  {
    std::lock_guard inner(entry->mutex_);
    entry->subscribers_[subscription] = std::move(notify);
  }
  watch = entry;
  return VI_SUCCESS;
}

// The last subscriber must not leave from within a notify callback: that runs on the watch's
// thread, which cannot join itself.
void ServiceWatch::leave(const std::shared_ptr<ServiceWatch>& watch, std::uint64_t subscription) {
  std::shared_ptr<ServiceWatch> last;
  {
    std::lock_guard guard(registryMutex);
    // Both locks are held from the erase to the registry removal, so no join can add a subscriber
    // to a watch that is about to stop.
    std::lock_guard inner(watch->mutex_);
    watch->subscribers_.erase(subscription);
    if (!watch->subscribers_.empty()) return;
    for (auto it = registry().begin(); it != registry().end(); ++it) {
      if (it->second == watch) {
        last = it->second;
        registry().erase(it);
        break;
      }
    }
  }
  // Outside the registry's lock: the thread takes up to one wait to see the stop.
  if (last) {
    {
      std::lock_guard guard(last->mutex_);
      last->stop_ = true;
    }
    last->stopped_.notify_all();
    if (last->thread_.joinable()) last->thread_.join();
  }
}

std::optional<std::uint8_t> ServiceWatch::takeStatusByte() {
  std::lock_guard guard(mutex_);
  if (statusBytes_.empty()) return std::nullopt;
  const std::uint8_t stb = statusBytes_.front();
  statusBytes_.pop_front();
  return stb;
}

void ServiceWatch::run() {
  auto pause = [this] {
    std::unique_lock lock(mutex_);
    // Waits on stopped_ instead of sleeping, so a stop request cuts the back-off short.
    stopped_.wait_for(lock, kBackOff, [this] { return stop_; });
  };
  for (;;) {
    {
      std::lock_guard guard(mutex_);
      if (stop_) break;
    }
    const int waited = lib_->ibwait(ud_, ib::kRqs | ib::kTimo);
    if (waited & ib::kErr) {
      pause();
      continue;
    }
    // A timeout without RQS only leads back to the stop check.
    if (!(waited & ib::kRqs)) continue;
    char stb = 0;
    if (lib_->ibrsp(ud_, &stb) & ib::kErr) {
      pause();
      continue;
    }
    std::vector<std::function<void()>> notify;
    {
      std::lock_guard guard(mutex_);
      // When nobody reads, the newest 32 bytes are kept: the 33rd pushes out the first.
      if (statusBytes_.size() == kKeptStatusBytes) statusBytes_.pop_front();
      statusBytes_.push_back(static_cast<std::uint8_t>(stb));
      // The callbacks are copied and then run without mutex_, so one of them may call
      // takeStatusByte without deadlocking.
      for (const auto& [id, callback] : subscribers_) notify.push_back(callback);
    }
    for (const auto& callback : notify) callback();
  }
  // Released by the thread itself after its last use, so no ibwait or ibrsp can be running on the
  // descriptor.
  lib_->ibonl(ud_, 0);
}

}  // namespace telmor::linuxgpib
