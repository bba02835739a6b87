// The gateway program's start, its wait for a signal and its clean shutdown.
#include "run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "gateway.h"
#include "host/module.h"
#include "registration.h"
#include "sim/plugin/telmor_mainframe.h"
#include "telmor/version.h"

namespace telmor::gateway {
namespace {

// Runs the gateway as a process: parse turns the command line into Options, startMainframe loads
// the simulated mainframe and fills inst0, and a Gateway then listens until a signal arrives. The
// order in run matters: signals are blocked before the mainframe and the gateway start, the
// mainframe is in place before the gateway opens, and the portmapper is told the port only once
// start has settled it. The exit status is 2 for a bad command line, 1 for a failed start and 0
// otherwise.
constexpr const char* kUsage =
    "usage: telmor_gateway [OPTION...]\n"
    "Serves the GPIB boards of the VISA library as a VXI-11 gateway (devices gpib<n>,<pad>[,<sad>]\n"
    "and inst0), by default the built-in simulated mainframe.\n"
    "  --description FILE   serve the simulated mainframe FILE describes\n"
    "  --listen ADDRESS     IPv4 address to listen on (default 0.0.0.0)\n"
    "  --port N             core channel port (default: any free port)\n"
    "  --abort-port N       abort channel port (default: any free port)\n"
    "  --max-recv-size N    largest device_write block (default 1024)\n"
    "  --no-portmapper      do not register with the system's portmapper\n"
    "  --trace              show the VISA calls of the simulated mainframe on standard error\n"
    "  --log-calls          one line per create_link, device_write, device_read and device_lock\n"
    "                       on standard error (flags, sizes, timeouts)\n"
    "  --help, --version    this text; the program's version\n";

struct Options {
  GatewayOptions gateway;
  std::optional<std::string> description;
  bool portmapper = true;
  bool trace = false;
};

// Anything left after the digits fails, so "80x" is refused, and a number too big for strtoul
// comes back as ULONG_MAX, above the limits used here. The null test covers an option that stands
// last without its value.
bool number(const char* text, unsigned long low, unsigned long high, unsigned long& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  value = std::strtoul(text, &end, 10);
  return *end == '\0' && value >= low && value <= high;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Only a look ahead: the ++i at the end of the loop consumes the value, and options without
    // one skip that step with continue.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long n = 0;
    if (arg == "--description" && value != nullptr) {
      options.description = value;
    } else if (arg == "--listen" && value != nullptr) {
      options.gateway.address = value;
    } else if (arg == "--port" && number(value, 0, 65535, n)) {
      options.gateway.port = static_cast<std::uint16_t>(n);
    } else if (arg == "--abort-port" && number(value, 0, 65535, n)) {
      options.gateway.abortPort = static_cast<std::uint16_t>(n);
    } else if (arg == "--max-recv-size" && number(value, 1, 1u << 24, n)) {
      options.gateway.maxRecvSize = n;
    } else if (arg == "--no-portmapper") {
      options.portmapper = false;
      continue;
    } else if (arg == "--trace") {
      options.trace = true;
      continue;
    } else if (arg == "--log-calls") {
      options.gateway.log = [](const std::string& line) {
        // Static, so that all copies of this function object share one mutex and lines from
        // different threads do not mix.
        static std::mutex mutex;
        std::lock_guard guard(mutex);
        std::cerr << "telmor_gateway: " << line << std::endl;
      };
      continue;
    } else {
      // A missing or out-of-range value ends up here too: "--port 70000" fails number and is
      // reported as a bad option.
      std::cerr << "telmor_gateway: bad option " << arg << "\n" << kUsage;
      return std::nullopt;
    }
    ++i;
  }
  return options;
}

std::string programFolder() {
  std::vector<char> path(4096);
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return ".";
  // readlink writes no terminating null, so the length has to come from n.
  const std::string file(path.data(), static_cast<std::size_t>(n));
  return file.substr(0, file.rfind('/'));
}

// Puts the simulated mainframe on the VISA library's GPIB bus; its controller is inst0.
bool startMainframe(const Options& options, GatewayOptions& gateway) {
  const std::string path = programFolder() + "/" + host::moduleFileName(TELMOR_MAINFRAME_LIBRARY);
  host::Library library;  // stays loaded: the mainframe lives as long as the process
  std::string error;
  if (!library.open(path, true, error)) {
    std::cerr << "telmor_gateway: cannot load the simulated mainframe: " << error << "\n";
    return false;
  }
  auto start = reinterpret_cast<TelmorMainframeStart>(library.symbol(TELMOR_MAINFRAME_START));
  TelmorMainframePlace place{};
  // Without --description the start function gets a null pointer instead of a file name.
  const char* description = options.description ? options.description->c_str() : nullptr;
  // The null test comes first, so start is called only if the symbol was found; any result but 0
  // is a failure, with its reason taken from place.message.
  if (start == nullptr || start(description, options.trace ? 1 : 0, &place) != 0) {
    std::cerr << "telmor_gateway: " << (start == nullptr ? "the mainframe library has no start" : place.message)
              << "\n";
    return false;
  }
  gateway.inst0 = DeviceAddress{place.board, place.primary, VI_NO_SEC_ADDR};
  return true;
}

}  // namespace

int run(int argc, char** argv) {
  // These two are looked for across the whole command line before parsing, so --help works even
  // next to a bad option.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (std::string_view(argv[i]) == "--version") {
      std::cout << "telmor_gateway " TELMOR_PROJECT_VERSION "\n";
      return 0;
    }
  }
  auto options = parse(argc, argv);
  if (!options) return 2;

  // Every thread inherits the blocked signals; the main thread takes them with sigwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Has to come before the Gateway is built: its constructor takes the options by value, so an
  // inst0 set afterwards would not reach it.
  if (!startMainframe(*options, options->gateway)) return 1;
  Gateway gateway(options->gateway);
  const std::string error = gateway.start();
  if (!error.empty()) {
    std::cerr << "telmor_gateway: " << error << "\n";
    return 1;
  }
  bool registered = false;
  if (options->portmapper) {
    const std::string refused = registerCoreChannel(gateway.port());
    // A refusal is only noted and the gateway keeps serving; registered stays false, so the
    // shutdown does not touch the portmapper again.
    registered = refused.empty();
    if (!registered) std::cerr << "telmor_gateway: note: " << refused << "\n";
  }
  std::cout << "telmor_gateway: listening on " << options->gateway.address << " port " << gateway.port()
            << ", abort port " << gateway.abortPort() << (registered ? ", registered with the portmapper" : "")
            << std::endl;

  int received = 0;
  // A signal that came during the start is not lost: being blocked, it stayed pending, and sigwait
  // returns at once.
  sigwait(&signals, &received);
  gateway.stop();
  if (registered) unregisterCoreChannel();
  std::cout << "telmor_gateway: stopped" << std::endl;
  return 0;
}

}  // namespace telmor::gateway
