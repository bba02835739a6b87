// A program a test starts (a gateway, a second client), talking on loopback only; the test
// stops exactly that process, by its id.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace telmor::test {

class ChildProcess {
 public:
  // Starts `program` with `arguments` and waits up to 20 s for its first line of output.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~ChildProcess();  // terminate()
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The first line, empty when none came.
  const std::string& banner() const { return banner_; }
  // Closes its standard input (a signal to programs that wait on it).
  void closeInput();
  // Waits up to `ms` for it to exit by itself; its exit status, or -1.
  int wait(int ms);
  // SIGKILL, as a crash would end it; returns once it is gone.
  void kill();
  // SIGTERM; its exit status, or -1 when it did not exit within 10 s (it is then killed).
  int terminate();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string banner_;
};

// A gateway program of this build on loopback: "--listen 127.0.0.1" and `arguments`.
struct Gateway {
  explicit Gateway(const std::vector<std::string>& arguments = {"--no-portmapper"},
                   const std::string& program = "vxi11_test_gateway");
  bool started() const { return port != 0; }
  ChildProcess process;
  std::uint16_t port = 0;
  std::uint16_t abortPort = 0;
};

// A program of this build: the test program's folder, then `name`.
std::string buildProgram(const std::string& name);

}  // namespace telmor::test
