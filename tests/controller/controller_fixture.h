// A scripted controller for TELMOR_open: its command set at GPIB0 primary 9, an
// interpreter at a chosen secondary address, and a framework folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework_env.h"
#include "scripted_device.h"
#include "telmor/TELMOR32.h"
#include "visasim/control.h"

namespace telmor::test {

inline constexpr ViUInt16 kControllerPrimary = 9;

// A device-table entry that is not the interpreter.
inline std::string plainEntry(int la) {
  return std::to_string(la) + ",0,255,255,0,0,4000,100,1,0,0\r\n";
}
// The interpreter's entry, answering at `secondary`.
inline std::string interpreterEntry(int la, int secondary) {
  return std::to_string(la) + ",0," + std::to_string(secondary) + ",255,0,0,4086,65477,4,0,0\r\n";
}

class ControllerFixture : public ::testing::Test {
 protected:
  void SetUp() override { freshBus(); }
  void TearDown() override { visasim::reset(); }

  // An empty bus with no sessions, trace or faults, for the next case of a table.
  void freshBus() {
    visasim::reset();
    visasim::setTimeScale(0.001);
  }

  // Puts the controller on the bus, answering its own address and `secondaries`.
  void attach(std::set<ViUInt16> secondaries, ViUInt16 commandSecondary = VI_NO_SEC_ADDR) {
    commandSecondary_ = commandSecondary;
    secondaries.insert(commandSecondary);
    device = std::make_shared<ScriptedDevice>(std::move(secondaries));
    visasim::attach(0, kControllerPrimary, device);
  }
  // Expects one command on the controller's own address, answered by `replies`.
  void expectCommand(const std::string& text, std::vector<std::string> replies = {}) {
    std::vector<Bytes> bytes;
    for (const std::string& reply : replies) bytes.push_back(ascii(reply));
    device->expect(commandSecondary_, ascii(text), std::move(bytes));
  }
  void expectBytes(const Bytes& message) { device->expect(commandSecondary_, message); }

  // Discovery of a list in which `interpreterAt` (if not negative) is the interpreter.
  void expectDiscovery(const std::vector<int>& list, int interpreterAt = -1, int secondary = 0) {
    std::string text;
    for (int la : list) text.append(text.empty() ? "" : ",").append(std::to_string(la));
    expectCommand("Laddrs?", {text + "\r\n"});
    for (int la : list) {
      expectCommand("RmEntry? " + std::to_string(la),
                    {la == interpreterAt ? interpreterEntry(la, secondary) : plainEntry(la)});
      if (la == interpreterAt) break;
    }
  }

  ViStatus open(ViUInt16 secondary = VI_NO_SEC_ADDR) {
    data = 0xDEADu;
    return TELMOR_open("GPIB0", kControllerPrimary, secondary, &data);
  }

  // The messages the controller received, as text.
  std::vector<std::string> received() const {
    std::vector<std::string> texts;
    for (const Step& step : device->received()) texts.emplace_back(step.expect.begin(), step.expect.end());
    return texts;
  }
  std::vector<visasim::TraceEntry> traced(visasim::Call call) const {
    std::vector<visasim::TraceEntry> found;
    for (const visasim::TraceEntry& entry : visasim::trace())
      if (entry.call == call) found.push_back(entry);
    return found;
  }
  // Every VISA call so far, by name.
  std::vector<std::string> callNames() const {
    std::vector<std::string> names;
    for (const visasim::TraceEntry& entry : visasim::trace()) names.emplace_back(visasim::callName(entry.call));
    return names;
  }
  std::vector<std::string> opened() const {
    std::vector<std::string> names;
    for (const visasim::TraceEntry& entry : traced(visasim::Call::Open)) names.push_back(entry.resource);
    return names;
  }
  // The script was followed to its end, with nothing off it.
  void expectScriptDone() const {
    EXPECT_TRUE(device->mismatches().empty()) << device->mismatches().front();
    EXPECT_EQ(device->remaining(), 0u) << "scripted messages never sent";
  }
  // A failed open leaves nothing open and the caller's handle 0.
  void expectNothingLeft() const {
    EXPECT_EQ(data, 0u);
    EXPECT_EQ(visasim::openSessionCount(), 0u);
  }

  FrameworkEnv env;
  std::shared_ptr<ScriptedDevice> device;
  ViSession data = 0;

 private:
  ViUInt16 commandSecondary_ = VI_NO_SEC_ADDR;
};

}  // namespace telmor::test
