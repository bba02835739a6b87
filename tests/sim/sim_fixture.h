// A fixture that puts a simulated controller on the stand-in's bus and talks to it with
// plain VISA calls: text commands at the primary address, binary requests at the
// interpreter's secondary address.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "visa/visa.h"
#include "visasim/control.h"

namespace telmor::sim::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr ViUInt16 kPrimary = 9;

class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    visasim::reset();
    visasim::setTimeScale(0.001);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  }
  void TearDown() override { visasim::reset(); }

  // Puts `c` on the bus at kPrimary and opens the command session.
  void attach(std::shared_ptr<Controller> c) {
    controller = attachController(0, kPrimary, std::move(c));
    command = open(VI_NO_SEC_ADDR);
    ASSERT_NE(command, 0u);
  }

  ViSession open(ViUInt16 secondary) {
    std::string name = "GPIB0::" + std::to_string(kPrimary);
    if (secondary != VI_NO_SEC_ADDR) name += "::" + std::to_string(secondary);
    name += "::INSTR";
    ViSession session = 0;
    if (viOpen(rm, name.c_str(), VI_NULL, 0, &session) < 0) return 0;
    return session;
  }

  void send(ViSession session, const Bytes& bytes) {
    ViUInt32 written = 0;
    ASSERT_EQ(viWrite(session, bytes.data(), static_cast<ViUInt32>(bytes.size()), &written), VI_SUCCESS);
  }

  // Reads up to `count` bytes; empty on a timeout.
  Bytes receive(ViSession session, std::size_t count, ViStatus* status = nullptr) {
    Bytes bytes(count);
    ViUInt32 got = 0;
    const ViStatus s = viRead(session, bytes.data(), static_cast<ViUInt32>(count), &got);
    if (status != nullptr) *status = s;
    bytes.resize(s < 0 ? 0 : got);
    return bytes;
  }

  std::string ask(const std::string& text, std::size_t count = 1024) {
    send(command, Bytes(text.begin(), text.end()));
    const Bytes reply = receive(command, count);
    return std::string(reply.begin(), reply.end());
  }

  void tell(const std::string& text) { send(command, Bytes(text.begin(), text.end())); }

  std::shared_ptr<Controller> controller;
  ViSession rm = 0;
  ViSession command = 0;
};

// "06 00 00 C0 00 01" -> bytes.
inline Bytes hex(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

}  // namespace telmor::sim::test
