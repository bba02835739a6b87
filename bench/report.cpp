// Collecting the runs and writing the result tables: medians over the repetitions, the
// ratio of each export to its floor and the goals that each table is judged by.
#include "report.h"

#include "rig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace telmor::bench {

namespace {

constexpr char kBegin[] = "<!-- results: begin (written by scripts/bench) -->";
constexpr char kEnd[] = "<!-- results: end -->";

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string sizeText(double bytes) {
  if (bytes >= 1024.0 * 1024.0) return fixed(bytes / (1024.0 * 1024.0), 0) + " MiB";
  return fixed(bytes / 1024.0, 0) + " KiB";
}

std::string bytesText(double bytes) {
  if (bytes >= 1024.0 * 1024.0) return fixed(bytes, 0) + " (" + fixed(bytes / (1024.0 * 1024.0), 2) + " MiB)";
  return fixed(bytes, 0);
}

// The time of a measurement in the most readable unit.
std::string timeText(double ns) {
  if (ns >= 1e6) return fixed(ns / 1e6, 3) + " ms";
  if (ns >= 1e4) return fixed(ns / 1e3, 2) + " µs";
  return fixed(ns, 0) + " ns";
}

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Half the distance between the quartiles, relative to the median: the run-to-run spread.
std::optional<double> spreadOf(std::vector<double> values) {
  if (values.size() < 4) return std::nullopt;
  std::sort(values.begin(), values.end());
  const double q1 = values[values.size() / 4];
  const double q3 = values[(3 * values.size()) / 4];
  return (q3 - q1) / 2 / medianOf(values);
}

// An export measured side by side with its floor, over the repetitions.
struct Pair {
  double exportNs = 0;
  double floorNs = 0;
  double ratio = 0;  // median of the repetitions' ratios
  double own = 0;    // median of the repetitions' differences
  std::optional<double> spread;  // of the ratio
};

class Lookup {
 public:
  explicit Lookup(const Results& results) : results_(results) {}

  std::optional<double> median(const std::string& name) const {
    const Measure* m = find(name);
    if (m == nullptr || m->ns.empty()) return std::nullopt;
    return medianOf(m->ns);
  }
  std::optional<double> counter(const std::string& name, const std::string& key) const {
    const Measure* m = find(name);
    if (m == nullptr) return std::nullopt;
    auto c = m->counters.find(key);
    if (c == m->counters.end() || c->second.empty()) return std::nullopt;
    return medianOf(c->second);
  }
  std::optional<Pair> pair(const std::string& name) const {
    const Measure* m = find(name);
    if (m == nullptr) return std::nullopt;
    auto e = m->counters.find("export_ns");
    auto f = m->counters.find("floor_ns");
    if (e == m->counters.end() || f == m->counters.end() || e->second.size() != f->second.size() ||
        e->second.empty())
      return std::nullopt;
    std::vector<double> ratios, owns;
    for (std::size_t i = 0; i < e->second.size(); ++i) {
      ratios.push_back(e->second[i] / f->second[i]);
      owns.push_back(e->second[i] - f->second[i]);
    }
    Pair p;
    p.exportNs = medianOf(e->second);
    p.floorNs = medianOf(f->second);
    p.ratio = medianOf(ratios);
    p.own = medianOf(owns);
    p.spread = spreadOf(ratios);
    return p;
  }
  std::string error(const std::string& name) const {
    auto it = results_.find(name);
    if (it == results_.end()) return "not run";
    return it->second.error.empty() ? "no result" : it->second.error;
  }
  // The names that begin with `prefix`, with it taken off.
  std::vector<std::string> labels(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& [name, measure] : results_)
      if (name.rfind(prefix, 0) == 0) found.push_back(name.substr(prefix.size()));
    return found;
  }

 private:
  const Measure* find(const std::string& name) const {
    auto it = results_.find(name);
    if (it == results_.end() || !it->second.error.empty()) return nullptr;
    return &it->second;
  }

  const Results& results_;
};

std::string verdict(double ratio, double goal) {
  if (ratio <= goal * 1.0005) return "met";  // what the table's three decimals cannot tell apart
  return "missed by " + fixed((ratio / goal - 1) * 100, 1) + " %";
}

std::string orDash(const std::optional<double>& value, int decimals) {
  return value ? fixed(*value, decimals) : "-";
}

std::string machineSection(const Machine& m) {
  std::ostringstream out;
  out << "Measured " << m.date << " on " << m.cpu << ", " << m.cores << " cores; " << m.compiler << "; build type "
      << m.buildType;
  if (!m.source.empty()) out << "; source tree at " << m.source;
  out << ". Load average (1, 5, 15 min) " << m.loadBefore << " at the start, " << m.loadAfter
      << " at the end. Each time is the median of " << m.repeats
      << " repetitions, run in random interleaved order; an export and its floor are timed side by side in "
         "alternating batches, and \"spread\" is half the interquartile range of the repetitions' ratios, "
         "relative to their median.\n\n";
  return out.str();
}

std::string spreadText(const std::optional<double>& spread) {
  return spread ? fixed(*spread * 100, 1) + " %" : "-";
}

std::string singleSection(const Lookup& r) {
  std::ostringstream out;
  out << "### Single-location, service and command exports\n\n"
      << "Floor: the same VISA calls (lock, write, read, unlock; for the command-set export also the link "
         "read) made directly on the stand-in, measured side by side with the export. Goal: ratio under 1.05.\n\n"
      << "| export | floor | export | ratio | own ns per call | spread of ratio | writes per call (floor) | goal |\n"
      << "|---|---:|---:|---:|---:|---:|---:|---|\n";
  for (const std::string& label : r.labels("single/")) {
    const std::string name = "single/" + label;
    const auto p = r.pair(name);
    if (!p) {
      out << "| " << label << " | | " << r.error(name) << " | | | | | |\n";
      continue;
    }
    const std::string writes =
        orDash(r.counter(name, "writes"), 0) + " (" + orDash(r.counter(name, "floor_writes"), 0) + ")";
    if (r.counter(name, "no_floor")) {
      out << "| " << label << " | (no VISA call) | " << timeText(p->exportNs) << " | - | " << fixed(p->exportNs, 1)
          << " | - | " << orDash(r.counter(name, "writes"), 0) << " | - |\n";
      continue;
    }
    out << "| " << label << " | " << timeText(p->floorNs) << " | " << timeText(p->exportNs) << " | "
        << fixed(p->ratio, 3) << " | " << fixed(p->own, 1) << " | " << spreadText(p->spread) << " | " << writes
        << " | " << verdict(p->ratio, 1.05) << " |\n";
  }
  out << "\n";
  return out.str();
}

std::string blockSection(const Lookup& r, const std::vector<std::size_t>& sizes) {
  std::ostringstream out;
  out << "### Block moves\n\n"
      << "Floor: the same VISA calls made directly (timeout saved and raised, lock, request, one data read or "
         "write of the whole block, status read, timeout back, unlock), measured side by side with the export. "
         "8-bit goal: within 10 % of the floor from 1 MiB up. 16-bit goal: within 10 % of the floor plus one "
         "memcpy of the block. An 8-bit move of 16 MiB moves 16 MiB - 1 byte: the request's count field carries "
         "24 bits.\n\n"
      << "| move | size | floor | export | export / floor | spread | memcpy | export / (floor + memcpy) | "
         "export GB/s | goal |\n"
      << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
  for (const char* kind : {"in8", "out8", "in16", "out16"}) {
    const bool wide = std::string(kind).find("16") != std::string::npos;
    for (std::size_t bytes : sizes) {
      const std::string name = std::string("move/") + kind + "/" + std::to_string(bytes);
      const auto p = r.pair(name);
      const auto copy = r.pair("swap/" + std::to_string(bytes) + "/copy");
      const double memcpyNs = copy ? copy->floorNs : 0.0;
      if (!p) {
        out << "| " << kind << " | " << sizeText(static_cast<double>(bytes)) << " | | " << r.error(name)
            << " | | | | | |\n";
        continue;
      }
      const auto b = static_cast<double>(bytes);
      const double moved = wide || bytes < (std::size_t{16} << 20) ? b : b - 1.0;
      std::string withCopy = "-";
      std::string goal = "-";
      if (wide && copy) {
        const double ratio = p->exportNs / (p->floorNs + memcpyNs);
        withCopy = fixed(ratio, 3);
        goal = verdict(ratio, 1.10);
      } else if (!wide && bytes >= (std::size_t{1} << 20)) {
        goal = verdict(p->ratio, 1.10);
      }
      out << "| " << kind << " | " << sizeText(b) << " | " << timeText(p->floorNs) << " | " << timeText(p->exportNs)
          << " | " << fixed(p->ratio, 3) << " | " << spreadText(p->spread) << " | " << (copy ? timeText(memcpyNs) : "-")
          << " | " << withCopy << " | " << fixed(moved / p->exportNs, 2) << " | " << goal << " |\n";
    }
  }
  out << "\n";

  out << "### 16-bit swap alone\n\n"
      << "The swap into a second buffer (as the move out does) and in place (as the move in does), each side "
         "by side with memcpy of the same size between the same two buffers. Goal: the speed of memcpy or "
         "better.\n\n"
      << "| size | memcpy | swap copy | copy / memcpy | swap in place | in place / memcpy | memcpy GB/s | swap copy "
         "GB/s | goal (copy) |\n"
      << "|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
  for (std::size_t bytes : sizes) {
    const std::string base = "swap/" + std::to_string(bytes);
    const auto copy = r.pair(base + "/copy");
    const auto inPlace = r.pair(base + "/inplace");
    if (!copy || !inPlace) continue;
    const auto b = static_cast<double>(bytes);
    out << "| " << sizeText(b) << " | " << timeText(copy->floorNs) << " | " << timeText(copy->exportNs) << " | "
        << fixed(copy->ratio, 3) << " | " << timeText(inPlace->exportNs) << " | " << fixed(inPlace->ratio, 3) << " | "
        << fixed(b / copy->floorNs, 2) << " | " << fixed(b / copy->exportNs, 2) << " | " << verdict(copy->ratio, 1.0)
        << " |\n";
  }
  out << "\n";
  return out.str();
}

// Least-squares line through (devices, ns): cost per listed device and the fixed part.
std::pair<double, double> fitLine(const std::vector<std::pair<double, double>>& points) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, y] : points) {
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const auto n = static_cast<double>(points.size());
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return {slope, (sy - slope * sx) / n};
}

const int kDeviceCounts[] = {1, 16, 64, 255};

std::string growthLine(const Lookup& r, const std::string& prefix) {
  std::vector<std::pair<double, double>> exportPoints, floorPoints;
  for (int n : kDeviceCounts) {
    const auto p = r.pair(prefix + std::to_string(n));
    if (!p) continue;
    exportPoints.emplace_back(n, p->exportNs);
    floorPoints.emplace_back(n, p->floorNs);
  }
  if (exportPoints.size() < 2) return "";
  const auto [se, ce] = fitLine(exportPoints);
  const auto [sf, cf] = fitLine(floorPoints);
  return "linear fit: export " + fixed(ce, 0) + " ns + " + fixed(se, 1) + " ns per listed device; floor " +
         fixed(cf, 0) + " ns + " + fixed(sf, 1) + " ns per listed device";
}

std::string openSection(const Lookup& r) {
  std::ostringstream out;
  out << "### TELMOR_open with the interpreter running, by devices listed\n\n"
      << "One open and one close per call; the controller lists the devices with the interpreter last. "
         "Floor: the same VISA calls made directly (resource manager, command session, lock, clear, \"Laddrs?\", "
         "one \"RmEntry?\" per listed device, data session, links, unlock, close), side by side with the export. "
         "Writes per open are counted by the bench controller and, for one open, in the stand-in's trace.\n\n"
      << "| devices | writes per open (trace) | floor | export | ratio | spread | own per open |\n"
      << "|---:|---:|---:|---:|---:|---:|---:|\n";
  for (int n : kDeviceCounts) {
    const std::string name = "open/" + std::to_string(n);
    const auto p = r.pair(name);
    if (!p) {
      out << "| " << n << " | | | " << r.error(name) << " | | | |\n";
      continue;
    }
    out << "| " << n << " | " << orDash(r.counter(name, "writes"), 0) << " ("
        << orDash(r.counter(name, "traced_writes"), 0) << ") | " << timeText(p->floorNs) << " | "
        << timeText(p->exportNs) << " | " << fixed(p->ratio, 3) << " | " << spreadText(p->spread) << " | "
        << timeText(p->own) << " |\n";
  }
  const std::string fit = growthLine(r, "open/");
  if (!fit.empty()) out << "\nGrowth, " << fit << ".\n";
  out << "\n";

  out << "### Inventory exports, by devices listed\n\n"
      << "| export | devices | writes per call | floor | export | ratio | spread | own ns per call |\n"
      << "|---|---:|---:|---:|---:|---:|---:|---:|\n";
  std::vector<std::string> fits;
  for (const char* exportName : {"TELMOR_numDevs", "TELMOR_getDevs", "TELMOR_getDevInfo"}) {
    for (int n : kDeviceCounts) {
      const std::string name = std::string("inventory/") + exportName + "/" + std::to_string(n);
      const auto p = r.pair(name);
      if (!p) {
        out << "| " << exportName << " | " << n << " | | | " << r.error(name) << " | | | |\n";
        continue;
      }
      out << "| " << exportName << " | " << n << " | " << orDash(r.counter(name, "writes"), 0) << " | "
          << timeText(p->floorNs) << " | " << timeText(p->exportNs) << " | " << fixed(p->ratio, 3) << " | "
          << spreadText(p->spread) << " | " << fixed(p->own, 0) << " |\n";
    }
    const std::string line = growthLine(r, std::string("inventory/") + exportName + "/");
    if (!line.empty()) fits.push_back(std::string(exportName) + ", " + line);
  }
  out << "\n";
  for (const std::string& f : fits) out << "- " << f << ".\n";
  out << "\n";
  return out.str();
}

std::string memorySection(const Lookup& r) {
  std::ostringstream out;
  out << "### Peak heap during a 16 MiB 16-bit move\n\n"
      << "Bytes live at most above the start while one call runs (the global allocation functions of the "
         "program are replaced), for the export and for the same transfer made directly. Each block is "
         "attributed to the module whose code called the allocation function: the component (libTELMOR32), the "
         "VISA library (libtelmorvisa), or anything else (the bench and its device). The stand-in's trace is off.\n\n"
      << "| transfer | peak, export | peak, floor | export - floor | stand-in's blocks, export | other blocks, "
         "export | component's blocks | component allocations |\n"
      << "|---|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const char* kind : {"out16", "in16"}) {
    const std::string base = std::string("memory/") + kind + "/16777216";
    const auto pe = r.counter(base + "/export", "peak_bytes");
    const auto pf = r.counter(base + "/floor", "peak_bytes");
    const auto ps = r.counter(base + "/export", "standin_peak_bytes");
    const auto po = r.counter(base + "/export", "other_peak_bytes");
    const auto pc = r.counter(base + "/export", "component_peak_bytes");
    const auto ac = r.counter(base + "/export", "component_allocations");
    const std::string label =
        std::string(kind) == "out16" ? "TELMOR_moveOut, 16-bit, 16 MiB" : "TELMOR_moveIn, 16-bit, 16 MiB";
    if (!pe || !pf || !ps || !po || !pc) {
      out << "| " << label << " | " << r.error(base + "/export") << " | | | | | | |\n";
      continue;
    }
    out << "| " << label << " | " << bytesText(*pe) << " | " << bytesText(*pf) << " | " << bytesText(*pe - *pf)
        << " | " << bytesText(*ps) << " | " << bytesText(*po) << " | " << bytesText(*pc) << " | " << orDash(ac, 0)
        << " |\n";
  }
  out << "\n";
  return out.str();
}

std::string firstLineOf(const char* path, const char* key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    return value;
  }
  return "";
}

}  // namespace

void Collector::ReportRuns(const std::vector<Run>& runs) {
  std::vector<Run> shown;
  for (const Run& run : runs) {
    const std::string name = run.run_name.function_name;
    if (run.run_type == Run::RT_Iteration) {
      Measure& m = results_[name];
      if (run.error_occurred) {
        m.error = run.error_message;
      } else if (run.iterations > 0) {
        m.ns.push_back(run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations));
        for (const auto& [key, counter] : run.counters) m.counters[key].push_back(counter.value);
      }
      if (run.repetitions <= 1 || run.error_occurred) shown.push_back(run);
    } else if (run.aggregate_name == "median") {
      shown.push_back(run);
    }
  }
  if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + ", " + five + ", " + fifteen;
}

Machine describeMachine() {
  Machine m;
  m.cpu = firstLineOf("/proc/cpuinfo", "model name");
  if (m.cpu.empty()) m.cpu = "unknown CPU";
  m.cores = std::thread::hardware_concurrency();
#if defined(__clang__)
  m.compiler = std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
  m.compiler = std::string("g++ ") + __VERSION__;
#else
  m.compiler = "unknown compiler";
#endif
  m.buildType = TELMOR_BENCH_BUILD_TYPE;
  if (m.buildType.empty()) m.buildType = "(none)";
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  m.date = date;
  return m;
}

// Our VISA library against the component calls it makes.
std::string librarySection(const Lookup& r) {
  std::ostringstream out;
  out << "### Our VISA library over the component\n\n"
      << "The library's call on a GPIB-VXI session against the component's export that it comes down to, "
         "made directly on a data session opened to the same bench controller.\n\n"
      << "| call | export | export time | library time | ratio | goal | spread |\n"
      << "|---|---|---|---|---|---|---|\n";
  struct Row {
    const char* name;
    const char* call;
    const char* exported;
    double goal;
  };
  const Row rows[] = {{"library/viIn16", "viIn16, GPIB-VXI0::255::INSTR, A16", "TELMOR_in", 1.05},
                      {"library/viMoveIn16/16777216", "viMoveIn16, GPIB-VXI0::MEMACC, A24, 16 MiB", "TELMOR_moveIn",
                       1.02}};
  for (const Row& row : rows) {
    const auto p = r.pair(row.name);
    if (!p) {
      out << "| " << row.call << " | " << row.exported << " | " << r.error(row.name) << " | | | | |\n";
      continue;
    }
    out << "| " << row.call << " | " << row.exported << " | " << timeText(p->floorNs) << " | "
        << timeText(p->exportNs) << " | " << fixed(p->ratio, 3) << " | " << fixed(row.goal, 2) << " ("
        << verdict(p->ratio, row.goal) << ") | " << spreadText(p->spread) << " |\n";
  }
  out << "\n";
  return out.str();
}

std::string resultTables(const Results& results, const Machine& machine) {
  const Lookup r(results);
  return machineSection(machine) + singleSection(r) + blockSection(r, blockSizes()) + openSection(r) +
         memorySection(r) + librarySection(r);
}

bool writeIntoDocument(const std::string& path, const std::string& tables) {
  std::string document;
  {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    document = text.str();
  }
  const std::string block = std::string(kBegin) + "\n\n" + tables + kEnd;
  const auto begin = document.find(kBegin);
  const auto end = document.find(kEnd);
  if (begin != std::string::npos && end != std::string::npos && end > begin) {
    document.replace(begin, end + std::string(kEnd).size() - begin, block);
  } else {
    if (document.empty()) document = "# Benchmarks\n";
    document += "\n" + block + "\n";
  }
  std::ofstream out(path, std::ios::trunc);
  out << document;
  return static_cast<bool>(out);
}

}  // namespace telmor::bench
