// TELMOR32 whole across a real socket: the component loaded by name into a process whose
// VISA library reaches GPIB through VXI-11 links to the gateway program, which serves the
// built-in simulated mainframe.  Open with download, then every export.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "child_process.h"
#include "host/module.h"

namespace telmor::test {
namespace {

constexpr ViUInt32 kDigitizerMemory = 0x400000;  // A24 memory of the device at 8

class ComponentOverLan : public ::testing::Test {
 protected:
  // Runs once for the suite. The gateway must be up first, because the port it chose goes into the
  // environment ahead of the library and component loads.
  static void SetUpTestSuite() {
    gateway = new Gateway();
    // Returns without a failure; the check of started() in SetUp then fails each test.
    if (!gateway->started()) return;
    ::setenv("TELMOR_LAN_PORT", std::to_string(gateway->port).c_str(), 1);
    ::setenv("VXIPNPPATH", TELMOR_TEST_VXIPNP, 1);
    // The VISA library first, so that the component's vi* bind to it.
    const std::string error = host::loadVisaLibrary(buildProgram(host::moduleFileName("telmor_lan_visa")));
    // A fatal failure here leaves `module` null, which SetUp checks before a test calls an export.
    ASSERT_EQ(error, "");
    module = new host::Module;
    ASSERT_TRUE(module->load(buildProgram(host::moduleFileName("TELMOR32")))) << module->error();
    ASSERT_TRUE(module->missing().empty());
  }
  // The module goes before the gateway it talks through. It may still be null after an early
  // return from set-up, and deleting null does nothing.
  static void TearDownTestSuite() {
    delete module;
    delete gateway;
  }
  void SetUp() override {
    ASSERT_TRUE(gateway->started());
    ASSERT_NE(module, nullptr);
    // Each test gets its own session to primary address 9 and passes it as the first argument of
    // the exports; TearDown closes it.
    ASSERT_EQ(telmor().open("GPIB0", 9, VI_NO_SEC_ADDR, &data), VI_SUCCESS);
  }
  void TearDown() override { EXPECT_EQ(telmor().close(data), VI_SUCCESS); }
  static const host::Exports& telmor() { return module->exports(); }

  static inline Gateway* gateway = nullptr;
  static inline host::Module* module = nullptr;
  ViSession data = 0;
};

TEST_F(ComponentOverLan, RegisterAccessWindowsAndBlockMoves) {
  const auto& t = telmor();
  // The same word is read back two ways: by `in` at the absolute address 0x400010, and by `peek`
  // through a mapped window.
  EXPECT_EQ(t.out(data, VI_A24_SPACE, VI_WIDTH_16, kDigitizerMemory + 0x10, 0xBEEF), VI_SUCCESS);
  ViUInt16 word = 0;
  EXPECT_EQ(t.in(data, VI_A24_SPACE, VI_WIDTH_16, kDigitizerMemory + 0x10, &word), VI_SUCCESS);
  EXPECT_EQ(word, 0xBEEF);
  ViUInt32 window = 0;
  // `window` stands for kDigitizerMemory from here on, so window + 0x10 is again 0x400010.
  ASSERT_EQ(t.mapAddress(data, VI_A24_SPACE, kDigitizerMemory, 0x1000, &window), VI_SUCCESS);
  ViUInt16 peeked = 0;
  t.peek(data, VI_WIDTH_16, window + 0x10, &peeked);
  EXPECT_EQ(peeked, 0xBEEF);
  // The poke's own result is not looked at. The byte is read back with `in` at 0x400021, outside
  // the window path, to show that it reached the device.
  t.poke(data, VI_WIDTH_8, window + 0x21, 0x5A);
  ViUInt8 byte = 0;
  EXPECT_EQ(t.in(data, VI_A24_SPACE, VI_WIDTH_8, kDigitizerMemory + 0x21, &byte), VI_SUCCESS);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(t.unmapAddress(data), VI_SUCCESS);

  // Blocks larger than one write block and one read reply of the gateway.
  for (const ViUInt32 count : {1u, 4096u, 1u << 20}) {
    // `count` is in 16-bit elements, so the buffers hold twice as many bytes: the last case moves
    // 2 MiB each way.
    SCOPED_TRACE(count);
    std::vector<ViByte> out(2 * count);
    // Bytes run 3, 10, 17 and so on, repeating only after 256, so a block shifted by less than
    // that does not compare equal.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<ViByte>(i * 7 + 3);
    ASSERT_EQ(t.moveOut(data, VI_A24_SPACE, VI_WIDTH_16, count, 1, kDigitizerMemory, out.data()), VI_SUCCESS);
    std::vector<ViByte> back(out.size());
    ASSERT_EQ(t.moveIn(data, VI_A24_SPACE, VI_WIDTH_16, count, 1, kDigitizerMemory, back.data()), VI_SUCCESS);
    EXPECT_TRUE(back == out);
  }
  std::vector<ViByte> pattern(1000);
  // ViByte wraps, so element 255 is 255 and element 256 is 0 again.
  std::iota(pattern.begin(), pattern.end(), ViByte{0});
  ASSERT_EQ(t.moveOut(data, VI_A24_SPACE, VI_WIDTH_8, 1000, 1, kDigitizerMemory, pattern.data()), VI_SUCCESS);
  // Copies from 0x400000 to 0x410000 without the data passing through a buffer of this test. The 2
  // MiB block above left other bytes at the destination, so a move that did nothing would show in
  // the comparison.
  ASSERT_EQ(t.moveVXI(data, VI_A24_SPACE, VI_WIDTH_8, kDigitizerMemory, 1, 1000, VI_A24_SPACE, VI_WIDTH_8,
                      kDigitizerMemory + 0x10000, 1),
            VI_SUCCESS);
  std::vector<ViByte> copy(1000);
  ASSERT_EQ(t.moveIn(data, VI_A24_SPACE, VI_WIDTH_8, 1000, 1, kDigitizerMemory + 0x10000, copy.data()), VI_SUCCESS);
  EXPECT_EQ(copy, pattern);
  // No device answers at 0xF00000; the bus error has to come back as a status across the LAN.
  EXPECT_EQ(t.in(data, VI_A24_SPACE, VI_WIDTH_16, 0xF00000, &word), VI_ERROR_BERR);
}

TEST_F(ComponentOverLan, InventoryTriggersSignalsAndSharedMemory) {
  const auto& t = telmor();
  ViUInt32 spec = 0, impl = 0;
  EXPECT_EQ(t.revision(&spec, &impl), VI_SUCCESS);
  EXPECT_EQ(impl, TELMOR_IMPL_VERSION);
  ViUInt16 count = 0;
  EXPECT_EQ(t.numDevs(data, &count), VI_SUCCESS);
  EXPECT_EQ(count, 6);
  ViUInt32 map[8] = {};
  EXPECT_EQ(t.getDevs(data, map), VI_SUCCESS);
  // Logical address n is bit n % 32 of word n / 32: 0, 8, 16 and 24 fall in the first word, 32 and
  // 40 in the second, which makes the six devices counted above.
  EXPECT_EQ(map[0], (1u << 0) | (1u << 8) | (1u << 16) | (1u << 24));
  EXPECT_EQ(map[1], (1u << 0) | (1u << 8));
  ViUInt16 manf = 0, model = 0, space = 0, cls = 0, servant = 0, primary = 0, secondary = 0;
  ViUInt32 base = 0, size = 0;
  ViInt16 slot = 0, mainframe = 0, commander = 0;
  EXPECT_EQ(t.getDevInfo(data, 8, &manf, &model, &space, &cls, &base, &size, &slot, &mainframe, &commander, &servant,
                         &primary, &secondary),
            VI_SUCCESS);
  EXPECT_EQ(base, kDigitizerMemory);
  EXPECT_EQ(primary, 9);

  EXPECT_EQ(t.assertTrigger(data, VI_TRIG_TTL3, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  EXPECT_EQ(t.mapTrigger(data, VI_TRIG_TTL0, VI_TRIG_ECL1, 0), VI_SUCCESS);
  // Mapping the same pair again is not an error but a distinct success code, so callers must not
  // compare with VI_SUCCESS alone.
  EXPECT_EQ(t.mapTrigger(data, VI_TRIG_TTL0, VI_TRIG_ECL1, 0), VI_SUCCESS_TRIG_MAPPED);
  EXPECT_EQ(t.unmapTrigger(data, VI_TRIG_TTL0, VI_TRIG_ECL1), VI_SUCCESS);

  ViUInt32 a = 0;
  ASSERT_EQ(t.memAlloc(data, 0x100, &a), VI_SUCCESS);
  EXPECT_EQ(t.memFree(data, a), VI_SUCCESS);
  // A block can be freed once. VISA errors are negative, so this accepts any error code.
  EXPECT_LT(t.memFree(data, a), 0);

  ViUInt32 response = 0;
  EXPECT_EQ(t.vxiCommandQuery(data, 16, VI_VXI_CMD16_RESP16, 0xFCFF, &response), VI_SUCCESS);
  EXPECT_EQ(response, 0x42u);
  EXPECT_EQ(t.assertIntrSignal(data, VI_ASSERT_IRQ3, 0xFD18), VI_SUCCESS);
  EXPECT_EQ(t.assertUtilSignal(data, VI_UTIL_ASSERT_SYSFAIL), VI_SUCCESS);
  // Releases SYSFAIL again, so the mainframe that the suite's tests share is not left with the
  // line asserted.
  EXPECT_EQ(t.assertUtilSignal(data, VI_UTIL_DEASSERT_SYSFAIL), VI_SUCCESS);
  ViUInt16 first = 0, fourth = 0;
  ViUInt32 second = 0, third = 0;
  // Only the status is checked; the four values are not compared.
  EXPECT_EQ(t.getBackplaneInfo(data, &first, &second, &third, &fourth), VI_SUCCESS);
}

}  // namespace
}  // namespace telmor::test
