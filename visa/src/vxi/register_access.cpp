// viIn, viOut, viMoveIn, viMoveOut and viMove on GPIB-VXI INSTR and MEMACC sessions: the
// component's TELMOR_in, TELMOR_out, TELMOR_moveIn, TELMOR_moveOut and TELMOR_moveVXI on
// the interface's data session.  8 and 16 bits; 32 and 64 give VI_ERROR_NSUP_WIDTH.
#include <cstring>

#include "vxi/target.h"

using namespace visasim::detail;
using visasim::Call;

namespace {

// Carries register reads, writes and block moves from the VISA entry points to the component. The
// VISA_IN_OUT macro generates the entry points of each width over readOne, writeOne and moveBlock,
// while both viMove forms use moveAny, which passes on to moveBlock when one side is host memory.
// Bad arguments are turned away before Interface::Call takes the call lock. An absolute offset at
// or past kOffsetLimit sends a single access through a temporary window, whereas blocks that pass
// the limit are refused.
constexpr unsigned kRegisterClasses = kInstr | kMemacc;

// A single location beyond the 24 bits of the offset field goes through a passing window,
// after which the interface's previous window is put back.
template <typename Access>
ViStatus throughWindow(Interface& interface, Interface::Call& call, ViUInt16 space, ViUInt64 absolute,
                       ViUInt16 width, Access&& access) {
  // The caller already holds the call lock through `call`, so no other session can see the
  // temporary window. `interface.current` is left alone on purpose, as it names the window to
  // restore.
  ViUInt32 address = 0;
  ViStatus status = call.check(interface.exports.mapAddress(call.data(), space, static_cast<ViUInt32>(absolute),
                                                            width, &address));
  if (status < 0) return status;
  access(address);
  // Without the restore, a session's later viPeek at its own window address would go through the
  // temporary window instead. With no earlier window, the temporary one is simply unmapped.
  if (interface.current) {
    ViUInt32 ignored = 0;
    (void)interface.exports.mapAddress(call.data(), interface.current->space, interface.current->offset,
                                       interface.current->size, &ignored);
  } else {
    (void)interface.exports.unmapAddress(call.data());
  }
  // Reports that the access was made; the access itself hands back no status.
  return VI_SUCCESS;
}

template <typename T>
ViStatus readOne(ViSession vi, ViUInt16 space, ViBusAddress64 offset, T* value) {
  constexpr ViUInt16 width = sizeof(T);
  Record rec(Call::In, vi);
  if (rec.on()) rec.entry().value = offset;
  return rec.done(guarded([&]() -> ViStatus {
    Session* session = nullptr;
    ViStatus status = vxiTarget(vi, kRegisterClasses, session);
    if (status < 0) return status;
    if (value == nullptr) return VI_ERROR_USER_BUF;
    // The template is also instantiated for 32 and 64 bits, so the width is refused at run time
    // and those entry points still exist.
    if (width != VI_WIDTH_8 && width != VI_WIDTH_16) return VI_ERROR_NSUP_WIDTH;
    ViUInt64 absolute = 0;
    status = absoluteOffset(*session, space, offset, width, absolute);
    // viIn has no length argument, so a range that does not fit is reported as a bad offset.
    if (status < 0) return status == VI_ERROR_INV_LENGTH ? VI_ERROR_INV_OFFSET : status;
    // The absolute address decides, not the offset the caller passed. A 16-bit read at absolute
    // 0x1001 is refused, while an 8-bit read there is fine.
    if (width == VI_WIDTH_16 && (absolute & 1) != 0) return VI_ERROR_NSUP_ALIGN_OFFSET;
    Interface& interface = *session->vxi->interface;
    Interface::Call call(interface, session->timeout.load());
    if (call.status() < 0) return call.status();
    // Checking the start is enough: with 24 bits of offset, the last even address 0xFFFFFE still
    // has its second byte at 0xFFFFFF.
    if (absolute < kOffsetLimit)
      return call.check(interface.exports.in(call.data(), space, width, static_cast<ViUInt32>(absolute), value));
    return throughWindow(interface, call, space, absolute, width,
                         [&](ViUInt32 address) { interface.exports.peek(call.data(), width, address, value); });
  }));
}

template <typename T>
ViStatus writeOne(ViSession vi, ViUInt16 space, ViBusAddress64 offset, T value) {
  constexpr ViUInt16 width = sizeof(T);
  Record rec(Call::Out, vi);
  if (rec.on()) rec.entry().value = offset;
  return rec.done(guarded([&]() -> ViStatus {
    Session* session = nullptr;
    ViStatus status = vxiTarget(vi, kRegisterClasses, session);
    if (status < 0) return status;
    // Comes before the offset is worked out, so a 32- or 64-bit write reports its width whatever
    // the offset is.
    if (width != VI_WIDTH_8 && width != VI_WIDTH_16) return VI_ERROR_NSUP_WIDTH;
    ViUInt64 absolute = 0;
    status = absoluteOffset(*session, space, offset, width, absolute);
    // Mapped as in readOne, because viOut takes no length either.
    if (status < 0) return status == VI_ERROR_INV_LENGTH ? VI_ERROR_INV_OFFSET : status;
    if (width == VI_WIDTH_16 && (absolute & 1) != 0) return VI_ERROR_NSUP_ALIGN_OFFSET;
    Interface& interface = *session->vxi->interface;
    Interface::Call call(interface, session->timeout.load());
    if (call.status() < 0) return call.status();
    // The component takes the value as 32 bits; wider types were refused above, so no bits are cut
    // off.
    const auto word = static_cast<ViUInt32>(value);
    if (absolute < kOffsetLimit)
      return call.check(interface.exports.out(call.data(), space, width, static_cast<ViUInt32>(absolute), word));
    return throughWindow(interface, call, space, absolute, width,
                         [&](ViUInt32 address) { interface.exports.poke(call.data(), width, address, word); });
  }));
}

// The bytes a block of `count` elements spans with increment `increment` (0: one location).
ViUInt64 spanBytes(ViUInt16 width, ViUInt64 count, ViInt32 increment) {
  if (count == 0) return 0;
  // With increment 0, 100 elements of 16 bits stay on one location and span 2 bytes; with any
  // other increment they span 200.
  return increment == 0 ? width : count * width;
}

// A block between the host and the bus, in requests of at most kMaxElements elements.
template <typename T>
ViStatus moveBlock(Call which, ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, T* buffer) {
  constexpr ViUInt16 width = sizeof(T);
  const bool in = which == Call::MoveIn;
  Record rec(which, vi);
  if (rec.on()) {
    rec.entry().value = offset;
    rec.entry().count = static_cast<ViUInt32>(length);
  }
  return rec.done(guarded([&]() -> ViStatus {
    Session* session = nullptr;
    ViStatus status = vxiTarget(vi, kRegisterClasses, session);
    if (status < 0) return status;
    // A null buffer is accepted for an empty block, which moves nothing.
    if (buffer == nullptr && length > 0) return VI_ERROR_USER_BUF;
    if (width != VI_WIDTH_8 && width != VI_WIDTH_16) return VI_ERROR_NSUP_WIDTH;
    // Moving in, the bus is the source; moving out, it is the destination. The increment is read
    // once, so the range check and the loop agree even if another thread changes the attribute
    // meanwhile.
    const ViInt32 increment = in ? session->vxi->sourceIncrement.load() : session->vxi->destinationIncrement.load();
    ViUInt64 absolute = 0;
    // With increment 0 only one element is range-checked, however long the block is. A length
    // error goes back unchanged here, since this call does take a length.
    status = absoluteOffset(*session, space, offset, spanBytes(width, length, increment), absolute);
    if (status < 0) return status;
    if (width == VI_WIDTH_16 && (absolute & 1) != 0) return VI_ERROR_NSUP_ALIGN_OFFSET;
    // Block requests carry 24 bits of offset: a block beyond them is not served.
    if (absolute + spanBytes(width, length, increment) > kOffsetLimit) return VI_ERROR_NSUP_OFFSET;
    // An empty block succeeds without touching the interface, but only after its session, width
    // and offset have passed.
    if (length == 0) return VI_SUCCESS;
    Interface& interface = *session->vxi->interface;
    // One Call spans the whole loop, so calls from other sessions cannot slip in between the
    // requests of a block.
    Interface::Call call(interface, session->timeout.load());
    if (call.status() < 0) return call.status();
    auto* bytes = reinterpret_cast<ViByte*>(buffer);
    ViStatus result = VI_SUCCESS;
    // A block of kMaxElements + 5 elements goes out as two requests, the second with 5.
    for (ViUInt64 done = 0; done < length;) {
      const ViUInt64 count = std::min<ViUInt64>(length - done, kMaxElements);
      // The bus address advances only when the increment is not 0, while the host pointer always
      // does. After 1000 elements of 16 bits from 0x2000, the next request starts at 0x27D0, or
      // again at 0x2000 with increment 0.
      const auto at = static_cast<ViUInt32>(absolute + (increment == 0 ? 0 : done * width));
      status = in ? interface.exports.moveIn(call.data(), space, width, static_cast<ViUInt32>(count), increment, at,
                                             bytes + done * width)
                  : interface.exports.moveOut(call.data(), space, width, static_cast<ViUInt32>(count), increment, at,
                                              bytes + done * width);
      status = call.check(status);
      // Stops at the first failing request. Those before it have already been carried out, and the
      // caller is not told how many.
      if (status < 0) return status;
      // Keeps a positive completion code from being lost when later requests end in plain success;
      // of several, the last one is returned.
      if (status > 0) result = status;
      done += count;
    }
    return result;
  }));
}

ViStatus checkWidth(ViUInt16 width) {
  // viMove takes its widths as plain numbers, so a value such as 3 can arrive here. It is invalid,
  // whereas 32 and 64 bits are valid widths that are not supported.
  if (width == VI_WIDTH_8 || width == VI_WIDTH_16) return VI_SUCCESS;
  if (width == VI_WIDTH_32 || width == VI_WIDTH_64) return VI_ERROR_NSUP_WIDTH;
  return VI_ERROR_INV_WIDTH;
}

ViStatus moveAny(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                 ViBusAddress64 destOffset, ViUInt16 destWidth, ViBusSize srcLength) {
  Record rec(Call::Move, vi);
  if (rec.on()) rec.entry().count = static_cast<ViUInt32>(srcLength);
  return rec.done(guarded([&]() -> ViStatus {
    Session* session = nullptr;
    ViStatus status = vxiTarget(vi, kRegisterClasses, session);
    if (status < 0) return status;
    if ((status = checkWidth(srcWidth)) < 0 || (status = checkWidth(destWidth)) < 0) return status;
    const bool srcLocal = srcSpace == VI_LOCAL_SPACE;
    const bool destLocal = destSpace == VI_LOCAL_SPACE;
    if (srcLocal || destLocal) {
      // moveBlock works with one element type for both sides, so a move to or from host memory
      // cannot convert widths.
      if (srcWidth != destWidth) return VI_ERROR_NSUP_VAR_WIDTH;
      // In VI_LOCAL_SPACE the offset is itself a host pointer. When both sides are local, this one
      // is the source.
      void* local = reinterpret_cast<void*>(static_cast<std::uintptr_t>(srcLocal ? srcOffset : destOffset));
      if (srcLocal && destLocal) {
        if (srcLength > 0 && (local == nullptr || destOffset == 0)) return VI_ERROR_USER_BUF;
        // Host to host needs no component call. memmove allows the two ranges to overlap, and the
        // session's increments play no part.
        std::memmove(reinterpret_cast<void*>(static_cast<std::uintptr_t>(destOffset)), local, srcLength * srcWidth);
        return VI_SUCCESS;
      }
      // The direction is seen from the host: a local destination means data comes in from the bus.
      const Call which = destLocal ? Call::MoveIn : Call::MoveOut;
      const ViUInt16 space = destLocal ? srcSpace : destSpace;
      const ViBusAddress64 offset = destLocal ? srcOffset : destOffset;
      // The pointer type selects the width inside moveBlock. checkWidth has left only 8 and 16
      // bits, so the second return is the 16-bit case.
      if (srcWidth == VI_WIDTH_8)
        return moveBlock(which, vi, space, offset, srcLength, static_cast<ViUInt8*>(local));
      return moveBlock(which, vi, space, offset, srcLength, static_cast<ViUInt16*>(local));
    }
    const ViInt32 srcIncrement = session->vxi->sourceIncrement.load();
    const ViInt32 destIncrement = session->vxi->destinationIncrement.load();
    // srcLength counts source elements. Ten 16-bit elements fill twenty 8-bit ones, and ten 8-bit
    // elements fill five 16-bit ones.
    const ViUInt64 destLength = srcLength * srcWidth / destWidth;
    ViUInt64 srcAbsolute = 0;
    ViUInt64 destAbsolute = 0;
    // Each side is resolved with its own space, width and increment, so an error on the source is
    // reported before the destination is looked at.
    status = absoluteOffset(*session, srcSpace, srcOffset, spanBytes(srcWidth, srcLength, srcIncrement), srcAbsolute);
    if (status < 0) return status;
    status = absoluteOffset(*session, destSpace, destOffset, spanBytes(destWidth, destLength, destIncrement),
                            destAbsolute);
    if (status < 0) return status;
    // Both ends must lie below the limit, because a bus-to-bus move has no detour through a
    // window.
    if (srcAbsolute + spanBytes(srcWidth, srcLength, srcIncrement) > kOffsetLimit ||
        destAbsolute + spanBytes(destWidth, destLength, destIncrement) > kOffsetLimit)
      return VI_ERROR_NSUP_OFFSET;
    if (srcLength == 0) return VI_SUCCESS;
    // The move goes out as a single request and is not split as in moveBlock, so a longer one is
    // refused.
    if (srcLength > kMaxElements) return VI_ERROR_INV_LENGTH;
    Interface& interface = *session->vxi->interface;
    Interface::Call call(interface, session->timeout.load());
    if (call.status() < 0) return call.status();
    return call.check(interface.exports.moveVXI(call.data(), srcSpace, srcWidth, static_cast<ViUInt32>(srcAbsolute),
                                                srcIncrement, static_cast<ViUInt32>(srcLength), destSpace, destWidth,
                                                static_cast<ViUInt32>(destAbsolute), destIncrement));
  }));
}

}  // namespace

// `bits` only forms the function names; the width comes from `type`, so the two arguments must
// agree. The Ex forms differ from the plain ones only in taking a 64-bit offset, and both reach
// the same template.
#define VISA_IN_OUT(bits, type)                                                                                     \
  _VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viIn##bits(ViSession vi, ViUInt16 space, ViBusAddress offset,           \
                                                       type* value) {                                               \
    return readOne(vi, space, offset, value);                                                                       \
  }                                                                                                                 \
  _VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viIn##bits##Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,     \
                                                           type* value) {                                           \
    return readOne(vi, space, offset, value);                                                                       \
  }                                                                                                                 \
  _VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOut##bits(ViSession vi, ViUInt16 space, ViBusAddress offset,          \
                                                        type value) {                                               \
    return writeOne(vi, space, offset, value);                                                                      \
  }                                                                                                                 \
  _VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOut##bits##Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,    \
                                                            type value) {                                           \
    return writeOne(vi, space, offset, value);                                                                      \
  }                                                                                                                 \
  _VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveIn##bits(ViSession vi, ViUInt16 space, ViBusAddress offset,       \
                                                           ViBusSize length, type* buffer) {                        \
    return moveBlock(Call::MoveIn, vi, space, offset, length, buffer);                                              \
  }                                                                                                                 \
  _VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveIn##bits##Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, \
                                                               ViBusSize length, type* buffer) {                    \
    return moveBlock(Call::MoveIn, vi, space, offset, length, buffer);                                              \
  }                                                                                                                 \
  _VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveOut##bits(ViSession vi, ViUInt16 space, ViBusAddress offset,      \
                                                            ViBusSize length, type* buffer) {                       \
    return moveBlock(Call::MoveOut, vi, space, offset, length, buffer);                                             \
  }                                                                                                                 \
  _VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveOut##bits##Ex(ViSession vi, ViUInt16 space,                       \
                                                                ViBusAddress64 offset, ViBusSize length,            \
                                                                type* buffer) {                                     \
    return moveBlock(Call::MoveOut, vi, space, offset, length, buffer);                                             \
  }

// All four widths are exported so that programs using them link. The 32- and 64-bit functions are
// refused by the width checks in the templates.
VISA_IN_OUT(8, ViUInt8)
VISA_IN_OUT(16, ViUInt16)
VISA_IN_OUT(32, ViUInt32)
VISA_IN_OUT(64, ViUInt64)

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMove(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset,
                                                 ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress destOffset,
                                                 ViUInt16 destWidth, ViBusSize srcLength) {
  // The plain form's offsets become ViBusAddress64 in this call, so moveAny serves both forms.
  return moveAny(vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength);
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveEx(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset,
                                                   ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress64 destOffset,
                                                   ViUInt16 destWidth, ViBusSize srcLength) {
  return moveAny(vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, srcLength);
}
