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

// What the document says before the figures: what is measured and how.
constexpr char kIntroduction[] = R"(# Benchmarks

What the component costs on top of the VISA library it talks through, measured with the
benchmark program in `bench/` (Google Benchmark) against our VISA stand-in.

This whole document is written by `scripts/bench`: it configures `build-bench` as a
Release build, builds `telmor_bench`, runs every measurement (several minutes) and
rewrites this file, findings included, from that one run. When the Windows cross-build
and wine are installed it first builds the Windows timing program for 64- and 32-bit
Windows and runs both under wine. `scripts/bench --repeats=3` makes a quicker run. Measure on a quiet machine: the
results record the load average at the start and the end.

## How it is measured

- **The bench controller** (`bench/bench_device.*`) sits on the stand-in's GPIB bus at
  primary address 9. Its command set answers "Laddrs?", "RmEntry?", "RREG?" and
  "SrcTrig" from texts built beforehand; the interpreter's binary channel (secondary
  address 5) answers every request at once with a canned reply of the right length for
  its operation code, and a block move in with data from a buffer filled once. The
  stand-in's trace is off; nothing sleeps.
- **Floor**: for every export, the same sequence of VISA calls that the export makes
  (lock, write, read, unlock; the raised timeout of the moves; the link read and
  controller commands of the command-set exports; every session call of open and
  close), made directly from the benchmark on the same stand-in and device, with
  requests and command texts built beforehand. The bench controller counts the
  messages it receives, so each row shows that export and floor make the same exchanges.
- **Side by side**: each measurement alternates a batch of export calls and a batch of
  floor calls (the order swapped every iteration; batches of 32 short calls, or of at
  least 16 KiB of moved data), each batch timed on its own. *Ratio* is the median over
  the repetitions of export time / floor time; *own* is the median of their difference,
  the component's own nanoseconds per call. Every measurement is repeated (9 times by
  default) in random interleaved order.
- **Block moves** go from 1 KiB to 16 MiB by fours. The floor is the raw `viRead` or
  `viWrite` of the whole block inside the same frame of calls. The 16-bit goal adds one
  `memcpy` of the block, measured side by side with the swap at the same size. The move
  out's floor stays near constant whatever the size, because the stand-in hands the
  written bytes to the device without copying them when the trace is off.
- **The swap** runs through the widest path the processor has (chosen when it is
  called), and each path on its own, against memcpy of the same buffers.
- **The simulator**: a 16 MiB 16-bit move in through the simulated controller and
  interpreter, against memcpy of 16 MiB.
- **Open** runs `TELMOR_open` and `TELMOR_close` with the interpreter already listed, last,
  after 0, 15, 63 or 254 other devices; the writes per open are counted by the device
  and, for one open, in the stand-in's trace.
- **Peak heap**: the program replaces the global allocation functions; every block
  records its size and which module's code called the allocation. A window around one
  call gives the peak of live bytes above its start; the same window around the floor
  gives what the stand-in allocates for the same transfer.
- **Windows**: Debian has no Google Benchmark for mingw, so `bench/windows_timing.cpp`,
  a small program of our own, times the 64- and 32-bit Windows builds under wine in
  alternating batches (median of 15 rounds) and reports ratios only: each 16-bit move
  over its floor and over floor + memcpy, and each swap path over the same process's
  memcpy (here msvcrt's, which wine provides). The 16-bit move out swaps into a heap
  copy of the block on every call; where the heap hands blocks of this size back to the
  system when they are freed, as Windows' heap does, every call also pays the page faults
  of fresh memory, which the floor + memcpy does not.
- Debian's libbenchmark announces that it "was built as DEBUG"; that concerns the
  library's own bookkeeping between batches, which export and floor share.

)";

// Which verdicts hold only for the machine measured.
constexpr char kMachineDependence[] =
    "The verdicts of the swap and of the 16-bit moves depend on the machine: they compare with this machine's "
    "memcpy, and how fast the C library's copy runs in each cache level (vector loops, `rep movsb`, "
    "non-temporal stores above some size) differs between processors and libraries, so the same code can meet a "
    "goal on one machine and miss it on another. The ratios of the other exports depend mostly on the stand-in's "
    "own cost and much less on the machine.\n\n";

// Rounds to the given number of decimals; fixed(2.0, 3) gives "2.000". snprintf cuts off anything
// longer than 63 characters instead of overrunning the buffer.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Whole units only, which suits the power-of-two block sizes: 262144 gives "256 KiB" and 4194304
// gives "4 MiB".
std::string sizeText(double bytes) {
  if (bytes >= 1024.0 * 1024.0) return fixed(bytes / (1024.0 * 1024.0), 0) + " MiB";
  return fixed(bytes / 1024.0, 0) + " KiB";
}

// 16777216 gives "16777216 (16.00 MiB)". Values under 1 MiB, and negative differences between
// export and floor, are printed as plain bytes.
std::string bytesText(double bytes) {
  if (bytes >= 1024.0 * 1024.0) return fixed(bytes, 0) + " (" + fixed(bytes / (1024.0 * 1024.0), 2) + " MiB)";
  return fixed(bytes, 0);
}

// The time of a measurement in the most readable unit.
std::string timeText(double ns) {
  // Nanoseconds are kept up to 10000 so that short calls do not lose digits: 9500 stays "9500 ns",
  // 12340 becomes "12.34 µs" and 2500000 becomes "2.500 ms". A negative difference stays in
  // nanoseconds.
  if (ns >= 1e6) return fixed(ns / 1e6, 3) + " ms";
  if (ns >= 1e4) return fixed(ns / 1e3, 2) + " µs";
  return fixed(ns, 0) + " ns";
}

// Takes a copy because it sorts, leaving the caller's repetition order intact; Lookup::pair
// depends on that order. The list must not be empty, which the callers check first. {4, 1, 3}
// gives 3, and {1, 2, 3, 4} gives 2.5.
double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Half the distance between the quartiles, relative to the median: the run-to-run spread.
std::optional<double> spreadOf(std::vector<double> values) {
  // Quartiles of fewer than four values would say little, so a run with three repetitions shows
  // "-" in the spread columns.
  if (values.size() < 4) return std::nullopt;
  std::sort(values.begin(), values.end());
  // The quartiles are picked by index without interpolation: for nine values they are the sorted
  // elements 2 and 6. With 1.00 and 1.04 there and a median of 1.02, the result is 0.02 / 1.02,
  // shown as 2.0 %.
  const double q1 = values[values.size() / 4];
  const double q3 = values[(3 * values.size()) / 4];
  return (q3 - q1) / 2 / medianOf(values);
}

// An export measured side by side with its floor, over the repetitions.
struct Pair {
  // The two times are medians taken separately, so their quotient need not equal ratio. With
  // exports 10, 20, 30 and floors 10, 10, 40 the times are 20 and 10, but the ratios 1, 2 and 0.75
  // have the median 1.
  double exportNs = 0;
  double floorNs = 0;
  double ratio = 0;  // median of the repetitions' ratios
  double own = 0;    // median of the repetitions' differences
  std::optional<double> spread;  // of the ratio
};

// Read access to the collected results by benchmark name, reduced to medians. A missing or failed
// measurement comes back as an empty optional, which the sections turn into a dash, an error row
// or a skipped line.
class Lookup {
 public:
  explicit Lookup(const Results& results) : results_(results) {}

  std::optional<double> median(const std::string& name) const {
    const Measure* m = find(name);
    if (m == nullptr || m->ns.empty()) return std::nullopt;
    return medianOf(m->ns);
  }
  // The optional also serves as a flag: callers test "no_floor" for presence alone, so even a
  // stored value of 0 counts as set.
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
    // The two counters are parallel lists in which index i is one repetition. Unequal lengths
    // would pair times from different repetitions, so they are treated as no result.
    auto e = m->counters.find("export_ns");
    auto f = m->counters.find("floor_ns");
    if (e == m->counters.end() || f == m->counters.end() || e->second.size() != f->second.size() ||
        e->second.empty())
      return std::nullopt;
    // Dividing within a repetition before taking the median cancels slow phases of the machine
    // that hit export and floor alike.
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
  // Gives the text for a row without figures. "no result" means that the benchmark ran without a
  // recorded error but lacks the counters asked for.
  std::string error(const std::string& name) const {
    auto it = results_.find(name);
    if (it == results_.end()) return "not run";
    return it->second.error.empty() ? "no result" : it->second.error;
  }
  // The names that begin with `prefix`, with it taken off.
  std::vector<std::string> labels(const std::string& prefix) const {
    // Failed measurements are included, since this goes over the results directly and not through
    // find(); that is how they still get a row with their error.
    std::vector<std::string> found;
    for (const auto& [name, measure] : results_)
      if (name.rfind(prefix, 0) == 0) found.push_back(name.substr(prefix.size()));
    return found;
  }

 private:
  // One failed repetition sets the error for the whole name, so figures from its other repetitions
  // are left out too.
  const Measure* find(const std::string& name) const {
    auto it = results_.find(name);
    if (it == results_.end() || !it->second.error.empty()) return nullptr;
    return &it->second;
  }

  // Only a reference is kept, so the results must outlive the Lookup.
  const Results& results_;
};

// findingsSection compares the returned text with "met", so that word must not change here alone.
// For a goal of 1.05 the limit is 1.050525; a ratio of 1.10 gives "missed by 4.8 %".
std::string verdict(double ratio, double goal) {
  if (ratio <= goal * 1.0005) return "met";  // what the table's three decimals cannot tell apart
  return "missed by " + fixed((ratio / goal - 1) * 100, 1) + " %";
}

// Separates "not measured" from a real zero, which is printed as a number.
std::string orDash(const std::optional<double>& value, int decimals) {
  return value ? fixed(*value, decimals) : "-";
}

// The source tree is named only when it is known. The load averages, the source and the number of
// repetitions are not set by describeMachine; its caller has to fill them in before this runs.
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

// Turns the fraction from spreadOf into a percentage: 0.02 becomes "2.0 %".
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
  // The rows come from whatever was run under "single/", so a newly registered export appears here
  // without a change to this function.
  for (const std::string& label : r.labels("single/")) {
    const std::string name = "single/" + label;
    const auto p = r.pair(name);
    // An error row puts its message in the export column and leaves the others empty; the number
    // of cells must still match the eight in the header.
    if (!p) {
      out << "| " << label << " | | " << r.error(name) << " | | | | | |\n";
      continue;
    }
    const std::string writes =
        orDash(r.counter(name, "writes"), 0) + " (" + orDash(r.counter(name, "floor_writes"), 0) + ")";
    // An export that makes no VISA call has nothing to be divided by, so its whole time counts as
    // its own and it gets neither ratio nor goal.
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

// Declared ahead because blockSection appends this section at its end.
std::string swapSection(const Lookup& r, const std::vector<std::size_t>& sizes);

std::string blockSection(const Lookup& r, const std::vector<std::size_t>& sizes) {
  std::ostringstream out;
  out << "### Block moves\n\n"
      << "Floor: the same VISA calls made directly (timeout saved and raised, lock, request, one data read or "
         "write of the whole block, status read, timeout back, unlock), measured side by side with the export. "
         "Goals from 1 MiB up: 8-bit within 10 % of the floor; 16-bit within 10 % of the floor plus one "
         "memcpy of the block. An 8-bit move of 16 MiB moves 16 MiB - 1 byte: the request's count field carries "
         "24 bits.\n\n"
      << "| move | size | floor | export | export / floor | spread | memcpy | export / (floor + memcpy) | "
         "export GB/s | goal |\n"
      << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
  // The kinds are part of the benchmark names, as in "move/in16/1048576", and "16" in the kind is
  // what selects the goal that adds a memcpy.
  for (const char* kind : {"in8", "out8", "in16", "out16"}) {
    const bool wide = std::string(kind).find("16") != std::string::npos;
    for (std::size_t bytes : sizes) {
      const std::string name = std::string("move/") + kind + "/" + std::to_string(bytes);
      const auto p = r.pair(name);
      // The memcpy time is borrowed from the swap benchmark of the same size, whose floor is a
      // plain memcpy.
      const auto copy = r.pair("swap/" + std::to_string(bytes) + "/copy");
      const double memcpyNs = copy ? copy->floorNs : 0.0;
      if (!p) {
        out << "| " << kind << " | " << sizeText(static_cast<double>(bytes)) << " | | " << r.error(name)
            << " | | | | | |\n";
        continue;
      }
      const auto b = static_cast<double>(bytes);
      // A 24-bit count reaches 16777215, so the 8-bit move at 16 MiB is one byte short. The rate
      // is worked out from the bytes really moved.
      const double moved = wide || bytes < (std::size_t{16} << 20) ? b : b - 1.0;
      std::string withCopy = "-";
      std::string goal = "-";
      // With a floor of 1 ms, a memcpy of 2 ms and an export of 3.15 ms the ratio is 1.050, which
      // meets 1.10, while export / floor alone would be 3.15. It is a quotient of medians, because
      // the memcpy was timed in another benchmark and has no repetition in common with the move.
      if (wide && copy) {
        const double ratio = p->exportNs / (p->floorNs + memcpyNs);
        withCopy = fixed(ratio, 3);
        // Below 1 MiB the ratio is shown but not judged.
        if (bytes >= (std::size_t{1} << 20)) goal = verdict(ratio, 1.10);
      } else if (!wide && bytes >= (std::size_t{1} << 20)) {
        // An 8-bit move needs no swap, so it is judged by the paired ratio against the floor
        // alone.
        goal = verdict(p->ratio, 1.10);
      }
      // Bytes per nanosecond equal GB/s in units of 10^9, so no conversion is needed: 16777216
      // bytes in 2 ms is 8.39.
      out << "| " << kind << " | " << sizeText(b) << " | " << timeText(p->floorNs) << " | " << timeText(p->exportNs)
          << " | " << fixed(p->ratio, 3) << " | " << spreadText(p->spread) << " | " << (copy ? timeText(memcpyNs) : "-")
          << " | " << withCopy << " | " << fixed(moved / p->exportNs, 2) << " | " << goal << " |\n";
    }
  }
  out << "\n";

  out << swapSection(r, sizes);
  return out.str();
}

// In these pairs the "floor" is memcpy and the "export" is the swap, so the ratio reads directly
// as swap time over memcpy time.
std::string swapSection(const Lookup& r, const std::vector<std::size_t>& sizes) {
  std::ostringstream out;
  out << "### 16-bit swap alone\n\n"
      << "The swap into a second buffer (as the move out does) and in place (as the move in does), through the "
         "widest path the processor has (as the moves call it), each side by side with memcpy of the same size "
         "between the same two buffers. Goals: copy at most 1.05 x memcpy at every size; in place at most 0.75 x "
         "memcpy from 1 MiB up.\n\n"
      << "| size | memcpy | swap copy | copy / memcpy | swap in place | in place / memcpy | memcpy GB/s | swap copy "
         "GB/s | goal (copy) | goal (in place) |\n"
      << "|---:|---:|---:|---:|---:|---:|---:|---:|---|---|\n";
  for (std::size_t bytes : sizes) {
    const std::string base = "swap/" + std::to_string(bytes);
    const auto copy = r.pair(base + "/copy");
    const auto inPlace = r.pair(base + "/inplace");
    // A size lacking either measurement gets no row at all, unlike the other tables, which show
    // the error.
    if (!copy || !inPlace) continue;
    const auto b = static_cast<double>(bytes);
    // The goal in place applies from 1 MiB up, and smaller sizes show "-" there; the copy goal is
    // checked at every size.
    out << "| " << sizeText(b) << " | " << timeText(copy->floorNs) << " | " << timeText(copy->exportNs) << " | "
        << fixed(copy->ratio, 3) << " | " << timeText(inPlace->exportNs) << " | " << fixed(inPlace->ratio, 3) << " | "
        << fixed(b / copy->floorNs, 2) << " | " << fixed(b / copy->exportNs, 2) << " | " << verdict(copy->ratio, 1.05)
        << " | " << (bytes >= (std::size_t{1} << 20) ? verdict(inPlace->ratio, 0.75) : "-") << " |\n";
  }
  out << "\n";

  out << "Every path this processor runs, as time over memcpy (copy / in place); the portable path is what a "
         "processor without the vector paths runs.\n\n"
      << "| path |";
  // The header, the separator and the rows below run over the same sizes in the same order, which
  // keeps the columns aligned.
  for (std::size_t bytes : sizes) out << " " << sizeText(static_cast<double>(bytes)) << " |";
  out << "\n|---|";
  for (std::size_t i = 0; i < sizes.size(); ++i) out << "---:|";
  out << "\n";
  for (const auto& [path, name] : swapPaths()) {
    // A path with nothing recorded under its name is left out, so the table lists just the paths
    // that were run.
    if (r.labels("swappath/" + name + "/").empty()) continue;
    out << "| " << name << " |";
    for (std::size_t bytes : sizes) {
      const std::string base = "swappath/" + name + "/" + std::to_string(bytes);
      const auto copy = r.pair(base + "/copy");
      const auto inPlace = r.pair(base + "/inplace");
      out << " " << (copy ? fixed(copy->ratio, 2) : "-") << " / " << (inPlace ? fixed(inPlace->ratio, 2) : "-")
          << " |";
    }
    out << "\n";
  }
  out << "\n";
  return out.str();
}

std::string simulatorSection(const Lookup& r) {
  std::ostringstream out;
  out << "### A 16 MiB 16-bit move in through the simulated mainframe\n\n"
      << "TELMOR_moveIn of 16 MiB from a simulated device's memory (the simulated controller and interpreter "
         "on the stand-in), side by side with memcpy of 16 MiB. Goal: at most 4 x memcpy.\n\n"
      << "| move | memcpy | export | export / memcpy | spread | goal |\n|---|---:|---:|---:|---:|---|\n";
  // As with the swap, floorNs holds the memcpy time here. The size in the name is 16 MiB written
  // out in bytes.
  const auto p = r.pair("sim/in16/16777216");
  if (p) {
    out << "| in16, 16 MiB | " << timeText(p->floorNs) << " | " << timeText(p->exportNs) << " | " << fixed(p->ratio, 3)
        << " | " << spreadText(p->spread) << " | " << verdict(p->ratio, 4.0) << " |\n\n";
  } else {
    out << "| in16, 16 MiB | | " << r.error("sim/in16/16777216") << " | | | |\n\n";
  }
  return out.str();
}

// Least-squares line through (devices, ns): cost per listed device and the fixed part.
std::pair<double, double> fitLine(const std::vector<std::pair<double, double>>& points) {
  // Needs at least two different device counts, or the denominator is zero. For (1, 1100) and (16,
  // 2600) the sums give a slope of 22500 / 225 = 100 ns per device and a fixed part of (3700 -
  // 1700) / 2 = 1000 ns.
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

// Must list the same counts as the table in open_bench.cpp, since the names to look up are made
// from these numbers.
const int kDeviceCounts[] = {1, 16, 64, 255};

// The prefix includes its closing slash, and the device count is added to it. Counts that failed
// are skipped and the line is fitted through the rest.
std::string growthLine(const Lookup& r, const std::string& prefix) {
  std::vector<std::pair<double, double>> exportPoints, floorPoints;
  for (int n : kDeviceCounts) {
    const auto p = r.pair(prefix + std::to_string(n));
    if (!p) continue;
    exportPoints.emplace_back(n, p->exportNs);
    floorPoints.emplace_back(n, p->floorNs);
  }
  // One point does not fix a line. The empty text tells the callers to print no growth line.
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
  // The two write counts come from different places, the device and the trace, so a difference
  // between them in a row shows that one of them missed or added an exchange.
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
  // The line break before "Growth" leaves an empty line, which ends the Markdown table; otherwise
  // the sentence would become a row of it.
  const std::string fit = growthLine(r, "open/");
  if (!fit.empty()) out << "\nGrowth, " << fit << ".\n";
  out << "\n";

  out << "### Inventory exports, by devices listed\n\n"
      << "| export | devices | writes per call | floor | export | ratio | spread | own ns per call |\n"
      << "|---|---:|---:|---:|---:|---:|---:|---:|\n";
  // Collected while the rows are written and printed after the table, because text between the
  // rows would break it up.
  std::vector<std::string> fits;
  for (const char* exportName : {"TELMOR_numDevs", "TELMOR_getDevs", "TELMOR_getDevInfo"}) {
    for (int n : kDeviceCounts) {
      // Has to match the names that registerOpen builds, for example
      // "inventory/TELMOR_numDevs/255".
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

// Reads counters only and no times: export and floor are separate benchmarks here, told apart by
// the end of the name, so pair() does not apply.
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
    // The allocation count is not required; without it the row is still written, with a dash in
    // the last column.
    if (!pe || !pf || !ps || !po || !pc) {
      out << "| " << label << " | " << r.error(base + "/export") << " | | | | | | |\n";
      continue;
    }
    // The difference of the two peaks may be negative, and bytesText then prints it in plain
    // bytes.
    out << "| " << label << " | " << bytesText(*pe) << " | " << bytesText(*pf) << " | " << bytesText(*pe - *pf)
        << " | " << bytesText(*ps) << " | " << bytesText(*po) << " | " << bytesText(*pc) << " | " << orDash(ac, 0)
        << " |\n";
  }
  out << "\n";
  return out.str();
}

// Gives "-" for no values, one number when all are equal, and otherwise lowest and highest, as in
// "1.01 - 1.04".
std::string rangeText(const std::vector<double>& values, int decimals) {
  if (values.empty()) return "-";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return *low == *high ? fixed(*low, decimals) : fixed(*low, decimals) + " - " + fixed(*high, decimals);
}

// The separator goes before every part but the first, so {"a", "b"} gives "a, b" and an empty list
// gives an empty text.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text.append(i == 0 ? "" : ", ").append(parts[i]);
  return text;
}

// Looks the name up in the list that also names the "swappath/" benchmarks, so findings and table
// use the same word. A path not in that list gives "?".
std::string pathName(access::SwapPath path) {
  for (const auto& [p, name] : swapPaths())
    if (p == path) return name;
  return "?";
}

// The findings, computed from the same figures as the tables below them.
std::string findingsSection(const Lookup& r, const std::vector<std::size_t>& sizes, bool windows) {
  // The goals 1.05, 1.10, 0.75 and 4.0 are written out again here. A goal changed in a table's
  // section must be changed here too, or the findings would contradict the table.
  std::ostringstream out;
  const std::size_t mib = std::size_t{1} << 20;

  std::vector<double> ratios;
  std::vector<std::string> missed;
  for (const std::string& label : r.labels("single/")) {
    const std::string name = "single/" + label;
    const auto p = r.pair(name);
    // Failed runs and exports without a floor count neither as met nor as missed, so the total is
    // the number of exports that have a ratio.
    if (!p || r.counter(name, "no_floor")) continue;
    ratios.push_back(p->ratio);
    if (verdict(p->ratio, 1.05) != "met") missed.push_back("`" + label + "` " + fixed(p->ratio, 3));
  }
  out << "- **Single-location, service and command exports** (goal: ratio under 1.05): met by "
      << ratios.size() - missed.size() << " of " << ratios.size() << " exports that make VISA calls, ratios "
      << rangeText(ratios, 3) << (missed.empty() ? "" : "; missed by " + joined(missed)) << ".\n";

  // The first pass handles the 8-bit moves and the second the 16-bit ones; each writes one
  // finding.
  for (const bool wide : {false, true}) {
    std::vector<std::string> figures, misses;
    for (const char* kind : wide ? std::vector<const char*>{"in16", "out16"} : std::vector<const char*>{"in8", "out8"}) {
      // Just the sizes that carry a goal in the block table; smaller ones are not summed up here.
      for (std::size_t bytes : {mib, 4 * mib, 16 * mib}) {
        const auto p = r.pair(std::string("move/") + kind + "/" + std::to_string(bytes));
        const auto copy = r.pair("swap/" + std::to_string(bytes) + "/copy");
        if (!p || (wide && !copy)) continue;
        // The same formula as in blockSection, so the figures agree with the table's last ratio
        // column for 16-bit moves and with export / floor for 8-bit ones.
        const double ratio = wide ? p->exportNs / (p->floorNs + copy->floorNs) : p->ratio;
        const std::string figure = std::string(kind) + " " + sizeText(static_cast<double>(bytes)) + " " + fixed(ratio, 3);
        figures.push_back(figure);
        if (verdict(ratio, 1.10) != "met") misses.push_back(figure);
      }
    }
    out << "- **" << (wide ? "16-bit" : "8-bit") << " block moves** (goal at 1, 4 and 16 MiB: "
        << (wide ? "export / (floor + memcpy)" : "export / floor") << " at most 1.10): "
        << (misses.empty() ? "met" : "missed by " + joined(misses)) << " (" << joined(figures) << ").\n";
  }

  // Copy ratios are gathered at every size but in-place ones from 1 MiB up, following the ranges
  // of the two goals.
  std::vector<double> copies, inPlaces;
  std::vector<std::string> copyMisses, inPlaceMisses;
  for (std::size_t bytes : sizes) {
    const auto copy = r.pair("swap/" + std::to_string(bytes) + "/copy");
    const auto inPlace = r.pair("swap/" + std::to_string(bytes) + "/inplace");
    const std::string size = sizeText(static_cast<double>(bytes));
    if (copy) {
      copies.push_back(copy->ratio);
      if (verdict(copy->ratio, 1.05) != "met") copyMisses.push_back(size + " " + fixed(copy->ratio, 3));
    }
    if (inPlace && bytes >= mib) {
      inPlaces.push_back(inPlace->ratio);
      if (verdict(inPlace->ratio, 0.75) != "met") inPlaceMisses.push_back(size + " " + fixed(inPlace->ratio, 3));
    }
  }
  out << "- **The 16-bit swap** through the widest path here (" << pathName(access::widestSwapPath())
      << "): copy " << rangeText(copies, 2) << " x memcpy from 1 KiB to 16 MiB (goal at most 1.05: "
      << (copyMisses.empty() ? "met" : "missed at " + joined(copyMisses)) << "); in place " << rangeText(inPlaces, 2)
      << " x memcpy from 1 MiB up (goal at most 0.75: "
      << (inPlaceMisses.empty() ? "met" : "missed at " + joined(inPlaceMisses)) << ").";
  // Sums up the paths other than the widest, which the sentence before covered. A path without
  // results adds no sentence.
  for (const auto& [path, name] : swapPaths()) {
    if (path == access::widestSwapPath()) continue;
    std::vector<double> pathCopies;
    for (std::size_t bytes : sizes)
      if (const auto copy = r.pair("swappath/" + name + "/" + std::to_string(bytes) + "/copy"))
        pathCopies.push_back(copy->ratio);
    if (!pathCopies.empty()) out << " Through " << name << ": copy " << rangeText(pathCopies, 2) << " x memcpy.";
  }
  out << "\n";

  if (const auto p = r.pair("sim/in16/16777216"))
    out << "- **A 16 MiB 16-bit move in through the simulator**: " << fixed(p->ratio, 2)
        << " x memcpy (goal at most 4: " << verdict(p->ratio, 4.0) << ").\n";
  const std::string fit = growthLine(r, "open/");
  if (!fit.empty()) out << "- **TELMOR_open** grows linearly with the devices listed: " << fit << ".\n";
  if (windows) out << "- **The Windows builds under wine** (64- and 32-bit): their ratios are in the last section.\n";
  out << "\n" << kMachineDependence;
  return out.str();
}

// Returns what follows the colon on the first line that starts with key: "model name : X" gives
// "X". A file that cannot be opened yields no lines and so an empty text, as does a missing key.
std::string firstLineOf(const char* path, const char* key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // If only blanks follow the colon, the search returns npos and erase removes the whole text.
    value.erase(0, value.find_first_not_of(" \t"));
    return value;
  }
  return "";
}

}  // namespace

// Stores every repetition for the document but passes on to the console just the medians, the
// single runs and the errors, which keeps the progress output short.
void Collector::ReportRuns(const std::vector<Run>& runs) {
  std::vector<Run> shown;
  for (const Run& run : runs) {
    // The name as registered, without the suffixes that Google Benchmark adds for options such as
    // the minimum time; the lookups by name rely on this.
    const std::string name = run.run_name.function_name;
    if (run.run_type == Run::RT_Iteration) {
      Measure& m = results_[name];
      if (run.error_occurred) {
        m.error = run.error_message;
      } else if (run.iterations > 0) {
        // The accumulated time is in seconds over all iterations: 0.5 s in 1000 iterations gives
        // 500000 ns.
        m.ns.push_back(run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations));
        // Counters are appended once per repetition, which keeps "export_ns" and "floor_ns" in
        // step for Lookup::pair.
        for (const auto& [key, counter] : run.counters) m.counters[key].push_back(counter.value);
      }
      // A single repetition produces no median to show, and an error should be seen at once, so
      // these runs are shown themselves.
      if (run.repetitions <= 1 || run.error_occurred) shown.push_back(run);
    } else if (run.aggregate_name == "median") {
      shown.push_back(run);
    }
  }
  if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

// Takes the first three fields and ignores the rest of the line. Where the file does not exist the
// result is just the separators.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + ", " + five + ", " + fifteen;
}

// Fills in what the program can find out by itself. The load averages belong to the start and end
// of the run and are left to the caller.
Machine describeMachine() {
  Machine m;
  m.cpu = firstLineOf("/proc/cpuinfo", "model name");
  if (m.cpu.empty()) m.cpu = "unknown CPU";
  // The standard library may return 0 here when the number is not known.
  m.cores = std::thread::hardware_concurrency();
#if defined(__clang__)
  // Clang is tested first because it defines __GNUC__ as well and would otherwise be reported as
  // g++.
  m.compiler = std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
  m.compiler = std::string("g++ ") + __VERSION__;
#else
  m.compiler = "unknown compiler";
#endif
  // The build passes this macro in; an empty text means that no build type was chosen.
  m.buildType = TELMOR_BENCH_BUILD_TYPE;
  if (m.buildType.empty()) m.buildType = "(none)";
  // The formatted text takes 20 characters and the terminating zero, so 32 bytes are enough.
  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  m.date = date;
  return m;
}

// Our VISA library against the component calls it makes.
std::string librarySection(const Lookup& r) {
  // The pairs are read differently here: floorNs is the component's export called directly and
  // exportNs is the library's call on top of it.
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
  // Goals differ by row, so each stands beside its benchmark name and is printed with its verdict.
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
  // The difference is explained for the short call alone, and the sentence is left out if that
  // measurement failed.
  if (const auto in = r.pair("library/viIn16"))
    out << "\nThe library's own part of `viIn16` is " << timeText(in->own)
        << ": the session check, the interface's call lock that orders the component's calls, and the call "
           "record; the rest is the GPIB calls the component makes back into the library.\n";
  return out.str();
}

// Puts the whole text together without touching a file. Findings come before the tables but are
// computed from the same Lookup, so both rest on one set of results.
std::string document(const Results& results, const Machine& machine, const std::string& windows) {
  const Lookup r(results);
  // One list of sizes drives the block and swap tables and the findings; benchmark names contain
  // these byte counts, so a size that was not run shows up as missing.
  const std::vector<std::size_t> sizes = blockSizes();
  std::string text = kIntroduction;
  text += "## Findings\n\n" + findingsSection(r, sizes, !windows.empty());
  text += "## Results\n\n" + machineSection(machine) + singleSection(r) + blockSection(r, sizes) +
          simulatorSection(r) + openSection(r) + memorySection(r) + librarySection(r);
  text += "## Windows builds under wine\n\n";
  // An empty text means that the Windows timing did not run. The heading stays, with a sentence
  // saying so.
  text += windows.empty() ? std::string("Not measured in this run (no Windows cross-build or wine).\n")
                          : "Measured just before the tables above, on the same machine, by `telmor_windows_timing.exe`: "
                                "ratios in the same Windows process. The 32-bit build is the SSE2 baseline's.\n\n" +
                                windows;
  return text;
}

// Replaces the old content. If the file cannot be opened, the output does nothing and the result
// is false.
bool writeDocument(const std::string& path, const std::string& document) {
  std::ofstream out(path, std::ios::trunc);
  out << document;
  return static_cast<bool>(out);
}

}  // namespace telmor::bench
