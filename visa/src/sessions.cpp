// Sessions: the resource manager, opening GPIB instruments by resource string, closing,
// and the session attributes.
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

#include "formatted/hooks.h"
#include "state.h"

using namespace visasim::detail;
using visasim::Call;

namespace visasim::detail {

struct Address {
  ViUInt16 board = 0;
  ViUInt16 primary = 0;
  ViUInt16 secondary = VI_NO_SEC_ADDR;
};

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Reads decimal digits up to `limit`; false when there are none or the value is too big.
bool takeNumber(std::string_view& text, unsigned limit, ViUInt16& value) {
  std::size_t used = 0;
  unsigned number = 0;
  while (used < text.size() && text[used] >= '0' && text[used] <= '9') {
    number = number * 10 + static_cast<unsigned>(text[used] - '0');
    if (number > limit) return false;
    ++used;
  }
  if (used == 0) return false;
  value = static_cast<ViUInt16>(number);
  text.remove_prefix(used);
  return true;
}

bool takeSeparator(std::string_view& text) {
  if (!text.starts_with("::")) return false;
  text.remove_prefix(2);
  return true;
}

}  // namespace

// "GPIB[board]::primary[::secondary]::INSTR", any case.
std::optional<Address> parseResource(std::string_view text) {
  Address address;
  if (!startsWithNoCase(text, "GPIB")) return std::nullopt;
  text.remove_prefix(4);
  if (!text.empty() && text[0] >= '0' && text[0] <= '9' && !takeNumber(text, 0xFFFE, address.board))
    return std::nullopt;
  if (!takeSeparator(text) || !takeNumber(text, 30, address.primary) || !takeSeparator(text)) return std::nullopt;
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    if (!takeNumber(text, 30, address.secondary) || !takeSeparator(text)) return std::nullopt;
  }
  if (text.size() != 5 || !startsWithNoCase(text, "INSTR")) return std::nullopt;
  return address;
}

}  // namespace visasim::detail

namespace {

ViStatus lockForOpen(const std::shared_ptr<Session>& session, ViUInt32 timeout);

}  // namespace

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi) {
  Record rec(Call::OpenDefaultRM, 0);
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::OpenDefaultRM, 0);
    if (fault.failsNow()) return fault.status;
    if (vi == nullptr) return VI_ERROR_USER_BUF;
    State& s = state();
    auto session = std::make_shared<Session>();
    session->kind = Kind::ResourceManager;
    {
      std::lock_guard guard(s.mutex);
      session->handle = s.nextHandle++;
      session->rm = session->handle;
      s.sessions.emplace(session->handle, session);
    }
    *vi = session->handle;
    if (rec.on()) rec.entry().opened = session->handle;
    return fault.finish(VI_SUCCESS);
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout,
                                                 ViPSession vi) {
  Record rec(Call::Open, sesn);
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
    const auto address = parseResource(name);
    if (!address) return VI_ERROR_INV_RSRC_NAME;
    if ((mode & ~static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK | VI_LOAD_CONFIG)) != 0) return VI_ERROR_INV_ACC_MODE;

    State& s = state();
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard guard(s.mutex);
      auto it = s.devices.find(deviceKey(address->board, address->primary));
      if (it != s.devices.end()) slot = it->second;
    }
    if (!slot) return VI_ERROR_RSRC_NFOUND;
    {
      std::lock_guard device(slot->deviceMutex);
      if (!slot->device->answers(address->secondary)) return VI_ERROR_RSRC_NFOUND;
    }

    auto session = std::make_shared<Session>();
    session->kind = Kind::Instrument;
    session->rm = sesn;
    session->parent = sesn;
    session->board = address->board;
    session->primary = address->primary;
    session->secondary = address->secondary;
    {
      std::lock_guard guard(s.mutex);
      if (s.sessions.find(sesn) == s.sessions.end()) return VI_ERROR_INV_OBJECT;
      auto& lock = s.locks[resourceKey(address->board, address->primary, address->secondary)];
      if (!lock) lock = std::make_shared<LockState>();
      session->lock = lock;
      session->handle = s.nextHandle++;
      s.sessions.emplace(session->handle, session);
      rm->children.push_back(session->handle);
    }
    if ((mode & VI_EXCLUSIVE_LOCK) != 0) {
      const ViStatus locked = lockForOpen(session, timeout);
      if (locked < 0) {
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

ViStatus lockForOpen(const std::shared_ptr<Session>& session, ViUInt32 timeout) {
  if (state().locksIgnored) return VI_SUCCESS;
  LockState& lock = *session->lock;
  const Deadline deadline = deadlineAfter(timeout);
  std::unique_lock guard(lock.mutex);
  auto free = [&] { return lock.owner == 0 || session->closed; };
  if (deadline.infinite) {
    lock.released.wait(guard, free);
  } else if (!lock.released.wait_until(guard, deadline.at, free)) {
    return VI_ERROR_TMO;
  }
  if (session->closed) return VI_ERROR_INV_OBJECT;
  lock.owner = session->handle;
  lock.depth = 1;
  return VI_SUCCESS;
}

}  // namespace

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viClose(ViObject vi) {
  Record rec(Call::Close, vi);
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(Call::Close, vi);
    if (fault.failsNow()) return fault.status;
    if (vi == VI_NULL) return fault.finish(VI_WARN_NULL_OBJECT);
    auto session = findSession(vi);
    if (!session) return VI_ERROR_INV_OBJECT;
    closeSession(session);
    return fault.finish(VI_SUCCESS);
  }));
}

namespace {

enum class AttrType { U16, U32, U64 };

struct AttrValue {
  AttrType type = AttrType::U32;
  std::uint64_t value = 0;
};

// The value of `attribute` on `session`, or the status that refuses it.
ViStatus readAttribute(const Session& session, ViAttr attribute, AttrValue& out) {
  const bool instrument = session.kind == Kind::Instrument;
  switch (attribute) {
    case VI_ATTR_USER_DATA_32:
      out = {AttrType::U32, session.userData32.load()};
      return VI_SUCCESS;
    case VI_ATTR_USER_DATA_64:
      out = {AttrType::U64, session.userData64.load()};
      return VI_SUCCESS;
    case VI_ATTR_TMO_VALUE:
      out = {AttrType::U32, session.timeout.load()};
      return VI_SUCCESS;
    case VI_ATTR_RM_SESSION:
      out = {AttrType::U32, session.rm};
      return VI_SUCCESS;
    case VI_ATTR_GPIB_PRIMARY_ADDR:
      if (!instrument) return VI_ERROR_NSUP_ATTR;
      out = {AttrType::U16, session.primary};
      return VI_SUCCESS;
    case VI_ATTR_GPIB_SECONDARY_ADDR:
      if (!instrument) return VI_ERROR_NSUP_ATTR;
      out = {AttrType::U16, session.secondary};
      return VI_SUCCESS;
    default: {
      if (!instrument) return VI_ERROR_NSUP_ATTR;
      ViUInt64 value = 0;
      unsigned size = 0;
      const ViStatus status = telmor::formatted::readBufferAttribute(session.handle, attribute, value, size);
      if (status >= 0) out = {size == 2 ? AttrType::U16 : AttrType::U32, value};
      return status;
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
    if (session->kind == Kind::EventContext) return VI_ERROR_NSUP_ATTR;
    AttrValue value;
    const ViStatus status = readAttribute(*session, attrName, value);
    if (status < 0) return status;
    if (attrValue == nullptr) return VI_ERROR_USER_BUF;
    switch (value.type) {
      case AttrType::U16: {
        const auto v = static_cast<ViUInt16>(value.value);
        std::memcpy(attrValue, &v, sizeof v);
        break;
      }
      case AttrType::U32: {
        const auto v = static_cast<ViUInt32>(value.value);
        std::memcpy(attrValue, &v, sizeof v);
        break;
      }
      case AttrType::U64: {
        const ViUInt64 v = value.value;
        std::memcpy(attrValue, &v, sizeof v);
        break;
      }
    }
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
    if (session->kind == Kind::EventContext) return VI_ERROR_NSUP_ATTR;
    const auto value = static_cast<std::uint64_t>(attrValue);
    ViStatus status = VI_SUCCESS;
    switch (attrName) {
      case VI_ATTR_USER_DATA_32:
        if (value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
        session->userData32 = static_cast<ViUInt32>(value);
        break;
      case VI_ATTR_USER_DATA_64:
        session->userData64 = value;
        break;
      case VI_ATTR_TMO_VALUE:
        if (value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
        session->timeout = static_cast<ViUInt32>(value);
        break;
      case VI_ATTR_RM_SESSION:
        return VI_ERROR_ATTR_READONLY;
      case VI_ATTR_GPIB_PRIMARY_ADDR:
      case VI_ATTR_GPIB_SECONDARY_ADDR:
        if (session->kind != Kind::Instrument) return VI_ERROR_NSUP_ATTR;
        return VI_ERROR_ATTR_READONLY;
      default:
        if (session->kind != Kind::Instrument) return VI_ERROR_NSUP_ATTR;
        status = telmor::formatted::writeBufferAttribute(vi, attrName, value);
        if (status < 0) return status;
        break;
    }
    return fault.finish(status);
  }));
}
