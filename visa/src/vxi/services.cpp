// Shared memory and word-serial queries on GPIB-VXI INSTR sessions; triggers, trigger
// routes and signals on BACKPLANE sessions (triggers on INSTR too).
#include "vxi/open.h"
#include "vxi/target.h"

using namespace visasim::detail;
using visasim::Call;

namespace {

// The word-serial Trigger command.
constexpr ViUInt32 kWordSerialTrigger = 0xEDFF;

// The range test relies on the TTL and ECL constants being consecutive: TTL0 is 0, TTL7 is 7, ECL0
// is 8 and ECL1 is 9. VI_TRIG_SW is -1, so it falls outside and needs its own branch.
bool triggerLine(ViInt16 id) { return id >= VI_TRIG_TTL0 && id <= VI_TRIG_ECL1; }

// Runs `body` with the interface's call lock held, on a session of `classes`.
template <typename Body>
ViStatus onInterface(Call which, ViSession vi, unsigned classes, Body&& body) {
  // The record is made before the session is looked up, so a call refused for a bad handle, a
  // wrong class or a lock still ends in rec.done.
  Record rec(which, vi);
  return rec.done(guarded([&]() -> ViStatus {
    Session* session = nullptr;
    const ViStatus status = vxiTarget(vi, classes, session);
    if (status < 0) return status;
    VxiSession& vxi = *session->vxi;
    Interface& interface = *vxi.interface;
    // `body` gets a runner instead of an already opened call. Its argument checks therefore come
    // after the session checks but before the guard exists, and a bad argument returns without
    // waiting for the interface.
    return body(*session, vxi, interface, [&](auto&& call) -> ViStatus {
      // The guard lives only for this one component call and takes the session's timeout as it
      // stands now. If it can't be obtained, its status is returned and the component isn't
      // called.
      Interface::Call guard(interface, session->timeout.load());
      if (guard.status() < 0) return guard.status();
      return guard.check(call(interface.exports, guard.data()));
    });
  }));
}

ViStatus memAlloc(ViSession vi, ViBusSize size, ViUInt64* offset) {
  return onInterface(Call::MemAlloc, vi, kInstr, [&](Session&, VxiSession&, Interface&, auto run) -> ViStatus {
    if (offset == nullptr) return VI_ERROR_USER_BUF;
    // Checked before the cast below: a size of 0x100000010 would otherwise be cut to 0x10 and
    // allocate far less than was asked.
    if (size == 0 || beyond32Bits(size)) return VI_ERROR_INV_SIZE;
    // The component writes a 32-bit offset into this local, which is widened on success; the
    // caller's variable stays untouched on failure.
    ViUInt32 given = 0;
    const ViStatus status = run([&](const telmor::host::Exports& x, ViSession data) {
      return x.memAlloc(data, static_cast<ViUInt32>(size), &given);
    });
    if (status >= 0) *offset = given;
    return status;
  });
}

ViStatus memFree(ViSession vi, ViUInt64 offset) {
  return onInterface(Call::MemFree, vi, kInstr, [&](Session&, VxiSession&, Interface&, auto run) -> ViStatus {
    // Without this check 0x100000010 would be cut to 0x10 and could free another block.
    if (beyond32Bits(offset)) return VI_ERROR_INV_OFFSET;
    return run([&](const telmor::host::Exports& x, ViSession data) {
      return x.memFree(data, static_cast<ViUInt32>(offset));
    });
  });
}

}  // namespace

namespace visasim::detail {

bool vxiMessageBased(const Session& session) { return session.vxi && session.vxi->messageBased; }

// viAssertTrigger on a GPIB-VXI session: VI_TRIG_SW sends a message-based device its
// word-serial Trigger; a TTL or ECL line is asserted with the protocol asked.
ViStatus vxiAssertTrigger(ViSession vi, ViUInt16 protocol) {
  return onInterface(Call::AssertTrigger, vi, kInstr | kBackplane,
                     [&](Session&, VxiSession& vxi, Interface&, auto run) -> ViStatus {
                       // Loaded once, so another thread changing the attribute can't make this
                       // call test one trigger and assert another.
                       const ViInt16 id = vxi.triggerId.load();
                       if (id == VI_TRIG_SW) {
                         // The kind of device is tested before the protocol, so a device that
                         // isn't message-based reports VI_ERROR_NSUP_OPER whatever protocol was
                         // asked.
                         if (!vxi.messageBased) return VI_ERROR_NSUP_OPER;
                         if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
                         return run([&](const telmor::host::Exports& x, ViSession data) {
                           // The command has no response to return, but the query still gets a
                           // valid place for one; the value is dropped.
                           ViUInt32 none = 0;
                           return x.vxiCommandQuery(data, static_cast<ViUInt16>(vxi.logicalAddress), VI_VXI_CMD16,
                                                    kWordSerialTrigger, &none);
                         });
                       }
                       if (!triggerLine(id)) return VI_ERROR_INV_SETUP;
                       return run([&](const telmor::host::Exports& x, ViSession data) {
                         return x.assertTrigger(data, id, protocol);
                       });
                     });
}

}  // namespace visasim::detail

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMemAlloc(ViSession vi, ViBusSize size, ViPBusAddress offset) {
  ViUInt64 given = 0;
  // A null `offset` is passed on as null so that memAlloc refuses it in its usual order, after the
  // session checks. A status of zero or more therefore proves `offset` can be written below.
  const ViStatus status = memAlloc(vi, size, offset == nullptr ? nullptr : &given);
  // Nothing is lost where ViBusAddress is 32 bits wide, since the value came from a 32-bit field.
  if (status >= 0) *offset = static_cast<ViBusAddress>(given);
  return status;
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMemAllocEx(ViSession vi, ViBusSize size, ViPBusAddress64 offset) {
  return memAlloc(vi, size, offset);
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMemFree(ViSession vi, ViBusAddress offset) { return memFree(vi, offset); }

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMemFreeEx(ViSession vi, ViBusAddress64 offset) {
  return memFree(vi, offset);
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viVxiCommandQuery(ViSession vi, ViUInt16 mode, ViUInt32 cmd,
                                                            ViPUInt32 response) {
  // Both returns in this lambda must have the same type for its result to be deduced, hence the
  // explicit ViStatus around the error code. As an example of the mode test, 0x0200 passes with a
  // null `response`, while 0x0202 is refused.
  return onInterface(Call::VxiCommandQuery, vi, kInstr, [&](Session&, VxiSession& vxi, Interface&, auto run) {
    // The low byte of the mode names the response's width: a mode with one needs a place for it.
    if ((mode & 0x00FF) != 0 && response == nullptr) return ViStatus{VI_ERROR_USER_BUF};
    return run([&](const telmor::host::Exports& x, ViSession data) {
      return x.vxiCommandQuery(data, static_cast<ViUInt16>(vxi.logicalAddress), mode, cmd, response);
    });
  });
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest, ViUInt16 mode) {
  // Only the session is checked here; lines and mode go to the component as given, so an INSTR
  // session gets VI_ERROR_NSUP_OPER even when they are valid.
  return onInterface(Call::MapTrigger, vi, kBackplane, [&](Session&, VxiSession&, Interface&, auto run) {
    return run([&](const telmor::host::Exports& x, ViSession data) { return x.mapTrigger(data, trigSrc, trigDest, mode); });
  });
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viUnmapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest) {
  return onInterface(Call::UnmapTrigger, vi, kBackplane, [&](Session&, VxiSession&, Interface&, auto run) {
    return run([&](const telmor::host::Exports& x, ViSession data) { return x.unmapTrigger(data, trigSrc, trigDest); });
  });
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viAssertUtilSignal(ViSession vi, ViUInt16 line) {
  return onInterface(Call::AssertUtilSignal, vi, kBackplane, [&](Session&, VxiSession&, Interface&, auto run) {
    return run([&](const telmor::host::Exports& x, ViSession data) { return x.assertUtilSignal(data, line); });
  });
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viAssertIntrSignal(ViSession vi, ViInt16 mode, ViUInt32 statusID) {
  return onInterface(Call::AssertIntrSignal, vi, kBackplane, [&](Session&, VxiSession&, Interface&, auto run) {
    return run([&](const telmor::host::Exports& x, ViSession data) { return x.assertIntrSignal(data, mode, statusID); });
  });
}
