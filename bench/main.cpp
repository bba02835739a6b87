// The benchmark program: registers every measurement, runs them in one interleaved run
// and writes the result tables into the results document.
//
// Own options (besides the benchmark library's): --report=<file> writes the results
// document there; --repeats=<n> sets the repetitions of each timed measurement;
// --source=<text> names the source tree measured in the document; --windows=<file> holds
// the Windows timing program's output, which the document takes in.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"
#include "rig.h"

using namespace telmor::bench;

int main(int argc, char** argv) {
  std::string reportPath;
  std::string source;
  std::string windowsPath;
  int repeats = 9;
  std::vector<char*> args;
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.push_back(argv[0]);
  args.push_back(interleave);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--report=", 9) == 0) {
      reportPath = argv[i] + 9;
    } else if (std::strncmp(argv[i], "--windows=", 10) == 0) {
      windowsPath = argv[i] + 10;
    } else if (std::strncmp(argv[i], "--source=", 9) == 0) {
      source = argv[i] + 9;
    } else if (std::strncmp(argv[i], "--repeats=", 10) == 0) {
      repeats = std::atoi(argv[i] + 10);
      if (repeats < 1) repeats = 1;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);

  Machine machine = describeMachine();
  machine.repeats = repeats;
  machine.source = source;
  machine.loadBefore = loadAverage();

  const ViStatus opened = setUpRig();
  if (opened < 0) {
    std::fprintf(stderr, "TELMOR_open on the bench controller failed: 0x%08X\n", static_cast<unsigned>(opened));
    return 1;
  }
  registerSingle(repeats);
  registerBlock(repeats);
  registerOpen(repeats);
  registerMemory();
  registerSimulator(repeats);
  registerLibrary(repeats);

  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  tearDownRig();

  machine.loadAfter = loadAverage();
  if (!reportPath.empty()) {
    std::string windows;
    if (!windowsPath.empty()) {
      std::ifstream in(windowsPath);
      std::ostringstream text;
      text << in.rdbuf();
      windows = text.str();
    }
    if (!writeDocument(reportPath, document(collector.results(), machine, windows))) {
      std::fprintf(stderr, "cannot write %s\n", reportPath.c_str());
      return 1;
    }
    std::printf("results written into %s\n", reportPath.c_str());
  }
  return 0;
}
