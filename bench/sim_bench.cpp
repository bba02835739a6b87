// A 16 MiB 16-bit move in through the simulated mainframe (controller, interpreter and a
// device with 16 MiB of memory), side by side with memcpy of the same block: what the
// simulator's reply path costs the tests and users that run on it.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rig.h"
#include "sim/controller.h"
#include "telmor/TELMOR32.h"

namespace telmor::bench {

namespace {

constexpr ViUInt16 kSimPrimary = 1;
constexpr ViUInt16 kBulkLa = 32;

struct SimRig {
  ViSession data = VI_NULL;
  std::vector<ViByte> host = std::vector<ViByte>(kLargestBlock, 0x5A);
  std::vector<ViByte> other = std::vector<ViByte>(kLargestBlock, 0xA5);
};

// The built-in mainframe with the memory device's A32 memory grown to 16 MiB at 0, and
// the interpreter already running, so that the open downloads nothing.
ViStatus openSimulator(SimRig& s) {
  sim::Mainframe frame = sim::defaultMainframe();
  for (sim::DeviceModel& device : frame.devices) {
    if (device.logicalAddress != kBulkLa) continue;
    device.memoryBase = 0;
    device.memorySize = static_cast<std::uint32_t>(kLargestBlock);
    sim::fillStandardRegisters(device);
  }
  visasim::attach(0, kSimPrimary, std::make_shared<sim::Controller>(frame, sim::InterpreterPlace{240, 5}));
  return TELMOR_open(kInterface, kSimPrimary, VI_NO_SEC_ADDR, &s.data);
}

void runSimMoveIn(benchmark::State& state) {
  static SimRig s;
  if (s.data == VI_NULL && !succeeded(state, openSimulator(s))) return;
  constexpr auto kCount = static_cast<ViUInt32>(kLargestBlock / 2);
  runSideBySide(
      state, [&] { return TELMOR_moveIn(s.data, VI_A32_SPACE, VI_WIDTH_16, kCount, 1, 0, s.host.data()); },
      [&] {
        std::memcpy(s.other.data(), s.host.data(), kLargestBlock);
        return ViStatus{VI_SUCCESS};
      },
      1);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kLargestBlock));
}

}  // namespace

void registerSimulator(int repeats) {
  benchmark::RegisterBenchmark("sim/in16/16777216", runSimMoveIn)
      ->Repetitions(repeats)
      ->MinTime(kBlockMinSeconds)
      ->UseManualTime();
}

}  // namespace telmor::bench
