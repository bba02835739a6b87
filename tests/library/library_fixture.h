// A fixture for the library's GPIB-VXI resources: the simulated controller with the
// built-in mainframe on GPIB0, the configuration that makes it GPIB-VXI0, one resource
// manager, and the component's own sessions noted so that tests can see what they hold.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "environment.h"
#include "sim/controller.h"
#include "visasim/control.h"
#if defined(TELMOR_TEST_ON_CARD)
#include "card_board.h"  // the same tests over the Linux GPIB transport
#endif

namespace telmor::test {

inline constexpr const char* kBuiltInConfiguration =
    "[[gpib]]\nboard = 0\ntransport = \"sim\"\n\n[[gpib-vxi]]\nboard = 0\ngpib = 0\n";

class LibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    visasim::reset();
    visasim::setTimeScale(0.001);
    setEnv("VXIPNPPATH", TELMOR_TEST_VXIPNP);
    controller = std::make_shared<sim::Controller>();
#if defined(TELMOR_TEST_ON_CARD)
    ASSERT_TRUE(putOnCard(0, 9, controller, 9));
#else
    visasim::attach(0, 9, controller);
    ASSERT_EQ(visasim::configureText(kBuiltInConfiguration), VI_SUCCESS);
#endif
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override {
    visasim::reset();
#if defined(TELMOR_TEST_ON_CARD)
    EXPECT_EQ(gpibdouble::openDescriptors(), 0u) << "a card descriptor outlived its session";
#endif
  }

  // Puts a device on GPIB0's bus, whichever transport serves the board.
  static void attachDevice(ViUInt16 primary, std::shared_ptr<visasim::Device> device) {
#if defined(TELMOR_TEST_ON_CARD)
    gpibdouble::attach(0, primary, std::move(device));
#else
    visasim::attach(0, primary, std::move(device));
#endif
  }

  ViSession open(const std::string& name) {
    ViSession vi = 0;
    EXPECT_EQ(viOpen(rm, name.c_str(), VI_NULL, 0, &vi), VI_SUCCESS) << name;
    return vi;
  }

  // The sessions the component opened so far (its resource manager, command and data
  // sessions), from the trace.
  std::set<ViSession> componentSessions() const {
    std::set<ViSession> out;
    for (const auto& e : visasim::trace())
      if ((e.call == visasim::Call::Open || e.call == visasim::Call::OpenDefaultRM) && e.opened != 0 &&
          e.resource.rfind("GPIB-VXI", 0) != 0 && e.opened != rm)
        out.insert(e.opened);
    return out;
  }

  // Nothing of the component's sessions holds a lock.
  void expectNoComponentLock(const std::set<ViSession>& sessions) const {
    for (ViSession s : sessions) EXPECT_EQ(visasim::lockDepth(s), 0u) << "session " << s;
  }

  std::shared_ptr<sim::Controller> controller;
  ViSession rm = 0;
};

}  // namespace telmor::test
