// A gateway process shared by a suite's tests, and links to it from this process.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "child_process.h"
#include "message_device.h"
#include "vxi11_link.h"

namespace telmor::test {

inline const std::string kInstrument =
    "gpib0," + std::to_string(kMessageDevicePrimary) + "," + std::to_string(kMessageDeviceSecondary);

struct Answer {
  ViStatus status = VI_SUCCESS;
  std::string text;
};

// Sets host, port and device only; the last LinkTarget member keeps its default, while tests that
// need another value there build the target themselves.
inline ViStatus connect(std::uint16_t port, const std::string& device, std::unique_ptr<vxi11::Link>& link) {
  vxi11::LinkTarget target;
  target.host = "127.0.0.1";
  target.port = port;
  target.device = device;
  return vxi11::Link::open(target, 5000, link);
}

// Sends the text as one whole message, with END at its last byte. The count written is dropped;
// only the status is returned.
inline ViStatus send(vxi11::Link& to, const std::string& text) {
  std::size_t written = 0;
  return to.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), true, 2000, written);
}

// The text holds just the `got` bytes, also when the read fails, so status and text can be checked
// separately.
inline Answer receive(vxi11::Link& from, std::size_t count = 4096, std::optional<std::uint8_t> termChar = {},
                      ViUInt32 timeoutMs = 2000) {
  std::string buffer(count, '\0');
  std::size_t got = 0;
  Answer answer;
  answer.status = from.read(reinterpret_cast<std::uint8_t*>(buffer.data()), count, termChar, timeoutMs, got);
  answer.text = buffer.substr(0, got);
  return answer;
}

class GatewaySuite : public ::testing::Test {
 public:
  static inline Gateway* gateway = nullptr;

 protected:
  static void SetUpTestSuite() { gateway = new Gateway(); }
  static void TearDownTestSuite() {
    delete gateway;
    // Leaves no dangling pointer in a static that the aliases of this class share.
    gateway = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(gateway->started()) << gateway->process.banner(); }

  // Port 0 means the suite's own gateway; another port lets a test try one where no server
  // listens.
  static ViStatus connect(const std::string& device, std::unique_ptr<vxi11::Link>& link, std::uint16_t port = 0) {
    // The qualifier is needed: this member hides the free function of the same name.
    return test::connect(port != 0 ? port : gateway->port, device, link);
  }
  // Returns null when the open failed, which is recorded without stopping the test, so callers
  // should assert the pointer before using it.
  static std::unique_ptr<vxi11::Link> link(const std::string& device = kInstrument) {
    std::unique_ptr<vxi11::Link> made;
    EXPECT_EQ(connect(device, made), VI_SUCCESS) << device;
    return made;
  }
};

}  // namespace telmor::test
