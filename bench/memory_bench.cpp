// Peak heap use during the largest block moves: what is live at most while the export
// runs, against the same transfer made directly, and the part the component allocated itself.
#include <string>
#include <vector>

#include "heap_count.h"
#include "rig.h"
#include "telmor/TELMOR32.h"

namespace telmor::bench {

namespace {

constexpr ViUInt32 kCount16 = static_cast<ViUInt32>(kLargestBlock / 2);

std::vector<ViByte>& host() {
  static std::vector<ViByte> buffer(kLargestBlock, 0x5A);
  return buffer;
}

// The calls the export makes, made directly: no heap block of the caller's own.
ViStatus floorMove(bool in) {
  const ViSession data = rig().data;
  ViByte request[14] = {static_cast<ViByte>(in ? 0x0A : 0x0C), 0, 0, 0, 0, 0,
                        static_cast<ViByte>(kCount16 >> 16), static_cast<ViByte>(kCount16 >> 8),
                        static_cast<ViByte>(kCount16), 0, 0, 0, 1, VI_A24_SPACE};
  ViUInt32 saved = 0, done = 0;
  ViByte reply[4];
  ViStatus status = viGetAttribute(data, VI_ATTR_TMO_VALUE, &saved);
  if (status < 0) return status;
  status = viLock(data, VI_EXCLUSIVE_LOCK, kLockTimeoutMs, VI_NULL, VI_NULL);
  if (status < 0) return status;
  (void)viSetAttribute(data, VI_ATTR_TMO_VALUE, kBlockTimeoutMs);
  status = viWrite(data, request, sizeof request, &done);
  const auto bytes = static_cast<ViUInt32>(kLargestBlock);
  if (status >= 0) status = in ? viRead(data, host().data(), bytes, &done) : viWrite(data, host().data(), bytes, &done);
  if (status >= 0) status = viRead(data, reply, 4, &done);
  (void)viSetAttribute(data, VI_ATTR_TMO_VALUE, saved);
  (void)viUnlock(data);
  return status;
}

ViStatus exportMove(bool in) {
  return in ? TELMOR_moveIn(rig().data, VI_A24_SPACE, VI_WIDTH_16, kCount16, 1, 0, host().data())
            : TELMOR_moveOut(rig().data, VI_A24_SPACE, VI_WIDTH_16, kCount16, 1, 0, host().data());
}

void runPeak(benchmark::State& state, bool in, bool floor) {
  if (!componentCodeFound()) {
    state.SkipWithError("libTELMOR32 or libtelmorvisa not found among the loaded modules");
    return;
  }
  (void)host();
  // One move before the window, so that what the stand-in keeps between calls is in place.
  (void)(floor ? floorMove(in) : exportMove(in));
  HeapPeak peak;
  ViStatus status = VI_SUCCESS;
  for (auto _ : state) {
    startHeapWindow();
    status = floor ? floorMove(in) : exportMove(in);
    peak = stopHeapWindow();
  }
  if (status < 0) state.SkipWithError(("status " + std::to_string(status)).c_str());
  state.counters["peak_bytes"] = static_cast<double>(peak.peak);
  state.counters["component_peak_bytes"] = static_cast<double>(peak.componentPeak);
  state.counters["standin_peak_bytes"] = static_cast<double>(peak.standInPeak);
  state.counters["other_peak_bytes"] = static_cast<double>(peak.otherPeak);
  state.counters["allocations"] = static_cast<double>(peak.allocations);
  state.counters["component_allocations"] = static_cast<double>(peak.componentAllocations);
}

}  // namespace

void registerMemory() {
  for (bool in : {false, true})
    for (bool floor : {false, true})
      benchmark::RegisterBenchmark(
          (std::string("memory/") + (in ? "in16" : "out16") + "/16777216" + (floor ? "/floor" : "/export")).c_str(),
          runPeak, in, floor)
          ->Iterations(1)
          ->Repetitions(1);
}

}  // namespace telmor::bench
