// viMapAddress, viUnmapAddress, viPeek and viPoke on GPIB-VXI INSTR and MEMACC sessions: a
// window of the component (TELMOR_mapAddress) per session.  The address viMapAddress gives
// is the component's window address, for viPeek and viPoke only (VI_ATTR_WIN_ACCESS is
// VI_USE_OPERS): it cannot be dereferenced.
#include <cstdint>

#include "vxi/target.h"

using namespace visasim::detail;
using visasim::Call;

namespace {

// Gives each session one window onto VXI address space and serves single-location peeks and pokes
// through it. Both map entry points end in mapAddress, which stores the window in the session's
// VxiSession under windowMutex. Peeks and pokes are checked against that stored window before the
// component is called, and unmapping clears it. Mapping and unmapping take windowMutex first and
// the interface's call lock second, and any new path needing both must keep that order.
// throughWindow holds them one after the other, not together.
constexpr unsigned kWindowClasses = kInstr | kMemacc;

ViStatus mapAddress(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize size, ViBoolean access,
                    ViPAddr address) {
  Record rec(Call::MapAddress, vi);
  if (rec.on()) {
    rec.entry().value = offset;
    rec.entry().count = static_cast<ViUInt32>(size);
  }
  return rec.done(guarded([&]() -> ViStatus {
    Session* session = nullptr;
    ViStatus status = vxiTarget(vi, kWindowClasses, session);
    if (status < 0) return status;
    if (address == nullptr) return VI_ERROR_USER_BUF;
    // Refused up front because the address handed out is the component's, not a pointer into this
    // process.
    if (access != VI_FALSE) return VI_ERROR_INV_ACC_MODE;  // no window this host can dereference
    // The size is narrowed to ViUInt32 for the component further down, so a larger one has to be
    // stopped here.
    if (size == 0 || beyond32Bits(size)) return VI_ERROR_INV_SIZE;
    ViUInt64 absolute = 0;
    status = absoluteOffset(*session, space, offset, size, absolute);
    // The caller of viMapAddress passed a size, not a length, so the range error is reported under
    // that name.
    if (status < 0) return status == VI_ERROR_INV_LENGTH ? VI_ERROR_INV_SIZE : status;
    VxiSession& vxi = *session->vxi;
    // Held until the return, so that two threads on one session cannot both find it unmapped and
    // both map.
    std::lock_guard window(vxi.windowMutex);
    if (vxi.window) return VI_ERROR_WINDOW_MAPPED;
    Interface& interface = *vxi.interface;
    Interface::Call call(interface, session->timeout.load());
    if (call.status() < 0) return call.status();
    const Window asked{space, static_cast<ViUInt32>(absolute), static_cast<ViUInt32>(size)};
    ViUInt32 given = 0;
    status = call.check(interface.exports.mapAddress(call.data(), asked.space, asked.offset, asked.size, &given));
    if (status < 0) return status;
    // `current` is per interface and follows the latest mapping of any session, while `vxi.window`
    // is this session's own. Both are written only after the component accepted the window, so a
    // failed mapping leaves the session free to try again.
    interface.current = asked;
    vxi.window = asked;
    // The offset as the caller gave it, kept beside the absolute one in `asked`.
    vxi.windowOffset = offset;
    vxi.windowAddress = given;
    *address = reinterpret_cast<ViAddr>(static_cast<std::uintptr_t>(given));
    return status;
  }));
}

// The component's address of `address` when it lies in the session's window with room for
// `width` bytes; false otherwise.
bool inWindow(VxiSession& vxi, ViAddr address, ViUInt16 width, ViUInt32& at) {
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  std::lock_guard window(vxi.windowMutex);
  // The lower bound must be tested first, or the unsigned subtraction would wrap. With a window of
  // 0x100 bytes at 0x1000, a 2-byte access at 0x10FE gives 0xFE + 2 = 0x100 and passes, while
  // 0x10FF gives 0x101 and is refused.
  if (!vxi.window || value < vxi.windowAddress || value - vxi.windowAddress + width > vxi.window->size) return false;
  at = static_cast<ViUInt32>(value);
  return true;
}

// One location through the session's window: `access(exports, data session, window
// address)` once the session, the width and the address check out, under the interface's
// call lock.
template <typename Access>
ViStatus throughWindow(ViSession vi, ViAddr address, ViUInt16 width, Access&& access) {
  Session* session = nullptr;
  ViStatus status = vxiTarget(vi, kWindowClasses, session);
  if (status < 0) return status;
  ViUInt32 at = 0;
  // Tested before the address, so a 32- or 64-bit access reports its width even when no window is
  // mapped.
  if (width > VI_WIDTH_16) return VI_ERROR_NSUP_WIDTH;
  if (!inWindow(*session->vxi, address, width, at)) return VI_ERROR_WINDOW_NMAPPED;
  Interface& interface = *session->vxi->interface;
  Interface::Call call(interface, session->timeout.load());
  if (call.status() < 0) return call.status();
  // Whatever the access does, no status comes back from it: VI_SUCCESS means only that the call
  // was made.
  access(interface.exports, call.data(), at);
  return VI_SUCCESS;
}

// viPeek returns nothing, so the status ends in the record and the caller sees a refusal only as
// the fill value.
template <typename T>
void peek(ViSession vi, ViAddr address, T* value) {
  constexpr ViUInt16 width = sizeof(T);
  Record rec(Call::Peek, vi);
  if (rec.on()) rec.entry().value = reinterpret_cast<std::uintptr_t>(address);
  (void)rec.done(guarded([&]() -> ViStatus {
    // The null test guards the fill below, which is written before the session is checked. A bad
    // session therefore still yields 0xFF for an 8-bit peek and 0xFFFF for a 16-bit one.
    if (value == nullptr) return VI_ERROR_USER_BUF;
    *value = static_cast<T>(~T{0});  // what a location that cannot be read yields
    return throughWindow(vi, address, width,
                         [&](auto& exports, ViSession data, ViUInt32 at) { exports.peek(data, width, at, value); });
  }));
}

// A refused poke is silent for the caller, as the status goes to the record alone.
template <typename T>
void poke(ViSession vi, ViAddr address, T value) {
  constexpr ViUInt16 width = sizeof(T);
  Record rec(Call::Poke, vi);
  if (rec.on()) rec.entry().value = reinterpret_cast<std::uintptr_t>(address);
  (void)rec.done(guarded([&]() -> ViStatus {
    return throughWindow(vi, address, width, [&](auto& exports, ViSession data, ViUInt32 at) {
      // Narrowing to 32 bits loses nothing, since throughWindow runs this only for widths of one
      // and two bytes.
      exports.poke(data, width, at, static_cast<ViUInt32>(value));
    });
  }));
}

}  // namespace

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMapAddress(ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset,
                                                       ViBusSize mapSize, ViBoolean access, ViAddr suggested,
                                                       ViPAddr address) {
  (void)suggested;
  // The suggested address has no effect because the component picks the window address itself.
  return mapAddress(vi, mapSpace, mapOffset, mapSize, access, address);
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMapAddressEx(ViSession vi, ViUInt16 mapSpace, ViBusAddress64 mapOffset,
                                                         ViBusSize mapSize, ViBoolean access, ViAddr suggested,
                                                         ViPAddr address) {
  (void)suggested;
  return mapAddress(vi, mapSpace, mapOffset, mapSize, access, address);
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viUnmapAddress(ViSession vi) {
  Record rec(Call::UnmapAddress, vi);
  return rec.done(guarded([&]() -> ViStatus {
    Session* session = nullptr;
    ViStatus status = vxiTarget(vi, kWindowClasses, session);
    if (status < 0) return status;
    VxiSession& vxi = *session->vxi;
    std::lock_guard window(vxi.windowMutex);
    if (!vxi.window) return VI_ERROR_WINDOW_NMAPPED;
    Interface& interface = *vxi.interface;
    Interface::Call call(interface, session->timeout.load());
    if (call.status() < 0) return call.status();
    // The component is told to unmap only if its latest window is this one. If session A maps and
    // then B maps another window on the same interface, `current` is B's, and unmapping A drops
    // only A's record.
    if (interface.current && interface.current->space == vxi.window->space &&
        interface.current->offset == vxi.window->offset && interface.current->size == vxi.window->size) {
      status = call.check(interface.exports.unmapAddress(call.data()));
      interface.current.reset();
    }
    // Cleared even when the component reported an error, so the next viMapAddress is not refused
    // with VI_ERROR_WINDOW_MAPPED.
    vxi.window.reset();
    return status < 0 ? status : VI_SUCCESS;
  }));
}

_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPeek8(ViSession vi, ViAddr address, ViPUInt8 val8) { peek(vi, address, val8); }
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPeek16(ViSession vi, ViAddr address, ViPUInt16 val16) {
  peek(vi, address, val16);
}
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPeek32(ViSession vi, ViAddr address, ViPUInt32 val32) {
  peek(vi, address, val32);
}
// Eight bytes exceed what throughWindow takes, so a non-null `val64` receives all ones.
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPeek64(ViSession vi, ViAddr address, ViPUInt64 val64) {
  peek(vi, address, val64);
}
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPoke8(ViSession vi, ViAddr address, ViUInt8 val8) { poke(vi, address, val8); }
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPoke16(ViSession vi, ViAddr address, ViUInt16 val16) {
  poke(vi, address, val16);
}
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPoke32(ViSession vi, ViAddr address, ViUInt32 val32) {
  poke(vi, address, val32);
}
// Writes nothing, because throughWindow refuses the width before it looks at the address.
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPoke64(ViSession vi, ViAddr address, ViUInt64 val64) {
  poke(vi, address, val64);
}
