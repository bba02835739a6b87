// A program for the leak checker: open the simulated controller (downloading the
// interpreter), run every export once, close; again with the interpreter found.  Under
// valgrind it asks memcheck, after a first cycle and again after more, how much is lost and
// how much is still held: nothing may be lost, and the cycles may leave nothing behind.
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define RUNNING_ON_VALGRIND 0
#define VALGRIND_DO_LEAK_CHECK
#define VALGRIND_COUNT_LEAKS(lost, dubious, reachable, suppressed)
#endif

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

#include "sim/controller.h"
#include "telmor/TELMOR32.h"
#include "visasim/control.h"
#include "../support/environment.h"

namespace {

constexpr ViUInt16 kPrimary = 1;
constexpr ViUInt32 kDigitizerMemory = 0x400000;  // A24 memory of the device at logical address 8

int failures = 0;

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  ++failures;
}
#define EXPECT_OK(call) expect((call) >= 0, #call)

void everyExport(ViSession data) {
  ViUInt32 spec = 0, impl = 0;
  EXPECT_OK(TELMOR_revision(&spec, &impl));

  ViUInt16 word = 0;
  ViUInt8 byte = 0;
  EXPECT_OK(TELMOR_out(data, VI_A24_SPACE, VI_WIDTH_16, kDigitizerMemory + 0x10, 0xBEEF));
  EXPECT_OK(TELMOR_in(data, VI_A24_SPACE, VI_WIDTH_16, kDigitizerMemory + 0x10, &word));
  EXPECT_OK(TELMOR_in(data, VI_A16_SPACE, VI_WIDTH_8, 0xC000 + 64 * 8, &byte));
  ViUInt32 window = 0;
  EXPECT_OK(TELMOR_mapAddress(data, VI_A24_SPACE, kDigitizerMemory, 0x1000, &window));
  TELMOR_peek(data, VI_WIDTH_16, window + 0x10, &word);
  TELMOR_poke(data, VI_WIDTH_8, window + 0x21, 0x5A);
  EXPECT_OK(TELMOR_unmapAddress(data));

  // The 16-bit block write is where the component allocates its swap copy.
  std::vector<ViByte> block(4096);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<ViByte>(i * 13);
  EXPECT_OK(TELMOR_moveOut(data, VI_A24_SPACE, VI_WIDTH_16, 2048, 1, kDigitizerMemory, block.data()));
  EXPECT_OK(TELMOR_moveOut(data, VI_A24_SPACE, VI_WIDTH_8, 100, 1, kDigitizerMemory, block.data()));
  EXPECT_OK(TELMOR_moveIn(data, VI_A24_SPACE, VI_WIDTH_16, 2048, 1, kDigitizerMemory, block.data()));
  EXPECT_OK(TELMOR_moveIn(data, VI_A24_SPACE, VI_WIDTH_8, 100, 1, kDigitizerMemory, block.data()));
  EXPECT_OK(TELMOR_moveVXI(data, VI_A24_SPACE, VI_WIDTH_8, kDigitizerMemory, 1, 100, VI_A24_SPACE, VI_WIDTH_8,
                           kDigitizerMemory + 0x10000, 1));

  ViUInt16 count = 0;
  ViUInt32 map[8] = {};
  EXPECT_OK(TELMOR_numDevs(data, &count));
  EXPECT_OK(TELMOR_getDevs(data, map));
  for (const ViInt16 la : std::initializer_list<ViInt16>{0, 24}) {
    ViUInt16 manf = 0, model = 0, space = 0, cls = 0, servant = 0, primary = 0, secondary = 0;
    ViUInt32 base = 0, size = 0;
    ViInt16 slot = 0, mainframe = 0, commander = 0;
    EXPECT_OK(TELMOR_getDevInfo(data, la, &manf, &model, &space, &cls, &base, &size, &slot, &mainframe, &commander,
                                &servant, &primary, &secondary));
  }
  ViUInt16 first = 0, fourth = 0;
  ViUInt32 second = 0, third = 0;
  EXPECT_OK(TELMOR_getBackplaneInfo(data, &first, &second, &third, &fourth));

  EXPECT_OK(TELMOR_assertTrigger(data, VI_TRIG_TTL3, VI_TRIG_PROT_DEFAULT));
  EXPECT_OK(TELMOR_mapTrigger(data, VI_TRIG_TTL0, VI_TRIG_ECL1, 0));
  EXPECT_OK(TELMOR_unmapTrigger(data, VI_TRIG_TTL0, VI_TRIG_ECL1));
  ViUInt32 offset = 0;
  EXPECT_OK(TELMOR_memAlloc(data, 0x100, &offset));
  EXPECT_OK(TELMOR_memFree(data, offset));
  ViUInt32 response = 0;
  EXPECT_OK(TELMOR_VxiCommandQuery(data, 16, VI_VXI_CMD16_RESP16, 0xFCFF, &response));
  EXPECT_OK(TELMOR_assertIntrSignal(data, VI_ASSERT_IRQ3, 0xFD18));
  EXPECT_OK(TELMOR_assertUtilSignal(data, VI_UTIL_ASSERT_SYSFAIL));
  EXPECT_OK(TELMOR_assertUtilSignal(data, VI_UTIL_DEASSERT_SYSFAIL));
}

// A fresh bus and controller; the interpreter downloaded by the first open and found by
// the second; everything detached again at the end.
void cycle() {
  visasim::reset();
  visasim::setTraceEnabled(false);
  visasim::setTimeScale(0.001);
  visasim::attach(0, kPrimary, std::make_shared<telmor::sim::Controller>());
  for (int open = 0; open < 2; ++open) {
    ViSession data = 0;
    const ViStatus status = TELMOR_open("GPIB0", kPrimary, VI_NO_SEC_ADDR, &data);
    expect(status >= 0, "TELMOR_open");
    if (status < 0) continue;
    everyExport(data);
    EXPECT_OK(TELMOR_close(data));
  }
  expect(visasim::openSessionCount() == 0, "every session closed");
  visasim::reset();
}

struct Leaks {
  unsigned long lost = 0, dubious = 0, reachable = 0, suppressed = 0;
};

Leaks leaks() {
  Leaks l;
  VALGRIND_DO_LEAK_CHECK;
  VALGRIND_COUNT_LEAKS(l.lost, l.dubious, l.reachable, l.suppressed);
  return l;
}

}  // namespace

int main() {
  telmor::test::setEnv("VXIPNPPATH", TELMOR_TEST_VXIPNP);
  cycle();  // the first one may leave the libraries' one-time allocations
  const Leaks warm = leaks();
  for (int i = 0; i < 3; ++i) cycle();
  const Leaks after = leaks();
  if (RUNNING_ON_VALGRIND) {
    std::printf("lost %lu bytes, held %lu bytes after one cycle and %lu after four\n", after.lost, warm.reachable,
                after.reachable);
    expect(after.lost == 0, "nothing lost");
    expect(after.reachable <= warm.reachable, "nothing held by the later cycles");
  }
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
