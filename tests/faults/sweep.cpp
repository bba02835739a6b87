// The fault sweep over one export path, and the invariants checked after every run.
#include "sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "heap_watch.h"

namespace telmor::faults {

// The buffer and its `initial` copy both start as sentinel bytes, so a value the export never
// wrote still equals `initial`, and a write made too early shows up. `stages` says after which
// calls the contents change.
void* Bench::out(std::string name, std::size_t size, std::vector<Stage> stages) {
  outs_.push_back(OutValue{std::move(name), Bytes(size, kSentinel), Bytes(size, kSentinel), std::move(stages)});
  return outs_.back().bytes.data();
}

// Content handed to the export. Having no stages, it is expected to be unchanged after a failure
// at whichever call.
void* Bench::in(std::string name, Bytes content) {
  outs_.push_back(OutValue{std::move(name), content, content, {}});
  return outs_.back().bytes.data();
}

namespace {

using visasim::Call;
using visasim::Fault;

// The failures every call is given in turn.
constexpr ViStatus kFailures[] = {VI_ERROR_TMO, VI_ERROR_IO, VI_ERROR_INV_OBJECT, VI_ERROR_RSRC_LOCKED};

SweepCount totals;

// Statuses are compared as text so that a failed expectation prints names; one without a name
// appears as eight hex digits.
std::string statusText(ViStatus status) {
  if (const char* name = visasim::statusName(status)) return name;
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

// `k` is an index but the text counts from 1, as Fault::nth does: index 0 reads "call 1".
std::string callText(const Trace& trace, std::size_t k) {
  return "call " + std::to_string(k + 1) + " (" + visasim::callName(trace[k].call) + " on session " +
         std::to_string(trace[k].session) + ")";
}

// A success code that the VISA library may give for a call, where there is one.
std::optional<ViStatus> successCode(Call call) {
  switch (call) {
    case Call::Read:
      return VI_SUCCESS_MAX_CNT;
    case Call::Lock:
      return VI_SUCCESS_NESTED_EXCLUSIVE;
    case Call::Open:
      return VI_SUCCESS_DEV_NPRESENT;
    case Call::OpenDefaultRM:
      return VI_WARN_CONFIG_NLOADED;
    case Call::SetAttribute:
      return VI_WARN_NSUP_ATTR_STATE;
    default:
      return std::nullopt;
  }
}

// Handles differ from run to run: a session is named by the order in which it first
// appears in a run, as the session of a call or as the session a call opened.
long sessionOrder(const Trace& trace, std::size_t k) {
  // If call 0 runs on session 70 and opens session 90, then 70 is 0 and 90 is 1, whatever the
  // handles are in another run. Looking up a session not seen before gives it the next number.
  std::vector<ViSession> seen;
  const auto order = [&seen](ViSession session) {
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (seen[i] == session) return static_cast<long>(i);
    seen.push_back(session);
    return static_cast<long>(seen.size() - 1);
  };
  for (std::size_t i = 0; i < k; ++i) {
    order(trace[i].session);
    if (trace[i].opened != 0) order(trace[i].opened);
  }
  return order(trace[k].session);
}

bool isIo(Call call) { return call == Call::Read || call == Call::Write; }

// What one run left behind, copied out because the next run rebuilds the bench. `mismatches` and
// `remaining` keep their defaults when the bench has no scripted device.
struct Run {
  ViStatus status = VI_SUCCESS;
  Trace trace;
  std::vector<Bytes> outs;
  HeapCounts heap;
  unsigned fired = 0;
  std::vector<std::string> mismatches;
  std::size_t remaining = 0;
};

// Sweeps one path. run() must fill `clean_` first, since the other checks take their expected
// values and call positions from it.
class Sweeper {
 public:
  Sweeper(Bench& bench, const Path& path) : bench_(bench), path_(path) {}

  SweepCount run() {
    // Without the component's code ranges the heap counts would all stay 0, and the leak check
    // would pass without checking anything.
    EXPECT_TRUE(heapWatchReady()) << "the component's code was not found: its heap cannot be watched";
    clean_ = once({});
    const Trace& ff = clean_.trace;
    if (path_.hasStatus) {
      EXPECT_EQ(statusText(clean_.status), statusText(path_.expected)) << "fault-free run";
    }
    // front() is evaluated only when the expectation fails, so it is not called on an empty list.
    EXPECT_TRUE(clean_.mismatches.empty()) << "fault-free run: " << clean_.mismatches.front();
    EXPECT_EQ(clean_.remaining, 0u) << "fault-free run left scripted messages unsent";
    // A wrong baseline would make every later comparison misleading. HasFailure() covers the whole
    // current test, so a failure from before this sweep ends it here too.
    if (::testing::Test::HasFailure()) return count_;

    // The loop ends when a fault does not fire, not at a fixed count. With five calls in the
    // fault-free run, n = 6 must find nothing to hit, and that run must match the fault-free one.
    for (std::size_t n = 1;; ++n) {
      const std::size_t k = n - 1;
      const bool inTrace = k < ff.size();
      const bool ignored = inTrace && ignoredByDesign(ff[k]);
      // This run both shows whether an nth call exists and serves as the run for the first failure
      // below, which saves repeating it.
      Run first = once({fault(n, kFailures[0], ignored)});
      if (first.fired == 0) {
        EXPECT_EQ(k, ff.size()) << "a run saw no fault before every call had failed";
        SCOPED_TRACE("fault past the last call");
        expectAsFaultFree(first, std::nullopt);
        break;
      }
      if (!inTrace) {
        ADD_FAILURE() << "a fault past the fault-free calls fired";
        break;
      }
      ++count_.calls;
      for (const ViStatus failure : kFailures) {
        SCOPED_TRACE(callText(ff, k) + (ignored ? " reporting " : " failing with ") + statusText(failure));
        Run r = failure == kFailures[0] ? first : once({fault(n, failure, ignored)});
        // If the run took another path before call `k`, the expected values for `k` do not apply.
        if (!sameCall(r, k)) continue;
        if (ignored) {
          expectAsFaultFree(r, std::nullopt);
        } else {
          expectFailure(r, k, failure);
          if (failure == kFailures[0]) failIgnoredCallsOfFailurePath(r, n, failure);
        }
      }
      if (!ignored) {
        if (const auto code = successCode(ff[k].call)) {
          SCOPED_TRACE(callText(ff, k) + " succeeding with " + statusText(*code));
          Run r = once({fault(n, *code, true)});
          // Where the export passes on the status of call `k`, the success code itself is expected
          // back; elsewhere it must be hidden behind the path's usual status.
          const bool returned = path_.returnsStatusOf && path_.returnsStatusOf(ff, k);
          if (sameCall(r, k)) expectAsFaultFree(r, returned ? std::optional<ViStatus>(*code) : std::nullopt);
        }
      }
      if (ff[k].call == Call::Read) shortReads(n);
    }
    failAllocations();

    std::printf("[  sweep   ] %s: %zu calls failed in turn, %zu runs with a fault\n", path_.name.c_str(), count_.calls,
                count_.runs);
    totals.calls += count_.calls;
    totals.runs += count_.runs;
    return count_;
  }

 private:
  // `nth` counts calls of all kinds on all sessions, so fault n hits index n - 1 of the trace.
  // With `afterWork` the call takes effect and only its reported status changes.
  static Fault fault(std::size_t n, ViStatus status, bool afterWork) {
    Fault f;
    f.call = Call::Any;
    f.session = 0;
    f.nth = static_cast<unsigned>(n);
    f.status = status;
    f.afterWork = afterWork;
    return f;
  }

  // Calls whose result the component does not look at: failing them must change nothing.
  bool ignoredByDesign(const visasim::TraceEntry& entry) const {
    switch (entry.call) {
      case Call::Clear:
      case Call::Unlock:
      case Call::EnableEvent:
      case Call::WaitOnEvent:
        return true;
      // Only restoring the data timeout is ignored; other attributes, or another timeout value,
      // count as calls whose failure matters.
      case Call::SetAttribute:  // the timeout put back
        return entry.attribute == VI_ATTR_TMO_VALUE && entry.value == kDataTimeout;
      case Call::Close:
        return path_.closeIsCleanup;
      default:
        return false;
    }
  }

  // One run from a fresh bench. Trace and heap counts are cleared after prepare() and the faults
  // armed last, so the first call counted is the first one made by invoke().
  Run once(const std::vector<Fault>& faults, unsigned failAllocation = 0) {
    Run r;
    bench_.rebuild();
    path_.prepare(bench_);
    visasim::clearTrace();
    resetHeapWatch();
    // faultsFired() is a running total, so the faults of this run are the difference.
    const unsigned before = visasim::faultsFired();
    for (const Fault& f : faults) visasim::addFault(f);
    if (failAllocation != 0) failComponentAllocation(failAllocation);
    r.status = path_.invoke(bench_);
    // Disarm before any check: a fault or refusal that was not used up would otherwise hit a later
    // call or the next run.
    visasim::clearFaults();
    failComponentAllocation(0);
    r.fired = visasim::faultsFired() - before;
    r.heap = componentHeap();
    r.trace = visasim::trace();
    for (const OutValue& out : bench_.outs()) r.outs.push_back(out.bytes);
    if (bench_.device) {  // a scripted controller: what went off its script, and what was never sent
      r.mismatches = bench_.device->mismatches();
      r.remaining = bench_.device->remaining();
    }

    // Holds for every run, with or without a fault: the component must have freed its blocks by
    // the time the export returns.
    EXPECT_EQ(r.heap.live, 0u) << "heap blocks of the component left";
    bench_.checkAfter(r.status, r.trace);
    if (path_.after) path_.after(bench_, r.status, r.trace);
    // The fault-free run is not counted.
    if (!faults.empty() || failAllocation != 0) ++count_.runs;
    return r;
  }

  // `k` must be an index into the fault-free trace. Sessions are compared by order of appearance,
  // not by handle.
  bool sameCall(const Run& r, std::size_t k) const {
    const Trace& ff = clean_.trace;
    const bool same = r.trace.size() > k && r.trace[k].call == ff[k].call &&
                      sessionOrder(r.trace, k) == sessionOrder(ff, k);
    EXPECT_TRUE(same) << "the faulted run did not reach the same call";
    return same;
  }

  // The out values when call `k` of the fault-free run failed.
  std::vector<Bytes> outsAfterFailureAt(std::size_t k) const {
    std::vector<Bytes> expected;
    std::size_t i = 0;
    for (const OutValue& out : bench_.outs()) {
      Bytes value = out.initial;
      // Stages are applied in the order listed, so the last one reached wins; one without its own
      // value stands for the fault-free result. With stages at -1 (value 0) and at index 4 (no
      // value), a failure of call 4 expects 0 and a failure of call 5 expects the fault-free
      // bytes.
      for (const Stage& stage : out.stages)
        if (stageIndex(stage) < static_cast<long>(k)) value = stage.value ? *stage.value : clean_.outs[i];
      expected.push_back(value);
      ++i;
    }
    return expected;
  }

  long stageIndex(const Stage& stage) const {
    // An entry stage sits before index 0, so it applies even when the very first call fails.
    if (stage.call == Call::Any) return -1;
    int seen = 0;
    const Trace& ff = clean_.trace;
    // Occurrences count from 1: in Write, Read, Write, Read the second Read has index 3.
    for (std::size_t i = 0; i < ff.size(); ++i)
      if (ff[i].call == stage.call && ++seen == stage.occurrence) return static_cast<long>(i);
    ADD_FAILURE() << "a stage names a call the fault-free run does not make";
    // Past every call index, so the unknown stage is never applied.
    return static_cast<long>(ff.size());
  }

  void expectOuts(const Run& r, const std::vector<Bytes>& expected) const {
    const auto& outs = bench_.outs();
    const auto zero = [](const Bytes& bytes) { return std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; }); };
    for (std::size_t i = 0; i < expected.size() && i < r.outs.size(); ++i) {
      // Handles differ between runs, so only whether one is null is compared.
      if (outs[i].handle) {
        EXPECT_EQ(zero(r.outs[i]), zero(expected[i])) << "out value " << outs[i].name << " " << test::toHex(r.outs[i]);
      } else {
        EXPECT_EQ(test::toHex(r.outs[i]), test::toHex(expected[i])) << "out value " << outs[i].name;
      }
    }
  }

  // The fault changed nothing: same calls, same status (or the success code that the
  // export passes on), same out values, the whole script sent.
  void expectAsFaultFree(const Run& r, std::optional<ViStatus> returned) const {
    // `returned` replaces the expected status when set. The traces are compared by kind of call
    // only, as session handles vary.
    const Trace& ff = clean_.trace;
    if (path_.hasStatus) {
      EXPECT_EQ(statusText(r.status), statusText(returned.value_or(path_.expected)));
    }
    expectOuts(r, clean_.outs);
    EXPECT_EQ(r.trace.size(), ff.size()) << "the calls differ from the fault-free run";
    for (std::size_t i = 0; i < r.trace.size() && i < ff.size(); ++i)
      EXPECT_EQ(r.trace[i].call, ff[i].call) << "call " << i + 1 << " differs from the fault-free run";
    EXPECT_EQ(r.remaining, 0u) << "scripted messages left unsent";
    EXPECT_TRUE(r.mismatches.empty()) << r.mismatches.front();
  }

  // Call `k` failed: its status (or the one the export makes of it), the out values of the calls
  // before it, no further I/O, and the clear after a failed write or read.
  void expectFailure(const Run& r, std::size_t k, ViStatus injected) const {
    const Trace& ff = clean_.trace;
    if (path_.hasStatus) {
      const ViStatus status = path_.failureStatus ? path_.failureStatus(ff, k, injected) : injected;
      EXPECT_EQ(statusText(r.status), statusText(status));
    }
    expectOuts(r, outsAfterFailureAt(k));
    // Only reads and writes are forbidden from here on; cleanup such as unlocking or putting the
    // timeout back may follow.
    for (std::size_t j = k + 1; j < r.trace.size(); ++j)
      EXPECT_FALSE(isIo(r.trace[j].call)) << "I/O after the failure: " << callText(r.trace, j);
    if (ff[k].call == Call::Lock) {
      for (std::size_t j = k + 1; j < r.trace.size(); ++j)
        EXPECT_FALSE(r.trace[j].session == r.trace[k].session &&
                     (r.trace[j].call == Call::Unlock || r.trace[j].call == Call::Clear))
            << "a lock that was not had is cleared or unlocked: " << callText(r.trace, j);
    }
    if (isIo(ff[k].call)) {
      // The clear must be the very next call and on the same session; a later one does not count.
      if (path_.clearsAfterFailedIo) {
        const bool cleared = r.trace.size() > k + 1 && r.trace[k + 1].call == Call::Clear &&
                             r.trace[k + 1].session == r.trace[k].session;
        EXPECT_TRUE(cleared) << "no viClear right after the failed " << visasim::callName(ff[k].call);
      } else {
        for (std::size_t j = k + 1; j < r.trace.size(); ++j)
          EXPECT_NE(r.trace[j].call, Call::Clear) << "viClear after a failure inside TELMOR_open";
      }
    }
    // Unsent script messages are not checked here, because a run that stops early leaves some
    // behind.
    EXPECT_TRUE(r.mismatches.empty()) << r.mismatches.front();
  }

  // On the path that a failure of call n takes, the calls whose result is ignored are
  // failed too (after doing their work): the outcome must be that of the first failure.
  void failIgnoredCallsOfFailurePath(const Run& failed, std::size_t n, ViStatus failure) {
    // The failed call has index n - 1, so the search starts right after it. For n = 3, an ignored
    // call at index 3 is failed as call 4, together with call 3.
    for (std::size_t j = n; j < failed.trace.size(); ++j) {
      if (!ignoredByDesign(failed.trace[j])) continue;
      SCOPED_TRACE("and " + callText(failed.trace, j) + " reporting VI_ERROR_IO");
      Run r = once({fault(n, failure, false), fault(j + 1, VI_ERROR_IO, true)});
      // Both faults must fire; otherwise the second one tested nothing.
      EXPECT_EQ(r.fired, 2u);
      expectFailure(r, n - 1, failure);
    }
  }

  void shortReads(std::size_t n) {
    const Trace& ff = clean_.trace;
    const std::size_t k = n - 1;
    // Counts the reads before this one to find its kind in `path_.reads`; a read beyond that list
    // is taken as Fixed.
    std::size_t readIndex = 0;
    for (std::size_t i = 0; i < k; ++i)
      if (ff[i].call == Call::Read) ++readIndex;
    const Reply kind = readIndex < path_.reads.size() ? path_.reads[readIndex] : Reply::Fixed;
    const long delivered = static_cast<long>(ff[k].returned);
    // The set drops duplicates: 10 bytes give 0, 1, 5 and 9, while 2 bytes give only 0 and 1. A
    // read that delivered 1 byte is tried with 0, and one that delivered nothing is not tried at
    // all.
    const std::set<long> lengths{0, 1, delivered / 2, delivered - 1};
    for (const long length : lengths) {
      if (length < 0 || length >= delivered) continue;
      SCOPED_TRACE(callText(ff, k) + " delivering " + std::to_string(length) + " of " + std::to_string(delivered) +
                   " bytes");
      // The read itself succeeds, so only the byte count can tell the component that something is
      // missing.
      Fault f = fault(n, VI_SUCCESS, false);
      f.shortRead = length;
      Run r = once({f});
      EXPECT_EQ(r.fired, 1u);
      if (!sameCall(r, k)) continue;
      switch (kind) {
        case Reply::Fixed:
          // A short fixed-size reply must be handled just like a read that failed with
          // VI_ERROR_IO, including the clear and the out values.
          expectFailure(r, k, VI_ERROR_IO);
          break;
        case Reply::Data:
          if (path_.hasStatus) {
            EXPECT_EQ(statusText(r.status), statusText(path_.expected));
          }
          if (path_.dataShortCheck) path_.dataShortCheck(bench_, clean_.outs, length);
          break;
        case Reply::Text: {
          // Text cut short may still parse, perhaps to another number, so a set of statuses is
          // allowed; an empty set means just the usual one. Out values are not compared here.
          std::set<ViStatus> allowed = path_.textShortStatuses;
          if (allowed.empty()) allowed.insert(path_.expected);
          if (path_.hasStatus) {
            EXPECT_TRUE(allowed.count(r.status) != 0) << "status " << statusText(r.status);
          }
          break;
        }
      }
    }
  }

  // Every allocation of the component refused in turn.
  void failAllocations() {
    // The fault-free count sets the number of runs: three allocations give three runs, refusing
    // the first, second and third in turn. A path that allocates must name its status for this.
    const std::size_t allocations = clean_.heap.allocations;
    if (allocations == 0) return;
    if (!path_.allocationFailure) {
      ADD_FAILURE() << "the path allocates, but names no status for a failed allocation";
      return;
    }
    for (std::size_t a = 1; a <= allocations; ++a) {
      SCOPED_TRACE("allocation " + std::to_string(a) + " refused");
      Run r = once({}, static_cast<unsigned>(a));
      EXPECT_EQ(r.heap.failed, 1u);
      if (path_.hasStatus) {
        EXPECT_EQ(statusText(r.status), statusText(*path_.allocationFailure));
      }
    }
  }

  Bench& bench_;
  const Path& path_;
  Run clean_;
  SweepCount count_;
};

}  // namespace

SweepCount sweep(Bench& bench, const Path& path) {
  SCOPED_TRACE(path.name);
  return Sweeper(bench, path).run();
}

SweepCount sweepTotals() { return totals; }

namespace {

// The totals of the whole program, when more than one sweep ran in it.
class Totals : public ::testing::Environment {
 public:
  void TearDown() override {
    // Prints nothing when no call was swept, for example when a test filter selected no sweep.
    if (totals.calls == 0) return;
    std::printf("[  sweep   ] in all: %zu calls failed in turn, %zu runs with a fault\n", totals.calls, totals.runs);
  }
};

// Registered during static initialisation, so it is in place before the tests start. gtest takes
// ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const totalsEnvironment = ::testing::AddGlobalTestEnvironment(new Totals);

}  // namespace

}  // namespace telmor::faults
