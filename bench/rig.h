// What the measurements share: the bench controller on the stand-in's bus, the sessions
// that TELMOR_open made to it, and helpers for the floors and the counters.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_device.h"
#include "visa/visa.h"

namespace telmor::bench {

inline constexpr std::size_t kLargestBlock = std::size_t{16} << 20;
inline constexpr ViUInt32 kLockTimeoutMs = 5000;
inline constexpr ViUInt32 kBlockTimeoutMs = 30000;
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

// Messages the controller received per iteration since `before`.
void countWrites(benchmark::State& state, std::uint64_t before);

// The sizes of the block moves measured: 1 KiB to 16 MiB, by fours.
std::vector<std::size_t> blockSizes();

void registerSingle(int repeats);
void registerBlock(int repeats);
void registerOpen(int repeats);
void registerMemory();

}  // namespace telmor::bench
