// Checks and offsets shared by the GPIB-VXI operations.
#include "vxi/target.h"

namespace visasim::detail {

ViStatus vxiTarget(ViSession vi, unsigned classes, Session*& session) {
  // Holding a shared_ptr keeps the raw pointer handed out below valid after the lookup; replacing
  // or resetting it gives up that hold.
  thread_local std::shared_ptr<Session> last;
  if (!last || last->handle != vi) last = findSession(vi);
  if (!last || last->closed) {
    // Drops the reference at once, so an idle thread doesn't keep a closed session alive.
    last.reset();
    return VI_ERROR_INV_OBJECT;
  }
  // Set before the remaining checks, so callers must go by the status, not by a non-null pointer.
  session = last.get();
  if (session->kind != Kind::Instrument || !session->vxi) return VI_ERROR_NSUP_OPER;
  const unsigned mine = session->resourceClass == ResourceClass::Instr    ? kInstr
                        : session->resourceClass == ResourceClass::Memacc ? kMemacc
                                                                          : kBackplane;
  if ((classes & mine) == 0) return VI_ERROR_NSUP_OPER;
  if (lockedByOther(*session)) return VI_ERROR_RSRC_LOCKED;
  return VI_SUCCESS;
}

ViStatus absoluteOffset(const Session& session, ViUInt16 space, ViBusAddress64 offset, ViUInt64 bytes,
                        ViUInt64& absolute) {
  ViUInt64 base = 0;
  ViUInt64 limit = 0;
  if (session.resourceClass == ResourceClass::Memacc) {
    switch (space) {
      case VI_A16_SPACE: limit = 0x10000; break;
      case VI_A24_SPACE: limit = 0x1000000; break;
      case VI_A32_SPACE: limit = 0x100000000ULL; break;
      default: return VI_ERROR_INV_SPACE;
    }
  } else {
    const VxiSession& vxi = *session.vxi;
    if (space == VI_A16_SPACE) {
      // Each device has 64 bytes in the upper quarter of A16: address 5 starts at 0xC140, and
      // address 255 at 0xFFC0, ending exactly at 0x10000.
      base = 0xC000 + 64ULL * static_cast<ViUInt16>(vxi.logicalAddress);
      limit = 64;
    } else if ((space == VI_A24_SPACE || space == VI_A32_SPACE) && vxi.device.memorySpace == space) {
      base = vxi.device.memoryBase;
      limit = vxi.device.memorySize;
    } else {
      return VI_ERROR_INV_SPACE;
    }
  }
  if (offset >= limit) return VI_ERROR_INV_OFFSET;
  // Subtracting can't wrap, as offset is below limit here, whereas offset + bytes could. With
  // limit 64 and offset 60, 4 bytes pass and 5 fail.
  if (bytes > limit - offset) return VI_ERROR_INV_LENGTH;
  absolute = base + offset;
  return VI_SUCCESS;
}

}  // namespace visasim::detail
