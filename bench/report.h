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

// The result tables as Markdown.
std::string resultTables(const Results& results, const Machine& machine);
// Puts `tables` between the result markers of the document at `path`, keeping the rest;
// a document without markers gets them at its end.  False when it cannot be written.
bool writeIntoDocument(const std::string& path, const std::string& tables);

}  // namespace telmor::bench
