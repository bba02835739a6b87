// What the fuzz targets share: splitting an input into the replies of a conversation, a
// device on the stand-in's bus that answers with them, sessions linked as TELMOR_open
// links them, and a check that stops the run with a message.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <string>
#include <string_view>
#include <vector>


#include "visasim/control.h"
#include "../support/environment.h"

namespace telmor::fuzz {

using Bytes = std::vector<std::uint8_t>;

// The name of the input being run, for the message of a failed check (set by the replay).
inline std::string& currentInput() {
  static std::string name;
  return name;
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s%s%s\n", file, line, what, currentInput().empty() ? "" : " on ",
               currentInput().c_str());
  std::abort();
}

#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) ::telmor::fuzz::fail(#condition, __FILE__, __LINE__); \
  } while (false)

// The replies of a conversation: the input cut at every byte 0x1E (record separator).
// A reply asked for past the last one is empty.
class Replies {
 public:
  Replies(const std::uint8_t* data, std::size_t size) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= size; ++i) {
      if (i == size || data[i] == kSeparator) {
        parts_.emplace_back(data + begin, data + i);
        begin = i + 1;
      }
    }
  }
  static constexpr std::uint8_t kSeparator = 0x1E;

  const Bytes& at(std::size_t i) const { return i < parts_.size() ? parts_[i] : empty_; }
  std::size_t size() const { return parts_.size(); }

 private:
  std::vector<Bytes> parts_;
  Bytes empty_;
};

inline bool startsWith(std::span<const std::uint8_t> bytes, std::string_view text) {
  return bytes.size() >= text.size() && std::equal(text.begin(), text.end(), bytes.begin());
}

// A device whose answers come from a function of the message: each write first drops
// what the last one left unread, then queues the replies the function gives.
class AnsweringDevice : public visasim::Device {
 public:
  using Answer = std::function<std::vector<Bytes>(ViUInt16 secondary, std::span<const std::uint8_t> message)>;

  // Answers every secondary address when `secondaries` is empty.
  explicit AnsweringDevice(std::vector<ViUInt16> secondaries) : secondaries_(std::move(secondaries)) {}

  bool answers(ViUInt16 secondary) const override {
    if (secondaries_.empty()) return true;
    for (const ViUInt16 s : secondaries_)
      if (s == secondary) return true;
    return false;
  }
  void write(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) override {
    out.discard(secondary);
    messages.emplace_back(message.begin(), message.end());
    if (answer)
      for (const Bytes& reply : answer(secondary, message)) out.reply(secondary, reply);
  }

  Answer answer;                // set for each input
  std::vector<Bytes> messages;  // every message written for the current input

 private:
  std::vector<ViUInt16> secondaries_;
};

// Points VXIPNPPATH at a folder of this process, with the interpreter image in it when
// one is given, so that no image elsewhere on the machine is found.
inline void useFrameworkFolder(const char* tag, const Bytes* image) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("telmor-fuzz-" + std::string(tag) + "-" + std::to_string(telmor::test::processId()));
  std::filesystem::create_directories(folder / "winnt" / "bin");
  if (image != nullptr) {
    std::ofstream file(folder / "winnt" / "bin" / "TELMOR.mem", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
  }
  telmor::test::setEnv("VXIPNPPATH", folder.string());
  struct Removal {
    std::filesystem::path folder;
    ~Removal() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  };
  static const Removal removal{folder};
}

inline constexpr ViUInt16 kPrimary = 9;
inline constexpr ViUInt16 kInterpreterSecondary = 5;
inline constexpr ViUInt16 kInterpreterLa = 240;

// The controller of a fuzz program, put once on a quiet stand-in (no trace: a run makes
// millions of calls; no waiting) at kPrimary.  Each input sets its answer; the messages
// of the last input are forgotten.
inline AnsweringDevice& bus(std::vector<ViUInt16> secondaries) {
  static const std::shared_ptr<AnsweringDevice> device = [&secondaries] {
    visasim::reset();
    visasim::setTraceEnabled(false);
    visasim::setTimeScale(0);
    auto made = std::make_shared<AnsweringDevice>(std::move(secondaries));
    visasim::attach(0, kPrimary, made);
    return made;
  }();
  device->messages.clear();
  device->answer = nullptr;
  return *device;
}

// The command and data sessions of an open controller on the bus, linked as TELMOR_open
// links them; opened once.
struct LinkedSessions {
  ViSession rm = 0, command = 0, data = 0;

  LinkedSessions() {
    FUZZ_CHECK(viOpenDefaultRM(&rm) == VI_SUCCESS);
    FUZZ_CHECK(viOpen(rm, "GPIB0::9::INSTR", VI_NULL, 0, &command) == VI_SUCCESS);
    FUZZ_CHECK(viOpen(rm, "GPIB0::9::5::INSTR", VI_NULL, 0, &data) == VI_SUCCESS);
    FUZZ_CHECK(viSetAttribute(data, VI_ATTR_USER_DATA, command) == VI_SUCCESS);
    FUZZ_CHECK(viSetAttribute(command, VI_ATTR_USER_DATA, kInterpreterLa) == VI_SUCCESS);
  }
  // After every export: nothing left locked, the data session's timeout back.
  void checkClean() const {
    FUZZ_CHECK(visasim::lockDepth(command) == 0);
    FUZZ_CHECK(visasim::lockDepth(data) == 0);
    ViUInt32 timeout = 0;
    FUZZ_CHECK(viGetAttribute(data, VI_ATTR_TMO_VALUE, &timeout) == VI_SUCCESS);
    FUZZ_CHECK(timeout == 2000);
  }
};

// The controller and its linked sessions, for the exports that take the data session.
inline const LinkedSessions& linkedSessions(AnsweringDevice& device) {
  (void)device;  // the bus must be up before the sessions open
  static const LinkedSessions sessions;
  return sessions;
}

}  // namespace telmor::fuzz
