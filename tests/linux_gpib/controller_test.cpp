// The simulated GPIB-VXI controller on a card's bus: its command set answers through the
// Linux GPIB transport as it does on the sim transport.
#include <gtest/gtest.h>

#include "card_device.h"
#include "double/gpib_double.h"
#include "sim/controller.h"

using telmor::linuxgpib::CardDevice;

namespace {

// Failures here are non-fatal, so the caller still compares whatever text came back.
std::string ask(CardDevice& device, const std::string& command) {
  std::size_t n = 0;
  EXPECT_EQ(device.write(reinterpret_cast<const std::uint8_t*>(command.data()), command.size(), true, 2000, n),
            VI_SUCCESS);
  // One read has to take the whole reply, so it must fit in 256 bytes.
  std::vector<std::uint8_t> reply(256);
  EXPECT_EQ(device.read(reply.data(), reply.size(), std::nullopt, 2000, n), VI_SUCCESS);
  return std::string(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST(LinuxGpibController, TheCommandSetAnswersOverTheCard) {
  // The bus is shared by the whole process; reset leaves only board 0, the one used below.
  gpibdouble::reset();
  gpibdouble::attach(0, 9, std::make_shared<telmor::sim::Controller>());
  std::shared_ptr<const telmor::linuxgpib::GpibLibrary> library;
  std::string error;
  ASSERT_EQ(telmor::linuxgpib::loadGpibLibrary(GPIB_DOUBLE_FILE, library, error), VI_SUCCESS) << error;
  // Secondary 0 is a real address, not "none": the double takes sad 0 as none and 0x60 as
  // secondary 0.
  for (const ViUInt16 secondary : {ViUInt16{VI_NO_SEC_ADDR}, ViUInt16{0}}) {
    std::unique_ptr<CardDevice> controller;
    ASSERT_EQ(CardDevice::open(library, 0, 9, secondary, 2000, controller), VI_SUCCESS) << secondary;
    EXPECT_EQ(ask(*controller, "Laddrs?"), "0,8,16,24,32,40\r\n");
    EXPECT_EQ(ask(*controller, "LaSaddr? 16"), "2\r\n");
  }
  // Each device went out of scope with its loop pass, so a descriptor still counted here was
  // leaked.
  EXPECT_EQ(gpibdouble::openDescriptors(), 0u);
}

}  // namespace
