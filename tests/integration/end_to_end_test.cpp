// Every export against the simulated mainframe, from an open with download to the close,
// checked by its effect on the simulated devices and not only by its status.
#include <numeric>
#include <vector>

#include "mainframe_fixture.h"

using namespace telmor::test;

namespace {

// Each test starts with an open data session and must leave it open, because the teardown expects
// its own close of that session to succeed.
class EndToEnd : public MainframeFixture {
 protected:
  void SetUp() override {
    // The base part comes first: it puts the controller on the bus, and the open needs one there
    // to talk to.
    MainframeFixture::SetUp();
    data = open();
  }
  // The close and the count of interleaved reads come before the base teardown, which resets the
  // simulated bus.
  void TearDown() override {
    EXPECT_EQ(TELMOR_close(data), VI_SUCCESS);
    EXPECT_EQ(visasim::interleavedReads(), 0u);
    MainframeFixture::TearDown();
  }
  ViSession data = 0;
};

constexpr ViUInt32 kDigitizerMemory = 0x400000;  // A24 memory of the device at 8

TEST_F(EndToEnd, OutComesBackThroughInAndThroughAPeekWindow) {
  EXPECT_EQ(TELMOR_out(data, VI_A24_SPACE, VI_WIDTH_16, kDigitizerMemory + 0x10, 0xBEEF), VI_SUCCESS);
  ViUInt16 word = 0;
  EXPECT_EQ(TELMOR_in(data, VI_A24_SPACE, VI_WIDTH_16, kDigitizerMemory + 0x10, &word), VI_SUCCESS);
  EXPECT_EQ(word, 0xBEEF);
  // The memory is read directly as well, so a byte order mistake made the same way in out and in
  // cannot hide. 0xBEEF must lie as 0xBE at 0x400010 and 0xEF at 0x400011.
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, kDigitizerMemory + 0x10, 2), (std::vector<std::uint8_t>{0xBE, 0xEF}));

  ViUInt32 window = 0;
  // The window stands for the mapped base, so window + 0x10 reaches the same cell as 0x400010. If
  // the mapping fails the test stops, since the peeks and pokes below would use a meaningless
  // address.
  ASSERT_EQ(TELMOR_mapAddress(data, VI_A24_SPACE, kDigitizerMemory, 0x1000, &window), VI_SUCCESS);
  ViUInt16 peeked = 0;
  TELMOR_peek(data, VI_WIDTH_16, window + 0x10, &peeked);
  EXPECT_EQ(peeked, 0xBEEF);
  // The poke is judged by its effect: a separate 8-bit read at 0x400021 must find 0x5A. The odd
  // address suits a one-byte access.
  TELMOR_poke(data, VI_WIDTH_8, window + 0x21, 0x5A);
  ViUInt8 byte = 0;
  EXPECT_EQ(TELMOR_in(data, VI_A24_SPACE, VI_WIDTH_8, kDigitizerMemory + 0x21, &byte), VI_SUCCESS);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(TELMOR_unmapAddress(data), VI_SUCCESS);

  // Configuration registers: the ID register of logical address 8 in A16.
  EXPECT_EQ(TELMOR_in(data, VI_A16_SPACE, VI_WIDTH_16, 0xC000 + 64 * 8, &word), VI_SUCCESS);
  // The registers of a logical address start at 0xC000 + 64 times that address, here 0xC200.
  // readRegister takes the logical address and the byte offset inside that block.
  EXPECT_EQ(word, controller->readRegister(8, 0).value());
}

TEST_F(EndToEnd, SixteenBitBlocksRoundTripInVxiByteOrder) {
  // The counts are 16-bit elements, not bytes: a single word, an odd count, a middling block and
  // 1048576 words, which take 2 MiB.
  for (const ViUInt32 count : {1u, 7u, 4096u, 1u << 20}) {
    SCOPED_TRACE(count);
    std::vector<ViByte> out(2 * count);
    // Neighbouring bytes differ by 7 modulo 256 (3, 10, 17 and so on), so the two bytes of a word
    // are never equal and a missed swap shows.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<ViByte>(i * 7 + 3);
    const std::vector<ViByte> original = out;
    ASSERT_EQ(TELMOR_moveOut(data, VI_A24_SPACE, VI_WIDTH_16, count, 1, kDigitizerMemory, out.data()), VI_SUCCESS);
    EXPECT_EQ(out, original) << "the caller's buffer must stay untouched";
    // Four bytes are read even for a count of 1, but just the first word is compared. The buffer
    // starts 3, 10, so the bus memory must start 10, 3.
    const auto stored = controller->readMemory(VI_A24_SPACE, kDigitizerMemory, 4);
    EXPECT_EQ(stored[0], original[1]);  // most significant byte first on the VXI bus
    EXPECT_EQ(stored[1], original[0]);

    std::vector<ViByte> back(2 * count, 0);
    ASSERT_EQ(TELMOR_moveIn(data, VI_A24_SPACE, VI_WIDTH_16, count, 1, kDigitizerMemory, back.data()), VI_SUCCESS);
    EXPECT_EQ(back, original);
  }
  // Whatever the block moves do with the timeout, the caller must find the data session at 2000 ms
  // after the largest of them.
  ViUInt32 timeout = 0;
  EXPECT_EQ(viGetAttribute(data, VI_ATTR_TMO_VALUE, &timeout), VI_SUCCESS);
  EXPECT_EQ(timeout, 2000u);
}

TEST_F(EndToEnd, EightBitMovesAndAVxiToVxiCopy) {
  std::vector<ViByte> pattern(1000);
  // The byte value wraps, so element 256 is 0 again and the 1000 elements repeat the values 0 to
  // 255.
  std::iota(pattern.begin(), pattern.end(), ViByte{0});
  ASSERT_EQ(TELMOR_moveOut(data, VI_A24_SPACE, VI_WIDTH_8, 1000, 1, kDigitizerMemory, pattern.data()), VI_SUCCESS);
  // The target lies 0x10000 above the source, well beyond the 1000 bytes copied, so the two ranges
  // do not overlap. Reading the target back shows that the data moved inside the mainframe.
  ASSERT_EQ(TELMOR_moveVXI(data, VI_A24_SPACE, VI_WIDTH_8, kDigitizerMemory, 1, 1000, VI_A24_SPACE, VI_WIDTH_8,
                           kDigitizerMemory + 0x10000, 1),
            VI_SUCCESS);
  std::vector<ViByte> copy(1000);
  ASSERT_EQ(TELMOR_moveIn(data, VI_A24_SPACE, VI_WIDTH_8, 1000, 1, kDigitizerMemory + 0x10000, copy.data()),
            VI_SUCCESS);
  EXPECT_EQ(copy, pattern);
  // A copy from 8-bit to 16-bit width is refused even for one element.
  EXPECT_EQ(TELMOR_moveVXI(data, VI_A24_SPACE, VI_WIDTH_8, 0, 1, 1, VI_A24_SPACE, VI_WIDTH_16, 0, 1),
            VI_ERROR_NSUP_VAR_WIDTH);
}

TEST_F(EndToEnd, WhereNoDeviceAnswersTheInterpreterReportsABusError) {
  ViUInt16 word = 0;
  EXPECT_EQ(TELMOR_in(data, VI_A24_SPACE, VI_WIDTH_16, 0xF00000, &word), VI_ERROR_BERR);
  // The registers of logical address 100 would start at 0xC000 + 6400 = 0xD900, and no device is
  // there.
  EXPECT_EQ(TELMOR_out(data, VI_A16_SPACE, VI_WIDTH_16, 0xC000 + 64 * 100, 1), VI_ERROR_BERR);
  std::vector<ViByte> block(64);
  // The block holds the 32 words asked for, 64 bytes in all.
  EXPECT_EQ(TELMOR_moveIn(data, VI_A24_SPACE, VI_WIDTH_16, 32, 1, 0xF00000, block.data()), VI_ERROR_BERR);
  // The channel is still in step after the failed move.
  EXPECT_EQ(TELMOR_in(data, VI_A24_SPACE, VI_WIDTH_16, kDigitizerMemory, &word), VI_SUCCESS);
}

TEST_F(EndToEnd, InventoryLeavesTheInterpreterOut) {
  ViUInt16 count = 0;
  EXPECT_EQ(TELMOR_numDevs(data, &count), VI_SUCCESS);
  // The simulated device list does not contain the interpreter, so its size is the expected count
  // without any subtraction.
  EXPECT_EQ(count, controller->mainframe().devices.size());
  ViUInt32 map[8] = {};
  EXPECT_EQ(TELMOR_getDevs(data, map), VI_SUCCESS);
  // An address sets bit (address modulo 32) of word (address / 32). Thus 0, 8, 16 and 24 fall in
  // word 0, while 32 and 40 become bits 0 and 8 of word 1.
  EXPECT_EQ(map[0], (1u << 0) | (1u << 8) | (1u << 16) | (1u << 24));
  EXPECT_EQ(map[1], (1u << (32 - 32)) | (1u << (40 - 32)));
  EXPECT_EQ(map[7], 0u) << "the interpreter at 240 is not one of the user's devices";

  // The expected values come from the simulated device itself, so this loop follows changes to the
  // default mainframe, unlike the fixed map above.
  for (const auto& device : controller->mainframe().devices) {
    SCOPED_TRACE(device.name);
    ViUInt16 manf = 0, model = 0, space = 0, cls = 0, servant = 0, primary = 0, secondary = 0;
    ViUInt32 base = 0, size = 0;
    ViInt16 slot = 0, mainframe = 0, commander = 0;
    ASSERT_EQ(TELMOR_getDevInfo(data, device.logicalAddress, &manf, &model, &space, &cls, &base, &size, &slot,
                                &mainframe, &commander, &servant, &primary, &secondary),
              VI_SUCCESS);
    EXPECT_EQ(manf, device.manufacturer);
    EXPECT_EQ(model, device.modelCode);
    EXPECT_EQ(cls, device.deviceClass);
    EXPECT_EQ(space, telmor::sim::visaSpace(device.memorySpace));
    EXPECT_EQ(base, device.memoryBase);
    EXPECT_EQ(size, device.memorySize);
    // A device without a slot is reported as -1, not as the simulation's own marker.
    EXPECT_EQ(slot, device.slot == telmor::sim::kNoSlot ? -1 : device.slot);
    EXPECT_EQ(mainframe, 0);
    EXPECT_EQ(commander, device.commander);
    // The servant value is expected to be 1 for a device whose commander is address 0, and 0 for
    // one under another commander.
    EXPECT_EQ(servant, device.commander == 0 ? 1 : 0);
    EXPECT_EQ(primary, kControllerPrimary);
    EXPECT_EQ(secondary, device.secondary == telmor::sim::kNoSecondary ? VI_NO_SEC_ADDR : device.secondary);
  }
  ViUInt16 manf = 0;
  ViUInt16 other16 = 0;
  ViUInt32 other32 = 0;
  ViInt16 signed16 = 0;
  // Nothing has logical address 77. Just the status matters, so several outputs may share one
  // variable.
  EXPECT_EQ(TELMOR_getDevInfo(data, 77, &manf, &other16, &other16, &other16, &other32, &other32, &signed16,
                              &signed16, &signed16, &other16, &other16, &other16),
            VI_ERROR_RSRC_NFOUND);
}

TEST_F(EndToEnd, TriggersAreSourcedAndMapped) {
  EXPECT_EQ(TELMOR_assertTrigger(data, VI_TRIG_TTL3, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
  // back() on an empty list is undefined, so the test stops here if no trigger was recorded.
  ASSERT_FALSE(controller->sourcedTriggers().empty());
  EXPECT_EQ(controller->sourcedTriggers().back().line, 3);
  EXPECT_EQ(controller->sourcedTriggers().back().protocolCode, 4);

  EXPECT_EQ(TELMOR_mapTrigger(data, VI_TRIG_TTL0, VI_TRIG_ECL1, 0), VI_SUCCESS);
  EXPECT_EQ(controller->triggerMap(), (std::vector<telmor::sim::TriggerRoute>{{VI_TRIG_TTL0, VI_TRIG_ECL1, 0}}));
  // Mapping the same route again still succeeds, with a positive completion code that tells the
  // caller it existed already.
  EXPECT_EQ(TELMOR_mapTrigger(data, VI_TRIG_TTL0, VI_TRIG_ECL1, 0), VI_SUCCESS_TRIG_MAPPED);
  // ECL1 is now the destination of a route, so sourcing a trigger on it is refused. This has to be
  // tried before the unmap below.
  EXPECT_EQ(TELMOR_assertTrigger(data, VI_TRIG_ECL1, VI_TRIG_PROT_DEFAULT), VI_ERROR_LINE_IN_USE);
  EXPECT_EQ(TELMOR_unmapTrigger(data, VI_TRIG_TTL0, VI_TRIG_ECL1), VI_SUCCESS);
  EXPECT_TRUE(controller->triggerMap().empty());
  EXPECT_EQ(TELMOR_unmapTrigger(data, VI_TRIG_TTL0, VI_TRIG_ECL1), VI_ERROR_TRIG_NMAPPED);
}

TEST_F(EndToEnd, SharedMemoryIsHandedOutWithoutOverlapAndTakenBack) {
  ViUInt32 a = 0, b = 0;
  ASSERT_EQ(TELMOR_memAlloc(data, 0x100, &a), VI_SUCCESS);
  ASSERT_EQ(TELMOR_memAlloc(data, 0x100, &b), VI_SUCCESS);
  // Either block may lie lower, so both orders are accepted. Blocks that merely touch are fine, as
  // each is 0x100 long.
  EXPECT_TRUE(a + 0x100 <= b || b + 0x100 <= a);
  EXPECT_EQ(controller->sharedBlocks().size(), 2u);
  // The block is real controller memory: written through in/out, read back directly.
  EXPECT_EQ(TELMOR_out(data, VI_A24_SPACE, VI_WIDTH_16, a, 0x1357), VI_SUCCESS);
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, a, 2), (std::vector<std::uint8_t>{0x13, 0x57}));
  EXPECT_EQ(TELMOR_memFree(data, a), VI_SUCCESS);
  EXPECT_EQ(TELMOR_memFree(data, b), VI_SUCCESS);
  EXPECT_TRUE(controller->sharedBlocks().empty());
  // VISA errors are negative, and the test asks for a refusal without fixing which code it is.
  EXPECT_LT(TELMOR_memFree(data, b), 0) << "a block freed twice is refused";
}

TEST_F(EndToEnd, WordSerialQueriesSignalsAndBackplane) {
  ViUInt32 response = 0;
  EXPECT_EQ(TELMOR_VxiCommandQuery(data, 16, VI_VXI_CMD16_RESP16, 0xFCFF, &response), VI_SUCCESS);
  EXPECT_EQ(response, 0x42u);
  EXPECT_EQ(TELMOR_VxiCommandQuery(data, 16, VI_VXI_CMD32_RESP32, 0x00010002, &response), VI_SUCCESS);
  EXPECT_EQ(response, 0x12345678u);
  // A command without a response must leave the output alone; the preset 0xAAAA would reveal a
  // write to it.
  response = 0xAAAA;
  EXPECT_EQ(TELMOR_VxiCommandQuery(data, 16, VI_VXI_CMD16, 0xFEFF, &response), VI_SUCCESS);
  EXPECT_EQ(response, 0xAAAAu);
  EXPECT_LT(TELMOR_VxiCommandQuery(data, 8, VI_VXI_CMD16_RESP16, 0xFCFF, &response), 0)
      << "a register-based device has no word-serial protocol";

  EXPECT_EQ(TELMOR_assertIntrSignal(data, VI_ASSERT_IRQ3, 0xFD18), VI_SUCCESS);
  // The single entry is asserted first, because the next two checks index it.
  ASSERT_EQ(controller->interrupts().size(), 1u);
  EXPECT_EQ(controller->interrupts()[0].line, 3);
  EXPECT_EQ(controller->interrupts()[0].statusId, 0xFD18u);

  EXPECT_EQ(TELMOR_assertUtilSignal(data, VI_UTIL_ASSERT_SYSFAIL), VI_SUCCESS);
  EXPECT_TRUE(controller->sysfail());
  EXPECT_EQ(TELMOR_assertUtilSignal(data, VI_UTIL_DEASSERT_SYSFAIL), VI_SUCCESS);
  EXPECT_FALSE(controller->sysfail());

  // A system reset puts the registers back; it is answered by no reply.
  const ViUInt32 statusRegister = 0xC000 + 64 * 8 + 4;
  // The value before the change is kept, so the reset is compared with what the register really
  // held.
  const auto initial = controller->readRegister(8, 4).value();
  // Flipping bit 2 makes the register differ from its initial value whatever that was, so the
  // reset has something to undo.
  EXPECT_EQ(TELMOR_out(data, VI_A16_SPACE, VI_WIDTH_16, statusRegister, initial ^ 0x0004), VI_SUCCESS);
  EXPECT_EQ(TELMOR_assertUtilSignal(data, VI_UTIL_ASSERT_SYSRESET), VI_SUCCESS);
  EXPECT_EQ(controller->readRegister(8, 4).value(), initial);
  ViUInt16 word = 0;
  // This read also proves that the reset left no unanswered exchange behind: its reply must be the
  // register value at 0xC204.
  EXPECT_EQ(TELMOR_in(data, VI_A16_SPACE, VI_WIDTH_16, statusRegister, &word), VI_SUCCESS);
  EXPECT_EQ(word, initial);

  ViUInt16 first = 0, fourth = 0;
  ViUInt32 second = 0, third = 0;
  EXPECT_EQ(TELMOR_getBackplaneInfo(data, &first, &second, &third, &fourth), VI_SUCCESS);
  const auto& values = controller->mainframe().backplane.values;
  // The first and fourth outputs are 16 bits wide, so just the low half of the simulated values
  // can be compared; the middle two are compared whole.
  EXPECT_EQ(first, values[0] & 0xFFFF);
  EXPECT_EQ(second, values[1]);
  EXPECT_EQ(third, values[2]);
  EXPECT_EQ(fourth, values[3] & 0xFFFF);
}

TEST_F(EndToEnd, TheVersionReportNeedsNoSession) {
  ViUInt32 spec = 0, impl = 0;
  // The call takes no session, though the fixture still opens and closes one around it.
  EXPECT_EQ(TELMOR_revision(&spec, &impl), VI_SUCCESS);
  EXPECT_EQ(impl, TELMOR_IMPL_VERSION);
}

}  // namespace
