// Sessions: the resource manager, opening GPIB and GPIB-VXI resources by resource string,
// closing, and the session attributes.
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

#include "config/active.h"
#include "formatted/hooks.h"
#include "resources/attributes.h"
#include "resources/names.h"
#include "state.h"
#include "transports/transport.h"
#include "vxi/open.h"

using namespace visasim::detail;
using visasim::Call;

namespace {

ViStatus lockForOpen(const std::shared_ptr<Session>& session, ViUInt32 timeout);

}  // namespace

// Each call makes a separate resource manager session with its own handle, and the sessions opened
// through it become its children.
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi) {
  Record rec(Call::OpenDefaultRM, 0);
  return rec.done(guarded([&]() -> ViStatus {
    // The fault is looked up before any argument is checked, so an injected failure takes
    // precedence over the errors the call would otherwise report.
    const Firing fault = fireFault(Call::OpenDefaultRM, 0);
    if (fault.failsNow()) return fault.status;
    if (vi == nullptr) return VI_ERROR_USER_BUF;
    // The configuration is read (and its boards brought up) by the first resource manager.
    if (!activeConfiguration()) return VI_ERROR_SYSTEM_ERROR;
    State& s = state();
    auto session = std::make_shared<Session>();
    session->kind = Kind::ResourceManager;
    {
      std::lock_guard guard(s.mutex);
      session->handle = s.nextHandle++;
      // A resource manager is its own manager, so VI_ATTR_RM_SESSION answers on it too.
      session->rm = session->handle;
      s.sessions.emplace(session->handle, session);
    }
    *vi = session->handle;
    if (rec.on()) rec.entry().opened = session->handle;
    return fault.finish(VI_SUCCESS);
  }));
}

// Builds the session privately, prepares it with its interface or transport, and only then enters
// it in the session table, so that no other thread can find it half made. A requested lock is
// taken last, since waiting for it needs a session that can be closed meanwhile.
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout,
                                                 ViPSession vi) {
  Record rec(Call::Open, sesn);
  // Recorded before the work starts, so an open that fails still shows what was asked for.
  if (rec.on()) {
    rec.entry().timeout = timeout;
    rec.entry().value = mode;
    if (name != nullptr) rec.entry().resource = name;
  }
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::Open, sesn);
    if (fault.failsNow()) return fault.status;
    auto rm = findSession(sesn);
    if (!rm || rm->kind != Kind::ResourceManager) return VI_ERROR_INV_OBJECT;
    if (vi == nullptr) return VI_ERROR_USER_BUF;
    if (name == nullptr) return VI_ERROR_INV_RSRC_NAME;
    const auto address = parseResourceName(name);
    if (!address) return VI_ERROR_INV_RSRC_NAME;
    // Any bit other than these two is refused. With VI_EXCLUSIVE_LOCK as 1 and VI_LOAD_CONFIG as
    // 4, mode 5 passes, while mode 3 leaves bit 2 over and fails.
    if ((mode & ~static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK | VI_LOAD_CONFIG)) != 0) return VI_ERROR_INV_ACC_MODE;

    State& s = state();
    auto session = std::make_shared<Session>();
    session->kind = Kind::Instrument;
    session->rm = sesn;
    session->parent = sesn;
    // The session keeps the canonical spelling and not the caller's.
    session->resourceName = canonicalName(*address);
    session->interfaceNumber = address->board;
    // Identifies the resource and not the session: sessions opened on the same resource get the
    // same key and so share one LockState.
    std::uint64_t lockKey = 0;
    if (address->interfaceType == VI_INTF_GPIB_VXI) {
      const ViStatus prepared = prepareVxiSession(*session, *address);
      if (prepared < 0) return prepared;
      lockKey = vxiResourceKey(*address);
    } else if (address->interfaceType == VI_INTF_TCPIP) {
      session->interfaceType = VI_INTF_TCPIP;
      session->lanHost = address->host;
      session->lanDevice = address->device;
      if (!lanAnswers(address->host, address->device)) return VI_ERROR_RSRC_NFOUND;
      // The top bit keeps these apart from the GPIB addresses' keys.
      lockKey = std::hash<std::string>{}(session->resourceName) | (std::uint64_t{1} << 63);
    } else {
      session->board = address->board;
      session->primary = address->primary;
      session->secondary = address->secondary;
      // The handle is assigned before the transport opens the session, so the transport already
      // sees the final one. The session is not yet in the table, so a failed open here has no
      // entry to remove.
      session->handle = s.nextHandle++;
      const ViStatus opened = transportFor(address->board).open(*session);
      if (opened < 0) return opened;
      lockKey = resourceKey(address->board, address->primary, address->secondary);
    }
    {
      std::lock_guard guard(s.mutex);
      // The resource manager may have been closed while the device was being opened. What was
      // acquired has to be given back here, because a session outside the table would never be
      // reached by closeSession.
      if (s.sessions.find(sesn) == s.sessions.end()) {
        releaseVxiSession(*session);
        if (!session->vxi) transportOf(*session).closed(*session);
        return VI_ERROR_INV_OBJECT;
      }
      // The first session on a resource creates the lock state and later ones reuse it.
      auto& lock = s.locks[lockKey];
      if (!lock) lock = std::make_shared<LockState>();
      session->lock = lock;
      // A handle that is still 0 has not been assigned yet; the GPIB branch above has already set
      // its own.
      if (session->handle == 0) session->handle = s.nextHandle++;
      s.sessions.emplace(session->handle, session);
      rm->children.push_back(session->handle);
    }
    if ((mode & VI_EXCLUSIVE_LOCK) != 0) {
      const ViStatus locked = lockForOpen(session, timeout);
      if (locked < 0) {
        // The session is already in the table and in its parent's list, so a failed lock needs the
        // full close and not just an early return.
        closeSession(session);
        return locked;
      }
    }
    *vi = session->handle;
    if (rec.on()) rec.entry().opened = session->handle;
    return fault.finish(VI_SUCCESS);
  }));
}

namespace {

// Takes the exclusive lock for a session that viOpen has just entered in the table, waiting up to
// `timeout` for the present owner to release it. When locks are ignored it succeeds at once and
// records no owner.
ViStatus lockForOpen(const std::shared_ptr<Session>& session, ViUInt32 timeout) {
  if (state().locksIgnored) return VI_SUCCESS;
  LockState& lock = *session->lock;
  const Deadline deadline = deadlineAfter(timeout);
  std::unique_lock guard(lock.mutex);
  // The wait also ends when the session itself is closed. closeSession marks it closed and then
  // notifies under this same mutex, so the wake-up can't be missed even with an infinite timeout.
  auto free = [&] { return lock.owner == 0 || session->closed; };
  if (deadline.infinite) {
    lock.released.wait(guard, free);
  } else if (!lock.released.wait_until(guard, deadline.at, free)) {
    return VI_ERROR_TMO;
  }
  // The wait may have ended because of the close and not because the lock came free, so ownership
  // must not be taken before this check.
  if (session->closed) return VI_ERROR_INV_OBJECT;
  lock.owner = session->handle;
  lock.depth = 1;
  return VI_SUCCESS;
}

}  // namespace

// Closes any kind of session in the table: a resource manager, an instrument, a find list or an
// event context. Closing a resource manager also closes everything opened through it.
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viClose(ViObject vi) {
  Record rec(Call::Close, vi);
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::Close, vi);
    if (fault.failsNow()) return fault.status;
    // Closing VI_NULL is a warning and not an error, and it is answered before the lookup, which
    // would report an invalid object.
    if (vi == VI_NULL) return fault.finish(VI_WARN_NULL_OBJECT);
    auto session = findSession(vi);
    if (!session) return VI_ERROR_INV_OBJECT;
    closeSession(session);
    return fault.finish(VI_SUCCESS);
  }));
}

namespace {

// The value of `attribute` on `session`, or the status that refuses it.
ViStatus readAttribute(const Session& session, ViAttr attribute, AttrValue& out) {
  const bool instrument = session.kind == Kind::Instrument;
  // User data, timeout and resource manager are answered for whatever kind of session arrives;
  // from the GPIB addresses on, the kind decides.
  switch (attribute) {
    case VI_ATTR_USER_DATA_32:
      out = AttrValue{AttrType::U32, session.userData32.load(), {}};
      return VI_SUCCESS;
    case VI_ATTR_USER_DATA_64:
      out = AttrValue{AttrType::U64, session.userData64.load(), {}};
      return VI_SUCCESS;
    case VI_ATTR_TMO_VALUE:
      out = AttrValue{AttrType::U32, session.timeout.load(), {}};
      return VI_SUCCESS;
    case VI_ATTR_RM_SESSION:
      out = AttrValue{AttrType::U32, session.rm, {}};
      return VI_SUCCESS;
    case VI_ATTR_GPIB_PRIMARY_ADDR:
      if (!instrument) return VI_ERROR_NSUP_ATTR;
      out = AttrValue{AttrType::U16, session.primary, {}};
      return VI_SUCCESS;
    case VI_ATTR_GPIB_SECONDARY_ADDR:
      if (!instrument) return VI_ERROR_NSUP_ATTR;
      out = AttrValue{AttrType::U16, session.secondary, {}};
      return VI_SUCCESS;
    default: {
      if (session.kind == Kind::EventContext) {
        if (attribute != VI_ATTR_EVENT_TYPE) return VI_ERROR_NSUP_ATTR;
        out = AttrValue{AttrType::U32, session.eventType, {}};
        return VI_SUCCESS;
      }
      if (!instrument) return VI_ERROR_NSUP_ATTR;
      ViUInt64 value = 0;
      unsigned size = 0;
      // The formatted I/O buffers are asked first. Only "not supported" passes the attribute on to
      // the resource's own table; any other failure is final.
      const ViStatus status = telmor::formatted::readBufferAttribute(session.handle, attribute, value, size);
      if (status != VI_ERROR_NSUP_ATTR) {
        // The buffer code reports a size in bytes: 2 makes a 16-bit value and any other size a
        // 32-bit one.
        if (status >= 0) out = AttrValue{size == 2 ? AttrType::U16 : AttrType::U32, value, {}};
        return status;
      }
      return readResourceAttribute(session, attribute, out);
    }
  }
}

}  // namespace

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attrName, void _VI_PTR attrValue) {
  Record rec(Call::GetAttribute, vi);
  if (rec.on()) rec.entry().attribute = attrName;
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::GetAttribute, vi);
    if (fault.failsNow()) return fault.status;
    auto session = findSession(vi);
    if (!session) return VI_ERROR_INV_OBJECT;
    if (session->kind == Kind::FindList) return VI_ERROR_NSUP_ATTR;
    // Without this check an event context would answer for user data, timeout and the other cases
    // that readAttribute handles before it looks at the kind.
    if (session->kind == Kind::EventContext && attrName != VI_ATTR_EVENT_TYPE) return VI_ERROR_NSUP_ATTR;
    AttrValue value;
    const ViStatus status = readAttribute(*session, attrName, value);
    if (status < 0) return status;
    // Checked after the attribute has been read, so an unsupported attribute is reported as such
    // even with a null pointer, and nothing is stored on any error.
    if (attrValue == nullptr) return VI_ERROR_USER_BUF;
    storeAttribute(value, attrValue);
    if (rec.on()) rec.entry().value = value.value;
    return fault.finish(VI_SUCCESS);
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue) {
  Record rec(Call::SetAttribute, vi);
  if (rec.on()) {
    rec.entry().attribute = attrName;
    rec.entry().value = static_cast<std::uint64_t>(attrValue);
  }
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::SetAttribute, vi);
    if (fault.failsNow()) return fault.status;
    auto session = findSession(vi);
    if (!session) return VI_ERROR_INV_OBJECT;
    // Neither of these kinds has an attribute that can be set, so they are turned away before the
    // switch.
    if (session->kind == Kind::EventContext || session->kind == Kind::FindList) return VI_ERROR_NSUP_ATTR;
    const auto value = static_cast<std::uint64_t>(attrValue);
    ViStatus status = VI_SUCCESS;
    switch (attrName) {
      case VI_ATTR_USER_DATA_32:
        // Refused instead of cut down: 0x100000000 would otherwise be stored as 0.
        if (value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
        session->userData32 = static_cast<ViUInt32>(value);
        break;
      case VI_ATTR_USER_DATA_64:
        session->userData64 = value;
        break;
      case VI_ATTR_TMO_VALUE:
        // The limit still admits 0xFFFFFFFF, which is VI_TMO_INFINITE.
        if (value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
        session->timeout = static_cast<ViUInt32>(value);
        break;
      case VI_ATTR_RM_SESSION:
        return VI_ERROR_ATTR_READONLY;
      case VI_ATTR_GPIB_PRIMARY_ADDR:
      case VI_ATTR_GPIB_SECONDARY_ADDR:
        // A session without these attributes reports them as unsupported; an instrument has them
        // but reports them as read-only.
        if (session->kind != Kind::Instrument) return VI_ERROR_NSUP_ATTR;
        return VI_ERROR_ATTR_READONLY;
      default:
        if (session->kind != Kind::Instrument) return VI_ERROR_NSUP_ATTR;
        status = telmor::formatted::writeBufferAttribute(vi, attrName, value);
        // As in reading, the buffers get the first chance, and the resource is tried only when
        // they don't know the attribute.
        if (status == VI_ERROR_NSUP_ATTR) status = writeResourceAttribute(*session, attrName, value);
        // Only negative values are errors. A positive status, a warning, stays in `status` and is
        // returned at the end.
        if (status < 0) return status;
        break;
    }
    return fault.finish(status);
  }));
}
