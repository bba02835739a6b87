// 16 threads on 4 GPIB-VXI sessions of one interface at once: registers, memory, 16-bit
// blocks and word-serial queries.  No reply may reach another exchange, nothing may
// deadlock, and the memory must end as the threads wrote it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library_fixture.h"

namespace telmor::test {
namespace {

constexpr int kThreads = 16;
constexpr int kOperations = 400;  // per thread
constexpr ViUInt32 kRegion = 0x4000;  // each thread writes only its own region of the digitizer's memory
constexpr ViUInt32 kDigitizerBase = 0x400000;
constexpr auto kDeadlock = std::chrono::seconds(180);

using Bytes = std::vector<std::uint8_t>;

struct Worker {
  int index = 0;
  ViSession vi = 0;
  bool absolute = false;  // a MEMACC session: offsets include the memory's base
  bool queries = false;   // a session on the message-based device: word-serial queries too
  ViSession query = 0;
  Bytes model = Bytes(kRegion, 0);
  ViUInt16 id = 0;  // the digitizer's ID register
  std::vector<std::string> failures;

  ViUInt32 offset(ViUInt32 at) const {
    return (absolute ? kDigitizerBase : 0) + static_cast<ViUInt32>(index) * kRegion + at;
  }
  void fail(const std::string& what, ViStatus status) {
    if (failures.size() < 10) failures.push_back("thread " + std::to_string(index) + ": " + what + " " + std::to_string(status));
  }

  void run() {
    std::mt19937 random(static_cast<unsigned>(index) * 7919u + 3);
    auto pick = [&](ViUInt32 size) { return std::uniform_int_distribution<ViUInt32>(0, (kRegion - size) / 2)(random) * 2; };
    for (int i = 0; i < kOperations; ++i) {
      switch (random() % 4) {
        case 0: {  // one word out and back
          const ViUInt32 at = pick(2);
          const auto value = static_cast<ViUInt16>(random());
          ViStatus s = viOut16(vi, VI_A24_SPACE, offset(at), value);
          if (s < 0) fail("viOut16", s);
          model[at] = static_cast<std::uint8_t>(value >> 8);
          model[at + 1] = static_cast<std::uint8_t>(value);
          ViUInt16 back = 0;
          s = viIn16(vi, VI_A24_SPACE, offset(at), &back);
          if (s < 0 || back != value) fail("viIn16 after viOut16", s);
          break;
        }
        case 1: {  // a 16-bit block out, and the whole region back
          const ViUInt32 words = 1 + random() % 256;
          const ViUInt32 at = pick(words * 2);
          std::vector<ViUInt16> block(words);
          for (ViUInt16& w : block) w = static_cast<ViUInt16>(random());
          ViStatus s = viMoveOut16(vi, VI_A24_SPACE, offset(at), words, block.data());
          if (s < 0) fail("viMoveOut16", s);
          for (ViUInt32 k = 0; k < words; ++k) {
            model[at + 2 * k] = static_cast<std::uint8_t>(block[k] >> 8);
            model[at + 2 * k + 1] = static_cast<std::uint8_t>(block[k]);
          }
          std::vector<ViUInt16> all(kRegion / 2);
          s = viMoveIn16(vi, VI_A24_SPACE, offset(0), all.size(), all.data());
          if (s < 0) fail("viMoveIn16", s);
          for (std::size_t k = 0; k < all.size(); ++k)
            if (all[k] != (model[2 * k] << 8 | model[2 * k + 1])) {
              fail("viMoveIn16 read back another value at word " + std::to_string(k), s);
              break;
            }
          break;
        }
        case 2: {  // a configuration register
          ViUInt16 value = 0;
          const ViStatus s = viIn16(vi, VI_A16_SPACE, absolute ? 0xC000 + 64 * 8 : 0, &value);
          if (s < 0 || value != id) fail("viIn16 of the ID register", s);
          break;
        }
        default: {  // a word-serial query of the message-based device
          if (!queries) break;
          ViUInt32 response = 0;
          const ViStatus s = viVxiCommandQuery(query, VI_VXI_CMD16_RESP16, 0xFCFF, &response);
          if (s < 0 || response != 0x42) fail("viVxiCommandQuery", s);
          break;
        }
      }
    }
  }
};

TEST_F(LibraryFixture, LibraryStressSixteenThreadsOnFourSessions) {
  visasim::setTimeScale(0.05);
  const ViSession sessions[4] = {open("GPIB-VXI0::8::INSTR"), open("GPIB-VXI0::8::INSTR"), open("GPIB-VXI0::MEMACC"),
                                 open("GPIB-VXI0::16::INSTR")};
  const std::set<ViSession> component = componentSessions();
  visasim::setTraceEnabled(false);
  std::vector<Worker> workers(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    Worker& w = workers[i];
    w.index = i;
    const int which = i % 4;
    // The session on the message-based device queries it; its memory goes through the first.
    w.vi = sessions[which == 3 ? 0 : which];
    w.absolute = which == 2;
    w.queries = which == 3;
    w.query = sessions[3];
    w.id = controller->readRegister(8, 0).value();
    w.model = controller->readMemory(VI_A24_SPACE, kDigitizerBase + static_cast<ViUInt32>(i) * kRegion, kRegion);
  }
  std::mutex mutex;
  std::condition_variable finished;
  int done = 0;
  std::vector<std::thread> threads;
  for (Worker& w : workers)
    threads.emplace_back([&, worker = &w] {
      worker->run();
      std::lock_guard guard(mutex);
      ++done;
      finished.notify_all();
    });
  {
    std::unique_lock guard(mutex);
    if (!finished.wait_for(guard, kDeadlock, [&] { return done == kThreads; })) {
      ADD_FAILURE() << "deadlock: " << done << " of " << kThreads << " threads finished";
      std::abort();  // the threads cannot be joined
    }
  }
  for (std::thread& t : threads) t.join();

  for (const Worker& w : workers) {
    for (const std::string& f : w.failures) ADD_FAILURE() << f;
    EXPECT_EQ(controller->readMemory(VI_A24_SPACE, kDigitizerBase + static_cast<ViUInt32>(w.index) * kRegion, kRegion),
              w.model)
        << "thread " << w.index;
  }
  EXPECT_EQ(visasim::interleavedReads(), 0u);
  expectNoComponentLock(component);
}

}  // namespace
}  // namespace telmor::test
