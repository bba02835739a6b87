// What the measurements share: the bench controller on the stand-in's bus, the sessions
// that TELMOR_open made to it, and helpers for the floors and the counters.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/byte_swap.h"
#include "bench_device.h"
#include "block_floor.h"
#include "visa/visa.h"

namespace telmor::bench {

inline constexpr std::size_t kLargestBlock = std::size_t{16} << 20;
inline constexpr char kInterface[] = "GPIB0";
// The least time of one repetition: calls of a few hundred nanoseconds, and block moves.
inline constexpr double kMinSeconds = 0.2;
inline constexpr double kBlockMinSeconds = 0.05;

struct Rig {
  std::shared_ptr<BenchDevice> device;
  ViSession data = VI_NULL;
};

Rig& rig();
// Puts the bench controller on the bus with the trace off and opens it; the status of TELMOR_open.
ViStatus setUpRig();
void tearDownRig();

// The floor of a standard exchange: lock, write the request, read the reply (none when
// `replyLength` is 0), unlock.
ViStatus floorExchange(ViSession session, const ViByte* request, ViUInt32 requestLength, ViUInt32 replyLength);
// A command and its reply on the command session, with no lock: the caller holds it.
ViStatus floorQuery(ViSession session, const std::string& command, ViUInt32 replyCount);

// False, with the benchmark skipped, when a call's status is an error.
bool succeeded(benchmark::State& state, ViStatus status);

// An export and its floor side by side in one measurement: each iteration times a batch
// of export calls and a batch of floor calls, in alternating order, so that both see the
// same state of the machine.  The iteration time (manual) is the export batch's; the
// counters "export_ns" and "floor_ns" are the times per call of each, and "writes" and
// "floor_writes" the messages the controller received per call of each.
template <typename Export, typename Floor>
void runSideBySide(benchmark::State& state, Export exported, Floor floor, int batch) {
  using Clock = std::chrono::steady_clock;
  if (!succeeded(state, exported()) || !succeeded(state, floor())) return;
  double exportTotal = 0;
  double floorSeconds = 0;
  std::uint64_t exportWrites = 0;
  std::uint64_t floorWrites = 0;
  bool exportFirst = true;
  for (auto _ : state) {
    double exportSeconds = 0;
    for (int pass = 0; pass < 2; ++pass) {
      const bool exporting = (pass == 0) == exportFirst;
      const std::uint64_t before = rig().device->writes();
      const auto start = Clock::now();
      if (exporting) {
        for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(exported());
      } else {
        for (int i = 0; i < batch; ++i) benchmark::DoNotOptimize(floor());
      }
      benchmark::ClobberMemory();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const std::uint64_t writes = rig().device->writes() - before;
      if (exporting) {
        exportSeconds = seconds;
        exportWrites += writes;
      } else {
        floorSeconds += seconds;
        floorWrites += writes;
      }
    }
    exportFirst = !exportFirst;
    exportTotal += exportSeconds;
    state.SetIterationTime(exportSeconds);
  }
  const double calls = static_cast<double>(state.iterations()) * batch;
  if (calls <= 0) return;
  state.counters["export_ns"] = exportTotal * 1e9 / calls;
  state.counters["floor_ns"] = floorSeconds * 1e9 / calls;
  state.counters["writes"] = static_cast<double>(exportWrites) / calls;
  state.counters["floor_writes"] = static_cast<double>(floorWrites) / calls;
}

// The sizes of the block moves measured: 1 KiB to 16 MiB, by fours.
std::vector<std::size_t> blockSizes();
// The swap's paths, with the names the measurements carry.
std::vector<std::pair<access::SwapPath, std::string>> swapPaths();

void registerSingle(int repeats);
void registerBlock(int repeats);
void registerOpen(int repeats);
void registerMemory();
void registerSimulator(int repeats);
void registerLibrary(int repeats);

}  // namespace telmor::bench
