// The Windows timing program: the benchmark's ratios where Google Benchmark is not
// available (the mingw cross-build).  The block moves against their floor on the bench
// controller, and the 16-bit swap against this process's memcpy, each measured in
// alternating batches as the benchmark program does.  Prints Markdown table rows, which
// the benchmark program puts into the results document.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "access/byte_swap.h"
#include "bench_device.h"
#include "block_floor.h"
#include "telmor/TELMOR32.h"

using namespace telmor::bench;
using telmor::access::SwapPath;

namespace {

constexpr std::size_t kLargest = std::size_t{16} << 20;
constexpr int kRounds = 15;

using Clock = std::chrono::steady_clock;

// The median over the rounds of (time of a batch of `first`) / (time of a batch of `second`),
// the two batches of a round in alternating order.
template <typename First, typename Second>
double medianRatio(First first, Second second, int batch) {
  first();  // once each before timing: buffers and caches in place
  second();
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    double seconds[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
      const int which = (pass + round) % 2;
      const auto start = Clock::now();
      for (int i = 0; i < batch; ++i) which == 0 ? first() : second();
      seconds[which] = std::chrono::duration<double>(Clock::now() - start).count();
    }
    ratios.push_back(seconds[0] / seconds[1]);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

int batchFor(std::size_t bytes) { return bytes >= (std::size_t{1} << 20) ? 2 : static_cast<int>((std::size_t{2} << 20) / bytes); }

std::string sizeText(std::size_t bytes) {
  return bytes >= (std::size_t{1} << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes >> 10) + " KiB";
}

const char* pathName(SwapPath path) {
  switch (path) {
    case SwapPath::Sse2: return "SSE2";
    case SwapPath::Ssse3: return "SSSE3";
    case SwapPath::Avx2: return "AVX2";
    case SwapPath::Avx512: return "AVX-512BW";
    default: return "portable";
  }
}

}  // namespace

int main() {
  visasim::reset();
  visasim::setTraceEnabled(false);
  visasim::attach(0, kPrimary, std::make_shared<BenchDevice>(kLargest));
  ViSession data = VI_NULL;
  if (TELMOR_open("GPIB0", kPrimary, VI_NO_SEC_ADDR, &data) < 0) {
    std::fprintf(stderr, "TELMOR_open on the bench controller failed\n");
    return 1;
  }
  std::vector<ViByte> host(kLargest, 0x5A), other(kLargest, 0xA5);
  const auto copyBlock = [&](std::size_t bytes) { std::memcpy(other.data(), host.data(), bytes); };

  std::printf("widest swap path: %s\n\n", pathName(telmor::access::widestSwapPath()));
  std::printf("| move | size | export / floor | export / (floor + memcpy) |\n|---|---:|---:|---:|\n");
  for (const Direction direction : {Direction::In, Direction::Out}) {
    for (std::size_t bytes : {std::size_t{1} << 20, std::size_t{4} << 20, kLargest}) {
      const ViUInt32 count = elementsFor(bytes, VI_WIDTH_16);
      const auto exported = [&] {
        return direction == Direction::In
                   ? TELMOR_moveIn(data, VI_A24_SPACE, VI_WIDTH_16, count, 1, 0, host.data())
                   : TELMOR_moveOut(data, VI_A24_SPACE, VI_WIDTH_16, count, 1, 0, host.data());
      };
      const auto floor = [&] { return floorBlockMove(data, direction, VI_WIDTH_16, count, host.data()); };
      const auto floorAndCopy = [&] {
        copyBlock(bytes);
        return floor();
      };
      const int batch = batchFor(bytes);
      const double overFloor = medianRatio(exported, floor, batch);
      const double overFloorAndCopy = medianRatio(exported, floorAndCopy, batch);
      std::printf("| %s16 | %s | %.3f | %.3f |\n", direction == Direction::In ? "in" : "out", sizeText(bytes).c_str(),
                  overFloor, overFloorAndCopy);
    }
  }

  std::printf("\n| swap path | size | copy / memcpy | in place / memcpy |\n|---|---:|---:|---:|\n");
  for (SwapPath path : {SwapPath::Portable, SwapPath::Sse2, SwapPath::Ssse3, SwapPath::Avx2, SwapPath::Avx512}) {
    if (!telmor::access::swapPathAvailable(path)) continue;
    for (std::size_t bytes = 1024; bytes <= kLargest; bytes *= 4) {
      const int batch = batchFor(bytes);
      const auto memcpyOnce = [&] { copyBlock(bytes); };
      const double copy = medianRatio(
          [&] { telmor::access::swapBytePairsThrough(path, other.data(), host.data(), bytes); }, memcpyOnce, batch);
      const double inPlace = medianRatio(
          [&] { telmor::access::swapBytePairsThrough(path, host.data(), host.data(), bytes); }, memcpyOnce, batch);
      std::printf("| %s%s | %s | %.3f | %.3f |\n", pathName(path),
                  path == telmor::access::widestSwapPath() ? " (used)" : "", sizeText(bytes).c_str(), copy, inPlace);
    }
  }
  (void)TELMOR_close(data);
  visasim::reset();
  return 0;
}
