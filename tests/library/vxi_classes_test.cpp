// GPIB-VXI INSTR, MEMACC and BACKPLANE: their attributes, the operations each class has,
// resource-level locks, and one interface shared by all its sessions.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "library_fixture.h"
#include "sim/mainframe.h"

namespace telmor::test {
namespace {

// Compares what each resource class reports and permits with the simulated mainframe: attributes
// against the device descriptions, operations against a table of classes, and services against the
// state they leave in the controller. The last two tests open several sessions on one interface to
// see what they share, namely locks per resource and a single set of component sessions
// underneath. This helper reads one attribute as T, which must have exactly the attribute's width,
// because viGetAttribute writes through an untyped pointer. A failed read marks the test as failed
// but lets it run on with the zero value.
template <typename T>
T attribute(ViSession vi, ViAttr attr) {
  T value{};
  EXPECT_EQ(viGetAttribute(vi, attr, &value), VI_SUCCESS) << std::hex << attr;
  return value;
}

TEST_F(LibraryFixture, InstrAttributesAreTheDevicesValues) {
  // The expected values come from the simulator's default description and are not written out
  // here, so a device added to that mainframe is tested as well.
  const sim::Mainframe frame = sim::defaultMainframe();
  for (const sim::DeviceModel& d : frame.devices) {
    SCOPED_TRACE(d.name);
    const std::string name = "GPIB-VXI0::" + std::to_string(d.logicalAddress) + "::INSTR";
    const ViSession vi = open(name);
    EXPECT_EQ(attribute<ViUInt16>(vi, VI_ATTR_MANF_ID), d.manufacturer);
    EXPECT_EQ(attribute<ViUInt16>(vi, VI_ATTR_MODEL_CODE), d.modelCode);
    EXPECT_EQ(attribute<ViInt16>(vi, VI_ATTR_VXI_LA), d.logicalAddress);
    // The description marks a device without a known slot with a constant of its own, which has to
    // appear as -1 in the attribute.
    EXPECT_EQ(attribute<ViInt16>(vi, VI_ATTR_SLOT), d.slot == sim::kNoSlot ? -1 : d.slot);
    EXPECT_EQ(attribute<ViInt16>(vi, VI_ATTR_CMDR_LA), d.commander);
    EXPECT_EQ(attribute<ViInt16>(vi, VI_ATTR_MAINFRAME_LA), 0);
    EXPECT_EQ(attribute<ViUInt16>(vi, VI_ATTR_VXI_DEV_CLASS), d.deviceClass);
    // A device with neither A24 nor A32 memory reports A16 as its space.
    const ViUInt16 space = d.memorySpace == sim::MemorySpace::A24   ? VI_A24_SPACE
                           : d.memorySpace == sim::MemorySpace::A32 ? VI_A32_SPACE
                                                                    : VI_A16_SPACE;
    EXPECT_EQ(attribute<ViUInt16>(vi, VI_ATTR_MEM_SPACE), space);
    EXPECT_EQ(attribute<ViUInt32>(vi, VI_ATTR_MEM_BASE_32), d.memoryBase);
    EXPECT_EQ(attribute<ViUInt32>(vi, VI_ATTR_MEM_SIZE_32), d.memorySize);
    EXPECT_EQ(attribute<ViUInt64>(vi, VI_ATTR_MEM_BASE_64), d.memoryBase);
    EXPECT_EQ(attribute<ViUInt64>(vi, VI_ATTR_MEM_SIZE_64), d.memorySize);
    // A device counts as an immediate servant when its commander is logical address 0.
    EXPECT_EQ(attribute<ViBoolean>(vi, VI_ATTR_IMMEDIATE_SERV), d.commander == 0 ? VI_TRUE : VI_FALSE);
    // 9 is the primary address at which the fixture attaches the controller, so it is the same for
    // all devices; only the secondary address differs by device.
    EXPECT_EQ(attribute<ViUInt16>(vi, VI_ATTR_GPIB_PRIMARY_ADDR), 9);
    EXPECT_EQ(attribute<ViUInt16>(vi, VI_ATTR_GPIB_SECONDARY_ADDR),
              d.secondary == sim::kNoSecondary ? VI_NO_SEC_ADDR : d.secondary);
    EXPECT_EQ(attribute<ViUInt16>(vi, VI_ATTR_INTF_TYPE), VI_INTF_GPIB_VXI);
    EXPECT_EQ(attribute<ViUInt16>(vi, VI_ATTR_INTF_NUM), 0);
    char text[256] = {};
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_CLASS, text), VI_SUCCESS);
    EXPECT_STREQ(text, "INSTR");
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, text), VI_SUCCESS);
    EXPECT_EQ(text, name);
    // What PyVISA sets on every message-based session, kept on the message-based ones.
    const bool message = d.deviceClass == VI_VXI_CLASS_MESSAGE && d.secondary != sim::kNoSecondary;
    // Message class alone is not enough: without a secondary address the device has no message
    // path, and the attributes are refused as on a register-based one.
    const ViStatus expected = message ? VI_SUCCESS : VI_ERROR_NSUP_ATTR;
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR, '\r'), expected);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), expected);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_SEND_END_EN, VI_TRUE), expected);
    if (message) {
      EXPECT_EQ(attribute<ViUInt8>(vi, VI_ATTR_TERMCHAR), '\r');
    }
    // A read-only attribute gets a different error from an unsupported one, and it does so on each
    // device of the loop.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_MANF_ID, 1), VI_ERROR_ATTR_READONLY);
    viClose(vi);
  }
  const ViSession backplane = open("GPIB-VXI0::BACKPLANE");
  EXPECT_EQ(attribute<ViInt16>(backplane, VI_ATTR_MAINFRAME_LA), 0);
  EXPECT_EQ(attribute<ViInt16>(backplane, VI_ATTR_TRIG_ID), VI_TRIG_TTL0);
  ViUInt16 any = 0;
  EXPECT_EQ(viGetAttribute(backplane, VI_ATTR_MANF_ID, &any), VI_ERROR_NSUP_ATTR);
  // The backplane has the trigger attribute, so the refusal concerns the value. The cast is needed
  // because VI_TRIG_SW is negative and the attribute state is unsigned.
  EXPECT_EQ(viSetAttribute(backplane, VI_ATTR_TRIG_ID, static_cast<ViAttrState>(VI_TRIG_SW)),
            VI_ERROR_NSUP_ATTR_STATE);
  const ViSession memacc = open("GPIB-VXI0::MEMACC");
  EXPECT_EQ(viGetAttribute(memacc, VI_ATTR_VXI_LA, &any), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(attribute<ViInt32>(memacc, VI_ATTR_DEST_INCREMENT), 1);
}

TEST_F(LibraryFixture, EachClassHasItsOperations) {
  const ViSession instr = open("GPIB-VXI0::8::INSTR");  // register-based
  const ViSession message = open("GPIB-VXI0::16::INSTR");
  const ViSession memacc = open("GPIB-VXI0::MEMACC");
  const ViSession backplane = open("GPIB-VXI0::BACKPLANE");
  const ViSession gpib = open("GPIB0::9::INSTR");
  using Op = std::function<ViStatus(ViSession)>;
  struct Case {
    const char* name;
    Op op;
    // True where the class has the operation. That promises only a status other than
    // VI_ERROR_NSUP_OPER, not success.
    bool instr, memacc, backplane;
  };
  ViUInt16 word = 0;
  ViUInt32 response = 0;
  ViAddr address = nullptr;
  const Case cases[] = {
      {"viIn16", [&](ViSession vi) { return viIn16(vi, VI_A16_SPACE, 0, &word); }, true, true, false},
      {"viMoveIn16", [&](ViSession vi) { return viMoveIn16(vi, VI_A16_SPACE, 0, 1, &word); }, true, true, false},
      {"viMapAddress",
       [&](ViSession vi) {
         const ViStatus s = viMapAddress(vi, VI_A16_SPACE, 0, 2, VI_FALSE, VI_NULL, &address);
         // Unmaps at once so that no session keeps a window after its row; the status handed back
         // is still that of the mapping.
         if (s >= 0) viUnmapAddress(vi);
         return s;
       },
       true, true, false},
      {"viVxiCommandQuery",
       [&](ViSession vi) { return viVxiCommandQuery(vi, VI_VXI_CMD16_RESP16, 0xFCFF, &response); }, true, false, false},
      {"viMapTrigger", [&](ViSession vi) { return viMapTrigger(vi, VI_TRIG_TTL1, VI_TRIG_TTL2, 0); }, false, false, true},
      {"viAssertUtilSignal", [&](ViSession vi) { return viAssertUtilSignal(vi, VI_UTIL_DEASSERT_SYSFAIL); }, false,
       false, true},
      {"viAssertIntrSignal", [&](ViSession vi) { return viAssertIntrSignal(vi, VI_ASSERT_IRQ3, 0x10); }, false, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The register-based INSTR answers a word-serial query with the component's own status.
    if (std::string(c.name) == "viVxiCommandQuery") {
      // Takes the message-based session for this row and asks for real success, so the instr flag
      // is not consulted here.
      EXPECT_EQ(c.op(message), VI_SUCCESS);
    } else {
      // Both sides are true when an operation is absent: viMapTrigger has instr false, so the call
      // must return VI_ERROR_NSUP_OPER. For viIn16 both sides are false, and any other status
      // passes.
      EXPECT_EQ(c.op(instr) == VI_ERROR_NSUP_OPER, !c.instr);
    }
    EXPECT_EQ(c.op(memacc) == VI_ERROR_NSUP_OPER, !c.memacc);
    EXPECT_EQ(c.op(backplane) == VI_ERROR_NSUP_OPER, !c.backplane);
    // A plain GPIB session has none of the operations in the table.
    EXPECT_EQ(c.op(gpib), VI_ERROR_NSUP_OPER);
  }
  // Message-based I/O only where the device takes messages.
  ViUInt32 count = 0;
  EXPECT_EQ(viWrite(instr, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viWrite(memacc, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viClear(backplane), VI_ERROR_NSUP_OPER);
  EXPECT_EQ(viWrite(message, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count), VI_SUCCESS);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(viClear(message), VI_SUCCESS);
  ViUInt64 offset = 0;
  // Shared memory belongs to INSTR sessions; the next test allocates some through one.
  EXPECT_EQ(viMemAllocEx(memacc, 0x100, &offset), VI_ERROR_NSUP_OPER);
}

TEST_F(LibraryFixture, ServicesReachTheMainframe) {
  const ViSession message = open("GPIB-VXI0::16::INSTR");
  const ViSession instr = open("GPIB-VXI0::8::INSTR");
  const ViSession backplane = open("GPIB-VXI0::BACKPLANE");
  ViUInt32 response = 0;
  // The two replies are fixed values of the simulated instrument. The second query shows that a
  // 32-bit answer arrives without losing its upper half.
  ASSERT_EQ(viVxiCommandQuery(message, VI_VXI_CMD16_RESP16, 0xFCFF, &response), VI_SUCCESS);
  EXPECT_EQ(response, 0x42u);
  ASSERT_EQ(viVxiCommandQuery(message, VI_VXI_CMD32_RESP32, 0x00010002, &response), VI_SUCCESS);
  EXPECT_EQ(response, 0x12345678u);

  ViBusAddress shared = 0;
  ASSERT_EQ(viMemAlloc(instr, 0x100, &shared), VI_SUCCESS);
  ASSERT_EQ(controller->sharedBlocks().size(), 1u);
  EXPECT_EQ(controller->sharedBlocks()[0].offset, shared);
  // The refused call gets the same variable, so the viMemFree below also relies on it leaving the
  // first block's offset in place.
  EXPECT_EQ(viMemAlloc(instr, 0, &shared), VI_ERROR_INV_SIZE);
  EXPECT_EQ(viMemAlloc(instr, 0x100, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(viMemFree(instr, shared), VI_SUCCESS);
  EXPECT_TRUE(controller->sharedBlocks().empty());

  // viAssertTrigger takes no line; it fires the one last set in VI_ATTR_TRIG_ID on that session.
  // The controller must therefore list TTL3 from the backplane first and ECL1 from the instrument
  // second.
  ASSERT_EQ(viSetAttribute(backplane, VI_ATTR_TRIG_ID, VI_TRIG_TTL3), VI_SUCCESS);
  ASSERT_EQ(viAssertTrigger(backplane, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(instr, VI_ATTR_TRIG_ID, VI_TRIG_ECL1), VI_SUCCESS);
  ASSERT_EQ(viAssertTrigger(instr, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  const auto triggers = controller->sourcedTriggers();
  ASSERT_EQ(triggers.size(), 2u);
  EXPECT_EQ(triggers[0].line, VI_TRIG_TTL3);
  EXPECT_EQ(triggers[1].line, VI_TRIG_ECL1);
  // The software trigger: word-serial on a message-based device, none on the others.
  EXPECT_EQ(viAssertTrigger(instr, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  // An INSTR session accepts the software trigger as a value, unlike the backplane, and the
  // refusal comes only when it is asserted on a register-based device.
  ASSERT_EQ(viSetAttribute(instr, VI_ATTR_TRIG_ID, static_cast<ViAttrState>(VI_TRIG_SW)), VI_SUCCESS);
  EXPECT_EQ(viAssertTrigger(instr, VI_TRIG_PROT_DEFAULT), VI_ERROR_NSUP_OPER);
  // Drops the writes of the earlier calls, so that a command found below can only come from this
  // trigger.
  visasim::clearTrace();
  (void)viAssertTrigger(message, VI_TRIG_PROT_DEFAULT);
  bool wordSerial = false;  // the query request carries the Trigger command 0xEDFF
  // Looks for the two command bytes next to each other at any position of any write. Testing i + 1
  // against the size keeps an empty write from being read.
  for (const auto& e : visasim::trace())
    if (e.call == visasim::Call::Write)
      for (std::size_t i = 0; i + 1 < e.bytes.size(); ++i) wordSerial |= e.bytes[i] == 0xED && e.bytes[i + 1] == 0xFF;
  EXPECT_TRUE(wordSerial);

  ASSERT_EQ(viMapTrigger(backplane, VI_TRIG_TTL1, VI_TRIG_TTL2, VI_MAP_TRIG_MODE_DEFAULT), VI_SUCCESS);
  ASSERT_EQ(controller->triggerMap().size(), 1u);
  // The trailing 0 is the default mode passed to viMapTrigger.
  EXPECT_EQ(controller->triggerMap()[0], (sim::TriggerRoute{VI_TRIG_TTL1, VI_TRIG_TTL2, 0}));
  EXPECT_EQ(viUnmapTrigger(backplane, VI_TRIG_TTL1, VI_TRIG_TTL2), VI_SUCCESS);
  EXPECT_TRUE(controller->triggerMap().empty());
  ASSERT_EQ(viAssertUtilSignal(backplane, VI_UTIL_ASSERT_SYSFAIL), VI_SUCCESS);
  EXPECT_TRUE(controller->sysfail());
  // The status/ID has to arrive with all 16 bits, so the value fills both bytes.
  ASSERT_EQ(viAssertIntrSignal(backplane, VI_ASSERT_IRQ3, 0x1234), VI_SUCCESS);
  ASSERT_EQ(controller->interrupts().size(), 1u);
  EXPECT_EQ(controller->interrupts()[0].statusId, 0x1234u);
}

TEST_F(LibraryFixture, LocksHoldTheResourceNotTheInterface) {
  const ViSession a = open("GPIB-VXI0::8::INSTR");
  // A second session on the same resource, because a lock shuts out other sessions but not its
  // holder.
  const ViSession b = open("GPIB-VXI0::8::INSTR");
  const ViSession other = open("GPIB-VXI0::16::INSTR");
  ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  ViUInt16 word = 0;
  // An operation on a locked resource fails with VI_ERROR_RSRC_LOCKED, for single and block access
  // alike, whereas a request for the lock itself waits and ends in a timeout.
  EXPECT_EQ(viIn16(b, VI_A16_SPACE, 0, &word), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viMoveIn16(b, VI_A16_SPACE, 0, 1, &word), VI_ERROR_RSRC_LOCKED);
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 100, VI_NULL, VI_NULL), VI_ERROR_TMO);
  EXPECT_EQ(viIn16(a, VI_A16_SPACE, 0, &word), VI_SUCCESS);
  EXPECT_EQ(viIn16(other, VI_A16_SPACE, 0, &word), VI_SUCCESS);  // another resource on the interface
  ViUInt32 state = 0;
  // The lock state can be read from the session that is shut out, and it shows the lock held by
  // the other one.
  EXPECT_EQ(viGetAttribute(b, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
  EXPECT_EQ(state, static_cast<ViUInt32>(VI_EXCLUSIVE_LOCK));
  EXPECT_EQ(viClose(a), VI_SUCCESS);  // closing releases the lock
  EXPECT_EQ(viIn16(b, VI_A16_SPACE, 0, &word), VI_SUCCESS);
}

TEST_F(LibraryFixture, AnInterfaceIsOpenedOnceAndClosedAfterItsLastSession) {
  // Counts how often the controller's GPIB address was opened since the trace was last cleared,
  // which stands for how often the interface was brought up.
  auto componentOpens = [] {
    int n = 0;
    for (const auto& e : visasim::trace())
      if (e.call == visasim::Call::Open && e.resource == "GPIB0::9::INSTR") ++n;
    return n;
  };
  visasim::clearTrace();
  const ViSession a = open("GPIB-VXI0::8::INSTR");
  const ViSession b = open("GPIB-VXI0::MEMACC");
  const ViSession c = open("GPIB-VXI0::BACKPLANE");
  // Three sessions of three classes share one opening.
  EXPECT_EQ(componentOpens(), 1);
  const std::size_t withInterface = visasim::openSessionCount();
  EXPECT_EQ(viClose(a), VI_SUCCESS);
  EXPECT_EQ(viClose(b), VI_SUCCESS);
  // Only the two closed sessions are gone; the component's own remain as long as the backplane
  // session is open.
  EXPECT_EQ(visasim::openSessionCount(), withInterface - 2);
  EXPECT_EQ(viClose(c), VI_SUCCESS);
  // The component's resource manager, command and data sessions went with the last one.
  EXPECT_EQ(visasim::openSessionCount(), 1u);
  const ViSession again = open("GPIB-VXI0::8::INSTR");
  // The trace was not cleared in between, so this is the first opening plus one new one.
  EXPECT_EQ(componentOpens(), 2);
  // Closing the resource manager closes its sessions and the interface with them.
  ASSERT_NE(again, 0u);
  // The instrument session is left open on purpose: the count of 0 shows that closing the resource
  // manager took it and the component's sessions along.
  EXPECT_EQ(viClose(rm), VI_SUCCESS);
  EXPECT_EQ(visasim::openSessionCount(), 0u);
}

}  // namespace
}  // namespace telmor::test
