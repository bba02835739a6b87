// Fault sweeps of TELMOR_open on a scripted controller: with the interpreter found by
// discovery, and with it downloaded from the image file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bench.h"
#include "heap_watch.h"
#include "sim/controller.h"
#include "sim/image.h"
#include "telmor/TELMOR32.h"

using namespace telmor::faults;
using visasim::Call;

namespace {

// A device-table entry that is not the interpreter, and the interpreter's.
std::string plainEntry(int la) { return std::to_string(la) + ",0,255,255,0,0,4000,100,1,0,0\r\n"; }
std::string interpreterEntry(int la, int secondary) {
  return std::to_string(la) + ",0," + std::to_string(secondary) + ",255,0,0,4086,65477,4,0,0\r\n";
}

bool startsWith(const Bytes& bytes, const std::string& text) {
  return bytes.size() >= text.size() && std::equal(text.begin(), text.end(), bytes.begin());
}

// A failed write or read of discovery makes TELMOR_open report VI_ERROR_SYSTEM_ERROR.
ViStatus openFailure(const Trace& trace, std::size_t k, ViStatus injected) {
  const auto discoveryWrite = [&trace](std::size_t i) {
    return trace[i].call == Call::Write &&
           (startsWith(trace[i].bytes, "Laddrs?") || startsWith(trace[i].bytes, "RmEntry?"));
  };
  if (discoveryWrite(k) || (trace[k].call == Call::Read && k > 0 && discoveryWrite(k - 1)))
    return VI_ERROR_SYSTEM_ERROR;
  return injected;
}

// TELMOR_open returns the status of its last step, the link on the command session.
bool lastSetAttribute(const Trace& trace, std::size_t k) {
  for (std::size_t i = k + 1; i < trace.size(); ++i)
    if (trace[i].call == Call::SetAttribute) return false;
  return trace[k].call == Call::SetAttribute;
}

Path openPath(std::string name, std::function<void(OpenBench&)> script, std::size_t reads) {
  Path path;
  path.name = std::move(name);
  path.prepare = [script = std::move(script)](Bench& bench) { script(static_cast<OpenBench&>(bench)); };
  path.invoke = [](Bench& bench) { return static_cast<OpenBench&>(bench).open(); };
  path.reads.assign(reads, Reply::Text);
  path.failureStatus = openFailure;
  path.returnsStatusOf = lastSetAttribute;
  path.clearsAfterFailedIo = false;
  path.closeIsCleanup = true;
  return path;
}

void discovery(OpenBench& b, int interpreterAt, int secondary) {
  b.expectCommand("Laddrs?", {"0,8,16\r\n"});
  for (const int la : {0, 8, 16}) {
    b.expectCommand("RmEntry? " + std::to_string(la),
                    {la == interpreterAt ? interpreterEntry(la, secondary) : plainEntry(la)});
    if (la == interpreterAt) break;
  }
}

Bytes image() {
  Bytes bytes(64);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return bytes;
}

class OpenSweep : public ::testing::Test {
 protected:
  void TearDown() override { visasim::reset(); }
};

TEST_F(OpenSweep, InterpreterFound) {
  OpenBench bench(3, std::nullopt);
  Path path = openPath("open, interpreter found", [](OpenBench& b) { discovery(b, 16, 3); }, 4);
  // A list or entry cut short hides the interpreter; the download then finds no image.
  path.textShortStatuses = {VI_SUCCESS, VI_ERROR_SYSTEM_ERROR};
  sweep(bench, path);
}

TEST_F(OpenSweep, InterpreterDownloaded) {
  OpenBench bench(kInterpreterSecondary, image());
  Path path = openPath(
      "open, interpreter downloaded",
      [](OpenBench& b) {
        discovery(b, -1, 0);
        b.expectCommand("dcisetuppi? 240,255,64,2000", {"0\r\n"});
        b.expectCommand("dcidownldpi 0");
        b.expectBytes(image());
        b.expectCommand("LaSaddr? 240", {"5\r\n"});
      },
      6);
  path.allocationFailure = VI_ERROR_SYSTEM_ERROR;
  // A list cut short leaves the script behind (its next entry is never asked for: the
  // controller does not answer what comes instead); an address reply cut to nothing
  // holds no number.
  path.textShortStatuses = {VI_SUCCESS, VI_ERROR_TMO, VI_ERROR_IO};
  sweep(bench, path);
}

// The simulated controller, which starts the interpreter it is sent and then serves it.
TEST_F(OpenSweep, InterpreterDownloadedIntoTheSimulator) {
  OpenBench bench([] { return std::make_shared<telmor::sim::Controller>(); }, telmor::sim::standardImage());
  Path path = openPath("open, interpreter downloaded into the simulator", [](OpenBench&) {}, 1 + 6 + 2);
  path.allocationFailure = VI_ERROR_SYSTEM_ERROR;
  // Cut short, the address reply holds no number, or another one, at which nothing answers.
  path.textShortStatuses = {VI_SUCCESS, VI_ERROR_IO, VI_ERROR_RSRC_NFOUND};
  sweep(bench, path);
}

// With the image block refused, the download sends nothing at all.
TEST_F(OpenSweep, NoCommandWithoutTheImage) {
  OpenBench bench(kInterpreterSecondary, image());
  bench.rebuild();
  discovery(bench, -1, 0);
  visasim::clearTrace();
  resetHeapWatch();
  failComponentAllocation(1);
  EXPECT_EQ(bench.open(), VI_ERROR_SYSTEM_ERROR);
  failComponentAllocation(0);
  EXPECT_EQ(componentHeap().failed, 1u);
  EXPECT_EQ(bench.device->received().size(), 4u) << "only discovery's four commands";
  bench.checkAfter(VI_ERROR_SYSTEM_ERROR, visasim::trace());
}

}  // namespace
