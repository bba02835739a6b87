// A gtest fixture with a scripted controller on the stand-in's bus and the sessions a
// component export expects: a data session at the interpreter's secondary address and a
// command session at the controller's own address, linked as the component links them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "scripted_device.h"
#include "visasim/control.h"

namespace telmor::test {

inline constexpr ViUInt16 kPrimary = 9;
inline constexpr ViUInt16 kInterpreterSecondary = 5;
inline constexpr ViUInt16 kInterpreterLa = 240;

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Expects one binary request on the data session, answered by `replies`.
  void expectData(const Bytes& request, std::vector<Bytes> replies = {});
  // Expects one command text on the command session, answered by `replies`.
  void expectCommand(const std::string& text, std::vector<std::string> replies = {});

  // The VISA calls made since SetUp (or the last clearTrace) on `session`, in order.
  std::vector<visasim::Call> callsOn(ViSession session) const;
  // Every trace entry since SetUp (or the last clearTrace) of that call on that session.
  std::vector<visasim::TraceEntry> entries(ViSession session, visasim::Call call) const;
  // Nothing locked, no raised timeout left, script complete and matched.
  void expectCleanEnd(ViUInt32 expectedDataTimeout = 2000) const;

  std::shared_ptr<ScriptedDevice> device;
  ViSession rm = 0;
  ViSession data = 0;
  ViSession command = 0;
};

}  // namespace telmor::test
