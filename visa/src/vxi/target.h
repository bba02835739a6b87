// What every GPIB-VXI operation checks first, and the offsets of its class: A16 offsets
// of an INSTR session are relative to its device's configuration registers, A24 and A32
// offsets to its memory; MEMACC offsets are absolute.
#pragma once

#include <memory>

#include "state.h"
#include "vxi/vxi_session.h"

namespace visasim::detail {

enum ClassSet : unsigned { kInstr = 1, kMemacc = 2, kBackplane = 4 };

// An open GPIB-VXI session of one of `classes`, with no other session's lock on its
// resource.  VI_ERROR_NSUP_OPER for a session of another class or interface type.  The
// session stays valid until this thread's next call of vxiTarget: the thread keeps the
// session it asked for last, so that a run of calls on one session looks it up once
// (handles are never reused, and a closed session is seen by its flag).
ViStatus vxiTarget(ViSession vi, unsigned classes, Session*& session);

// The absolute offset in `space` of an access of `bytes` at `offset`; VI_ERROR_INV_SPACE,
// VI_ERROR_INV_OFFSET (the access starts past the resource's window) or
// VI_ERROR_INV_LENGTH (it ends past it).
ViStatus absoluteOffset(const Session& session, ViUInt16 space, ViBusAddress64 offset, ViUInt64 bytes,
                        ViUInt64& absolute);

// Whether a size or offset needs more than the 32 bits of the component's fields (never,
// where the bus types are 32 bits wide).
inline bool beyond32Bits(ViUInt64 value) { return value > 0xFFFFFFFFULL; }

// The 24 bits of the component's offset fields.
inline constexpr ViUInt64 kOffsetLimit = 0x1000000;
// The most elements one block request carries; longer moves are split.
inline constexpr ViUInt64 kMaxElements = 0xFFFFFF;

}  // namespace visasim::detail
