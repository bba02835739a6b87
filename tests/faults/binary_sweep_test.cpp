// Fault sweeps of the exports that speak the binary command channel, and of
// TELMOR_close, on a scripted interpreter: every path of every export with each of its
// VISA calls failed in turn.
#include <gtest/gtest.h>

#include <cctype>

#include "bench.h"
#include "heap_watch.h"
#include "telmor/TELMOR32.h"

using namespace telmor::faults;
using visasim::Call;

namespace {

// Request and replies are hex text. An empty reply list means the request is sent and nothing is
// scripted to come back.
struct Exchange {
  std::string request;
  std::vector<std::string> replies;
};

// A path on the data session: the script, its out values and the call.
Path binary(std::string name, std::vector<Exchange> script, std::function<void(Bench&)> outs,
            std::function<ViStatus(SessionBench&)> call, ViStatus expected = VI_SUCCESS) {
  Path path;
  path.name = std::move(name);
  // The lambda owns the script and reads it without consuming it, so one path can be prepared
  // again for each run. A null outs becomes an empty function, which has to be tested before it is
  // called.
  path.prepare = [script = std::move(script), outs = std::move(outs)](Bench& bench) {
    for (const Exchange& exchange : script) sessions(bench).expectData(exchange.request, exchange.replies);
    if (outs) outs(bench);
  };
  // sessions() casts without a check, so a path made here must be run on a SessionBench.
  path.invoke = [call = std::move(call)](Bench& bench) { return call(sessions(bench)); };
  path.expected = expected;
  return path;
}

// Peek and poke return nothing.
Path quiet(Path path) {
  // The call lambdas of these paths return a fixed VI_SUCCESS just to fit the signature. Clearing
  // hasStatus marks that value as no result of the export.
  path.hasStatus = false;
  return path;
}

// After a short data block: the pairs received are in place, nothing past them is written.
void dataBlockReceived(const Bench& bench, const std::vector<Bytes>& faultFree, long delivered) {
  const Bytes& buffer = bench.outs().at(0).bytes;
  // Clearing the lowest bit rounds down to whole pairs. With 3 bytes delivered, whole is 2, so
  // bytes 0 and 1 are compared. The comparison is with the fault-free buffer and not the wire
  // bytes, because a 16-bit read stores each pair swapped.
  const auto whole = static_cast<std::size_t>(delivered) & ~std::size_t{1};
  for (std::size_t i = 0; i < whole; ++i) EXPECT_EQ(buffer[i], faultFree[0][i]) << "byte " << i;
  for (std::size_t i = static_cast<std::size_t>(delivered) + 1; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], kSentinel) << "byte " << i << " past the data received";
}

Path withDataRead(Path path) {
  // The order follows the scripts of the block reads: the data block comes first, then the status
  // of fixed size.
  path.reads = {Reply::Data, Reply::Fixed};
  path.dataShortCheck = dataBlockReceived;
  return path;
}

// A status travels as four bytes, high byte first, so VI_SUCCESS is four zeros.
const std::string kOk = "00 00 00 00";

std::vector<Path> paths() {
  const auto value = [](std::size_t size) {
    return [size](Bench& b) { b.out("value", size, {after(Call::Read, 1)}); };
  };
  // The empty list declares no write to the out value. It suits calls that are refused before any
  // exchange, and a query whose response is not handed out.
  const auto untouched = [](std::size_t size) { return [size](Bench& b) { b.out("value", size, {}); }; };
  std::vector<Path> list;

  // The request is the opcode 05, the offset 0x123456 in four bytes with the high byte first, then
  // the space 2. The reply is the status followed by the byte AB.
  list.push_back(binary("in width 1", {{"05 00 12 34 56 02", {"00 00 00 00 AB"}}}, value(1),
                        [](SessionBench& b) { return TELMOR_in(b.data, 2, 1, 0x123456, b.outAt(0)); }));
  // The status BF FF 00 38 is VI_ERROR_BERR. The value behind it is still declared as written
  // after the read, so an error from the controller does not suppress the out value.
  list.push_back(binary("in width 2", {{"06 00 00 C0 00 01", {"BF FF 00 38 12 34"}}}, value(2),
                        [](SessionBench& b) { return TELMOR_in(b.data, 1, 2, 0xC000, b.outAt(0)); },
                        VI_ERROR_BERR));
  // The script is empty because an unsupported width is refused without a request.
  list.push_back(binary("in width 4", {}, untouched(4),
                        [](SessionBench& b) { return TELMOR_in(b.data, 1, 4, 0xC000, b.outAt(0)); },
                        VI_ERROR_NSUP_WIDTH));
  // Just the low byte of the value is sent: 0x1FF goes out as FF.
  list.push_back(binary("out width 1", {{"07 00 12 34 56 FF 02", {kOk}}}, nullptr,
                        [](SessionBench& b) { return TELMOR_out(b.data, 2, 1, 0x123456, 0x1FF); }));
  // 3F FF 00 06 is a positive completion code, so the export has to pass it through unchanged and
  // not flatten it to VI_SUCCESS.
  list.push_back(binary("out width 2", {{"08 00 00 00 04 AB CD 01", {"3F FF 00 06"}}}, nullptr,
                        [](SessionBench& b) { return TELMOR_out(b.data, 1, 2, 4, 0xABCD); }, VI_SUCCESS_MAX_CNT));
  list.push_back(binary("out width 0", {}, nullptr, [](SessionBench& b) { return TELMOR_out(b.data, 1, 0, 4, 1); },
                        VI_ERROR_NSUP_WIDTH));

  const auto peek = [](ViUInt16 width, ViUInt32 address) {
    return [=](SessionBench& b) {
      TELMOR_peek(b.data, width, address, b.outAt(0));
      return VI_SUCCESS;
    };
  };
  const auto poke = [](ViUInt16 width, ViUInt32 address, ViUInt32 v) {
    return [=](SessionBench& b) {
      TELMOR_poke(b.data, width, address, v);
      return VI_SUCCESS;
    };
  };
  list.push_back(quiet(binary("peek width 1", {{"01 00 34 56 78", {"5A"}}}, value(1), peek(1, 0x345678))));
  list.push_back(quiet(binary("peek width 2", {{"02 00 00 20 00", {"AB CD"}}}, value(2), peek(2, 0x2000))));
  // An odd address sends no request, yet the out value becomes 0xFFFF. That write is tied to the
  // first lock, not to a read.
  list.push_back(quiet(binary(
      "peek width 2, odd address", {},
      [](Bench& b) { b.out("value", 2, {after(Call::Lock, 1, bytesOf<ViUInt16>(0xFFFF))}); }, peek(2, 0x1001))));
  list.push_back(quiet(binary("peek width 4", {}, untouched(4), peek(4, 0x2000))));
  // Pokes have no reply, so no status comes back from the controller. The value is cut to the
  // width here too: 0x1FF becomes FF.
  list.push_back(quiet(binary("poke width 1", {{"03 00 00 10 00 FF", {}}}, nullptr, poke(1, 0x1000, 0x1FF))));
  list.push_back(quiet(binary("poke width 2", {{"04 00 00 20 00 AB CD", {}}}, nullptr, poke(2, 0x2000, 0xABCD))));
  list.push_back(quiet(binary("poke width 2, odd address", {}, nullptr, poke(2, 0x2001, 0xABCD))));
  list.push_back(quiet(binary("poke width 3", {}, nullptr, poke(3, 0x2000, 0xABCD))));

  // After the opcode come the space 2, the base 0x200000 and the size 0x10000. The reply holds the
  // status and then the mapped address, 0x00A00000.
  list.push_back(binary("mapAddress", {{"00 02 00 20 00 00 00 01 00 00", {"00 00 00 00 00 A0 00 00"}}}, value(4),
                        [](SessionBench& b) {
                          return TELMOR_mapAddress(b.data, 2, 0x200000, 0x10000, static_cast<ViPUInt32>(b.outAt(0)));
                        }));
  // Unmapping succeeds with no exchange at all, so the script stays empty.
  list.push_back(binary("unmapAddress", {}, nullptr, [](SessionBench& b) { return TELMOR_unmapAddress(b.data); }));

  const auto buffer = [](Bench& b) { b.out("buffer", 4, {after(Call::Read, 1)}); };
  // One request draws two replies, the data block and then a separate status. The request carries
  // the offset, the count 4, the increment 1 and the space 2.
  list.push_back(withDataRead(binary(
      "moveIn width 1", {{"09 00 12 34 56 00 00 00 04 00 00 00 01 02", {"11 22 33 44", kOk}}}, buffer,
      [](SessionBench& b) { return TELMOR_moveIn(b.data, 2, 1, 4, 1, 0x123456, static_cast<ViPBuf>(b.outAt(0))); })));
  // The count is in elements, so 2 elements of width 2 make a 4-byte block. The bus error arrives
  // after the block, which means the buffer is already filled when the call returns the error.
  list.push_back(withDataRead(binary(
      "moveIn width 2", {{"0A 00 12 34 56 00 00 00 02 00 00 00 01 02", {"12 34 56 78", "BF FF 00 38"}}}, buffer,
      [](SessionBench& b) { return TELMOR_moveIn(b.data, 2, 2, 2, 1, 0x123456, static_cast<ViPBuf>(b.outAt(0))); },
      VI_ERROR_BERR)));
  list.push_back(binary(
      "moveIn width 4", {}, [](Bench& b) { b.out("buffer", 8, {}); },
      [](SessionBench& b) { return TELMOR_moveIn(b.data, 2, 4, 2, 1, 0x123456, static_cast<ViPBuf>(b.outAt(0))); },
      VI_ERROR_NSUP_WIDTH));

  // These are host-order bytes. Width 1 sends them as they stand, while width 2 sends 12 34 56 78,
  // with each pair swapped.
  const auto source = [](Bench& b) { b.in("buffer", telmor::test::hex("34 12 78 56")); };
  // A block write takes two messages: the header, which gets no reply, and then the data, which is
  // answered by the status.
  list.push_back(binary(
      "moveOut width 1",
      {{"0B 00 12 34 56 00 00 00 04 00 00 00 01 02", {}}, {"34 12 78 56", {kOk}}}, source,
      [](SessionBench& b) { return TELMOR_moveOut(b.data, 2, 1, 4, 1, 0x123456, static_cast<ViBuf>(b.outAt(0))); }));
  Path moveOut16 = binary(
      "moveOut width 2", {{"0C 00 12 34 56 00 00 00 02 00 00 00 01 02", {}}, {"12 34 56 78", {kOk}}}, source,
      [](SessionBench& b) { return TELMOR_moveOut(b.data, 2, 2, 2, 1, 0x123456, static_cast<ViBuf>(b.outAt(0))); });
  // Swapping needs a copy on the heap because the caller's buffer is const input. This path
  // therefore also names the status expected when that allocation fails.
  moveOut16.allocationFailure = VI_ERROR_ALLOC;
  list.push_back(moveOut16);
  list.push_back(binary(
      "moveOut width 4", {}, source,
      [](SessionBench& b) { return TELMOR_moveOut(b.data, 2, 4, 1, 1, 0x123456, static_cast<ViBuf>(b.outAt(0))); },
      VI_ERROR_NSUP_WIDTH));

  list.push_back(binary("moveVXI width 1", {{"0D 00 00 C0 00 00 00 00 10 00 00 00 01 01 00 20 00 00 00 00 00 00", {kOk}}},
                        nullptr,
                        [](SessionBench& b) { return TELMOR_moveVXI(b.data, 1, 1, 0xC000, 1, 16, 2, 1, 0x200000, 0); }));
  // The width selects the opcode, 0D for bytes and 11 for 16-bit words; the rest of the request is
  // the same as for width 1.
  list.push_back(binary("moveVXI width 2", {{"11 00 00 C0 00 00 00 00 10 00 00 00 01 01 00 20 00 00 00 00 00 00", {kOk}}},
                        nullptr,
                        [](SessionBench& b) { return TELMOR_moveVXI(b.data, 1, 2, 0xC000, 1, 16, 2, 2, 0x200000, 0); }));
  list.push_back(binary("moveVXI width 4", {}, nullptr,
                        [](SessionBench& b) { return TELMOR_moveVXI(b.data, 1, 4, 0xC000, 1, 16, 2, 4, 0x200000, 0); },
                        VI_ERROR_NSUP_WIDTH));
  // Both widths are supported on their own, but a mixed pair is refused before any request and has
  // its own error code.
  list.push_back(binary("moveVXI widths 1 and 2", {}, nullptr,
                        [](SessionBench& b) { return TELMOR_moveVXI(b.data, 1, 1, 0xC000, 1, 16, 2, 2, 0x200000, 0); },
                        VI_ERROR_NSUP_VAR_WIDTH));

  // The offset is written twice: 0 on entry, then the allocated offset 0x200000 after the read. A
  // call that fails before the read thus leaves 0 and not the caller's old contents.
  list.push_back(binary(
      "memAlloc", {{"0F 00 00 10 00", {"00 00 00 00 00 20 00 00"}}},
      [](Bench& b) { b.out("offset", 4, {onEntry(bytesOf<ViUInt32>(0)), after(Call::Read, 1)}); },
      [](SessionBench& b) { return TELMOR_memAlloc(b.data, 0x1000, static_cast<ViPUInt32>(b.outAt(0))); }));
  list.push_back(binary("memFree", {{"10 00 20 00 00", {kOk}}}, nullptr,
                        [](SessionBench& b) { return TELMOR_memFree(b.data, 0x200000); }));

  list.push_back(binary("VxiCommandQuery with a response", {{"12 18 04 02 00 00 CD FF", {"00 00 00 00 00 00 12 34"}}},
                        value(4), [](SessionBench& b) {
                          return TELMOR_VxiCommandQuery(b.data, 24, 0x0402, 0xCDFF, static_cast<ViPUInt32>(b.outAt(0)));
                        }));
  // The reply still carries 12 34, but with mode 0x0200 the out value must stay as it was.
  list.push_back(binary("VxiCommandQuery without a response",
                        {{"12 18 02 00 00 00 CD FF", {"00 00 00 00 00 00 12 34"}}}, untouched(4), [](SessionBench& b) {
                          return TELMOR_VxiCommandQuery(b.data, 24, 0x0200, 0xCDFF, static_cast<ViPUInt32>(b.outAt(0)));
                        }));

  // Trigger numbers are signed and travel in 16 bits, so -2 is sent as FF FE.
  list.push_back(binary("mapTrigger", {{"13 00 00 00 FF FE 00 00", {kOk}}}, nullptr,
                        [](SessionBench& b) { return TELMOR_mapTrigger(b.data, 0, -2, 0); }));
  list.push_back(binary("unmapTrigger", {{"14 00 00 09 00 00", {"BF FF 00 42"}}}, nullptr,
                        [](SessionBench& b) { return TELMOR_unmapTrigger(b.data, 9, 0); }, VI_ERROR_LINE_IN_USE));
  // Signal 1 is sent without waiting for a status, whereas signal 2 below reads one. A read added
  // to this path would find no scripted reply.
  list.push_back(binary("assertUtilSignal SYSRESET", {{"15 00 00 01", {}}}, nullptr,
                        [](SessionBench& b) { return TELMOR_assertUtilSignal(b.data, 1); }));
  list.push_back(binary("assertUtilSignal SYSFAIL", {{"15 00 00 02", {kOk}}}, nullptr,
                        [](SessionBench& b) { return TELMOR_assertUtilSignal(b.data, 2); }));
  list.push_back(binary("assertIntrSignal", {{"16 00 00 03 00 00 FD 18", {kOk}}}, nullptr,
                        [](SessionBench& b) { return TELMOR_assertIntrSignal(b.data, 3, 0xFD18); }));

  // The order of declaration fixes the indexes that outAt uses below. All four values come out of
  // a single reply, so each is tied to the same first read.
  const auto backplaneOuts = [](Bench& b) {
    b.out("first", 2, {after(Call::Read, 1)});
    b.out("second", 4, {after(Call::Read, 1)});
    b.out("third", 4, {after(Call::Read, 1)});
    b.out("fourth", 2, {after(Call::Read, 1)});
  };
  const auto backplane = [](SessionBench& b) {
    return TELMOR_getBackplaneInfo(b.data, static_cast<ViPUInt16>(b.outAt(0)), static_cast<ViPUInt32>(b.outAt(1)),
                                   static_cast<ViPUInt32>(b.outAt(2)), static_cast<ViPUInt16>(b.outAt(3)));
  };
  list.push_back(binary("getBackplaneInfo",
                        {{"17 00", {"00 00 00 00 12 34 56 78 00 00 03 FF 00 00 00 10 00 01 00 02"}}}, backplaneOuts,
                        backplane));
  // BF FF 00 3E is VI_ERROR_IO. The out values are declared exactly as in the successful path, so
  // they are filled even when the status is an error.
  list.push_back(binary("getBackplaneInfo refused",
                        {{"17 00", {"BF FF 00 3E 12 34 56 78 00 00 03 FF 00 00 00 10 00 01 00 02"}}}, backplaneOuts,
                        backplane, VI_ERROR_IO));

  Path close = binary("close", {}, nullptr, [](SessionBench& b) { return TELMOR_close(b.data); });
  close.after = [](Bench&, ViStatus status, const Trace&) {
    // Closing is all or nothing: an error leaves the resource manager, command and data sessions
    // open, and success leaves none.
    EXPECT_EQ(visasim::openSessionCount(), status < 0 ? 3u : 0u);
  };
  list.push_back(close);
  // Both versions are constants written on entry, so they depend on no session and no reply.
  list.push_back(binary("revision", {}, [](Bench& b) {
    b.out("standard version", 4, {onEntry(bytesOf<ViUInt32>(0x00200200))});
    b.out("implementation", 4, {onEntry(bytesOf<ViUInt32>(0x00200502))});
  }, [](SessionBench& b) {
    return TELMOR_revision(static_cast<ViPUInt32>(b.outAt(0)), static_cast<ViPUInt32>(b.outAt(1)));
  }));
  return list;
}

// The list is built once, on first use. The parameter range, the test names and the test bodies
// all index this same list, so their numbers agree.
const std::vector<Path>& allPaths() {
  static const std::vector<Path> list = paths();
  return list;
}

class BinarySweep : public ::testing::TestWithParam<std::size_t> {
 protected:
  // The simulator's state outlives the bench object, so it is cleared before the next test.
  void TearDown() override { visasim::reset(); }
};

TEST_P(BinarySweep, EveryCallFailedInTurn) {
  SessionBench bench;
  const Path& path = allPaths()[GetParam()];
  const SweepCount count = sweep(bench, path);
  RecordProperty("calls", static_cast<int>(count.calls));
  RecordProperty("fault_runs", static_cast<int>(count.runs));
}

// The heap watch sees the one block of the component that is known to exist: the swap
// copy of a 16-bit block write.
TEST(HeapWatch, SeesTheSwapCopy) {
  SessionBench bench;
  bench.rebuild();
  bench.expectData("0C 00 00 00 00 00 00 00 02 00 00 00 01 02");
  bench.expectData("12 34 56 78", {kOk});
  const Bytes host = telmor::test::hex("34 12 78 56");
  // The watch is reset right before the call, so that what the set-up allocated is not counted.
  resetHeapWatch();
  EXPECT_EQ(TELMOR_moveOut(bench.data, 2, 2, 2, 1, 0, host.data()), VI_SUCCESS);
  EXPECT_EQ(componentHeap().allocations, 1u);
  // No live block remains, so the copy was released before the export returned.
  EXPECT_EQ(componentHeap().live, 0u);
  visasim::reset();
}

std::string pathName(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  // GoogleTest accepts only letters, digits and underscores here, and names must be unique. "in
  // width 1" becomes in_width_1, so two paths must not differ in punctuation alone. The cast is
  // needed because isalnum is undefined for negative char values.
  for (const char c : allPaths()[info.param].name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Range leaves out its end, so the indexes run from 0 to size - 1.
INSTANTIATE_TEST_SUITE_P(Binary, BinarySweep, ::testing::Range<std::size_t>(0, allPaths().size()), pathName);

}  // namespace
