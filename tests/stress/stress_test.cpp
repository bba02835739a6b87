// Concurrency stress on one simulated controller: many hosts open it at once (one of them
// downloads the interpreter), then a thread per host hammers it with a mix of every kind
// of operation.  No reply may reach another session's read, nothing may deadlock, every
// call must return within its timeouts with the status its operation gives, and the
// simulated memory must end as the operations wrote it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/controller.h"
#include "telmor/TELMOR32.h"
#include "visasim/control.h"
#include "environment.h"

namespace {

constexpr ViUInt16 kPrimary = 1;
constexpr ViUInt32 kDigitizerMemory = 0x400000;  // A24 memory of the device at logical address 8
constexpr ViUInt32 kRegionSize = 0x10000;        // each host writes only its own region
constexpr int kHosts = 12;
constexpr int kOperations = 1000;  // per host
// Nominal lock and I/O timeouts run at this scale: long enough that a host waiting for the
// others never times out, short enough that the test stays quick.
constexpr double kTimeScale = 0.05;
constexpr auto kDeadlock = std::chrono::seconds(120);

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<ViByte>;

// What a host learns once, alone, and then expects of every repetition.
struct Reference {
  ViUInt16 devices = 0;
  ViUInt32 map[8] = {};
  ViUInt16 manf = 0, model = 0;
  ViUInt32 response = 0;
  ViUInt16 first = 0, fourth = 0;
  ViUInt32 second = 0, third = 0;
};

struct Outcome {
  std::vector<std::string> failures;
  std::size_t operations = 0;
  double slowestMs = 0;

  void fail(const std::string& what) {
    if (failures.size() < 20) failures.push_back(what);
  }
};

// The time a call may take: the lock wait and each of its VISA calls' timeouts (nominal
// milliseconds), scaled, and room for the scheduler.
struct Bound {
  double nominalMs;
};
constexpr Bound kStandard{5000 + 2 * 2000};
constexpr Bound kCommandSet{5000 + 8 * 2000};
constexpr Bound kBlockMove{5000 + 3 * 30000};
constexpr Bound kVxiMove{5000 + 2 * 10000};

class Host {
 public:
  // `initial`: what the region holds before the host writes to it.
  Host(int index, ViSession data, const Reference& reference, Outcome& outcome, Bytes initial)
      : index_(index), data_(data), ref_(reference), out_(outcome), random_(static_cast<unsigned>(index) * 7919u + 1),
        region_(regionOf(index)), model_(std::move(initial)) {}

  static ViUInt32 regionOf(int index) { return kDigitizerMemory + static_cast<ViUInt32>(index) * kRegionSize; }

  void run() {
    ViStatus status = timed(kStandard, "mapAddress", [&] {
      return TELMOR_mapAddress(data_, VI_A24_SPACE, region_, kRegionSize, &window_);
    });
    if (status != VI_SUCCESS) return;
    for (int i = 0; i < kOperations; ++i) oneOperation();
  }

  const Bytes& model() const { return model_; }
  ViUInt32 region() const { return region_; }

 private:
  template <typename Call>
  ViStatus timed(Bound bound, const char* name, Call call) {
    const auto start = Clock::now();
    const auto status = static_cast<ViStatus>(call());
    const double tookMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double limitMs = bound.nominalMs * kTimeScale + 1000;
    out_.slowestMs = std::max(out_.slowestMs, tookMs);
    if (tookMs > limitMs) fail(std::string(name) + " took " + std::to_string(tookMs) + " ms");
    ++out_.operations;
    return status;
  }
  template <typename Call>
  void expectSuccess(Bound bound, const char* name, Call call) {
    const ViStatus status = timed(bound, name, call);
    if (status < 0) fail(std::string(name) + " failed with " + std::to_string(status));
  }
  void fail(const std::string& what) { out_.fail("host " + std::to_string(index_) + ": " + what); }

  ViUInt32 offsetIn(ViUInt32 size, ViUInt32 alignment) {
    const ViUInt32 slots = (kRegionSize - size) / alignment;
    return std::uniform_int_distribution<ViUInt32>(0, slots)(random_) * alignment;
  }
  Bytes randomBytes(std::size_t size) {
    Bytes bytes(size);
    for (ViByte& b : bytes) b = static_cast<ViByte>(random_());
    return bytes;
  }
  // The region as the host's own writes left it, 16-bit elements as the host holds them.
  void writeModel(ViUInt32 offset, const Bytes& bytes, bool words) {
    for (std::size_t i = 0; i < bytes.size(); ++i) model_[offset + i] = bytes[words ? i ^ 1u : i];
  }
  void expectModel(ViUInt32 offset, const Bytes& got, bool words, const char* what) {
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i] != model_[offset + (words ? i ^ 1u : i)]) {
        fail(std::string(what) + " read back other data at offset " + std::to_string(offset + i));
        return;
      }
    }
  }

  void oneOperation() {
    switch (std::uniform_int_distribution<int>(0, 11)(random_)) {
      case 0: {  // 16-bit register-style write and read back
        const ViUInt32 offset = offsetIn(2, 2);
        const auto value = static_cast<ViUInt16>(random_());
        expectSuccess(kStandard, "out", [&] { return TELMOR_out(data_, VI_A24_SPACE, 2, region_ + offset, value); });
        model_[offset] = static_cast<ViByte>(value >> 8);
        model_[offset + 1] = static_cast<ViByte>(value);
        ViUInt16 back = 0;
        expectSuccess(kStandard, "in", [&] { return TELMOR_in(data_, VI_A24_SPACE, 2, region_ + offset, &back); });
        if (back != value) fail("in read back another value");
        break;
      }
      case 1: {  // poke and peek through the window
        const ViUInt32 offset = offsetIn(1, 1);
        const auto value = static_cast<ViUInt8>(random_());
        timed(kStandard, "poke", [&] {
          TELMOR_poke(data_, 1, window_ + offset, value);
          return VI_SUCCESS;
        });
        model_[offset] = value;
        ViUInt8 back = 0;
        timed(kStandard, "peek", [&] {
          TELMOR_peek(data_, 1, window_ + offset, &back);
          return VI_SUCCESS;
        });
        if (back != value) fail("peek read back another value");
        break;
      }
      case 2:
      case 3: {  // a block out and back in, 8 or 16 bits
        const bool words = std::uniform_int_distribution<int>(0, 1)(random_) == 1;
        const ViUInt16 width = words ? 2 : 1;
        const auto count = std::uniform_int_distribution<ViUInt32>(0, 128)(random_);
        const ViUInt32 size = count * width;
        const ViUInt32 offset = offsetIn(size, width);
        const Bytes bytes = randomBytes(size);
        expectSuccess(kBlockMove, "moveOut", [&] {
          return TELMOR_moveOut(data_, VI_A24_SPACE, width, count, 1, region_ + offset, bytes.data());
        });
        writeModel(offset, bytes, words);
        Bytes back(size);
        expectSuccess(kBlockMove, "moveIn", [&] {
          return TELMOR_moveIn(data_, VI_A24_SPACE, width, count, 1, region_ + offset, back.data());
        });
        if (back != bytes) fail("moveIn read back other data");
        break;
      }
      case 4: {  // a copy inside the region, checked against the model
        const auto count = std::uniform_int_distribution<ViUInt32>(1, 64)(random_);
        const ViUInt32 from = offsetIn(count * 2, 2);
        const ViUInt32 to = offsetIn(count * 2, 2);
        if (from < to + count * 2 && to < from + count * 2) break;  // no overlapping copies
        expectSuccess(kVxiMove, "moveVXI", [&] {
          return TELMOR_moveVXI(data_, VI_A24_SPACE, 2, region_ + from, 1, count, VI_A24_SPACE, 2, region_ + to, 1);
        });
        std::copy_n(model_.begin() + from, count * 2, model_.begin() + to);
        Bytes back(count * 2);
        expectSuccess(kBlockMove, "moveIn", [&] {
          return TELMOR_moveIn(data_, VI_A24_SPACE, 1, count * 2, 1, region_ + to, back.data());
        });
        expectModel(to, back, false, "moveVXI");
        break;
      }
      case 5: {  // device count and map
        ViUInt16 devices = 0;
        ViUInt32 map[8] = {};
        expectSuccess(kCommandSet, "numDevs", [&] { return TELMOR_numDevs(data_, &devices); });
        expectSuccess(kCommandSet, "getDevs", [&] { return TELMOR_getDevs(data_, map); });
        if (devices != ref_.devices || !std::equal(map, map + 8, ref_.map)) fail("another device list");
        break;
      }
      case 6: {  // one device's information
        ViUInt16 manf = 0, model = 0, space = 0, cls = 0, servant = 0, primary = 0, secondary = 0;
        ViUInt32 base = 0, size = 0;
        ViInt16 slot = 0, mainframe = 0, commander = 0;
        expectSuccess(kCommandSet, "getDevInfo", [&] {
          return TELMOR_getDevInfo(data_, 24, &manf, &model, &space, &cls, &base, &size, &slot, &mainframe, &commander,
                                   &servant, &primary, &secondary);
        });
        if (manf != ref_.manf || model != ref_.model) fail("other device information");
        break;
      }
      case 7: {  // a shared-memory block of its own, used and given back
        ViUInt32 offset = 0;
        expectSuccess(kStandard, "memAlloc", [&] { return TELMOR_memAlloc(data_, 0x100, &offset); });
        const auto value = static_cast<ViUInt16>(index_ * 0x1111 + 1);
        expectSuccess(kStandard, "out", [&] { return TELMOR_out(data_, VI_A24_SPACE, 2, offset, value); });
        ViUInt16 back = 0;
        expectSuccess(kStandard, "in", [&] { return TELMOR_in(data_, VI_A24_SPACE, 2, offset, &back); });
        if (back != value) fail("a shared-memory block was written by another host");
        expectSuccess(kStandard, "memFree", [&] { return TELMOR_memFree(data_, offset); });
        break;
      }
      case 8: {  // word-serial query
        ViUInt32 response = 0;
        expectSuccess(kStandard, "VxiCommandQuery",
                      [&] { return TELMOR_VxiCommandQuery(data_, 16, VI_VXI_CMD16_RESP16, 0xFCFF, &response); });
        if (response != ref_.response) fail("another word-serial response");
        break;
      }
      case 9: {  // backplane
        ViUInt16 first = 0, fourth = 0;
        ViUInt32 second = 0, third = 0;
        expectSuccess(kStandard, "getBackplaneInfo",
                      [&] { return TELMOR_getBackplaneInfo(data_, &first, &second, &third, &fourth); });
        if (first != ref_.first || second != ref_.second || third != ref_.third || fourth != ref_.fourth)
          fail("other backplane values");
        break;
      }
      case 10:  // a software trigger on a line of its own, and an interrupt
        expectSuccess(kCommandSet, "assertTrigger", [&] {
          return TELMOR_assertTrigger(data_, static_cast<ViInt16>(VI_TRIG_TTL0 + index_ % 8), VI_TRIG_PROT_DEFAULT);
        });
        expectSuccess(kStandard, "assertIntrSignal", [&] { return TELMOR_assertIntrSignal(data_, 3, 0xFD00u + index_); });
        break;
      default: {  // a whole 16-bit block of the region, read and compared with the model
        const ViUInt32 offset = offsetIn(512, 2);
        Bytes back(512);
        expectSuccess(kBlockMove, "moveIn",
                      [&] { return TELMOR_moveIn(data_, VI_A24_SPACE, 2, 256, 1, region_ + offset, back.data()); });
        expectModel(offset, back, true, "moveIn");
        break;
      }
    }
  }

  int index_;
  ViSession data_;
  const Reference& ref_;
  Outcome& out_;
  std::mt19937 random_;
  ViUInt32 region_;
  ViUInt32 window_ = 0;
  Bytes model_;
};

Reference learn(ViSession data) {
  Reference r;
  EXPECT_EQ(TELMOR_numDevs(data, &r.devices), VI_SUCCESS);
  EXPECT_EQ(TELMOR_getDevs(data, r.map), VI_SUCCESS);
  ViUInt16 space = 0, cls = 0, servant = 0, primary = 0, secondary = 0;
  ViUInt32 base = 0, size = 0;
  ViInt16 slot = 0, mainframe = 0, commander = 0;
  EXPECT_EQ(TELMOR_getDevInfo(data, 24, &r.manf, &r.model, &space, &cls, &base, &size, &slot, &mainframe, &commander,
                              &servant, &primary, &secondary),
            VI_SUCCESS);
  EXPECT_EQ(TELMOR_VxiCommandQuery(data, 16, VI_VXI_CMD16_RESP16, 0xFCFF, &r.response), VI_SUCCESS);
  EXPECT_EQ(TELMOR_getBackplaneInfo(data, &r.first, &r.second, &r.third, &r.fourth), VI_SUCCESS);
  return r;
}

// Runs `work` and fails the test, instead of hanging, when it does not end in time.
template <typename Work>
void withinDeadline(Work work) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread runner([&] {
    work();
    std::lock_guard lock(mutex);
    finished = true;
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  if (!done.wait_for(lock, kDeadlock, [&] { return finished; })) {
    std::fprintf(stderr, "the stress run did not end within %lld s: deadlock\n",
                 static_cast<long long>(kDeadlock.count()));
    std::abort();
  }
  lock.unlock();
  runner.join();
}

class Stress : public ::testing::Test {
 protected:
  void SetUp() override {
    visasim::reset();
    visasim::setTraceEnabled(false);
    visasim::setTimeScale(kTimeScale);
    telmor::test::setEnv("VXIPNPPATH", TELMOR_TEST_VXIPNP);
    controller = std::make_shared<telmor::sim::Controller>();
    visasim::attach(0, kPrimary, controller);
  }
  void TearDown() override { visasim::reset(); }

  std::shared_ptr<telmor::sim::Controller> controller;
};

TEST_F(Stress, ManyHostsHammerOneController) {
  // Every host opens at once: one of them downloads the interpreter under the command
  // session's lock, the others wait for it and find the interpreter.
  std::vector<ViSession> sessions(kHosts, 0);
  std::vector<ViStatus> opened(kHosts, VI_SUCCESS);
  withinDeadline([&] {
    std::vector<std::thread> openers;
    for (int i = 0; i < kHosts; ++i)
      openers.emplace_back([&, i] { opened[i] = TELMOR_open("GPIB0", kPrimary, VI_NO_SEC_ADDR, &sessions[i]); });
    for (std::thread& t : openers) t.join();
  });
  for (int i = 0; i < kHosts; ++i) ASSERT_EQ(opened[i], VI_SUCCESS) << "host " << i;
  const auto commands = controller->commands();
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const std::string& c) { return c.rfind("dcidownldpi", 0) == 0; }),
            1);

  const Reference reference = learn(sessions[0]);
  ASSERT_GT(reference.devices, 0u);

  std::vector<Outcome> outcomes(kHosts);
  std::vector<std::unique_ptr<Host>> hosts;
  for (int i = 0; i < kHosts; ++i) {
    Bytes initial = controller->readMemory(VI_A24_SPACE, Host::regionOf(i), kRegionSize);
    ASSERT_EQ(initial.size(), kRegionSize);
    hosts.push_back(std::make_unique<Host>(i, sessions[i], reference, outcomes[i], std::move(initial)));
  }
  const auto start = Clock::now();
  withinDeadline([&] {
    std::vector<std::thread> workers;
    for (auto& host : hosts) workers.emplace_back([&host] { host->run(); });
    for (std::thread& t : workers) t.join();
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::size_t operations = 0;
  double slowest = 0;
  for (int i = 0; i < kHosts; ++i) {
    for (const std::string& failure : outcomes[i].failures) ADD_FAILURE() << failure;
    operations += outcomes[i].operations;
    slowest = std::max(slowest, outcomes[i].slowestMs);
  }
  EXPECT_EQ(visasim::interleavedReads(), 0u) << "a reply reached another session's read";

  // The memory ends as each host's own writes left its region.
  for (const auto& host : hosts) {
    const Bytes memory = controller->readMemory(VI_A24_SPACE, host->region(), kRegionSize);
    EXPECT_TRUE(memory == host->model()) << "region at " << host->region() << " differs from its writes";
  }
  EXPECT_TRUE(controller->sharedBlocks().empty()) << "every shared block was given back";

  for (const ViSession session : sessions) {
    EXPECT_EQ(visasim::lockDepth(session), 0u);
    EXPECT_EQ(TELMOR_close(session), VI_SUCCESS);
  }
  EXPECT_EQ(visasim::openSessionCount(), 0u);
  std::printf("[  stress  ] %d hosts, %zu operations in %.2f s; the slowest call took %.1f ms\n", kHosts, operations,
              seconds, slowest);
  RecordProperty("operations", static_cast<int>(operations));
}

}  // namespace
