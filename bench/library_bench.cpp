// Our VISA library over the component: viIn16 on a GPIB-VXI INSTR session and a 16 MiB
// viMoveIn16, each side by side with the TELMOR_in or TELMOR_moveIn it comes down to, made
// directly on the data session that the rig opened to the same bench controller.
#include <cstdio>
#include <string>
#include <vector>

#include "rig.h"
#include "telmor/TELMOR32.h"

namespace telmor::bench {
namespace {

struct LibrarySessions {
  ViSession rm = VI_NULL;
  ViSession instr = VI_NULL;   // GPIB-VXI0::255::INSTR, the one device the bench controller lists
  ViSession memacc = VI_NULL;  // GPIB-VXI0::MEMACC
};

LibrarySessions& sessions() {
  static LibrarySessions s;
  return s;
}

std::vector<ViUInt16>& buffer() {
  static std::vector<ViUInt16> b(kLargestBlock / 2);
  return b;
}

// The bench controller is already on GPIB0 at the built-in mainframe's address, so the
// configuration leaves it there and makes it GPIB-VXI0.
ViStatus openLibrarySessions() {
  LibrarySessions& s = sessions();
  ViStatus status = visasim::configureText("[[gpib]]\nboard = 0\n[[gpib-vxi]]\nboard = 0\ngpib = 0\n");
  if (status < 0) return status;
  if ((status = viOpenDefaultRM(&s.rm)) < 0) return status;
  if ((status = viOpen(s.rm, "GPIB-VXI0::255::INSTR", VI_NULL, 0, &s.instr)) < 0) return status;
  return viOpen(s.rm, "GPIB-VXI0::MEMACC", VI_NULL, 0, &s.memacc);
}

void inSixteen(benchmark::State& state) {
  ViUInt16 v = 0;
  runSideBySide(
      state,
      [&] {
        const ViStatus status = viIn16(sessions().instr, VI_A16_SPACE, 0, &v);
        benchmark::DoNotOptimize(v);
        return status;
      },
      [&] {
        const ViStatus status = TELMOR_in(rig().data, VI_A16_SPACE, VI_WIDTH_16, 0xC000 + 64 * 255, &v);
        benchmark::DoNotOptimize(v);
        return status;
      },
      200);
}

void moveInSixteen(benchmark::State& state) {
  const auto words = static_cast<ViUInt32>(kLargestBlock / 2);
  runSideBySide(
      state,
      [&] { return viMoveIn16(sessions().memacc, VI_A24_SPACE, 0, words, buffer().data()); },
      [&] {
        return TELMOR_moveIn(rig().data, VI_A24_SPACE, VI_WIDTH_16, words, 1, 0,
                             reinterpret_cast<ViPBuf>(buffer().data()));
      },
      1);
}

}  // namespace

void registerLibrary(int repeats) {
  const ViStatus opened = openLibrarySessions();
  if (opened < 0) {
    std::fprintf(stderr, "the library's GPIB-VXI sessions cannot be opened: 0x%08X\n", static_cast<unsigned>(opened));
    return;
  }
  benchmark::RegisterBenchmark("library/viIn16", inSixteen)->Repetitions(repeats)->MinTime(kMinSeconds)->UseManualTime();
  benchmark::RegisterBenchmark("library/viMoveIn16/16777216", moveInSixteen)
      ->Repetitions(repeats)
      ->MinTime(kBlockMinSeconds)
      ->UseManualTime();
}

}  // namespace telmor::bench
