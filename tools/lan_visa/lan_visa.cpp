// libtelmor_lan_visa: the vi* functions that TELMOR32 and a GPIB INSTR host call, served
// over VXI-11 links to one gateway (TELMOR_LAN_HOST, default 127.0.0.1; TELMOR_LAN_PORT,
// default: the host's portmapper).  GPIB<n>::<pad>[::<sad>]::INSTR becomes the link
// gpib<n>,<pad>[,<sad>].  It lets the component run whole across a real socket: viWrite
// ends on the last block only, viRead follows VI_ATTR_TERMCHAR_EN, viLock takes an
// in-process lock and then the gateway's device lock, the session timeout becomes
// io_timeout.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lan_visa.h"
#include "visa/visa.h"
#include "vxi11_link.h"

namespace {

using telmor::vxi11::Link;

// The in-process part of a resource's exclusive lock, shared by its sessions.
struct ResourceLock {
  // Guards owner and depth. It stays held during the gateway's lock and unlock calls, so the local
  // and the remote lock change together.
  std::mutex mutex;
  std::condition_variable released;
  // 0 means free, which works because session handles start at 1.
  ViSession owner = 0;
  // How many viLock calls of the owner still await their viUnlock.
  unsigned depth = 0;
};

// Held by shared_ptr, so a call in progress keeps the session and its link alive while another
// thread closes the handle. For a resource manager `link` and `lock` stay null.
struct Session {
  std::string device;  // the link's device name
  ViSession handle = 0;
  ViSession rm = 0;  // the resource manager it was opened under (itself for one)
  bool manager = false;
  std::unique_ptr<Link> link;
  std::shared_ptr<ResourceLock> lock;
  ViUInt16 primary = 0;
  ViUInt16 secondary = VI_NO_SEC_ADDR;
  // In milliseconds, for transfers and device calls. The timeout given to viOpen covers the
  // opening alone and is not stored here.
  ViUInt32 timeout = 2000;
  ViUInt32 userData = 0;
  ViUInt8 termChar = '\n';
  bool termCharEnabled = false;
};

// `mutex` guards sessions, locks and next; observerMutex guards the observer and its context. The
// two atomics are read without either.
struct Library {
  std::mutex mutex;
  std::map<ViSession, std::shared_ptr<Session>> sessions;
  // Keyed by device name. Entries are not removed when sessions close, so sessions opened later on
  // the same device find the same lock.
  std::map<std::string, std::shared_ptr<ResourceLock>> locks;
  ViSession next = 1;
  std::atomic<unsigned long long> closedCalls{0};  // calls of links already closed
  std::atomic<bool> remoteLocks{true};
  std::mutex observerMutex;
  TelmorLanObserver observer = nullptr;
  void* observerContext = nullptr;
};

Library& library() {
  // Never deleted, so vi* calls made from static destructors or late threads still find it. The
  // first call creates it, even when several threads arrive at once.
  static Library* made = new Library;  // lives to the end of the process
  return *made;
}

// The observer runs with observerMutex held. It must not replace itself or make a vi* call that is
// observed in turn, since the same thread would then wait for a mutex it already holds. `bytes` is
// the caller's own buffer, or null for lock and unlock.
void observe(const Session& session, int operation, const std::uint8_t* bytes, std::size_t count) {
  Library& l = library();
  std::lock_guard guard(l.observerMutex);
  if (l.observer != nullptr) l.observer(l.observerContext, operation, session.device.c_str(), bytes, count);
}

// The shared_ptr is copied under the mutex, so the result stays usable after the handle is closed.
std::shared_ptr<Session> find(ViSession vi) {
  std::lock_guard guard(library().mutex);
  auto it = library().sessions.find(vi);
  return it == library().sessions.end() ? nullptr : it->second;
}

// Unknown handles and resource managers both give null, so the I/O calls answer
// VI_ERROR_INV_OBJECT for either and need not test `link`.
std::shared_ptr<Session> instrument(ViSession vi) {
  auto session = find(vi);
  return session && !session->manager ? session : nullptr;
}

// "GPIB<n>::<pad>[::<sad>]::INSTR" as the device name of a link.
bool deviceName(const char* resource, std::string& name, ViUInt16& primary, ViUInt16& secondary) {
  unsigned board = 0, pad = 0, sad = 0;
  int used = 0;
  // %n is not counted in the result and is stored only if INSTR matched, so `used` shows that the
  // whole name was read. "GPIB0::9::1::INSTR" gives 3 and used 18, the end of the string; with
  // another ending `used` stays 0 and resource[0] is 'G'.
  if (std::sscanf(resource, "GPIB%u::%u::%u::INSTR%n", &board, &pad, &sad, &used) == 3 && resource[used] == '\0') {
    name = "gpib" + std::to_string(board) + "," + std::to_string(pad) + "," + std::to_string(sad);
    primary = static_cast<ViUInt16>(pad);
    secondary = static_cast<ViUInt16>(sad);
    return true;
  }
  used = 0;
  if (std::sscanf(resource, "GPIB%u::%u::INSTR%n", &board, &pad, &used) == 2 && resource[used] == '\0') {
    // Built from the numbers and not from the text, so "GPIB0::09::INSTR" and "GPIB0::9::INSTR"
    // both become "gpib0,9" and share one lock. `secondary` is left as the caller set it,
    // VI_NO_SEC_ADDR.
    name = "gpib" + std::to_string(board) + "," + std::to_string(pad);
    primary = static_cast<ViUInt16>(pad);
    return true;
  }
  return false;
}

// Undoes one viLock. Inner levels only count down; the outermost one frees the gateway's lock and
// then the local one. The session must be an instrument, since `lock` is used unchecked.
ViStatus releaseLock(Session& session) {
  ResourceLock& lock = *session.lock;
  std::unique_lock guard(lock.mutex);
  if (lock.owner != session.handle) return VI_ERROR_SESN_NLOCKED;
  if (--lock.depth > 0) return VI_SUCCESS_NESTED_EXCLUSIVE;
  // Done before owner is cleared, so a waiting session of this process cannot ask for the
  // gateway's lock while this one still holds it.
  const ViStatus remote = library().remoteLocks ? session.link->unlock() : VI_SUCCESS;
  observe(session, TELMOR_LAN_UNLOCK, nullptr, 0);
  lock.owner = 0;
  // Unlocked first, so a woken waiter does not run straight into a held mutex.
  guard.unlock();
  lock.released.notify_all();
  // The local lock is free by now even if the gateway reported an error. "Not locked" from the
  // gateway counts as success, so a lock taken while remote locks were off can be released after
  // they are switched on.
  return remote < VI_SUCCESS && remote != VI_ERROR_SESN_NLOCKED ? remote : VI_SUCCESS;
}

}  // namespace

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi) {
  if (vi == nullptr) return VI_ERROR_USER_BUF;
  auto session = std::make_shared<Session>();
  session->manager = true;
  std::lock_guard guard(library().mutex);
  session->handle = library().next++;
  // A manager is its own resource manager, which is what VI_ATTR_RM_SESSION then answers for it.
  session->rm = session->handle;
  library().sessions[session->handle] = session;
  *vi = session->handle;
  return VI_SUCCESS;
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode, ViUInt32 timeout,
                                                 ViPSession vi) {
  auto rm = find(sesn);
  if (!rm || !rm->manager) return VI_ERROR_INV_OBJECT;
  if (name == nullptr || vi == nullptr) return VI_ERROR_USER_BUF;
  auto session = std::make_shared<Session>();
  telmor::vxi11::LinkTarget target;
  if (!deviceName(name, target.device, session->primary, session->secondary)) return VI_ERROR_INV_RSRC_NAME;
  session->device = target.device;
  const char* host = std::getenv("TELMOR_LAN_HOST");
  const char* port = std::getenv("TELMOR_LAN_PORT");
  target.host = host != nullptr ? host : "127.0.0.1";
  target.port = port != nullptr ? static_cast<std::uint16_t>(std::atoi(port)) : 0;
  // The link is opened before the library mutex is taken, so a slow gateway does not hold up other
  // sessions. A timeout of 0 becomes 5000 ms.
  const ViStatus opened = Link::open(target, timeout > 0 ? timeout : 5000, session->link);
  if (opened < VI_SUCCESS) return opened;
  std::lock_guard guard(library().mutex);
  // The first session on a device finds an empty entry and makes the lock; the others share it.
  auto& lock = library().locks[target.device];
  if (!lock) lock = std::make_shared<ResourceLock>();
  session->lock = lock;
  session->rm = sesn;
  session->handle = library().next++;
  // Entered last, when link and lock are set, so no other thread can find a half-made session.
  library().sessions[session->handle] = session;
  *vi = session->handle;
  return VI_SUCCESS;
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viClose(ViObject vi) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard guard(library().mutex);
    auto it = library().sessions.find(vi);
    if (it == library().sessions.end()) return VI_ERROR_INV_OBJECT;
    session = it->second;
    // Removed before anything else, so a second viClose of the same handle gets
    // VI_ERROR_INV_OBJECT.
    library().sessions.erase(it);
    // The resource manager takes its sessions with it.
    if (session->manager) {
      for (auto open = library().sessions.begin(); open != library().sessions.end();)
        open = open->second->rm == session->handle ? library().sessions.erase(open) : std::next(open);
    }
  }
  // Keeps this link's calls in the total of telmor_lan_visa_calls now that the session has left
  // the map.
  if (session->link) library().closedCalls += session->link->calls();
  if (session->lock) {
    std::lock_guard guard(session->lock->mutex);
    // A lock still held is dropped at whatever depth, or the device would stay locked under a
    // handle nobody can use. No unlock call is sent: the gateway's lock ends with the link.
    if (session->lock->owner == session->handle) {
      session->lock->owner = 0;
      session->lock->depth = 0;
    }
    session->lock->released.notify_all();
  }
  return VI_SUCCESS;  // the link goes with the session (destroy_link)
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  auto session = instrument(vi);
  if (!session) return VI_ERROR_INV_OBJECT;
  std::size_t written = 0;
  // `true` asks for the end mark on the last block. `written` is passed on even when the call
  // fails, so the caller learns how far a broken transfer got.
  const ViStatus status = session->link->write(buf, cnt, true, session->timeout, written);
  if (retCnt != nullptr) *retCnt = static_cast<ViUInt32>(written);
  observe(*session, TELMOR_LAN_WRITE, buf, written);
  return status;
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  auto session = instrument(vi);
  if (!session) return VI_ERROR_INV_OBJECT;
  std::size_t got = 0;
  std::optional<std::uint8_t> termChar;
  // Left empty unless enabled, so a '\n' inside binary data does not end the read.
  if (session->termCharEnabled) termChar = session->termChar;
  const ViStatus status = session->link->read(buf, cnt, termChar, session->timeout, got);
  if (retCnt != nullptr) *retCnt = static_cast<ViUInt32>(got);
  observe(*session, TELMOR_LAN_READ, buf, got);
  return status;
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viClear(ViSession vi) {
  auto session = instrument(vi);
  return session ? session->link->clear(session->timeout) : VI_ERROR_INV_OBJECT;
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viReadSTB(ViSession vi, ViPUInt16 status) {
  auto session = instrument(vi);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (status == nullptr) return VI_ERROR_USER_BUF;
  return session->link->readStatusByte(session->timeout, *status);
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viAssertTrigger(ViSession vi, ViUInt16 protocol) {
  auto session = instrument(vi);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
  return session->link->trigger(session->timeout);
}

// Takes the lock in two steps under one timeout: first against sessions of this process, then
// against other clients of the gateway. Only exclusive locks are supported, and the key arguments
// are ignored.
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId,
                                                 ViPKeyId) {
  auto session = instrument(vi);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (lockType != VI_EXCLUSIVE_LOCK) return VI_ERROR_INV_LOCK_TYPE;
  ResourceLock& lock = *session->lock;
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock guard(lock.mutex);
  // Nesting stays local: three viLock calls send one lock to the gateway, and the third viUnlock
  // sends the one unlock.
  if (lock.owner == session->handle) {
    ++lock.depth;
    return VI_SUCCESS_NESTED_EXCLUSIVE;
  }
  // The mutex is free during the wait, and the condition is tested again at each wake-up. With a
  // timeout of 0 it is tested without waiting.
  if (!lock.released.wait_for(guard, std::chrono::milliseconds(timeout), [&] { return lock.owner == 0; }))
    return VI_ERROR_TMO;
  // Other hosts are kept out by the gateway's lock, for what is left of the timeout.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // With a timeout of 1000 and 300 ms spent, 700 are left. The comparison keeps a longer wait from
  // wrapping the unsigned difference round to a huge value.
  const ViUInt32 left = timeout > spent.count() ? static_cast<ViUInt32>(timeout - spent.count()) : 0;
  const ViStatus remote = library().remoteLocks ? session->link->lock(left) : VI_SUCCESS;
  // owner is still 0 here, so a refusal by the gateway leaves the resource free for the next
  // session.
  if (remote < VI_SUCCESS) return remote;
  // For a lock the count argument carries the milliseconds left, not a number of bytes.
  observe(*session, TELMOR_LAN_LOCK, nullptr, left);
  lock.owner = session->handle;
  lock.depth = 1;
  return VI_SUCCESS;
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viUnlock(ViSession vi) {
  auto session = instrument(vi);
  return session ? releaseLock(*session) : VI_ERROR_INV_OBJECT;
}

// Uses find and not instrument because resource managers have attributes too; only the GPIB
// addresses are refused for them.
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attribute, void* value) {
  auto session = find(vi);
  if (!session) return VI_ERROR_INV_OBJECT;
  if (value == nullptr) return VI_ERROR_USER_BUF;
  // Copies exactly the size of the value passed in, so the caller's variable must have the
  // attribute's type: ViUInt16 for an address, ViUInt8 for the termination character.
  auto put = [value](auto v) -> ViStatus {
    std::memcpy(value, &v, sizeof v);
    return VI_SUCCESS;
  };
  switch (attribute) {
    case VI_ATTR_TMO_VALUE:
      return put(session->timeout);
    case VI_ATTR_USER_DATA:
      return put(session->userData);
    case VI_ATTR_RM_SESSION:
      return put(session->rm);
    case VI_ATTR_GPIB_PRIMARY_ADDR:
      return session->manager ? VI_ERROR_NSUP_ATTR : put(session->primary);
    case VI_ATTR_GPIB_SECONDARY_ADDR:
      return session->manager ? VI_ERROR_NSUP_ATTR : put(session->secondary);
    case VI_ATTR_TERMCHAR:
      return put(session->termChar);
    case VI_ATTR_TERMCHAR_EN:
      // The cast widens a C++ bool to ViBoolean; without it only part of the caller's variable
      // would be written.
      return put(static_cast<ViBoolean>(session->termCharEnabled));
    default:
      return VI_ERROR_NSUP_ATTR;
  }
}

// Values are cut to the field's width, so a termination character of 0x10A is stored as 0x0A.
// Transfers read these fields when they start, so a change applies from the next call.
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState value) {
  auto session = find(vi);
  if (!session) return VI_ERROR_INV_OBJECT;
  switch (attribute) {
    case VI_ATTR_TMO_VALUE:
      session->timeout = static_cast<ViUInt32>(value);
      return VI_SUCCESS;
    case VI_ATTR_USER_DATA:
      session->userData = static_cast<ViUInt32>(value);
      return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
      session->termChar = static_cast<ViUInt8>(value);
      return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
      session->termCharEnabled = value != 0;
      return VI_SUCCESS;
    default:
      return VI_ERROR_NSUP_ATTR;
  }
}

// Only the component's pause before it talks to a new interpreter: no events are queued
// here, so a wait lasts its timeout.
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viEnableEvent(ViSession vi, ViEventType, ViUInt16, ViEventFilter) {
  return find(vi) ? VI_SUCCESS : VI_ERROR_INV_OBJECT;
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viWaitOnEvent(ViSession vi, ViEventType, ViUInt32 timeout, ViPEventType,
                                                        ViPEvent) {
  auto session = find(vi);
  if (!session) return VI_ERROR_INV_OBJECT;
  std::mutex mutex;
  // Local to this call, so nothing can notify it, and the false condition sends stray wake-ups
  // back to waiting. A timeout of 0 returns at once.
  std::condition_variable never;
  std::unique_lock guard(mutex);
  never.wait_for(guard, std::chrono::milliseconds(timeout), [] { return false; });
  return VI_ERROR_TMO;
}

// Observer and context change together under the mutex, so no call sees a mixed pair. Once this
// returns, the previous observer is no longer running; null turns observation off.
extern "C" void telmor_lan_visa_observe(TelmorLanObserver observer, void* context) {
  Library& l = library();
  std::lock_guard guard(l.observerMutex);
  l.observer = observer;
  l.observerContext = context;
}

// Adds the calls of closed links to those of open ones: 12 from closed links and 3 and 4 from two
// open ones give 19. Managers have no link and are skipped.
extern "C" unsigned long long telmor_lan_visa_calls(void) {
  Library& l = library();
  unsigned long long total = l.closedCalls;
  std::lock_guard guard(l.mutex);
  for (const auto& [handle, session] : l.sessions) {
    if (session->link) total += session->link->calls();
  }
  return total;
}

// Off, viLock and viUnlock keep sessions of this process apart but send nothing to the gateway.
// Only outermost locks and unlocks look at the flag.
extern "C" void telmor_lan_visa_remote_locks(int on) { library().remoteLocks = on != 0; }
