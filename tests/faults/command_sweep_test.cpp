// Fault sweeps of the exports that speak the controller's command set on the command
// session: the device count and map, the device information and the software trigger.
#include <gtest/gtest.h>

#include <cctype>

#include "bench.h"
#include "telmor/TELMOR32.h"

using namespace telmor::faults;
using visasim::Call;

namespace {

struct Command {
  std::string text;
  std::string reply;
};

Path commands(std::string name, std::vector<Command> script, std::function<void(Bench&)> outs,
              std::function<ViStatus(SessionBench&)> call, ViStatus expected = VI_SUCCESS) {
  Path path;
  path.name = std::move(name);
  path.reads.assign(script.size(), Reply::Text);
  path.prepare = [script = std::move(script), outs = std::move(outs)](Bench& bench) {
    for (const Command& command : script) sessions(bench).expectCommand(command.text, {command.reply});
    if (outs) outs(bench);
  };
  path.invoke = [call = std::move(call)](Bench& bench) { return call(sessions(bench)); };
  path.expected = expected;
  return path;
}

// The export returns the status of its last read.
bool lastRead(const Trace& trace, std::size_t k) {
  for (std::size_t i = k + 1; i < trace.size(); ++i)
    if (trace[i].call == Call::Read) return false;
  return trace[k].call == Call::Read;
}

// The twelve out values of TELMOR_getDevInfo, with the stages at which they are written: the
// entry's fields once it has been read, the mainframe's address after the second read,
// the register's model code and the converted secondary address (255 in the extended
// device's entry) after the register read,
// the primary address from the attribute, the immediate servant after the list.
void devInfoOuts(Bench& b, bool extended) {
  const int entry = 1, mainframe = 2, reg = 3, list = extended ? 4 : 2;
  b.out("manfId", 2, {after(Call::Read, entry)});
  if (extended) {
    b.out("modelCode", 2, {after(Call::Read, entry, bytesOf<ViUInt16>(1234)), after(Call::Read, reg)});
  } else {
    b.out("modelCode", 2, {after(Call::Read, entry)});
  }
  b.out("memSpace", 2, {after(Call::Read, entry)});
  b.out("devClass", 2, {after(Call::Read, entry)});
  b.out("memBase", 4, {after(Call::Read, entry)});
  b.out("memSize", 4, {after(Call::Read, entry)});
  b.out("slot", 2, {after(Call::Read, entry)});
  b.out("mainframeLa", 2, {after(Call::Read, extended ? mainframe : entry)});
  b.out("commanderLa", 2, {after(Call::Read, entry)});
  b.out("immediateServant", 2, {after(Call::Read, list)});
  b.out("gpibPrimary", 2, {after(Call::GetAttribute, 2)});
  if (extended) {
    b.out("gpibSecondary", 2, {after(Call::Read, entry, bytesOf<ViUInt16>(255)), after(Call::Read, reg)});
  } else {
    b.out("gpibSecondary", 2, {after(Call::Read, entry)});
  }
}

ViStatus devInfo(SessionBench& b, ViInt16 la) {
  const auto u16 = [&b](std::size_t i) { return static_cast<ViPUInt16>(b.outAt(i)); };
  const auto i16 = [&b](std::size_t i) { return static_cast<ViPInt16>(b.outAt(i)); };
  const auto u32 = [&b](std::size_t i) { return static_cast<ViPUInt32>(b.outAt(i)); };
  return TELMOR_getDevInfo(b.data, la, u16(0), u16(1), u16(2), u16(3), u32(4), u32(5), i16(6), i16(7), i16(8), u16(9),
                           u16(10), u16(11));
}

std::vector<Path> paths() {
  std::vector<Path> list;

  Path numDevs = commands(
      "numDevs", {{"Laddrs?", "0,8,16,240\r\n"}},
      [](Bench& b) { b.out("count", 2, {onEntry(bytesOf<ViUInt16>(0)), after(Call::Read, 1)}); },
      [](SessionBench& b) { return TELMOR_numDevs(b.data, static_cast<ViPUInt16>(b.outAt(0))); });
  numDevs.returnsStatusOf = lastRead;
  list.push_back(numDevs);

  Path getDevs = commands(
      "getDevs", {{"Laddrs?", "0,8,16,240,255\r\n"}},
      [](Bench& b) { b.out("map", 32, {after(Call::Lock, 1, Bytes(32, 0)), after(Call::Read, 1)}); },
      [](SessionBench& b) { return TELMOR_getDevs(b.data, static_cast<ViUInt32*>(b.outAt(0))); });
  getDevs.returnsStatusOf = lastRead;
  list.push_back(getDevs);

  // Logical address 24, extended class (field 9 is 0): four exchanges.
  Path extended = commands("getDevInfo of an extended device",
                           {{"RmEntry? 24", "24,0,255,255,1,0,4000,1234,0,0,0\r\n"},
                            {"RmEntry? 0", "0,-1,0,0,1,0,4086,1,0,2097152,1048576\r\n"},
                            {"RREG? 24, 2", "C4A1\r\n"},
                            {"Laddrs?", "0,24,240\r\n"}},
                           [](Bench& b) { devInfoOuts(b, true); }, [](SessionBench& b) { return devInfo(b, 24); });
  extended.returnsStatusOf = lastRead;
  extended.textShortStatuses = {VI_SUCCESS, VI_ERROR_IO};
  list.push_back(extended);

  // Logical address 0, not extended: two exchanges.
  Path mainframe = commands("getDevInfo of logical address 0",
                            {{"RmEntry? 0", "0,-1,0,0,1,0,4086,1,1,2097152,1048576\r\n"}, {"Laddrs?", "0,24,240\r\n"}},
                            [](Bench& b) { devInfoOuts(b, false); }, [](SessionBench& b) { return devInfo(b, 0); });
  mainframe.returnsStatusOf = lastRead;
  mainframe.textShortStatuses = {VI_SUCCESS, VI_ERROR_IO};
  list.push_back(mainframe);

  list.push_back(commands("assertTrigger", {{"SrcTrig 8, 0, 0", "0\r\n"}}, nullptr,
                          [](SessionBench& b) { return TELMOR_assertTrigger(b.data, 8, VI_TRIG_PROT_ON); }));
  Path refused = commands("assertTrigger refused", {{"SrcTrig 0, 4, 0", "$305\r\n"}}, nullptr,
                          [](SessionBench& b) { return TELMOR_assertTrigger(b.data, 0, VI_TRIG_PROT_DEFAULT); },
                          VI_ERROR_INV_PROT);
  // Cut short, the reply carries another number ("$3"), none ("$") or no "$" at all.
  refused.textShortStatuses = {VI_ERROR_INV_PROT, VI_ERROR_SYSTEM_ERROR, VI_SUCCESS};
  list.push_back(refused);
  return list;
}

const std::vector<Path>& allPaths() {
  static const std::vector<Path> list = paths();
  return list;
}

class CommandSweep : public ::testing::TestWithParam<std::size_t> {
 protected:
  void TearDown() override { visasim::reset(); }
};

TEST_P(CommandSweep, EveryCallFailedInTurn) {
  SessionBench bench;
  const SweepCount count = sweep(bench, allPaths()[GetParam()]);
  RecordProperty("calls", static_cast<int>(count.calls));
  RecordProperty("fault_runs", static_cast<int>(count.runs));
}

std::string pathName(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  for (const char c : allPaths()[info.param].name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandSweep, ::testing::Range<std::size_t>(0, allPaths().size()), pathName);

}  // namespace
