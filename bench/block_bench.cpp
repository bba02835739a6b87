// The block moves in and out, 8- and 16-bit, against the same VISA calls made directly,
// and the 16-bit swap alone against memcpy of the same size.
#include <cstring>
#include <string>
#include <vector>

#include "access/byte_swap.h"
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

// A count field carries 24 bits, so an 8-bit move of 16 MiB moves one byte less.
ViUInt32 elementsFor(std::size_t bytes, ViUInt16 width) {
  const std::size_t count = bytes / width;
  return static_cast<ViUInt32>(count > 0xFFFFFF ? 0xFFFFFF : count);
}

enum class Direction { In, Out };

// The 14-byte request, as the export builds it (offset 0, increment 1, A24 space).
void blockRequest(ViByte (&request)[14], Direction direction, ViUInt16 width, ViUInt32 count) {
  std::memset(request, 0, sizeof request);
  request[0] = direction == Direction::In ? (width == VI_WIDTH_8 ? 0x09 : 0x0A) : (width == VI_WIDTH_8 ? 0x0B : 0x0C);
  request[6] = static_cast<ViByte>(count >> 16);
  request[7] = static_cast<ViByte>(count >> 8);
  request[8] = static_cast<ViByte>(count);
  request[12] = 1;
  request[13] = VI_A24_SPACE;
}

// The VISA calls of a block move, made directly: the raised timeout, the request, one
// data read or write of the whole block, the status read.
ViStatus floorMove(Direction direction, ViUInt16 width, ViUInt32 count, ViByte* host) {
  const ViSession data = rig().data;
  ViByte request[14];
  blockRequest(request, direction, width, count);
  const auto bytes = static_cast<ViUInt32>(count * width);
  ViUInt32 saved = 0;
  ViUInt32 done = 0;
  ViStatus status = viGetAttribute(data, VI_ATTR_TMO_VALUE, &saved);
  if (status < 0) return status;
  status = viLock(data, VI_EXCLUSIVE_LOCK, kLockTimeoutMs, VI_NULL, VI_NULL);
  if (status < 0) return status;
  (void)viSetAttribute(data, VI_ATTR_TMO_VALUE, kBlockTimeoutMs);
  status = viWrite(data, request, sizeof request, &done);
  if (status >= 0)
    status = direction == Direction::In ? viRead(data, host, bytes, &done) : viWrite(data, host, bytes, &done);
  ViByte reply[4];
  if (status >= 0) status = viRead(data, reply, 4, &done);
  (void)viSetAttribute(data, VI_ATTR_TMO_VALUE, saved);
  (void)viUnlock(data);
  return status;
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
// two buffers.
void runSwap(benchmark::State& state, bool inPlace, std::size_t bytes) {
  ViByte* to = buffers().other.data();
  ViByte* from = buffers().host.data();
  const int batch = bytes >= 16384 ? 1 : static_cast<int>(16384 / bytes);
  runSideBySide(
      state,
      [&] {
        if (inPlace) {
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
    for (bool inPlace : {false, true})
      benchmark::RegisterBenchmark(("swap/" + size + (inPlace ? "/inplace" : "/copy")).c_str(), runSwap, inPlace,
                                   bytes)
          ->Repetitions(repeats)
          ->MinTime(kBlockMinSeconds)
          ->UseManualTime();
  }
}

}  // namespace telmor::bench
