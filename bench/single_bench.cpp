// Each single-location, service and inventory export against its floor: the same VISA
// calls made directly on the stand-in, to the same bench controller.
#include <array>
#include <string>

#include "rig.h"
#include "telmor/TELMOR32.h"

namespace telmor::bench {

namespace {

// Times each row of a table of exports against the matching VISA calls, or against an empty
// function where a row has no floor. registerSingle makes one benchmark per row and hands the
// row's address to runCase, which picks the floor and gives both sides to runSideBySide. They
// share the session held by rig(), so the rig must be open before the benchmarks run. The request
// bytes and the export arguments have to be changed together, or the two sides no longer do the
// same work.
ViSession data() { return rig().data; }

// The requests the exports send for the arguments used below; the bench controller
// answers by opcode, so that the floor gets the same replies.
constexpr ViByte kIn8[] = {0x05, 0, 0, 0xC0, 0x00, 1};
constexpr ViByte kIn16[] = {0x06, 0, 0, 0xC0, 0x00, 1};
constexpr ViByte kOut8[] = {0x07, 0, 0, 0xC0, 0x00, 0x5A, 1};
constexpr ViByte kOut16[] = {0x08, 0, 0, 0xC0, 0x00, 0x12, 0x34, 1};
constexpr ViByte kPeek8[] = {0x01, 0, 0, 0x10, 0x00};
constexpr ViByte kPeek16[] = {0x02, 0, 0, 0x10, 0x00};
constexpr ViByte kPoke8[] = {0x03, 0, 0, 0x10, 0x00, 0x5A};
constexpr ViByte kPoke16[] = {0x04, 0, 0, 0x10, 0x00, 0x12, 0x34};
constexpr ViByte kMapAddress[] = {0x00, 2, 0, 0x20, 0, 0, 0, 0x01, 0, 0};
constexpr ViByte kMemAlloc[] = {0x0F, 0, 0, 0x10, 0};
constexpr ViByte kMemFree[] = {0x10, 0, 0, 0x10, 0};
constexpr ViByte kCommandQuery[] = {0x12, 16, 0, 2, 0, 0, 0xCF, 0xFF};
constexpr ViByte kMapTrigger[] = {0x13, 0, 0, 0, 0, 1, 0, 0};
constexpr ViByte kUnmapTrigger[] = {0x14, 0, 0, 0, 0, 1};
constexpr ViByte kIntrSignal[] = {0x16, 0, 0, 1, 0, 0, 0x12, 0x34};
constexpr ViByte kUtilSignal[] = {0x15, 0, 0, VI_UTIL_ASSERT_SYSFAIL};
constexpr ViByte kBackplane[] = {0x17, 0};
constexpr ViByte kMoveVxi[] = {0x0D, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 1, 2, 0, 0, 1, 0, 0, 0, 0, 1};

// N comes from the array itself, so the length sent matches the request. replyLength must fit the
// 32-byte buffer in floorExchange; the longest reply asked for in the table is 20.
template <std::size_t N>
ViStatus floorOf(const ViByte (&request)[N], ViUInt32 replyLength) {
  return floorExchange(data(), request, N, replyLength);
}

// A move that the interpreter does alone: the standard exchange inside a raised timeout.
ViStatus floorMoveVxi() {
  ViUInt32 saved = 0;
  // The old timeout is read before the lock is taken, so that a failure here can return with
  // nothing to undo.
  ViStatus status = viGetAttribute(data(), VI_ATTR_TMO_VALUE, &saved);
  if (status < 0) return status;
  status = viLock(data(), VI_EXCLUSIVE_LOCK, kLockTimeoutMs, VI_NULL, VI_NULL);
  if (status < 0) return status;
  (void)viSetAttribute(data(), VI_ATTR_TMO_VALUE, 10000);
  ViUInt32 count = 0;
  ViByte reply[4];
  status = viWrite(data(), kMoveVxi, sizeof kMoveVxi, &count);
  if (status >= 0) status = viRead(data(), reply, 4, &count);
  (void)viSetAttribute(data(), VI_ATTR_TMO_VALUE, saved);
  (void)viUnlock(data());
  // Once the lock is held, each path restores the timeout and unlocks. Neither of those calls
  // assigns status, so it still carries the result of the write or the read.
  return status;
}

// Built once at start-up, so that the timed floor calls do not pay for constructing a string.
const std::string kTriggerText = "SrcTrig 0, 4, 0";

// A command of the controller's set under the command session's lock, reached through the link.
ViStatus floorCommand(const std::string& text, ViUInt32 replyCount) {
  ViSession linked = VI_NULL;
  // The user data of the data session holds the handle of the command session. The lookup is
  // repeated in each call, so its cost counts as part of the floor.
  ViStatus status = viGetAttribute(data(), VI_ATTR_USER_DATA, &linked);
  if (status < 0) return status;
  status = viLock(linked, VI_EXCLUSIVE_LOCK, kLockTimeoutMs, VI_NULL, VI_NULL);
  if (status < 0) return status;
  // floorQuery takes no lock, so it has to stay between the lock above and the unlock below.
  // replyCount must fit its 1025-byte buffer.
  status = floorQuery(linked, text, replyCount);
  (void)viUnlock(linked);
  return status;
}

// One export call with fixed arguments and its counterpart. Both are plain function pointers, so
// the lambdas in the table cannot capture anything and fetch the session through data() on each
// call.
struct Case {
  const char* label;
  ViStatus (*exported)();
  ViStatus (*floor)();  // null: the export makes no VISA call
};

const Case kCases[] = {
    {"TELMOR_in(8)",
     [] {
       ViUInt8 v = 0;
       const ViStatus s = TELMOR_in(data(), VI_A16_SPACE, VI_WIDTH_8, 0xC000, &v);
       // Keeps the compiler from treating the value read as unused.
       benchmark::DoNotOptimize(v);
       return s;
     },
     [] { return floorOf(kIn8, 5); }},
    {"TELMOR_in(16)",
     [] {
       ViUInt16 v = 0;
       const ViStatus s = TELMOR_in(data(), VI_A16_SPACE, VI_WIDTH_16, 0xC000, &v);
       benchmark::DoNotOptimize(v);
       return s;
     },
     [] { return floorOf(kIn16, 6); }},
    {"TELMOR_out(8)", [] { return TELMOR_out(data(), VI_A16_SPACE, VI_WIDTH_8, 0xC000, 0x5A); },
     [] { return floorOf(kOut8, 4); }},
    {"TELMOR_out(16)", [] { return TELMOR_out(data(), VI_A16_SPACE, VI_WIDTH_16, 0xC000, 0x1234); },
     [] { return floorOf(kOut16, 4); }},
    {"TELMOR_peek(8)",
     [] {
       ViUInt8 v = 0;
       // The row returns a constant and not a result of this call, so only its floor can fail the
       // check that runSideBySide makes before timing.
       TELMOR_peek(data(), VI_WIDTH_8, 0x1000, &v);
       benchmark::DoNotOptimize(v);
       return ViStatus{VI_SUCCESS};
     },
     [] { return floorOf(kPeek8, 1); }},
    {"TELMOR_peek(16)",
     [] {
       ViUInt16 v = 0;
       TELMOR_peek(data(), VI_WIDTH_16, 0x1000, &v);
       benchmark::DoNotOptimize(v);
       return ViStatus{VI_SUCCESS};
     },
     [] { return floorOf(kPeek16, 2); }},
    {"TELMOR_poke(8)",
     [] {
       // The floor of this row passes a reply length of 0, so it writes the request and reads
       // nothing.
       TELMOR_poke(data(), VI_WIDTH_8, 0x1000, 0x5A);
       return ViStatus{VI_SUCCESS};
     },
     [] { return floorOf(kPoke8, 0); }},
    {"TELMOR_poke(16)",
     [] {
       TELMOR_poke(data(), VI_WIDTH_16, 0x1000, 0x1234);
       return ViStatus{VI_SUCCESS};
     },
     [] { return floorOf(kPoke16, 0); }},
    {"TELMOR_mapAddress",
     [] {
       ViUInt32 window = 0;
       const ViStatus s = TELMOR_mapAddress(data(), VI_A24_SPACE, 0x200000, 0x10000, &window);
       benchmark::DoNotOptimize(window);
       return s;
     },
     [] { return floorOf(kMapAddress, 8); }},
    {"TELMOR_unmapAddress", [] { return TELMOR_unmapAddress(data()); }, nullptr},
    {"TELMOR_memAlloc",
     [] {
       ViUInt32 offset = 0;
       const ViStatus s = TELMOR_memAlloc(data(), 0x1000, &offset);
       benchmark::DoNotOptimize(offset);
       return s;
     },
     [] { return floorOf(kMemAlloc, 8); }},
    {"TELMOR_memFree", [] { return TELMOR_memFree(data(), 0x1000); }, [] { return floorOf(kMemFree, 4); }},
    {"TELMOR_VxiCommandQuery",
     [] {
       ViUInt32 response = 0;
       const ViStatus s = TELMOR_VxiCommandQuery(data(), 16, 2, 0xCFFF, &response);
       benchmark::DoNotOptimize(response);
       return s;
     },
     [] { return floorOf(kCommandQuery, 8); }},
    {"TELMOR_mapTrigger", [] { return TELMOR_mapTrigger(data(), VI_TRIG_TTL0, 1, 0); },
     [] { return floorOf(kMapTrigger, 4); }},
    {"TELMOR_unmapTrigger", [] { return TELMOR_unmapTrigger(data(), VI_TRIG_TTL0, 1); },
     [] { return floorOf(kUnmapTrigger, 4); }},
    {"TELMOR_assertIntrSignal", [] { return TELMOR_assertIntrSignal(data(), VI_ASSERT_IRQ1, 0x1234); },
     [] { return floorOf(kIntrSignal, 4); }},
    {"TELMOR_assertUtilSignal", [] { return TELMOR_assertUtilSignal(data(), VI_UTIL_ASSERT_SYSFAIL); },
     [] { return floorOf(kUtilSignal, 4); }},
    {"TELMOR_getBackplaneInfo",
     [] {
       ViUInt16 first = 0, fourth = 0;
       ViUInt32 second = 0, third = 0;
       const ViStatus s = TELMOR_getBackplaneInfo(data(), &first, &second, &third, &fourth);
       benchmark::DoNotOptimize(second);
       return s;
     },
     [] { return floorOf(kBackplane, 20); }},
    {"TELMOR_moveVXI(8)",
     [] {
       return TELMOR_moveVXI(data(), VI_A24_SPACE, VI_WIDTH_8, 0, 1, 16, VI_A24_SPACE, VI_WIDTH_8, 0x100, 1);
     },
     floorMoveVxi},
    {"TELMOR_assertTrigger", [] { return TELMOR_assertTrigger(data(), VI_TRIG_TTL0, VI_TRIG_PROT_DEFAULT); },
     [] { return floorCommand(kTriggerText, 20); }},
    {"TELMOR_revision",
     [] {
       // This call takes no session and the row has no floor, so runCase times the empty function
       // beside it.
       ViUInt32 spec = 0, impl = 0;
       const ViStatus s = TELMOR_revision(&spec, &impl);
       benchmark::DoNotOptimize(impl);
       return s;
     },
     nullptr},
};

// Calls of a few hundred nanoseconds: batches long enough that the clock reads do not count.
constexpr int kBatch = 32;

// Gives runSideBySide something to call for a row without a floor. It sends no message, so it adds
// nothing to floor_writes.
ViStatus nothing() { return VI_SUCCESS; }

void runCase(benchmark::State& state, const Case* c) {
  // The device is shared by the benchmarks on the rig, so each run sets this value itself and does
  // not depend on what ran before.
  rig().device->setListed(1);
  // The counters are per call, not per batch: 100 iterations of 32 calls divide each side's total
  // by 3200.
  runSideBySide(state, c->exported, c->floor != nullptr ? c->floor : nothing, kBatch);
  // Marks a row whose floor_ns is only the time of the empty function, so that nobody reads a
  // ratio into it.
  if (c->floor == nullptr) state.counters["no_floor"] = 1;
}

}  // namespace

void registerSingle(int repeats) {
  // The loop variable must stay a reference, because the benchmark keeps its address and runs
  // after this function has returned; a copy would be gone by then. Manual time makes the reported
  // time that of the export batch alone.
  for (const Case& c : kCases)
    benchmark::RegisterBenchmark((std::string("single/") + c.label).c_str(), runCase, &c)
        ->Repetitions(repeats)
        ->MinTime(kMinSeconds)
        ->UseManualTime();
}

}  // namespace telmor::bench
