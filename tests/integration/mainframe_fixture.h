// A fixture with the simulated controller and its default mainframe on the stand-in's bus,
// and the framework folder of this build, which holds the interpreter image.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "environment.h"
#include "sim/controller.h"
#include "telmor/TELMOR32.h"
#include "visasim/control.h"
#if defined(TELMOR_TEST_ON_CARD)
#include "card_board.h"  // the same tests over the Linux GPIB transport
#endif

namespace telmor::test {

inline constexpr ViUInt16 kControllerPrimary = 1;

class MainframeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    visasim::reset();
    visasim::setTimeScale(0.001);
    setEnv("VXIPNPPATH", TELMOR_TEST_VXIPNP);
    controller = std::make_shared<sim::Controller>();
#if defined(TELMOR_TEST_ON_CARD)
    ASSERT_TRUE(putOnCard(0, kControllerPrimary, controller));
#else
    visasim::attach(0, kControllerPrimary, controller);
#endif
  }
  void TearDown() override {
#if defined(TELMOR_TEST_ON_CARD)
    const auto calls = gpibdouble::calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.function == "ibwrt"; }))
        << "nothing went over the card";
#endif
    visasim::reset();
#if defined(TELMOR_TEST_ON_CARD)
    EXPECT_EQ(gpibdouble::openDescriptors(), 0u) << "a card descriptor outlived its session";
#endif
  }

  // Opens the controller; the test fails when the open does.
  ViSession open() {
    ViSession data = 0;
    EXPECT_EQ(TELMOR_open("GPIB0", kControllerPrimary, VI_NO_SEC_ADDR, &data), VI_SUCCESS);
    EXPECT_NE(data, 0u);
    return data;
  }

  std::size_t commandCount(const std::string& prefix) const {
    const auto all = controller->commands();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& c) {
      return c.rfind(prefix, 0) == 0;
    }));
  }

  std::shared_ptr<sim::Controller> controller;
};

}  // namespace telmor::test
