// The results of one run, collected from the benchmark library, and the tables that the
// program writes into the results document.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace telmor::bench {

struct Measure {
  std::vector<double> ns;                               // time per iteration of each repetition
  std::map<std::string, std::vector<double>> counters;  // each counter of each repetition
  std::string error;
};

using Results = std::map<std::string, Measure>;

// Keeps every repetition and shows only the medians (or the single run) on the console.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  const Results& results() const { return results_; }

 private:
  Results results_;
};

struct Machine {
  std::string cpu;
  unsigned cores = 0;
  std::string compiler;
  std::string buildType;
  std::string loadBefore;
  std::string loadAfter;
  std::string date;
  int repeats = 0;
  std::string source;  // which source tree was measured, if known
};

Machine describeMachine();
std::string loadAverage();

// The whole results document as Markdown: what is measured, the findings and the tables
// of this run, and `windows` (the Windows timing program's rows, empty when not run).
std::string document(const Results& results, const Machine& machine, const std::string& windows);
// Writes `document` to `path`, replacing it.  False when it cannot be written.
bool writeDocument(const std::string& path, const std::string& document);

}  // namespace telmor::bench
