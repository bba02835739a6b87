// TELMOR_open and TELMOR_close: discovery of a running interpreter, the sessions opened
// and linked, every failure path closing all it opened, and close on good and bad handles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_fixture.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own. They script
// the controller's answers, call TELMOR_open, then look at the calls recorded, the messages
// received and the sessions still open.
class Open : public ControllerFixture {};

TEST_F(Open, FindsTheRunningInterpreterAndLinksTheSessions) {
  attach({3});
  expectDiscovery({0, 8, 16}, 16, 3);
  ASSERT_EQ(open(), VI_SUCCESS);
  // The whole call sequence: the lock is held from before the first command to the end.
  EXPECT_EQ(callNames(), (std::vector<std::string>{"viOpenDefaultRM", "viOpen", "viLock", "viClear", "viWrite",
                                                   "viRead", "viWrite", "viRead", "viWrite", "viRead", "viWrite",
                                                   "viRead", "viOpen", "viSetAttribute", "viSetAttribute",
                                                   "viUnlock"}));
  expectScriptDone();
  EXPECT_EQ(received(), (std::vector<std::string>{"Laddrs?", "RmEntry? 0", "RmEntry? 8", "RmEntry? 16"}));
  EXPECT_EQ(opened(), (std::vector<std::string>{"GPIB0::9::INSTR", "GPIB0::9::3::INSTR"}));

  // Sessions are linked through user data: the data session holds the command session's handle,
  // and the command session holds the interpreter's logical address. The caller gets just the data
  // session.
  const ViSession command = traced(Call::Open).at(0).opened;
  EXPECT_EQ(traced(Call::Open).at(1).opened, data);
  ViSession linked = 0;
  ASSERT_EQ(viGetAttribute(data, VI_ATTR_USER_DATA, &linked), VI_SUCCESS);
  EXPECT_EQ(linked, command);
  ViUInt32 interpreter = 0;
  ASSERT_EQ(viGetAttribute(command, VI_ATTR_USER_DATA, &interpreter), VI_SUCCESS);
  EXPECT_EQ(interpreter, 16u);
  EXPECT_EQ(visasim::lockDepth(command), 0u);
  EXPECT_EQ(device->clears(), 1u);  // the clear after the lock, nothing else

  const auto reads = traced(Call::Read);
  EXPECT_EQ(reads.at(0).count, 1024u);  // the list
  EXPECT_EQ(reads.at(1).count, 100u);   // each entry
  const auto lock = traced(Call::Lock).at(0);
  EXPECT_EQ(lock.timeout, 5000u);
  EXPECT_EQ(lock.value, static_cast<std::uint64_t>(VI_EXCLUSIVE_LOCK));

  // The resource manager, the command session and the data session. Closing the data session alone
  // must bring this to 0.
  EXPECT_EQ(visasim::openSessionCount(), 3u);
  EXPECT_EQ(TELMOR_close(data), VI_SUCCESS);
  EXPECT_EQ(visasim::openSessionCount(), 0u);
  EXPECT_TRUE(received().size() == 4) << "close sends nothing";
}

// Secondary address 0 is a real address and appears in the string; VI_NO_SEC_ADDR is the value
// that leaves the part out.
TEST_F(Open, CommandSessionResourceStrings) {
  const struct {
    ViUInt16 secondary;
    const char* command;
  } cases[] = {{VI_NO_SEC_ADDR, "GPIB0::9::INSTR"}, {0, "GPIB0::9::0::INSTR"}, {30, "GPIB0::9::30::INSTR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    freshBus();
    attach({12}, c.secondary);
    expectDiscovery({0, 255}, 255, 12);
    ASSERT_EQ(open(c.secondary), VI_SUCCESS);
    expectScriptDone();
    // The data session always carries the interpreter's secondary address.
    EXPECT_EQ(opened(), (std::vector<std::string>{c.command, "GPIB0::9::12::INSTR"}));
    EXPECT_EQ(TELMOR_close(data), VI_SUCCESS);
  }
}

// An entry names the interpreter when it has eight readable fields with 4086 in the seventh and
// 65477 in the eighth; the third is its secondary address. Each case spoils one of these
// conditions, and a spoiled entry counts as another device, not as an error.
TEST_F(Open, WhatIsNotTheInterpreter) {
  const struct {
    const char* name;
    std::string entry;
  } cases[] = {
      {"other model", "16,0,3,255,0,0,4086,65476,4,0,0\r\n"},
      {"other manufacturer", "16,0,3,255,0,0,4087,65477,4,0,0\r\n"},
      {"failure reply, matching text after it", "$,0,3,255,0,0,4086,65477\r\n"},
      {"an empty field", "16,,3,255,0,0,4086,65477,4,0,0\r\n"},
      {"seven fields", "16,0,3,255,0,0,4086\r\n"},
      {"text for the secondary address", "16,0,x,255,0,0,4086,65477\r\n"},
      {"empty reply", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshBus();
    attach({3});
    expectCommand("Laddrs?", {"16\r\n"});
    expectCommand("RmEntry? 16", {c.entry});
    // Not found: a download to 240 starts, refused here by the controller.
    expectCommand("dcisetuppi? 240,255,4,2000", {"$-3\r\n"});
    // Without an image the open would end in VI_ERROR_SYSTEM_ERROR before any setup command. Its
    // four bytes are the 4 in the command above.
    env.writeImage({1, 2, 3, 4});
    // The status comes from the "$" reply to the setup command, which shows that discovery went on
    // to the download.
    EXPECT_EQ(open(), VI_ERROR_IO);
    expectScriptDone();
    expectNothingLeft();
  }
}

TEST_F(Open, FoundWithNothingAfterTheFields) {
  attach({7});
  expectCommand("Laddrs?", {" 5 \r\n"});
  expectCommand("RmEntry? 5", {"5,0, 7,255,0,0, 4086, 65477"});  // eight fields, blanks before numbers
  ASSERT_EQ(open(), VI_SUCCESS);
  expectScriptDone();
  EXPECT_EQ(opened().at(1), "GPIB0::9::7::INSTR");
}

TEST_F(Open, LongListIsWalkedWhole) {
  // Well beyond 160 bytes: the interpreter stands at the end.
  std::vector<int> list;
  // Ten one-digit and sixty two-digit numbers with a comma each take 10 * 2 + 60 * 3 = 200 bytes,
  // before the 200 that matters.
  for (int la = 0; la < 70; ++la) list.push_back(la);
  list.push_back(200);
  attach({4});
  expectDiscovery(list, 200, 4);
  ASSERT_EQ(open(), VI_SUCCESS);
  expectScriptDone();
  ViUInt32 interpreter = 0;
  ASSERT_EQ(viGetAttribute(traced(Call::Open).at(0).opened, VI_ATTR_USER_DATA, &interpreter), VI_SUCCESS);
  EXPECT_EQ(interpreter, 200u);
}

TEST_F(Open, RefusalsBeforeAnyVisaCall) {
  EXPECT_EQ(TELMOR_open("GPIB0", 9, VI_NO_SEC_ADDR, nullptr), VI_ERROR_USER_BUF);
  // A value other than 0 beforehand shows that the refusal itself sets the handle to 0.
  data = 77;
  EXPECT_EQ(TELMOR_open(nullptr, 9, VI_NO_SEC_ADDR, &data), VI_ERROR_USER_BUF);
  EXPECT_EQ(data, 0u);

  // 139 characters cannot make "<name>::9::<secondary>::INSTR" in 152 bytes; 138 can.
  const std::string tooLong(139, 'G');
  data = 77;
  // With a one-digit secondary address, 138 + 5 + 1 + 7 characters and the closing null make
  // exactly 152, and 139 make 153. The limit holds even with VI_NO_SEC_ADDR, although "::9::INSTR"
  // alone would still fit.
  EXPECT_EQ(TELMOR_open(tooLong.c_str(), 9, VI_NO_SEC_ADDR, &data), VI_ERROR_INV_RSRC_NAME);
  EXPECT_EQ(data, 0u);
  const std::string longest(1000, 'G');
  EXPECT_EQ(TELMOR_open(longest.c_str(), 9, 7, &data), VI_ERROR_INV_RSRC_NAME);
  // The length is checked before the resource manager is opened, so the refusals above leave no
  // trace at all.
  EXPECT_TRUE(visasim::trace().empty());

  const std::string fits(138, 'G');
  EXPECT_LT(TELMOR_open(fits.c_str(), 9, VI_NO_SEC_ADDR, &data), 0);  // no such interface
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_EQ(opened().at(0), fits + "::9::INSTR");  // whole, not cut
  expectNothingLeft();
}

// Failures of the resource manager, the command session, the lock, the data session and the links
// keep their VISA status. A failed write or read during discovery becomes VI_ERROR_SYSTEM_ERROR
// instead. Write 1 asks for the list, so write 4 is "RmEntry? 16", which is missing from the
// messages received.
TEST_F(Open, EveryFailureClosesWhatItOpened) {
  const struct {
    const char* name;
    visasim::Fault fault;
    ViStatus status;
    std::vector<std::string> sent;
    unsigned clears = 1;  // the clear after the lock; discovery itself never clears
  } cases[] = {
      {"resource manager", {.call = Call::OpenDefaultRM, .status = VI_ERROR_SYSTEM_ERROR}, VI_ERROR_SYSTEM_ERROR, {}, 0},
      {"command session", {.call = Call::Open, .status = VI_ERROR_RSRC_BUSY}, VI_ERROR_RSRC_BUSY, {}, 0},
      {"lock", {.call = Call::Lock, .status = VI_ERROR_TMO}, VI_ERROR_TMO, {}, 0},
      {"list write", {.call = Call::Write, .status = VI_ERROR_IO}, VI_ERROR_SYSTEM_ERROR, {}},
      {"list read", {.call = Call::Read, .status = VI_ERROR_TMO}, VI_ERROR_SYSTEM_ERROR, {"Laddrs?"}},
      {"third entry write", {.call = Call::Write, .nth = 4, .status = VI_ERROR_IO},
       VI_ERROR_SYSTEM_ERROR, {"Laddrs?", "RmEntry? 0", "RmEntry? 8"}},
      {"second entry read", {.call = Call::Read, .nth = 3, .status = VI_ERROR_TMO},
       VI_ERROR_SYSTEM_ERROR, {"Laddrs?", "RmEntry? 0", "RmEntry? 8"}},
      {"data session", {.call = Call::Open, .nth = 2, .status = VI_ERROR_RSRC_NFOUND},
       VI_ERROR_RSRC_NFOUND, {"Laddrs?", "RmEntry? 0", "RmEntry? 8", "RmEntry? 16"}},
      {"data link", {.call = Call::SetAttribute, .status = VI_ERROR_NSUP_ATTR},
       VI_ERROR_NSUP_ATTR, {"Laddrs?", "RmEntry? 0", "RmEntry? 8", "RmEntry? 16"}},
      {"interpreter link", {.call = Call::SetAttribute, .nth = 2, .status = VI_ERROR_NSUP_ATTR},
       VI_ERROR_NSUP_ATTR, {"Laddrs?", "RmEntry? 0", "RmEntry? 8", "RmEntry? 16"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshBus();
    attach({3});
    expectDiscovery({0, 8, 16}, 16, 3);
    visasim::addFault(c.fault);
    EXPECT_EQ(open(), c.status);
    // The script covers a full discovery that most cases cut short, so the messages are compared
    // instead of asking for a finished script.
    EXPECT_EQ(received(), c.sent);
    expectNothingLeft();
    EXPECT_EQ(device->clears(), c.clears);
  }
}

TEST_F(Open, NoControllerOrNoInterpreterAnswer) {
  // Nothing at the controller's address.
  EXPECT_EQ(open(), VI_ERROR_RSRC_NFOUND);
  expectNothingLeft();

  // The table names secondary address 3, where nothing answers.
  attach({});
  expectDiscovery({16}, 16, 3);
  // Discovery succeeds here; it is opening the data session at "GPIB0::9::3::INSTR" that fails,
  // and the command session must be closed again.
  EXPECT_EQ(open(), VI_ERROR_RSRC_NFOUND);
  expectScriptDone();
  expectNothingLeft();
}

TEST_F(Open, ControllerHeldByAnotherSession) {
  attach({3});
  ViSession otherRm = 0;
  ViSession other = 0;
  ASSERT_EQ(viOpenDefaultRM(&otherRm), VI_SUCCESS);
  ASSERT_EQ(viOpen(otherRm, "GPIB0::9::INSTR", VI_NULL, 0, &other), VI_SUCCESS);
  // Held by a second session on the same resource, so the exclusive lock asked for inside
  // TELMOR_open runs into its timeout.
  ASSERT_EQ(viLock(other, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(open(), VI_ERROR_TMO);
  EXPECT_EQ(data, 0u);
  // The lock comes before the first write, so a controller in use by others sees no message.
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(visasim::openSessionCount(), 2u);  // only the other holder's
  // The failed open must not release a lock it does not own.
  EXPECT_EQ(visasim::lockDepth(other), 1u);
}

TEST_F(Open, AllCandidatesTakenFailsWithoutDownload) {
  std::vector<int> list;
  // Takes all 241 candidates from 240 down to 0. The addresses 241 to 255 stay free, but they are
  // not candidates.
  for (int la = 240; la >= 0; --la) list.push_back(la);
  attach({3});
  expectDiscovery(list);
  // A missing image gives the same status, so one is supplied to leave the taken addresses as the
  // cause.
  env.writeImage(Bytes(16, 0xAA));
  EXPECT_EQ(open(), VI_ERROR_SYSTEM_ERROR);
  expectScriptDone();  // every entry queried, then nothing more
  expectNothingLeft();
}

TEST_F(Open, CloseOnAHandleThatIsNoSession) {
  attach({3});
  expectDiscovery({16}, 16, 3);
  ASSERT_EQ(open(), VI_SUCCESS);
  // Drops the calls made by the open, so that the next check sees just those made by TELMOR_close.
  visasim::clearTrace();
  EXPECT_EQ(TELMOR_close(0x7777u), VI_ERROR_INV_OBJECT);
  EXPECT_TRUE(traced(Call::Close).empty());
  // A wrong handle must not disturb the open sessions: resource manager, command and data.
  EXPECT_EQ(visasim::openSessionCount(), 3u);
  EXPECT_TRUE(visasim::isOpen(data));

  // A failing close reports its own status.
  visasim::addFault({.call = Call::Close, .status = VI_ERROR_CLOSING_FAILED});
  EXPECT_EQ(TELMOR_close(data), VI_ERROR_CLOSING_FAILED);
  // The fault strikes one call. That this second close succeeds shows that the failed one left the
  // data session open and that a caller can try again.
  EXPECT_EQ(TELMOR_close(data), VI_SUCCESS);
  EXPECT_FALSE(visasim::isOpen(data));
  EXPECT_EQ(TELMOR_close(data), VI_ERROR_INV_OBJECT);  // gone, handles are not reused
}

}  // namespace
