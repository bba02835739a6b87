// telmor_vxi11_bench: TELMOR32 through the VXI-11 client to the gateway program on
// loopback, each measurement beside the same RPCs made directly on links of its own:
//   - a 16 MiB 16-bit TELMOR_moveIn, against its lock, request, device_reads and unlock;
//   - one 16-bit TELMOR_in, against device_lock, device_write, device_read, device_unlock
//     of the same sizes;
// and the round trips one TELMOR_in costs, and what locking across hosts adds to it.
// --report=FILE writes the results into FILE (a Markdown page), --rounds=N sets the
// alternating rounds of each pair (default 9).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host/module.h"
#include "lan_visa.h"
#include "vxi11_link.h"

namespace {

using Clock = std::chrono::steady_clock;
using telmor::vxi11::Link;

// Starts a gateway process, loads the VISA library and the TELMOR32 module that talk to it, and
// compares two exports with the device operations they cause. Each export first runs once under a
// Recorder; a Replay then repeats the captured operations on its own links, so the floor follows
// what the export really did. The gateway must be up before the environment is set, because it
// supplies the port, and the environment before the library is opened. A call that fails while
// being timed ends the program, so no table is made from partial results.
constexpr ViUInt32 kBulkBase = 0;  // A32 memory of the bench mainframe (offsets are 24 bits)
constexpr ViUInt32 kWords = 8u << 20;               // 16 MiB of 16-bit words
// One call is short, so 200 of them share a pair of clock reads and the time is divided by 200.
constexpr int kInBatch = 200;

// One device operation as the VISA library made it.
struct Operation {
  // Replay treats a value other than lock, write or read as an unlock.
  int kind = 0;
  std::string device;
  std::vector<std::uint8_t> bytes;  // written
  std::size_t count = 0;            // read, or the lock timeout
};

// Keeps operations only while `on` is set. The library is given a pointer to this object, so it
// must live until the observer is removed.
struct Recorder {
  bool on = false;
  std::vector<Operation> operations;
  static void observe(void* self, int kind, const char* device, const unsigned char* bytes, std::size_t count) {
    auto& r = *static_cast<Recorder*>(self);
    if (!r.on) return;
    Operation op{kind, device, {}, count};
    // Only a write's bytes are copied, since the replay has to send them again; for a read the
    // length is enough.
    if (kind == TELMOR_LAN_WRITE) op.bytes.assign(bytes, bytes + count);
    r.operations.push_back(std::move(op));
  }
};

// The same operations on links of the bench's own: the floor.
class Replay {
 public:
  // Copies the operations and opens one link per distinct device name, so four operations on one
  // device share one link. Opening here keeps the connection set-up out of the timed runs.
  Replay(const std::vector<Operation>& operations, std::uint16_t port) : operations_(operations) {
    for (const auto& op : operations_) {
      if (links_.count(op.device) != 0) continue;
      telmor::vxi11::LinkTarget target{"127.0.0.1", port, op.device, 2000};
      std::unique_ptr<Link> link;
      if (Link::open(target, 5000, link) != VI_SUCCESS) std::exit(1);
      links_[op.device] = std::move(link);
    }
    std::size_t largest = 0;
    // The maximum covers all operations, so write lengths and lock timeouts raise it too: a read
    // of 1024 and a lock timeout of 5000 give 5000 bytes. The buffer may be larger than needed,
    // but it holds the largest read.
    for (const auto& op : operations_) largest = std::max(largest, op.count);
    buffer_.resize(largest);
  }
  // Repeats the operations in their recorded order and stops at the first negative status.
  ViStatus run() {
    for (const auto& op : operations_) {
      // The constructor made a link for each device in the list, so this lookup does not insert a
      // null pointer.
      Link& link = *links_[op.device];
      ViStatus status = VI_SUCCESS;
      std::size_t done = 0;
      switch (op.kind) {
        case TELMOR_LAN_LOCK:
          status = link.lock(static_cast<ViUInt32>(op.count));
          break;
        case TELMOR_LAN_WRITE:
          status = link.write(op.bytes.data(), op.bytes.size(), true, 30000, done);
          break;
        case TELMOR_LAN_READ:
          // Each read starts again at the front of the buffer, because only the transfer matters
          // and the data is not used.
          status = link.read(buffer_.data(), op.count, {}, 30000, done);
          break;
        default:
          status = link.unlock();
          break;
      }
      if (status < VI_SUCCESS) return status;
    }
    return VI_SUCCESS;
  }
  // The total keeps growing over the life of the links, so the cost of one run is the difference
  // between two readings.
  std::uint64_t calls() const {
    std::uint64_t total = 0;
    for (const auto& [name, link] : links_) total += link->calls();
    return total;
  }

 private:
  std::vector<Operation> operations_;
  std::map<std::string, std::unique_ptr<Link>> links_;
  std::vector<std::uint8_t> buffer_;
};

// Returns the mean time per call; times must be above 0 because it is the divisor. Each status is
// checked, so that a call that fails early cannot pass for a fast one.
template <typename Body>
double secondsOf(int times, Body body) {
  const auto start = Clock::now();
  for (int i = 0; i < times; ++i) {
    if (const ViStatus status = body(); status < VI_SUCCESS) {
      std::fprintf(stderr, "telmor_vxi11_bench: a measured call failed: 0x%08X\n", static_cast<unsigned>(status));
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / times;
}

// The least time per call of each side over alternating rounds.
template <typename A, typename B>
std::pair<double, double> sideBySide(int rounds, int batch, A a, B b) {
  double bestA = 1e9, bestB = 1e9;
  for (int round = 0; round < rounds; ++round) {
    // Swapping the order keeps a steady drift of the machine from favouring one side. With 9
    // rounds, a goes first five times and b four times.
    if (round % 2 == 0) {
      bestA = std::min(bestA, secondsOf(batch, a));
      bestB = std::min(bestB, secondsOf(batch, b));
    } else {
      bestB = std::min(bestB, secondsOf(batch, b));
      bestA = std::min(bestA, secondsOf(batch, a));
    }
  }
  return {bestA, bestB};
}

// Takes only the first field, the one-minute average, and gives "unknown" where the file cannot be
// read.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "unknown" : one;
}

// Asks for the path of a program with a one-letter name and cuts that letter off, so "/b/x" leaves
// "/b/". The separator stays, and the callers append file names directly.
std::string folderOfProgram() {
  const std::string self = telmor::test::buildProgram("x");
  return self.substr(0, self.size() - 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  int rounds = 9;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--report=", 9) == 0) report = argv[i] + 9;
    // atoi gives 0 for text that is not a number. Raising that and negative values to 1 ensures
    // that one round is timed.
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  // Declared before the library, the module and the replays, so it is destroyed after them.
  telmor::test::Gateway gateway({"--no-portmapper", "--description", TELMOR_VXI11_BENCH_MAINFRAME}, "telmor_gateway");
  if (!gateway.started()) {
    std::fprintf(stderr, "telmor_vxi11_bench: the gateway did not start: %s\n", gateway.process.banner().c_str());
    return 1;
  }
  ::setenv("TELMOR_LAN_PORT", std::to_string(gateway.port).c_str(), 1);
  ::setenv("VXIPNPPATH", TELMOR_VXI11_BENCH_VXIPNP, 1);
  const std::string folder = folderOfProgram();
  telmor::host::Library lan;
  std::string error;
  if (!lan.open(folder + telmor::host::moduleFileName(TELMOR_LAN_VISA_LIBRARY), true, error)) {
    std::fprintf(stderr, "telmor_vxi11_bench: %s\n", error.c_str());
    return 1;
  }
  auto observe = reinterpret_cast<TelmorLanObserve>(lan.symbol("telmor_lan_visa_observe"));
  auto calls = reinterpret_cast<TelmorLanCalls>(lan.symbol("telmor_lan_visa_calls"));
  auto remoteLocks = reinterpret_cast<TelmorLanRemoteLocks>(lan.symbol("telmor_lan_visa_remote_locks"));
  telmor::host::Module module;
  if (!module.load(folder + telmor::host::moduleFileName("TELMOR32"))) {
    std::fprintf(stderr, "telmor_vxi11_bench: %s\n", module.error().c_str());
    return 1;
  }
  const auto& t = module.exports();
  ViSession data = 0;
  if (t.open("GPIB0", 9, VI_NO_SEC_ADDR, &data) != VI_SUCCESS) {
    std::fprintf(stderr, "telmor_vxi11_bench: TELMOR_open through the gateway failed\n");
    return 1;
  }

  // Read before the recorded and timed calls, so that they do not raise the figure.
  const std::string load = loadAverage();
  Recorder recorder;
  observe(&Recorder::observe, &recorder);
  // Two bytes per word: 8,388,608 words need 16,777,216 bytes. The block is allocated and zeroed
  // once, outside the timed moves.
  std::vector<ViByte> block(2 * static_cast<std::size_t>(kWords));
  auto moveIn = [&] { return t.moveIn(data, VI_A32_SPACE, VI_WIDTH_16, kWords, 1, kBulkBase, block.data()); };
  ViUInt16 word = 0;
  auto in = [&] { return t.in(data, VI_A32_SPACE, VI_WIDTH_16, kBulkBase + 0x10, &word); };
  // Returns a copy of the list, so recording the second export does not change the operations kept
  // for the first.
  auto record = [&](auto body) {
    recorder.operations.clear();
    recorder.on = true;
    body();
    recorder.on = false;
    return recorder.operations;
  };
  const auto moveOps = record(moveIn);
  const auto inOps = record(in);
  // Removed before timing, so that the timed calls do not pass through the Recorder.
  observe(nullptr, nullptr);

  Replay moveFloor(moveOps, gateway.port);
  Replay inFloor(inOps, gateway.port);
  const auto [moveSeconds, moveFloorSeconds] = sideBySide(rounds, 1, moveIn, [&] { return moveFloor.run(); });
  const auto [inSeconds, inFloorSeconds] = sideBySide(rounds, kInBatch, in, [&] { return inFloor.run(); });

  // The counter is a running total, so its difference around a single call gives that call's round
  // trips.
  const unsigned long long before = calls();
  in();
  const unsigned long long inTrips = calls() - before;
  const std::uint64_t floorBefore = inFloor.calls();
  inFloor.run();
  const std::uint64_t floorTrips = inFloor.calls() - floorBefore;
  // The local side of the comparison below does not set the mode itself; it relies on remote locks
  // being off from here.
  remoteLocks(0);
  const unsigned long long localBefore = calls();
  in();
  const unsigned long long localTrips = calls() - localBefore;
  // The second body turns remote locks on for its own call and off again, which leaves the next
  // local batch in the right mode. Both switches fall inside the time of the remote side.
  const auto [localSeconds, remoteSeconds] = sideBySide(rounds, kInBatch, in, [&] {
    remoteLocks(1);
    const ViStatus status = in();
    remoteLocks(0);
    return status;
  });
  remoteLocks(1);
  t.close(data);

  std::ostringstream out;
  char line[512];
  out << "# VXI-11 benchmark results\n\n"
      << "TELMOR32 loaded by a host whose VISA library reaches GPIB through VXI-11 links (tools/lan_visa) to the\n"
      << "gateway program (telmor_gateway, bench/vxi11_mainframe.toml) on loopback, each measurement beside the\n"
      << "same RPCs made directly on links of the benchmark's own (the floor). Least time of " << rounds
      << " alternating rounds;\n"
      << "load average " << load << " before the run on " << std::thread::hardware_concurrency() << " threads.\n"
      << "Written by `telmor_vxi11_bench --report=...` (run by `scripts/bench`).\n\n"
      << "| measurement | through the component | floor | ratio | goal |\n|---|---|---|---|---|\n";
  // A ratio of 1 means no added cost: 55 ms over 50 ms prints 1.100. The goal is only text in the
  // table and does not affect the exit status.
  std::snprintf(line, sizeof line, "| TELMOR_moveIn, 16 MiB in 16-bit words | %.1f ms | %.1f ms | %.3f | <= 1.10 |\n",
                moveSeconds * 1e3, moveFloorSeconds * 1e3, moveSeconds / moveFloorSeconds);
  out << line;
  std::snprintf(line, sizeof line, "| TELMOR_in, 16 bits | %.1f us | %.1f us | %.3f | <= 1.05 |\n\n", inSeconds * 1e6,
                inFloorSeconds * 1e6, inSeconds / inFloorSeconds);
  out << line;
  std::snprintf(line, sizeof line,
                "Round trips: one TELMOR_in costs %llu core-channel calls (the floor makes %llu: device_lock,"
                " device_write, device_read, device_unlock);\nwith the library's own lock only it costs %llu.\n",
                inTrips, static_cast<unsigned long long>(floorTrips), localTrips);
  out << line;
  // With 60 us remote and 50 us local this prints 10.0 us, 20 % more.
  std::snprintf(line, sizeof line,
                "Locking across hosts: TELMOR_in takes %.1f us with the gateway's device lock and %.1f us with the"
                " library's lock alone: %.1f us, %.0f %% more.\n",
                remoteSeconds * 1e6, localSeconds * 1e6, (remoteSeconds - localSeconds) * 1e6,
                (remoteSeconds / localSeconds - 1) * 100);
  out << line;
  std::fputs(out.str().c_str(), stdout);
  // The temporary stream is flushed and closed at the end of this statement.
  if (!report.empty()) std::ofstream(report) << out.str();
  return 0;
}
