// Test child processes: fork, exec, read the first line, stop by pid.
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace telmor::test {
namespace {

using Clock = std::chrono::steady_clock;

// Waits up to `ms` for `pid` to exit; its status, or -1.
int awaitExit(pid_t pid, int ms) {
  // A pidfd becomes readable when its process exits, which lets poll() put a time limit on the
  // wait; waitpid has none of its own.
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (handle >= 0) {
    pollfd gone{handle, POLLIN, 0};
    ::poll(&gone, 1, ms);
    ::close(handle);
  }
  int status = 0;
  // After a poll that ran out, WNOHANG makes waitpid return 0, which becomes -1. Without a pidfd
  // the call blocks until the child exits, whatever ms says.
  if (::waitpid(pid, &status, handle >= 0 ? WNOHANG : 0) != pid) return -1;
  // A signal is reported the way shells do, so SIGKILL gives 128 + 9 = 137. Neither form can be
  // mistaken for the -1 above.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> withLoopback(const std::vector<std::string>& arguments) {
  std::vector<std::string> all{"--listen", "127.0.0.1"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

}  // namespace

// Finds a program next to the running test: /b/some_test and "tool" give /b/tool. If the link
// cannot be read, "./x" leads to the current directory.
std::string buildProgram(const std::string& name) {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string self = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("./x");
  return self.substr(0, self.rfind('/') + 1) + name;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
  int out[2];
  int in[2];
  // Close-on-exec keeps the original pipe ends out of the new program, while the dup2 copies
  // survive. Otherwise the child would hold a write end of its own stdin and never see it end.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(in[0], STDIN_FILENO);
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of all, which must not change before execv.
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  output_ = out[0];
  input_ = in[1];
  if (pid_ < 0) return;
  // One deadline for the whole first line; the time left is worked out anew before each read. On
  // timeout, error or end of output the banner stays unset and the child is left for the
  // destructor to stop.
  const auto until = Clock::now() + std::chrono::seconds(20);
  std::string text;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd readable{output_, POLLIN, 0};
    if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) != 1) return;
    char chunk[256];
    const ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got <= 0) return;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  banner_ = text.substr(0, text.find('\n'));
}

void ChildProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

int ChildProcess::wait(int ms) {
  if (pid_ <= 0) return -1;
  const int status = awaitExit(pid_, ms);
  // After a timeout the pid is kept, so the caller can wait again. Once the child is reaped its
  // number may be reused, so it must not be signalled any more.
  if (status != -1) pid_ = -1;
  return status;
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Collects the killed child so that no zombie remains.
  awaitExit(pid_, 10000);
  pid_ = -1;
}

// Returns the child's own status after SIGTERM, or -1 if it was still running after 10 seconds and
// had to be killed.
int ChildProcess::terminate() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  const int status = awaitExit(pid_, 10000);
  if (status == -1) {
    ::kill(pid_, SIGKILL);
    awaitExit(pid_, 10000);
  }
  pid_ = -1;
  return status;
}

ChildProcess::~ChildProcess() {
  // The pipes stay open until the child has stopped, so it meets neither end of input nor a broken
  // output pipe on its way out.
  terminate();
  closeInput();
  if (output_ >= 0) ::close(output_);
}

Gateway::Gateway(const std::vector<std::string>& arguments, const std::string& program)
    : process(buildProgram(program), withLoopback(arguments)) {
  unsigned core = 0;
  unsigned abortChannel = 0;
  // The ports come from the child's first line: "x port 4000, abort port 4001" gives 4000 and
  // 4001. They are set only if both numbers are found.
  const auto at = process.banner().find(" port ");
  if (at != std::string::npos &&
      std::sscanf(process.banner().c_str() + at, " port %u, abort port %u", &core, &abortChannel) == 2) {
    port = static_cast<std::uint16_t>(core);
    abortPort = static_cast<std::uint16_t>(abortChannel);
  }
}

}  // namespace telmor::test
