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

class Lookup {
 public:
  explicit Lookup(const Results& results) : results_(results) {}

  std::optional<double> median(const std::string& name) const {
    auto it = results_.find(name);
    if (it == results_.end() || it->second.ns.empty() || !it->second.error.empty()) return std::nullopt;
    std::vector<double> ns = it->second.ns;
    std::sort(ns.begin(), ns.end());
    const std::size_t n = ns.size();
    return n % 2 == 1 ? ns[n / 2] : (ns[n / 2 - 1] + ns[n / 2]) / 2;
  }
  // Half the distance between the quartiles, relative to the median: the run-to-run spread.
  std::optional<double> spread(const std::string& name) const {
    auto it = results_.find(name);
    const auto m = median(name);
    if (!m || it->second.ns.size() < 4) return std::nullopt;
    std::vector<double> ns = it->second.ns;
    std::sort(ns.begin(), ns.end());
    const double q1 = ns[ns.size() / 4];
    const double q3 = ns[(3 * ns.size()) / 4];
    return (q3 - q1) / 2 / *m;
  }
  std::optional<double> counter(const std::string& name, const std::string& key) const {
    auto it = results_.find(name);
    if (it == results_.end()) return std::nullopt;
    auto c = it->second.counters.find(key);
    if (c == it->second.counters.end()) return std::nullopt;
    return c->second;
  }
  std::string error(const std::string& name) const {
    auto it = results_.find(name);
    return it == results_.end() ? "not run" : it->second.error;
  }
  // The names under `prefix` that end in `suffix`, with both taken off, in first-seen order.
  std::vector<std::string> labels(const std::string& prefix, const std::string& suffix) const {
    std::vector<std::string> found;
    for (const auto& [name, measure] : results_) {
      if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + suffix.size()) continue;
      if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
      found.push_back(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    }
    return found;
  }

 private:
  const Results& results_;
};

std::string verdict(double ratio, double goal) {
  if (ratio <= goal) return "met";
  return "missed by " + fixed((ratio / goal - 1) * 100, 1) + " %";
}

std::string orDash(const std::optional<double>& value, int decimals) {
  return value ? fixed(*value, decimals) : "-";
}

std::string machineSection(const Machine& m) {
  std::ostringstream out;
  out << "Measured " << m.date << " on " << m.cpu << ", " << m.cores << " cores; " << m.compiler << "; build type "
      << m.buildType << ". Load average (1, 5, 15 min) " << m.loadBefore << " at the start, " << m.loadAfter
      << " at the end. Each time is the median of " << m.repeats
      << " repetitions, run in random interleaved order; \"spread\" is half the interquartile range of the "
         "export's repetitions, relative to its median.\n\n";
  return out.str();
}

std::string singleSection(const Lookup& r) {
  std::ostringstream out;
  out << "### Single-location, service and command exports\n\n"
      << "Floor: the same VISA calls (lock, write, read, unlock; for the command-set exports also the link "
         "reads) made directly on the stand-in. Goal: ratio under 1.05.\n\n"
      << "| export | floor | export | ratio | own ns per call | spread | writes per call | goal |\n"
      << "|---|---:|---:|---:|---:|---:|---:|---|\n";
  for (const std::string& label : r.labels("single/", "/export")) {
    const std::string e = "single/" + label + "/export";
    const std::string f = "single/" + label + "/floor";
    const auto te = r.median(e);
    const auto tf = r.median(f);
    if (!te) {
      out << "| " << label << " | | " << r.error(e) << " | | | | | |\n";
      continue;
    }
    const std::string spread = r.spread(e) ? fixed(*r.spread(e) * 100, 1) + " %" : "-";
    if (!tf) {
      out << "| " << label << " | (no VISA call) | " << timeText(*te) << " | - | " << fixed(*te, 1) << " | "
          << spread << " | " << orDash(r.counter(e, "writes"), 0) << " | - |\n";
      continue;
    }
    const double ratio = *te / *tf;
    out << "| " << label << " | " << timeText(*tf) << " | " << timeText(*te) << " | " << fixed(ratio, 3) << " | "
        << fixed(*te - *tf, 1) << " | " << spread << " | " << orDash(r.counter(e, "writes"), 0) << " (floor "
        << orDash(r.counter(f, "writes"), 0) << ") | " << verdict(ratio, 1.05) << " |\n";
  }
  out << "\n";
  return out.str();
}

std::string blockSection(const Lookup& r, const std::vector<std::size_t>& sizes) {
  std::ostringstream out;
  out << "### Block moves\n\n"
      << "Floor: the same VISA calls made directly (timeout saved and raised, lock, request, one data read or "
         "write of the whole block, status read, timeout back, unlock). 8-bit goal: within 10 % of the floor "
         "from 1 MiB up. 16-bit goal: within 10 % of the floor plus one memcpy of the block. An 8-bit move of "
         "16 MiB moves 16 MiB - 1 byte: the request's count field carries 24 bits.\n\n"
      << "| move | size | floor | export | export / floor | memcpy | export / (floor + memcpy) | export GB/s | "
         "goal |\n"
      << "|---|---:|---:|---:|---:|---:|---:|---:|---|\n";
  for (const char* kind : {"in8", "out8", "in16", "out16"}) {
    const bool wide = std::string(kind).find("16") != std::string::npos;
    for (std::size_t bytes : sizes) {
      const std::string base = std::string("move/") + kind + "/" + std::to_string(bytes);
      const auto te = r.median(base + "/export");
      const auto tf = r.median(base + "/floor");
      const auto tm = r.median("swap/" + std::to_string(bytes) + "/memcpy");
      if (!te || !tf) {
        out << "| " << kind << " | " << sizeText(static_cast<double>(bytes)) << " | | " << r.error(base + "/export")
            << " | | | | | |\n";
        continue;
      }
      const auto b = static_cast<double>(bytes);
      const double moved = wide || bytes < (std::size_t{16} << 20) ? b : b - 1.0;
      const double plain = *te / *tf;
      std::string withCopy = "-";
      std::string goal = "-";
      if (wide && tm) {
        const double ratio = *te / (*tf + *tm);
        withCopy = fixed(ratio, 3);
        goal = verdict(ratio, 1.10);
      } else if (!wide && bytes >= (std::size_t{1} << 20)) {
        goal = verdict(plain, 1.10);
      }
      out << "| " << kind << " | " << sizeText(static_cast<double>(bytes)) << " | " << timeText(*tf) << " | "
          << timeText(*te) << " | " << fixed(plain, 3) << " | " << (tm ? timeText(*tm) : "-") << " | " << withCopy
          << " | " << fixed(moved / *te, 2) << " | " << goal << " |\n";
    }
  }
  out << "\n";

  out << "### 16-bit swap alone\n\n"
      << "The swap into a second buffer (as the move out does) and in place (as the move in does), against "
         "memcpy of the same size between the same two buffers. Goal: the speed of memcpy or better.\n\n"
      << "| size | memcpy | swap copy | copy / memcpy | swap in place | in place / memcpy | memcpy GB/s | swap copy "
         "GB/s | goal (copy) |\n"
      << "|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
  for (std::size_t bytes : sizes) {
    const std::string base = "swap/" + std::to_string(bytes);
    const auto tm = r.median(base + "/memcpy");
    const auto tc = r.median(base + "/copy");
    const auto ti = r.median(base + "/inplace");
    if (!tm || !tc || !ti) continue;
    const auto b = static_cast<double>(bytes);
    out << "| " << sizeText(b) << " | " << timeText(*tm) << " | " << timeText(*tc) << " | " << fixed(*tc / *tm, 3)
        << " | " << timeText(*ti) << " | " << fixed(*ti / *tm, 3) << " | " << fixed(b / *tm, 2) << " | "
        << fixed(b / *tc, 2) << " | " << verdict(*tc / *tm, 1.0) << " |\n";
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

std::string growthLine(const Lookup& r, const std::string& prefix, const std::string& suffix) {
  std::vector<std::pair<double, double>> exportPoints, floorPoints;
  for (int n : kDeviceCounts) {
    const auto te = r.median(prefix + std::to_string(n) + suffix + "/export");
    const auto tf = r.median(prefix + std::to_string(n) + suffix + "/floor");
    if (te) exportPoints.emplace_back(n, *te);
    if (tf) floorPoints.emplace_back(n, *tf);
  }
  if (exportPoints.size() < 2 || floorPoints.size() < 2) return "";
  const auto [se, ce] = fitLine(exportPoints);
  const auto [sf, cf] = fitLine(floorPoints);
  return "linear fit: export " + fixed(ce, 0) + " ns + " + fixed(se, 1) + " ns per listed device; floor " +
         fixed(cf, 0) + " ns + " + fixed(sf, 1) + " ns per listed device";
}

std::string openSection(const Lookup& r) {
  std::ostringstream out;
  out << "### TELMOR_open with the interpreter running, by devices listed\n\n"
      << "One open and one close per iteration; the controller lists the devices with the interpreter last. "
         "Floor: the same VISA calls made directly (resource manager, command session, lock, clear, \"Laddrs?\", "
         "one \"RmEntry?\" per listed device, data session, links, unlock, close). Writes per open are counted "
         "by the bench controller and, for one open, in the stand-in's trace.\n\n"
      << "| devices | writes per open (trace) | floor | export | ratio | own per open |\n"
      << "|---:|---:|---:|---:|---:|---:|\n";
  for (int n : kDeviceCounts) {
    const std::string base = "open/" + std::to_string(n);
    const auto te = r.median(base + "/export");
    const auto tf = r.median(base + "/floor");
    if (!te || !tf) {
      out << "| " << n << " | | | " << r.error(base + "/export") << " | | |\n";
      continue;
    }
    out << "| " << n << " | " << orDash(r.counter(base + "/export", "writes"), 0) << " ("
        << orDash(r.counter(base + "/export", "traced_writes"), 0) << ") | " << timeText(*tf) << " | "
        << timeText(*te) << " | " << fixed(*te / *tf, 3) << " | " << timeText(*te - *tf) << " |\n";
  }
  const std::string fit = growthLine(r, "open/", "");
  if (!fit.empty()) out << "\nGrowth, " << fit << ".\n";
  out << "\n";

  out << "### Inventory exports, by devices listed\n\n"
      << "| export | devices | writes per call | floor | export | ratio | own ns per call |\n"
      << "|---|---:|---:|---:|---:|---:|---:|\n";
  std::vector<std::string> fits;
  for (const char* name : {"TELMOR_numDevs", "TELMOR_getDevs", "TELMOR_getDevInfo"}) {
    for (int n : kDeviceCounts) {
      const std::string base = std::string("inventory/") + name + "/" + std::to_string(n);
      const auto te = r.median(base + "/export");
      const auto tf = r.median(base + "/floor");
      if (!te || !tf) {
        out << "| " << name << " | " << n << " | | | " << r.error(base + "/export") << " | | |\n";
        continue;
      }
      out << "| " << name << " | " << n << " | " << orDash(r.counter(base + "/export", "writes"), 0) << " | "
          << timeText(*tf) << " | " << timeText(*te) << " | " << fixed(*te / *tf, 3) << " | " << fixed(*te - *tf, 0)
          << " |\n";
    }
    const std::string line = growthLine(r, std::string("inventory/") + name + "/", "");
    if (!line.empty()) fits.push_back(std::string(name) + ", " + line);
  }
  out << "\n";
  for (const std::string& f : fits) out << "- " << f << ".\n";
  out << "\n";
  return out.str();
}

std::string memorySection(const Lookup& r) {
  std::ostringstream out;
  out << "### Peak heap during a 16 MiB 16-bit move\n\n"
      << "Bytes live at most above the start while the call runs (the global allocation functions of the "
         "program are replaced), for the export and for the same transfer made directly; the difference is the "
         "component's. \"By the component's code\" counts only blocks whose allocation was called from inside "
         "libTELMOR32. The stand-in's trace is off.\n\n"
      << "| transfer | peak, export | peak, floor | export - floor | by the component's code | component "
         "allocations |\n"
      << "|---|---:|---:|---:|---:|---:|\n";
  for (const char* kind : {"out16", "in16"}) {
    const std::string base = std::string("memory/") + kind + "/16777216";
    const auto pe = r.counter(base + "/export", "peak_bytes");
    const auto pf = r.counter(base + "/floor", "peak_bytes");
    const auto pc = r.counter(base + "/export", "component_peak_bytes");
    const auto ac = r.counter(base + "/export", "component_allocations");
    if (!pe || !pf || !pc) {
      out << "| " << kind << " | " << r.error(base + "/export") << " | | | | |\n";
      continue;
    }
    out << "| " << (std::string(kind) == "out16" ? "TELMOR_moveOut, 16-bit, 16 MiB" : "TELMOR_moveIn, 16-bit, 16 MiB")
        << " | " << bytesText(*pe) << " | " << bytesText(*pf) << " | " << bytesText(*pe - *pf) << " | "
        << bytesText(*pc) << " | " << orDash(ac, 0) << " |\n";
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
        for (const auto& [key, counter] : run.counters) m.counters[key] = counter.value;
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

std::string resultTables(const Results& results, const Machine& machine) {
  const Lookup r(results);
  return machineSection(machine) + singleSection(r) + blockSection(r, blockSizes()) + openSection(r) +
         memorySection(r);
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
