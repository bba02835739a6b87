// Sessions of the VISA stand-in: resource strings, handles, attributes and ownership by
// the resource-manager session.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "standin_fixture.h"

namespace visasim::test {
namespace {

TEST_F(StandinTest, ResourceStrings) {
  // A second device at the top of the address range: 30 is the highest primary and secondary
  // accepted, and the table shows 31 refused as a bad name.
  attach(2, 30, std::make_shared<EchoDevice>(std::set<ViUInt16>{VI_NO_SEC_ADDR, 0, 30}));
  // The two addresses are compared only for rows that open; the failing rows just fill them with
  // 0.
  struct Case {
    const char* name;
    ViStatus status;
    ViUInt16 primary;
    ViUInt16 secondary;
  };
  // Failures come in two kinds: a well-formed name where nothing answers gives
  // VI_ERROR_RSRC_NFOUND, a malformed one VI_ERROR_INV_RSRC_NAME. The board number may be left out
  // and then means 0, letter case does not matter and "07" is read as 7. Signs, hex, a leading
  // blank and numbers too large for an integer are malformed.
  const Case cases[] = {
      {"GPIB0::7::INSTR", VI_SUCCESS, 7, VI_NO_SEC_ADDR},
      {"GPIB::7::INSTR", VI_SUCCESS, 7, VI_NO_SEC_ADDR},
      {"gpib0::7::instr", VI_SUCCESS, 7, VI_NO_SEC_ADDR},
      {"GPIB0::07::3::INSTR", VI_SUCCESS, 7, 3},
      {"GPIB2::30::0::INSTR", VI_SUCCESS, 30, 0},
      {"GPIB2::30::30::INSTR", VI_SUCCESS, 30, 30},
      {"GPIB0::7::4::INSTR", VI_ERROR_RSRC_NFOUND, 0, 0},   // the device does not answer there
      {"GPIB1::7::INSTR", VI_ERROR_RSRC_NFOUND, 0, 0},      // another board
      {"GPIB0::8::INSTR", VI_ERROR_RSRC_NFOUND, 0, 0},      // nothing attached
      {"GPIB0::31::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0},
      {"GPIB0::7::31::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0},
      {"GPIB0::7", VI_ERROR_INV_RSRC_NAME, 0, 0},
      {"GPIB0::7::INSTRX", VI_ERROR_INV_RSRC_NAME, 0, 0},
      {"GPIB0:7::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0},
      {"GPIB0::::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0},
      {"GPIB0::-1::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0},
      {"GPIB0::0x7::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0},
      {"GPIB0::99999999999999999999::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0},
      {"GPIBX::7::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0},
      {"VXI0::7::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0},
      {" GPIB0::7::INSTR", VI_ERROR_INV_RSRC_NAME, 0, 0},
      {"", VI_ERROR_INV_RSRC_NAME, 0, 0},
  };
  for (const Case& c : cases) {
    // A marker value: a failed open must not touch the caller's handle.
    ViSession vi = 12345;
    EXPECT_EQ(viOpen(rm, c.name, VI_NULL, 0, &vi), c.status) << c.name;
    if (c.status != VI_SUCCESS) {
      EXPECT_EQ(vi, 12345u) << c.name;
      continue;
    }
    ViUInt16 primary = 0;
    ViUInt16 secondary = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_GPIB_PRIMARY_ADDR, &primary), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_GPIB_SECONDARY_ADDR, &secondary), VI_SUCCESS);
    EXPECT_EQ(primary, c.primary) << c.name;
    EXPECT_EQ(secondary, c.secondary) << c.name;
  }
  ViSession vi = 0;
  // A null name is reported like a malformed one.
  EXPECT_EQ(viOpen(rm, nullptr, VI_NULL, 0, &vi), VI_ERROR_INV_RSRC_NAME);
}

TEST_F(StandinTest, OpenChecksItsArguments) {
  const ViSession vi = open("GPIB0::7::INSTR");
  ViSession out = 0;
  EXPECT_EQ(viOpen(vi, "GPIB0::7::INSTR", VI_NULL, 0, &out), VI_ERROR_INV_OBJECT);  // not a resource manager
  EXPECT_EQ(viOpen(0, "GPIB0::7::INSTR", VI_NULL, 0, &out), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viOpen(rm, "GPIB0::7::INSTR", VI_NULL, 0, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(viOpenDefaultRM(nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(viOpen(rm, "GPIB0::7::INSTR", VI_SHARED_LOCK, 0, &out), VI_ERROR_INV_ACC_MODE);
  // None of the refused opens wrote a handle, and the count of 2 is still the manager and vi.
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(openSessionCount(), 2u);
}

TEST_F(StandinTest, HandlesAreNeverReused) {
  // insert().second is false for a number that is already in the set, so each check below fails as
  // soon as a handle comes round again.
  std::set<ViSession> seen{rm};
  for (int round = 0; round < 3; ++round) {
    ViSession otherRm = 0;
    ASSERT_EQ(viOpenDefaultRM(&otherRm), VI_SUCCESS);
    const ViSession vi = open("GPIB0::7::INSTR", otherRm);
    EXPECT_TRUE(seen.insert(otherRm).second);
    EXPECT_TRUE(seen.insert(vi).second);
    // This closes vi as well, so both numbers would be free for reuse in the next round.
    EXPECT_EQ(viClose(otherRm), VI_SUCCESS);
  }
  reset();  // not even a reset starts the numbers again
  attach(0, 7, echo);
  ViSession again = 0;
  ASSERT_EQ(viOpenDefaultRM(&again), VI_SUCCESS);
  EXPECT_TRUE(seen.insert(again).second);
}

TEST_F(StandinTest, ClosedAndMadeUpHandlesAreInvalidEverywhere) {
  const ViSession closed = open("GPIB0::7::INSTR");
  ASSERT_EQ(viClose(closed), VI_SUCCESS);
  // One handle was valid once, the other was not handed out by any open here; both must be treated
  // alike by every call in the loop.
  for (const ViSession vi : {closed, ViSession{0x7FFF1234}}) {
    ViUInt32 value = 0;
    ViByte buffer[4] = {};
    ViSession out = 0;
    EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &value), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 5), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viOpen(vi, "GPIB0::7::INSTR", VI_NULL, 0, &out), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viUnlock(vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viWrite(vi, buffer, 1, &value), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viRead(vi, buffer, 1, &value), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClear(vi), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viEnableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viDisableEvent(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viDiscardEvents(vi, VI_EVENT_IO_COMPLETION, VI_QUEUE), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viWaitOnEvent(vi, VI_EVENT_IO_COMPLETION, 0, VI_NULL, VI_NULL), VI_ERROR_INV_OBJECT);
    char desc[256];
    // A handle that is not null is checked here too, although viStatusDesc does accept VI_NULL.
    EXPECT_EQ(viStatusDesc(vi, VI_SUCCESS, desc), VI_ERROR_INV_OBJECT);
    EXPECT_FALSE(isOpen(vi));
  }
  // The null handle is a case of its own: closing it gives a warning, not an error.
  EXPECT_EQ(viClose(VI_NULL), VI_WARN_NULL_OBJECT);
}

TEST_F(StandinTest, Attributes) {
  const ViSession vi = open("GPIB0::7::3::INSTR");
  ViUInt32 timeout = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &timeout), VI_SUCCESS);
  // The timeout a new session starts with.
  EXPECT_EQ(timeout, 2000u);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &timeout), VI_SUCCESS);
  // The infinite timeout is an ordinary stored value and reads back unchanged.
  EXPECT_EQ(timeout, VI_TMO_INFINITE);

  // User data is per session and starts at 0.
  const ViSession other = open("GPIB0::7::3::INSTR");
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA, 0xCAFE0001), VI_SUCCESS);
  // Starts at 1 so that the 0 expected below has to be written by the call.
  ViUInt32 user = 1;
  EXPECT_EQ(viGetAttribute(other, VI_ATTR_USER_DATA, &user), VI_SUCCESS);
  EXPECT_EQ(user, 0u);
  // The value was set through VI_ATTR_USER_DATA, so this also shows that both attributes reach the
  // same storage.
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA_32, &user), VI_SUCCESS);
  EXPECT_EQ(user, 0xCAFE0001u);
  // Only an 8-byte ViAttrState can carry these values. A test body is not a template, so the block
  // is compiled even when the condition is false, and the casts keep the narrowing explicit there.
  if constexpr (sizeof(ViAttrState) == 8) {
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA_64, static_cast<ViAttrState>(0x123456789ABCDEF0ull)), VI_SUCCESS);
    ViUInt64 user64 = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA_64, &user64), VI_SUCCESS);
    EXPECT_EQ(user64, 0x123456789ABCDEF0ull);
    // 0x100000000 is one more than 32 bits can hold; it is refused, not cut down to 0.
    EXPECT_EQ(viSetAttribute(vi, VI_ATTR_USER_DATA_32, static_cast<ViAttrState>(0x100000000ull)),
              VI_ERROR_NSUP_ATTR_STATE);
  }

  // Read-only and unsupported attributes.
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_GPIB_PRIMARY_ADDR, 1), VI_ERROR_ATTR_READONLY);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_GPIB_SECONDARY_ADDR, 1), VI_ERROR_ATTR_READONLY);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_RM_SESSION, 1), VI_ERROR_ATTR_READONLY);
  ViUInt32 any = 0;
  // An unsupported attribute gives the same error for reading and writing, unlike the read-only
  // ones, which exist but cannot be set.
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_MANF_ID, &any), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(viSetAttribute(vi, VI_ATTR_MANF_ID, 10), VI_ERROR_NSUP_ATTR);
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, nullptr), VI_ERROR_USER_BUF);

  // The resource-manager session: itself on the manager, its manager on an instrument.
  ViSession owner = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RM_SESSION, &owner), VI_SUCCESS);
  EXPECT_EQ(owner, rm);
  EXPECT_EQ(viGetAttribute(rm, VI_ATTR_RM_SESSION, &owner), VI_SUCCESS);
  EXPECT_EQ(owner, rm);
  ViUInt16 primary = 0;
  // A manager session has no bus address, so the attribute does not exist there.
  EXPECT_EQ(viGetAttribute(rm, VI_ATTR_GPIB_PRIMARY_ADDR, &primary), VI_ERROR_NSUP_ATTR);
}

TEST_F(StandinTest, GetAttributeWritesExactlyTheSizeOfItsType) {
  const ViSession vi = open("GPIB0::7::3::INSTR");
  // The size in bytes that a read of the attribute may fill.
  struct Case {
    ViAttr attribute;
    std::size_t size;
  };
  const Case cases[] = {
      {VI_ATTR_GPIB_PRIMARY_ADDR, 2}, {VI_ATTR_GPIB_SECONDARY_ADDR, 2}, {VI_ATTR_TMO_VALUE, 4},
      {VI_ATTR_USER_DATA_32, 4},      {VI_ATTR_RM_SESSION, 4},          {VI_ATTR_USER_DATA_64, 8},
  };
  for (const Case& c : cases) {
    unsigned char buffer[16];
    // A known pattern shows any byte written past the attribute's size. For a 2-byte attribute the
    // loop checks bytes 2 to 15, where a wider store would damage the caller's neighbouring
    // variables.
    std::memset(buffer, 0xAA, sizeof buffer);
    ASSERT_EQ(viGetAttribute(vi, c.attribute, buffer), VI_SUCCESS);
    for (std::size_t i = c.size; i < sizeof buffer; ++i)
      EXPECT_EQ(buffer[i], 0xAA) << std::hex << c.attribute << " wrote byte " << std::dec << i;
  }
}

TEST_F(StandinTest, ClosingTheManagerClosesItsSessionsAndReleasesTheirLocks) {
  ViSession otherRm = 0;
  ASSERT_EQ(viOpenDefaultRM(&otherRm), VI_SUCCESS);
  const ViSession first = open("GPIB0::7::INSTR", otherRm);
  const ViSession second = open("GPIB0::7::3::INSTR", otherRm);
  // Opened under the fixture's manager, not otherRm, so it outlives the close below.
  const ViSession survivor = open("GPIB0::7::INSTR");
  ASSERT_EQ(viLock(first, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  // With depth 2, closing has to drop the whole nesting; taking off one level would leave the
  // waiter stuck.
  ASSERT_EQ(viLock(first, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS_NESTED_EXCLUSIVE);

  // A waiter on the same resource gets the lock once the manager is closed.
  setTimeScale(1.0);
  ViStatus waited = VI_ERROR_SYSTEM_ERROR;
  std::thread waiter([&] { waited = viLock(survivor, VI_EXCLUSIVE_LOCK, 10000, VI_NULL, VI_NULL); });
  // The close must come after the waiter has queued, or the lock could be free before it is asked
  // for.
  EXPECT_TRUE(telmor::test::eventually([&] { return lockWaiters(survivor) == 1; }));
  // Two managers, first, second and survivor.
  EXPECT_EQ(openSessionCount(), 5u);
  EXPECT_EQ(viClose(otherRm), VI_SUCCESS);
  waiter.join();
  EXPECT_EQ(waited, VI_SUCCESS);
  // The waiter starts at its own depth of 1 and does not inherit the 2 of the closed session.
  EXPECT_EQ(lockDepth(survivor), 1u);

  EXPECT_FALSE(isOpen(otherRm));
  EXPECT_FALSE(isOpen(first));
  EXPECT_FALSE(isOpen(second));
  EXPECT_TRUE(isOpen(survivor));
  // The fixture's manager and survivor are left.
  EXPECT_EQ(openSessionCount(), 2u);
  EXPECT_EQ(viClose(first), VI_ERROR_INV_OBJECT);
  ViUInt32 timeout = 0;
  EXPECT_EQ(viGetAttribute(second, VI_ATTR_TMO_VALUE, &timeout), VI_ERROR_INV_OBJECT);
}

TEST_F(StandinTest, ClosingAnInstrumentReleasesItsLock) {
  const ViSession holder = open("GPIB0::7::INSTR");
  const ViSession other = open("GPIB0::7::INSTR");
  ASSERT_EQ(viLock(holder, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  // Asked through the other session, because the holder's handle is about to become invalid.
  EXPECT_TRUE(resourceLocked(other));
  ASSERT_EQ(viClose(holder), VI_SUCCESS);
  EXPECT_FALSE(resourceLocked(other));
  // With a timeout of 0 this succeeds only if the lock is already free.
  EXPECT_EQ(viLock(other, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
}

TEST_F(StandinTest, ResetClosesEverythingAndRestoresDefaults) {
  const ViSession vi = open("GPIB0::7::INSTR");
  // From here each setting is moved away from its default, so that the checks after reset() can
  // tell a restored value from one that was never changed.
  setLocksIgnored(true);
  setTimeScale(5);
  // A fault that names only its call fires on the very next write, which gives faultsFired()
  // something to lose.
  addFault(Fault{Call::Write});
  ASSERT_EQ(write(vi, "x"), VI_ERROR_IO);
  // Switched off last, so the open and the write above are in the trace that reset() must empty.
  setTraceEnabled(false);
  reset();
  EXPECT_EQ(openSessionCount(), 0u);
  EXPECT_FALSE(isOpen(rm));
  // The default is 1.0; the 0.001 used by the other tests comes from the fixture.
  EXPECT_EQ(timeScale(), 1.0);
  EXPECT_EQ(faultsFired(), 0u);
  EXPECT_TRUE(trace().empty());
  // No device left on the bus, and the trace records again.
  ViSession again = 0;
  ASSERT_EQ(viOpenDefaultRM(&again), VI_SUCCESS);
  // The manager is back but the device is not. The failed open leaves rm as it was.
  EXPECT_EQ(viOpen(again, "GPIB0::7::INSTR", VI_NULL, 0, &rm), VI_ERROR_RSRC_NFOUND);
  // Both calls since the reset count, the failed one too; control functions such as isOpen leave
  // no entry.
  EXPECT_EQ(trace().size(), 2u);
  // Locks are real again.
  attach(0, 7, echo);
  // Opened under the new manager, since reset() closed the one in rm.
  const ViSession a = open("GPIB0::7::INSTR", again);
  const ViSession b = open("GPIB0::7::INSTR", again);
  ASSERT_EQ(viLock(a, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viLock(b, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_TMO);
}

}  // namespace
}  // namespace visasim::test
