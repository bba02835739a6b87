// Register, memory, block and window access on GPIB-VXI INSTR and MEMACC sessions, with
// the effect checked on the simulated devices.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "library_fixture.h"
#include "sim/description.h"

namespace telmor::test {
namespace {

// Writes through VISA sessions and looks at the bytes in the simulated controller, or reads them
// back by a second route, so that a mistake made equally in both directions still shows. INSTR
// offsets count from the device's own base and MEMACC offsets are bus addresses; this constant
// converts between them, so INSTR offset 0x10 is 0x400010 on the bus. The fixture builds a new
// controller for each of its tests, so no memory contents carry over. The last test does without
// the fixture because it needs a mainframe with memory above 24 bits, and so it repeats the set-up
// and clean-up itself.
constexpr ViUInt32 kDigitizerBase = 0x400000;  // A24 memory of the device at logical address 8

TEST_F(LibraryFixture, RegistersAreRelativeToTheDeviceAndMemoryToItsBase) {
  const ViSession digitizer = open("GPIB-VXI0::8::INSTR");
  const ViSession memacc = open("GPIB-VXI0::MEMACC");
  ViUInt16 id = 0;
  ASSERT_EQ(viIn16(digitizer, VI_A16_SPACE, 0, &id), VI_SUCCESS);
  EXPECT_EQ(id, controller->readRegister(8, 0).value());
  ViUInt8 high = 0;
  ASSERT_EQ(viIn8(digitizer, VI_A16_SPACE, 0, &high), VI_SUCCESS);
  // The bus is big-endian: the byte at offset 0 is the upper half of the word, so a register
  // holding 0x1234 would give 0x12.
  EXPECT_EQ(high, id >> 8);
  ViUInt16 absolute = 0;
  // Each VXI device has 64 bytes of configuration registers from 0xC000 up in A16. For logical
  // address 8 that is 0xC000 + 0x200 = 0xC200.
  ASSERT_EQ(viIn16(memacc, VI_A16_SPACE, 0xC000 + 64 * 8, &absolute), VI_SUCCESS);
  EXPECT_EQ(absolute, id);

  ASSERT_EQ(viOut16(digitizer, VI_A16_SPACE, 0x20, 0xBEEF), VI_SUCCESS);
  EXPECT_EQ(controller->readRegister(8, 0x20), 0xBEEF);
  ASSERT_EQ(viOut16Ex(digitizer, VI_A24_SPACE, 0x10, 0xCAFE), VI_SUCCESS);
  // Goes through the other session to the byte right after the word just written: 0x10 and 0x11
  // hold 0xCAFE and 0x12 holds 0x5A. The three bytes read from the controller therefore prove that
  // both ways of addressing meet in the same memory.
  ASSERT_EQ(viOut8(memacc, VI_A24_SPACE, kDigitizerBase + 0x12, 0x5A), VI_SUCCESS);
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, kDigitizerBase + 0x10, 3), (std::vector<std::uint8_t>{0xCA, 0xFE, 0x5A}));
  ViUInt16 word = 0;
  ASSERT_EQ(viIn16Ex(memacc, VI_A24_SPACE, kDigitizerBase + 0x10, &word), VI_SUCCESS);
  EXPECT_EQ(word, 0xCAFE);
}

TEST_F(LibraryFixture, OffsetsSpacesAndWidthsOutsideTheResourceAreRefused) {
  const ViSession digitizer = open("GPIB-VXI0::8::INSTR");  // A24, 4 MiB
  const ViSession dmm = open("GPIB-VXI0::16::INSTR");       // A16 only
  const ViSession memacc = open("GPIB-VXI0::MEMACC");
  struct Case {
    ViSession vi;
    ViUInt16 space;
    ViBusAddress offset;
    ViStatus status;
  };
  // The range check wins over the alignment check: 0x3F is odd as well, yet the answer is an
  // invalid offset, because two bytes from there end at 0x41. Only 0x11, well inside the memory,
  // gets the alignment error. The MEMACC limits are the whole spaces, 64 KiB for A16 and 16 MiB
  // for A24.
  const Case cases[] = {
      {digitizer, VI_A16_SPACE, 0x40, VI_ERROR_INV_OFFSET},      // past the 64 configuration bytes
      {digitizer, VI_A16_SPACE, 0x3F, VI_ERROR_INV_OFFSET},      // a 16-bit access that ends past them
      {digitizer, VI_A24_SPACE, 0x400000, VI_ERROR_INV_OFFSET},  // past the memory
      {digitizer, VI_A32_SPACE, 0, VI_ERROR_INV_SPACE},          // not the device's space
      {digitizer, 7, 0, VI_ERROR_INV_SPACE},
      {dmm, VI_A24_SPACE, 0, VI_ERROR_INV_SPACE},
      {digitizer, VI_A24_SPACE, 0x11, VI_ERROR_NSUP_ALIGN_OFFSET},
      {memacc, VI_A16_SPACE, 0x10000, VI_ERROR_INV_OFFSET},
      {memacc, VI_A24_SPACE, 0x1000000, VI_ERROR_INV_OFFSET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "space " << c.space << " offset 0x" << std::hex << c.offset);
    ViUInt16 value = 0;
    // Reads and writes have to be refused with the same status.
    EXPECT_EQ(viIn16(c.vi, c.space, c.offset, &value), c.status);
    EXPECT_EQ(viOut16(c.vi, c.space, c.offset, 1), c.status);
  }
  ViUInt16 buffer[4] = {};
  // The start is valid but four words need 8 bytes, and 0x3FFFFC + 8 = 0x400004 runs past the 4
  // MiB, so the length is at fault. In the next call the start itself lies outside, so the offset
  // is.
  EXPECT_EQ(viMoveIn16(digitizer, VI_A24_SPACE, 0x3FFFFC, 4, buffer), VI_ERROR_INV_LENGTH);
  EXPECT_EQ(viMoveIn16(digitizer, VI_A24_SPACE, 0x400000, 1, buffer), VI_ERROR_INV_OFFSET);

  // Offset 0 is valid and aligned for all widths, so only the width can be the reason for refusing
  // the calls below.
  ViUInt32 wide = 0;
  ViUInt64 wider = 0;
  EXPECT_EQ(viIn32(digitizer, VI_A24_SPACE, 0, &wide), VI_ERROR_NSUP_WIDTH);
  EXPECT_EQ(viIn64(digitizer, VI_A24_SPACE, 0, &wider), VI_ERROR_NSUP_WIDTH);
  EXPECT_EQ(viOut32(digitizer, VI_A24_SPACE, 0, 0), VI_ERROR_NSUP_WIDTH);
  EXPECT_EQ(viMoveIn32(digitizer, VI_A24_SPACE, 0, 1, &wide), VI_ERROR_NSUP_WIDTH);
  EXPECT_EQ(viMoveOut64Ex(digitizer, VI_A24_SPACE, 0, 1, &wider), VI_ERROR_NSUP_WIDTH);
  EXPECT_EQ(viIn16(digitizer, VI_A24_SPACE, 0, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(viMoveIn16(digitizer, VI_A24_SPACE, 0, 4, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(viIn16(rm + 1000, VI_A24_SPACE, 0, buffer), VI_ERROR_INV_OBJECT);
}

TEST_F(LibraryFixture, OneMebibyteMovesOutAndInAtSixteenBits) {
  const ViSession digitizer = open("GPIB-VXI0::8::INSTR");
  // 512 Ki words of two bytes make 1 MiB, which from 0x100000 ends at 0x200000, inside the
  // device's 4 MiB.
  constexpr std::size_t kWords = 512 * 1024;
  std::vector<ViUInt16> out(kWords);
  // The multiplier is odd, so the values repeat only after 65536 words, and a shifted, lost or
  // swapped stretch shows up in the comparison. The first two words are 0x0007 and 0x9E3E.
  for (std::size_t i = 0; i < kWords; ++i) out[i] = static_cast<ViUInt16>(i * 40503u + 7);
  ASSERT_EQ(viMoveOut16(digitizer, VI_A24_SPACE, 0x100000, kWords, out.data()), VI_SUCCESS);
  // The device holds the words most significant byte first.
  const auto memory = controller->readMemory(VI_A24_SPACE, kDigitizerBase + 0x100000, 4);
  // With the pattern above, these are the bytes 00 07 9E 3E.
  EXPECT_EQ(memory, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(out[0] >> 8), static_cast<std::uint8_t>(out[0]),
                                               static_cast<std::uint8_t>(out[1] >> 8), static_cast<std::uint8_t>(out[1])}));
  std::vector<ViUInt16> in(kWords);
  ASSERT_EQ(viMoveIn16Ex(digitizer, VI_A24_SPACE, 0x100000, kWords, in.data()), VI_SUCCESS);
  EXPECT_EQ(in, out);

  // viMove: host to bus, bus to bus, bus to host.
  std::vector<ViUInt8> bytes = {1, 2, 3, 4, 5, 6};
  std::vector<ViUInt8> back(6);
  // For VI_LOCAL_SPACE the offset is a host pointer turned into an integer.
  ASSERT_EQ(viMove(digitizer, VI_LOCAL_SPACE, reinterpret_cast<std::uintptr_t>(bytes.data()), VI_WIDTH_8,
                   VI_A24_SPACE, 0x200, VI_WIDTH_8, bytes.size()),
            VI_SUCCESS);
  // Three 16-bit elements carry the same six bytes on from 0x200 to 0x300. The next move reads
  // them at 0x300 as single bytes, so the result is right only if all three moves worked and kept
  // the byte order.
  ASSERT_EQ(viMove(digitizer, VI_A24_SPACE, 0x200, VI_WIDTH_16, VI_A24_SPACE, 0x300, VI_WIDTH_16, 3), VI_SUCCESS);
  ASSERT_EQ(viMoveEx(digitizer, VI_A24_SPACE, 0x300, VI_WIDTH_8, VI_LOCAL_SPACE,
                     reinterpret_cast<std::uintptr_t>(back.data()), VI_WIDTH_8, back.size()),
            VI_SUCCESS);
  EXPECT_EQ(back, bytes);
  // Different widths for source and destination have an error of their own; the equal but 32-bit
  // widths in the last call fail as an unsupported width.
  EXPECT_EQ(viMove(digitizer, VI_LOCAL_SPACE, reinterpret_cast<std::uintptr_t>(bytes.data()), VI_WIDTH_8,
                   VI_A24_SPACE, 0x200, VI_WIDTH_16, 3),
            VI_ERROR_NSUP_VAR_WIDTH);
  EXPECT_EQ(viMove(digitizer, VI_A24_SPACE, 0, VI_WIDTH_32, VI_A24_SPACE, 0x300, VI_WIDTH_32, 1), VI_ERROR_NSUP_WIDTH);
}

TEST_F(LibraryFixture, LongMovesAreSplitIntoRequestsTheFieldsHold) {
  const ViSession digitizer = open("GPIB-VXI0::8::INSTR");
  // Increment 0: every element from one location, so the move may be longer than the memory.
  ASSERT_EQ(viSetAttribute(digitizer, VI_ATTR_SRC_INCREMENT, 0), VI_SUCCESS);
  ASSERT_EQ(viOut8(digitizer, VI_A24_SPACE, 0x40, 0x77), VI_SUCCESS);
  // This is 2^24, while the three-byte count field of a request ends at 0xFFFFFF.
  constexpr ViBusSize kCount = 0x1000000;  // one element more than a request carries
  std::vector<ViUInt8> in(kCount);
  visasim::clearTrace();
  ASSERT_EQ(viMoveIn8(digitizer, VI_A24_SPACE, 0x40, kCount, in.data()), VI_SUCCESS);
  // The buffer starts as zeros, so a full count of 0x77 shows that the second request's element
  // arrived too.
  EXPECT_EQ(std::count(in.begin(), in.end(), 0x77), static_cast<std::ptrdiff_t>(kCount));
  std::vector<ViUInt32> counts;  // the count field of every block request written
  for (const auto& e : visasim::trace())
    if (e.call == visasim::Call::Write && e.bytes.size() == 14 && e.bytes[0] == 0x09)
      counts.push_back(static_cast<ViUInt32>(e.bytes[6]) << 16 | static_cast<ViUInt32>(e.bytes[7]) << 8 | e.bytes[8]);
  // One full request and one for the rest: 0xFFFFFF + 1 = 0x1000000.
  EXPECT_EQ(counts, (std::vector<ViUInt32>{0xFFFFFF, 1}));
  EXPECT_EQ(viSetAttribute(digitizer, VI_ATTR_SRC_INCREMENT, 2), VI_ERROR_NSUP_ATTR_STATE);
}

TEST_F(LibraryFixture, AWindowIsPeekedAndPoked) {
  const ViSession digitizer = open("GPIB-VXI0::8::INSTR");
  ViAddr window = nullptr;
  // The window covers device offsets 0x10 to 0x10F. What comes back is a handle for viPeek and
  // viPoke, as VI_USE_OPERS below says, and must not be dereferenced.
  ASSERT_EQ(viMapAddress(digitizer, VI_A24_SPACE, 0x10, 0x100, VI_FALSE, VI_NULL, &window), VI_SUCCESS);
  ASSERT_NE(window, nullptr);
  ViUInt16 access = 0;
  ViBusAddress base = 0;
  ViBusSize size = 0;
  EXPECT_EQ(viGetAttribute(digitizer, VI_ATTR_WIN_ACCESS, &access), VI_SUCCESS);
  EXPECT_EQ(access, VI_USE_OPERS);
  EXPECT_EQ(viGetAttribute(digitizer, VI_ATTR_WIN_BASE_ADDR, &base), VI_SUCCESS);
  EXPECT_EQ(base, 0x10u);
  EXPECT_EQ(viGetAttribute(digitizer, VI_ATTR_WIN_SIZE, &size), VI_SUCCESS);
  EXPECT_EQ(size, 0x100u);

  // Byte pointer, so that additions count in bytes: at + 2 is device offset 0x12, or 0x400012 on
  // the bus. Peeks and pokes return no status, so the values read back and the controller's memory
  // are the only evidence that they worked.
  auto* at = static_cast<ViUInt8*>(window);
  viPoke16(digitizer, at + 2, 0x1234);
  viPoke8(digitizer, at + 4, 0x56);
  ViUInt16 word = 0;
  ViUInt8 byte = 0;
  viPeek16(digitizer, at + 2, &word);
  viPeek8(digitizer, at + 4, &byte);
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(byte, 0x56);
  EXPECT_EQ(controller->readMemory(VI_A24_SPACE, kDigitizerBase + 0x12, 3), (std::vector<std::uint8_t>{0x12, 0x34, 0x56}));
  viPeek16(digitizer, at + 0x100, &word);  // outside the window: what nothing answers
  EXPECT_EQ(word, 0xFFFF);

  ViAddr again = nullptr;
  // A session holds one window at a time. The size check that follows therefore uses a new
  // session, where 0x3FFF00 + 0x200 passes the end of the memory by 0x100.
  EXPECT_EQ(viMapAddress(digitizer, VI_A24_SPACE, 0, 0x10, VI_FALSE, VI_NULL, &again), VI_ERROR_WINDOW_MAPPED);
  EXPECT_EQ(viMapAddress(open("GPIB-VXI0::8::INSTR"), VI_A24_SPACE, 0x3FFF00, 0x200, VI_FALSE, VI_NULL, &again),
            VI_ERROR_INV_SIZE);
  EXPECT_EQ(viUnmapAddress(digitizer), VI_SUCCESS);
  EXPECT_EQ(viUnmapAddress(digitizer), VI_ERROR_WINDOW_NMAPPED);
  EXPECT_EQ(viGetAttribute(digitizer, VI_ATTR_WIN_ACCESS, &access), VI_SUCCESS);
  EXPECT_EQ(access, VI_NMAPPED);
}

TEST(LibraryBeyond24Bits, SingleLocationsGoThroughAWindowAndBlocksAreRefused) {
  visasim::reset();
  visasim::setTimeScale(0.001);
  setEnv("VXIPNPPATH", TELMOR_TEST_VXIPNP);
  std::string error;
  auto described = sim::readDescription(std::string(TELMOR_TEST_DATA) + "/high_memory.toml", error);
  ASSERT_TRUE(described) << error;
  auto controller = std::make_shared<sim::Controller>(std::move(described->mainframe));
  visasim::attach(0, 9, controller);
  ASSERT_EQ(visasim::configureText(kBuiltInConfiguration), VI_SUCCESS);
  ViSession rm = 0;
  ViSession high = 0;
  ViSession low = 0;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "GPIB-VXI0::48::INSTR", VI_NULL, 0, &high), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "GPIB-VXI0::8::INSTR", VI_NULL, 0, &low), VI_SUCCESS);

  // Another session's window, mapped before, serves on afterwards.
  ViAddr window = nullptr;
  ASSERT_EQ(viMapAddress(low, VI_A24_SPACE, 0, 0x100, VI_FALSE, VI_NULL, &window), VI_SUCCESS);

  ASSERT_EQ(viOut16(high, VI_A32_SPACE, 0x20, 0xA5C3), VI_SUCCESS);
  ASSERT_EQ(viOut8(high, VI_A32_SPACE, 0x23, 0x7E), VI_SUCCESS);
  // Device offset 0x20 appears at 0x2000020, so this device's memory starts at 0x2000000, beyond
  // the 0xFFFFFF that 24 bits reach. The byte at index 2 was written by neither call and is not
  // compared.
  const auto memory = controller->readMemory(VI_A32_SPACE, 0x2000020, 4);
  ASSERT_EQ(memory.size(), 4u);
  EXPECT_EQ(memory[0], 0xA5);
  EXPECT_EQ(memory[1], 0xC3);
  EXPECT_EQ(memory[3], 0x7E);
  ViUInt16 word = 0;
  ViUInt8 byte = 0;
  ASSERT_EQ(viIn16(high, VI_A32_SPACE, 0x20, &word), VI_SUCCESS);
  ASSERT_EQ(viIn8(high, VI_A32_SPACE, 0x23, &byte), VI_SUCCESS);
  EXPECT_EQ(word, 0xA5C3);
  EXPECT_EQ(byte, 0x7E);

  // The accesses to the high device must not have moved or dropped this older window.
  viPoke16(low, window, 0x4242);
  viPeek16(low, window, &word);
  EXPECT_EQ(word, 0x4242);

  // Unlike the single accesses above, a block at these addresses is refused in both directions,
  // even for four words.
  std::vector<ViUInt16> block(4);
  EXPECT_EQ(viMoveIn16(high, VI_A32_SPACE, 0, 4, block.data()), VI_ERROR_NSUP_OFFSET);
  EXPECT_EQ(viMoveOut16(high, VI_A32_SPACE, 0, 4, block.data()), VI_ERROR_NSUP_OFFSET);
  // Closing the resource manager closes the sessions opened from it. The reset then clears the
  // simulator, which the fixture's TearDown does for the other tests.
  viClose(rm);
  visasim::reset();
}

}  // namespace
}  // namespace telmor::test
