// The state of one run: the loaded component's exports, the data session (opened when a
// command first needs it, closed at the end), results that later commands may refer to,
// and how failures leave the program.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "host/module.h"
#include "visa/visa.h"

namespace telmor::cli {

// Exit statuses of the program.
inline constexpr int kExitFailed = 1;  // an operation failed: an error status, a demo check, a file
inline constexpr int kExitUsage = 2;   // the command line or script is wrong
inline constexpr int kExitSetup = 3;   // the component, the VISA library or the mainframe is not to be had

// Thrown to end the run: the one-line reason and the exit status.
struct Failure {
  int exitCode = kExitFailed;
  std::string message;
};

// "VI_ERROR_TMO (0xBFFF0015)"; a code without a name as "status 0x...".
std::string statusText(ViStatus status);

// Where the controller is reached.
struct Connection {
  std::string interfaceName = "GPIB0";
  ViUInt16 primary = 9;
  ViUInt16 secondary = VI_NO_SEC_ADDR;
  std::string visaLibrary;  // the library given with --visa; empty: the simulation's own
  std::string resource() const;  // "GPIB0::9::INSTR", as TELMOR_open addresses the controller
};

class Session {
 public:
  Session(const host::Exports& exports, std::string moduleFile, Connection connection, std::ostream& out);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // An export the command calls; a missing one ends the run.
  template <typename F>
  F need(F function, const char* name) const {
    if (function == nullptr) throw Failure{kExitSetup, moduleFile_ + ": export " + name + " is missing"};
    return function;
  }
  const host::Exports& exports() const { return exports_; }

  // The data session, opened with TELMOR_open on first use.
  ViSession data();
  // A negative status ends the run naming the command and the status; a positive one is
  // noted on standard error.  `routine` is a positive status that the export returns as
  // part of its ordinary work (TELMOR_getDevInfo passes on VI_SUCCESS_MAX_CNT from its
  // bounded read of the logical-address list): it is noted only with --trace, in words that say so.
  void check(ViStatus status, ViStatus routine = VI_SUCCESS) const;
  [[noreturn]] void fail(const std::string& reason) const;
  // A line on standard error about the command being run.
  void note(const std::string& text) const;

  // The command being run, as written; failures name it.
  void setCurrent(std::string text) { current_ = std::move(text); }
  const std::string& current() const { return current_; }
  const Connection& connection() const { return connection_; }
  void setTrace(bool trace) { trace_ = trace; }

  std::ostream& out;
  std::optional<ViUInt32> window;  // the window address that the most recent map gave
  ViUInt32 windowSize = 0;         // and the size it was asked for
  std::optional<ViUInt32> shared;  // the offset that the most recent alloc gave

 private:
  const host::Exports& exports_;
  std::string moduleFile_;
  Connection connection_;
  std::string current_;
  ViSession data_ = VI_NULL;
  bool open_ = false;
  bool trace_ = false;
};

}  // namespace telmor::cli
