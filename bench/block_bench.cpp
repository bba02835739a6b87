// The block moves in and out, 8- and 16-bit, against the same VISA calls made directly,
// and the 16-bit swap alone against memcpy of the same size.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "access/byte_swap.h"
#include "block_floor.h"
#include "rig.h"
#include "telmor/TELMOR32.h"

namespace telmor::bench {

namespace {

// Host buffers, touched once so that no measurement pays for first-touch page faults.
struct Buffers {
  std::vector<ViByte> host = std::vector<ViByte>(kLargestBlock, 0x5A);
  std::vector<ViByte> other = std::vector<ViByte>(kLargestBlock, 0xA5);
};

Buffers& buffers() {
  static Buffers instance;
  return instance;
}

ViStatus floorMove(Direction direction, ViUInt16 width, ViUInt32 count, ViByte* host) {
  return floorBlockMove(rig().data, direction, width, count, host);
}

ViStatus exportMove(Direction direction, ViUInt16 width, ViUInt32 count, ViByte* host) {
  return direction == Direction::In ? TELMOR_moveIn(rig().data, VI_A24_SPACE, width, count, 1, 0, host)
                                    : TELMOR_moveOut(rig().data, VI_A24_SPACE, width, count, 1, 0, host);
}

void runMove(benchmark::State& state, Direction direction, ViUInt16 width, std::size_t bytes) {
  const ViUInt32 count = elementsFor(bytes, width);
  ViByte* host = buffers().host.data();
  // Batches of at least 16 KiB, so that the clock reads do not count for small moves.
  const int batch = bytes >= 16384 ? 1 : static_cast<int>(16384 / bytes);
  runSideBySide(
      state, [&] { return exportMove(direction, width, count, host); },
      [&] { return floorMove(direction, width, count, host); }, batch);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * count * width);
}

// The swap into a second buffer or in place, side by side with memcpy between the same
// two buffers: through the widest path, as the moves call it, or through one given path.
void runSwap(benchmark::State& state, bool inPlace, std::size_t bytes, std::optional<access::SwapPath> path) {
  ViByte* to = buffers().other.data();
  ViByte* from = buffers().host.data();
  const int batch = bytes >= 16384 ? 1 : static_cast<int>(16384 / bytes);
  runSideBySide(
      state,
      [&] {
        if (path) {
          access::swapBytePairsThrough(*path, inPlace ? from : to, from, bytes);
        } else if (inPlace) {
          access::swapBytePairs(from, bytes);
        } else {
          access::swapBytePairs(to, from, bytes);
        }
        return ViStatus{VI_SUCCESS};
      },
      [&] {
        std::memcpy(to, from, bytes);
        return ViStatus{VI_SUCCESS};
      },
      batch);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * batch * static_cast<std::int64_t>(bytes));
}

}  // namespace

std::vector<std::pair<access::SwapPath, std::string>> swapPaths() {
  return {{access::SwapPath::Portable, "portable"},
          {access::SwapPath::Sse2, "sse2"},
          {access::SwapPath::Ssse3, "ssse3"},
          {access::SwapPath::Avx2, "avx2"},
          {access::SwapPath::Avx512, "avx512"}};
}

std::vector<std::size_t> blockSizes() {
  std::vector<std::size_t> sizes;
  for (std::size_t bytes = 1024; bytes <= kLargestBlock; bytes *= 4) sizes.push_back(bytes);
  return sizes;
}

void registerBlock(int repeats) {
  (void)buffers();
  struct Kind {
    const char* name;
    Direction direction;
    ViUInt16 width;
  };
  const Kind kinds[] = {{"in8", Direction::In, VI_WIDTH_8},
                        {"in16", Direction::In, VI_WIDTH_16},
                        {"out8", Direction::Out, VI_WIDTH_8},
                        {"out16", Direction::Out, VI_WIDTH_16}};
  for (std::size_t bytes : blockSizes()) {
    const std::string size = std::to_string(bytes);
    for (const Kind& k : kinds)
      benchmark::RegisterBenchmark((std::string("move/") + k.name + "/" + size).c_str(), runMove, k.direction,
                                   k.width, bytes)
          ->Repetitions(repeats)
          ->MinTime(kBlockMinSeconds)
          ->UseManualTime();
    for (bool inPlace : {false, true}) {
      const std::string how = inPlace ? "/inplace" : "/copy";
      benchmark::RegisterBenchmark(("swap/" + size + how).c_str(), runSwap, inPlace, bytes,
                                   std::optional<access::SwapPath>{})
          ->Repetitions(repeats)
          ->MinTime(kBlockMinSeconds)
          ->UseManualTime();
      for (const auto& [path, name] : swapPaths())
        if (access::swapPathAvailable(path))
          benchmark::RegisterBenchmark(("swappath/" + name + "/" + size + how).c_str(), runSwap, inPlace, bytes,
                                       std::optional<access::SwapPath>{path})
              ->Repetitions(repeats)
              ->MinTime(kBlockMinSeconds)
              ->UseManualTime();
    }
  }
}

}  // namespace telmor::bench
