// TELMOR_open with the interpreter already running, and the inventory exports, as the
// controller lists more devices; each against the same VISA calls made directly.
#include <string>
#include <vector>

#include "rig.h"
#include "telmor/TELMOR32.h"

namespace telmor::bench {

namespace {

// Totals that include the interpreter, so 1 means the interpreter alone. report.cpp has its own
// table of the same four numbers and builds the names it looks up from them; a count added only
// here would be measured but get no row.
constexpr int kDeviceCounts[] = {1, 16, 64, 255};
constexpr ViUInt32 kListCount = 1024;  // the component reads the whole list
constexpr ViUInt32 kEntryCount = 100;

std::string commandResource() { return std::string(kInterface) + "::" + std::to_string(kPrimary) + "::INSTR"; }
std::string dataResource() {
  return std::string(kInterface) + "::" + std::to_string(kPrimary) + "::" + std::to_string(kInterpreterSecondary) +
         "::INSTR";
}

// The "RmEntry?" commands that discovery sends: one per listed address, the interpreter last.
std::vector<std::string> entryCommands(int devices) {
  // For 16 devices the loop gives "RmEntry? 0" to "RmEntry? 14" and the interpreter's command
  // makes 16. For 1 device the loop does not run.
  std::vector<std::string> commands;
  for (int la = 0; la < devices - 1; ++la) commands.push_back("RmEntry? " + std::to_string(la));
  commands.push_back("RmEntry? " + std::to_string(kInterpreterLa));
  return commands;
}

// Built before the timing starts, so that floorOpenClose pays for VISA calls and not for
// formatting text.
struct OpenFloor {
  std::string command = commandResource();
  std::string data = dataResource();
  std::vector<std::string> entries;
};

// Open and close, made directly: the sessions, the lock and clear, the list, one entry
// per listed address, the data session and the links; then the close of the resource manager.
ViStatus floorOpenClose(const OpenFloor& f) {
  ViSession rm = VI_NULL, command = VI_NULL, data = VI_NULL;
  // The steps that follow go on only while status is not negative; positive VISA codes are
  // warnings and do not stop the sequence.
  ViStatus status = viOpenDefaultRM(&rm);
  if (status >= 0) status = viOpen(rm, f.command.c_str(), VI_NULL, 0, &command);
  if (status >= 0) status = viLock(command, VI_EXCLUSIVE_LOCK, kLockTimeoutMs, VI_NULL, VI_NULL);
  if (status >= 0) {
    (void)viClear(command);
    status = floorQuery(command, "Laddrs?", kListCount);
  }
  for (const std::string& entry : f.entries) {
    if (status < 0) break;
    status = floorQuery(command, entry, kEntryCount);
  }
  if (status >= 0) status = viOpen(rm, f.data.c_str(), VI_NULL, 0, &data);
  // The same two links that linked() follows: the data session holds the command session, and the
  // command session holds the interpreter's address.
  if (status >= 0) status = viSetAttribute(data, VI_ATTR_USER_DATA, command);
  if (status >= 0) status = viSetAttribute(command, VI_ATTR_USER_DATA, static_cast<ViAttrState>(kInterpreterLa));
  if (status >= 0) (void)viUnlock(command);
  // The close starts from the data session, the one handle that exportOpenClose has too. Closing
  // the resource manager session found there also closes the sessions opened through it.
  ViSession owner = VI_NULL;
  if (status >= 0) status = viGetAttribute(data, VI_ATTR_RM_SESSION, &owner);
  if (status >= 0) status = viClose(owner);
  // After a failure this ends whatever sessions and lock were obtained. Its own result is dropped,
  // so the caller still sees the first error.
  if (status < 0) (void)viClose(rm);
  return status;
}

ViStatus exportOpenClose() {
  ViSession data = VI_NULL;
  const ViStatus status = TELMOR_open(kInterface, kPrimary, VI_NO_SEC_ADDR, &data);
  if (status < 0) return status;
  return TELMOR_close(data);
}

// Writes to the controller that one open makes, read from the stand-in's trace.
double tracedWrites() {
  // Tracing is on for a single open and close and off again before runOpen starts timing, so that
  // recording does not enter the figures.
  visasim::clearTrace();
  visasim::setTraceEnabled(true);
  (void)exportOpenClose();
  visasim::setTraceEnabled(false);
  double writes = 0;
  for (const visasim::TraceEntry& entry : visasim::trace())
    if (entry.call == visasim::Call::Write) ++writes;
  visasim::clearTrace();
  return writes;
}

void runOpen(benchmark::State& state, int devices) {
  // Set before the traced open as well as the timed ones, because the number of entries read
  // depends on what the controller lists.
  rig().device->setListed(devices);
  OpenFloor f;
  f.entries = entryCommands(devices);
  const double traced = tracedWrites();
  // The lambda holds f by reference; f lives until this call returns.
  runSideBySide(state, exportOpenClose, [&f] { return floorOpenClose(f); }, 1);
  state.counters["traced_writes"] = traced;
  state.counters["devices"] = devices;
}

// The inventory exports and their floors: the links, the lock, the exchanges, the unlock.
ViStatus linked(ViSession& command, bool readAddress) {
  // The first link must succeed before the second can be read, since it supplies the session to
  // read from.
  ViStatus status = viGetAttribute(rig().data, VI_ATTR_USER_DATA, &command);
  if (status < 0 || !readAddress) return status;
  ViUInt32 address = 0;
  return viGetAttribute(command, VI_ATTR_USER_DATA, &address);
}

// Serves as the floor of both numDevs and getDevs: one "Laddrs?" exchange under the lock. The
// unlock's result is ignored, so the status is that of the exchange.
ViStatus floorList() {
  ViSession command = VI_NULL;
  ViStatus status = linked(command, true);
  if (status < 0) return status;
  status = viLock(command, VI_EXCLUSIVE_LOCK, kLockTimeoutMs, VI_NULL, VI_NULL);
  if (status < 0) return status;
  status = floorQuery(command, "Laddrs?", kListCount);
  (void)viUnlock(command);
  return status;
}

// Three exchanges under one lock. The command text is static, so it is formatted on the first call
// only.
ViStatus floorDevInfo() {
  static const std::string kEntry = "RmEntry? " + std::to_string(kInterpreterLa);
  ViSession command = VI_NULL;
  ViStatus status = linked(command, false);
  if (status < 0) return status;
  status = viLock(command, VI_EXCLUSIVE_LOCK, kLockTimeoutMs, VI_NULL, VI_NULL);
  if (status < 0) return status;
  (void)viClear(command);
  status = floorQuery(command, kEntry, 128);
  if (status >= 0) status = floorQuery(command, "RmEntry? 0", 128);
  ViUInt16 primary = 0;
  if (status >= 0) status = viGetAttribute(command, VI_ATTR_GPIB_PRIMARY_ADDR, &primary);
  if (status >= 0) status = floorQuery(command, "Laddrs?", 128);
  (void)viUnlock(command);
  return status;
}

// DoNotOptimize makes the compiler treat the result as used.
ViStatus numDevs() {
  ViUInt16 count = 0;
  const ViStatus status = TELMOR_numDevs(rig().data, &count);
  benchmark::DoNotOptimize(count);
  return status;
}

ViStatus getDevs() {
  ViUInt32 map[8];
  const ViStatus status = TELMOR_getDevs(rig().data, map);
  benchmark::DoNotOptimize(map);
  return status;
}

ViStatus getDevInfo() {
  // Asks about the interpreter itself, matching the first "RmEntry?" in floorDevInfo.
  ViUInt16 manf, model, space, devClass, servant, primary, secondary;
  ViUInt32 base, size;
  ViInt16 slot, mainframe, commander;
  const ViStatus status =
      TELMOR_getDevInfo(rig().data, static_cast<ViInt16>(kInterpreterLa), &manf, &model, &space, &devClass, &base,
                        &size, &slot, &mainframe, &commander, &servant, &primary, &secondary);
  benchmark::DoNotOptimize(model);
  return status;
}

// The device is shared by the benchmarks and their repetitions are interleaved, so the listed
// count has to be set again on entry.
void runInventory(benchmark::State& state, int devices, ViStatus (*exported)(), ViStatus (*floor)()) {
  rig().device->setListed(devices);
  runSideBySide(state, exported, floor, 8);
  state.counters["devices"] = devices;
}

}  // namespace

// Registers four benchmarks per device count, 16 in all. Names such as "open/64" and
// "inventory/TELMOR_getDevs/64" are the keys that report.cpp looks up, so a change of spelling
// here must be made there too.
void registerOpen(int repeats) {
  struct Inventory {
    const char* name;
    ViStatus (*exported)();
    ViStatus (*floor)();
  };
  const Inventory inventory[] = {
      {"TELMOR_numDevs", numDevs, floorList},
      {"TELMOR_getDevs", getDevs, floorList},
      {"TELMOR_getDevInfo", getDevInfo, floorDevInfo},
  };
  for (int devices : kDeviceCounts) {
    const std::string n = std::to_string(devices);
    benchmark::RegisterBenchmark(("open/" + n).c_str(), runOpen, devices)
        ->Repetitions(repeats)
        ->MinTime(kMinSeconds)
        ->UseManualTime();
    for (const Inventory& i : inventory)
      benchmark::RegisterBenchmark((std::string("inventory/") + i.name + "/" + n).c_str(), runInventory, devices,
                                   i.exported, i.floor)
          ->Repetitions(repeats)
          ->MinTime(kMinSeconds)
          ->UseManualTime();
  }
}

}  // namespace telmor::bench
