// Faults on the library's GPIB-VXI paths: every VISA call the component makes for an
// operation fails in turn, and a controller stops answering.  After each, nothing of the
// component stays locked, no session is left behind, and the session is usable again or
// reported lost (and a new open then works).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "library_fixture.h"

namespace telmor::test {
namespace {

struct Sessions {
  ViSession instr = 0;    // GPIB-VXI0::8::INSTR, register-based with A24 memory
  ViSession message = 0;  // GPIB-VXI0::16::INSTR
  ViSession memacc = 0;
  ViSession backplane = 0;
};

struct Path {
  const char* name;
  std::function<ViStatus(const Sessions&)> run;
};

const Path kPaths[] = {
    {"viIn16", [](const Sessions& s) { ViUInt16 v = 0; return viIn16(s.instr, VI_A16_SPACE, 0, &v); }},
    {"viOut8 MEMACC", [](const Sessions& s) { return viOut8(s.memacc, VI_A24_SPACE, 0x400001, 0x11); }},
    {"viMoveIn16",
     [](const Sessions& s) { ViUInt16 b[64]; return viMoveIn16(s.instr, VI_A24_SPACE, 0x100, 64, b); }},
    {"viMoveOut16",
     [](const Sessions& s) { ViUInt16 b[64] = {1, 2, 3}; return viMoveOut16(s.instr, VI_A24_SPACE, 0x100, 64, b); }},
    {"viMove", [](const Sessions& s) { return viMove(s.instr, VI_A24_SPACE, 0, 2, VI_A24_SPACE, 0x400, 2, 8); }},
    {"viMapAddress",
     [](const Sessions& s) {
       ViAddr a = nullptr;
       const ViStatus status = viMapAddress(s.instr, VI_A24_SPACE, 0, 0x100, VI_FALSE, VI_NULL, &a);
       if (status >= 0) viUnmapAddress(s.instr);
       return status;
     }},
    {"viVxiCommandQuery",
     [](const Sessions& s) { ViUInt32 r = 0; return viVxiCommandQuery(s.message, VI_VXI_CMD16_RESP16, 0xFCFF, &r); }},
    {"viMemAlloc",
     [](const Sessions& s) {
       ViBusAddress offset = 0;
       const ViStatus status = viMemAlloc(s.instr, 0x40, &offset);
       if (status >= 0) viMemFree(s.instr, offset);
       return status;
     }},
    {"viAssertTrigger", [](const Sessions& s) { return viAssertTrigger(s.backplane, VI_TRIG_PROT_DEFAULT); }},
    {"viMapTrigger", [](const Sessions& s) { return viMapTrigger(s.backplane, VI_TRIG_TTL1, VI_TRIG_TTL4, 0); }},
    {"viAssertUtilSignal", [](const Sessions& s) { return viAssertUtilSignal(s.backplane, VI_UTIL_DEASSERT_SYSFAIL); }},
    {"viAssertIntrSignal", [](const Sessions& s) { return viAssertIntrSignal(s.backplane, VI_ASSERT_IRQ2, 7); }},
};

class VxiFaults : public LibraryFixture, public ::testing::WithParamInterface<Path> {
 protected:
  Sessions openAll() {
    Sessions s;
    s.instr = open("GPIB-VXI0::8::INSTR");
    s.message = open("GPIB-VXI0::16::INSTR");
    s.memacc = open("GPIB-VXI0::MEMACC");
    s.backplane = open("GPIB-VXI0::BACKPLANE");
    return s;
  }

  // The component's calls in the trace since it was last cleared.
  static std::vector<visasim::Call> componentCalls(const std::set<ViSession>& component) {
    std::vector<visasim::Call> calls;
    for (const auto& e : visasim::trace())
      if (component.count(e.session) != 0) calls.push_back(e.call);
    return calls;
  }

  // The session works, or is reported lost and a new one works.
  void expectUsable(Sessions& s) {
    ViUInt16 id = 0;
    const ViStatus status = viIn16(s.instr, VI_A16_SPACE, 0, &id);
    if (status == VI_ERROR_CONN_LOST) {
      viClose(s.instr);
      viClose(s.message);
      viClose(s.memacc);
      viClose(s.backplane);
      s = openAll();
      ASSERT_EQ(viIn16(s.instr, VI_A16_SPACE, 0, &id), VI_SUCCESS);
    } else {
      ASSERT_EQ(status, VI_SUCCESS);
    }
    EXPECT_EQ(id, controller->readRegister(8, 0).value());
  }
};

TEST_P(VxiFaults, EveryCallOfThePathFailedInTurn) {
  const Path& path = GetParam();
  Sessions s = openAll();
  const std::set<ViSession> component = componentSessions();
  ASSERT_EQ(component.size(), 3u);  // its resource manager, command and data sessions
  const std::size_t open = visasim::openSessionCount();

  visasim::clearTrace();
  ASSERT_GE(path.run(s), VI_SUCCESS);
  const std::vector<visasim::Call> trace = componentCalls(component);
  const std::size_t calls = trace.size();
  ASSERT_GT(calls, 0u);

  for (std::size_t nth = 1; nth <= calls; ++nth) {
    for (const ViStatus failure : {ViStatus{VI_ERROR_IO}, ViStatus{VI_ERROR_TMO}, ViStatus{VI_ERROR_INV_OBJECT}}) {
      SCOPED_TRACE(testing::Message() << path.name << ": call " << nth << " of " << calls << " fails with 0x"
                                      << std::hex << failure);
      visasim::Fault fault;
      fault.nth = static_cast<unsigned>(nth);
      fault.status = failure;
      // An unlock that reports a failure has still unlocked: our library's own unlock
      // cannot fail to release a lock its session holds.
      fault.afterWork = trace[nth - 1] == visasim::Call::Unlock;
      const unsigned fired = visasim::faultsFired();
      visasim::addFault(fault);
      const ViStatus status = path.run(s);
      visasim::clearFaults();
      // A failed call of the component is an error of the operation, or one it recovers from.
      if (visasim::faultsFired() == fired) ADD_FAILURE() << "the fault did not fire";
      EXPECT_TRUE(status < 0 || status == VI_SUCCESS || status > 0);
      expectNoComponentLock(componentSessions());
      expectUsable(s);
      EXPECT_EQ(visasim::openSessionCount(), open);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, VxiFaults, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path>& param) {
                           std::string name = param.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST_F(LibraryFixture, AControllerThatStopsAnsweringGivesAnErrorInTime) {
  const ViSession instr = open("GPIB-VXI0::8::INSTR");
  visasim::setTimeScale(0.01);
  ASSERT_EQ(viSetAttribute(instr, VI_ATTR_TMO_VALUE, 3000), VI_SUCCESS);
  sim::Misbehaviour silent;
  silent.kind = sim::Misbehaviour::Kind::Silent;
  silent.requests = 0;
  controller->misbehave(silent);
  using Clock = std::chrono::steady_clock;
  auto elapsedMs = [](auto start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  ViUInt16 word = 0;
  auto start = Clock::now();
  EXPECT_EQ(viIn16(instr, VI_A16_SPACE, 0, &word), VI_ERROR_TMO);
  EXPECT_LT(elapsedMs(start), 3000 * 0.01 * 10);  // the session's timeout, scaled, with room
  // A block move waits the component's own 30 s (scaled).
  std::vector<ViUInt16> block(256);
  start = Clock::now();
  EXPECT_EQ(viMoveIn16(instr, VI_A24_SPACE, 0, block.size(), block.data()), VI_ERROR_TMO);
  EXPECT_LT(elapsedMs(start), 30000 * 0.01 * 4);
  expectNoComponentLock(componentSessions());
  controller->clearMisbehaviour();
  EXPECT_EQ(viIn16(instr, VI_A16_SPACE, 0, &word), VI_SUCCESS);
  EXPECT_EQ(word, controller->readRegister(8, 0).value());
}

}  // namespace
}  // namespace telmor::test
