// Opening and releasing GPIB-VXI sessions.
#include "vxi/open.h"

#include "vxi/vxi_session.h"

namespace visasim::detail {
namespace {

// Turns a parsed GPIB-VXI resource name into a filled session and gives the interface share back
// at close. prepareVxiSession acquires the interface, then has the component confirm an INSTR
// device or a backplane's mainframe; a MEMACC session needs no such query. A failure after the
// acquire must release the interface again. The session's fields are written only after these
// checks, so a failed open leaves them untouched.
ViStatus readDevice(Interface& interface, ViUInt32 timeout, ViInt16 la, DeviceInfo& d) {
  Interface::Call call(interface, timeout);
  if (call.status() < 0) return call.status();
  return call.check(interface.exports.getDevInfo(call.data(), la, &d.manufacturer, &d.model, &d.memorySpace,
                                                 &d.deviceClass, &d.memoryBase, &d.memorySize, &d.slot,
                                                 &d.mainframe, &d.commander, &d.immediateServant, &d.gpibPrimary,
                                                 &d.gpibSecondary));
}

ViStatus checkMainframe(Interface& interface, ViUInt32 timeout, ViInt16 la) {
  Interface::Call call(interface, timeout);
  if (call.status() < 0) return call.status();
  ViUInt16 mainframe = 0;
  ViUInt32 triggers = 0;
  ViUInt32 interrupts = 0;
  ViUInt16 slots = 0;
  const ViStatus status =
      call.check(interface.exports.getBackplaneInfo(call.data(), &mainframe, &triggers, &interrupts, &slots));
  if (status < 0) return status;
  // For a backplane the logical address field carries the mainframe number, which must equal the
  // one the component reports.
  return mainframe == static_cast<ViUInt16>(la) ? VI_SUCCESS : VI_ERROR_RSRC_NFOUND;
}

}  // namespace

std::uint64_t vxiResourceKey(const ResourceName& name) {
  // Bit 63 marks the key as GPIB-VXI, the board starts at bit 32, the class at bit 16, and the
  // address fills the low 16 bits. The cast to 16 bits keeps a negative address from spreading
  // over the other fields: -1 becomes 0xFFFF.
  return std::uint64_t{1} << 63 | static_cast<std::uint64_t>(name.board) << 32 |
         static_cast<std::uint64_t>(name.resourceClass) << 16 | static_cast<std::uint16_t>(name.logicalAddress);
}

ViStatus prepareVxiSession(Session& session, const ResourceName& name) {
  auto vxi = std::make_shared<VxiSession>();
  ViStatus status = interfaces().acquire(name.board, vxi->interface);
  if (status < 0) return status;
  Interface& interface = *vxi->interface;
  vxi->logicalAddress = name.logicalAddress;
  const ViUInt32 timeout = session.timeout.load();
  switch (name.resourceClass) {
    case ResourceClass::Instr:
      status = readDevice(interface, timeout, name.logicalAddress, vxi->device);
      // GPIB secondary addresses run from 0 to 30, so the test also rules out VI_NO_SEC_ADDR.
      vxi->messageBased = vxi->device.deviceClass == VI_VXI_CLASS_MESSAGE && vxi->device.gpibSecondary <= 30;
      break;
    case ResourceClass::Backplane:
      status = checkMainframe(interface, timeout, name.logicalAddress);
      vxi->triggerId = VI_TRIG_TTL0;
      break;
    case ResourceClass::Memacc:
      break;
  }
  if (status < 0) {
    interfaces().release(vxi->interface);
    return status;
  }
  session.interfaceType = VI_INTF_GPIB_VXI;
  session.interfaceNumber = name.board;
  session.resourceClass = name.resourceClass;
  // Message-based I/O of a device goes to its GPIB secondary address on the controller.
  session.board = interface.gpib;
  session.primary = interface.primary;
  session.secondary = vxi->messageBased ? vxi->device.gpibSecondary : VI_NO_SEC_ADDR;
  // Moved last, because the lines above still read the device through `vxi`.
  session.vxi = std::move(vxi);
  return VI_SUCCESS;
}

void releaseVxiSession(Session& session) {
  // The exchange lets only the first caller through, so a repeated or concurrent release takes one
  // user off the interface, not two.
  if (!session.vxi || session.vxi->released.exchange(true)) return;
  interfaces().release(session.vxi->interface);
}

}  // namespace visasim::detail
