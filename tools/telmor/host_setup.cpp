// Setting the process up as a VISA host.
#include "host_setup.h"


#include "framework.h"
#include "platform.h"
#include "sim/plugin/telmor_mainframe.h"

namespace telmor::cli {
namespace {

Connection startMainframe(const HostOptions& options, const std::string& programFolder) {
  const std::string file = host::moduleFileName(TELMOR_MAINFRAME_LIBRARY);
  const std::string path = programFolder.empty() ? file : programFolder + "/" + file;
  // The library brings the VISA stand-in; loaded globally, it serves the component.
  host::Library library;  // never unloaded: it serves the process to the end
  std::string error;
  if (!library.open(path, true, error)) throw Failure{kExitSetup, "cannot load the simulated mainframe: " + error};
  auto start = reinterpret_cast<TelmorMainframeStart>(library.symbol(TELMOR_MAINFRAME_START));
  if (start == nullptr) throw Failure{kExitSetup, path + ": export " TELMOR_MAINFRAME_START " is missing"};
  TelmorMainframePlace place{};
  const char* description = options.description ? options.description->c_str() : nullptr;
  if (start(description, options.trace ? 1 : 0, &place) != 0) throw Failure{kExitSetup, place.message};
  Connection connection;
  connection.interfaceName = place.interfaceName;
  connection.primary = place.primary;
  return connection;
}

}  // namespace

Connection setUpHost(const HostOptions& options, host::Module& module) {
  const std::string programFolder = executableFolder();
  useBuildFramework(programFolder);
  Connection connection;
  if (options.visa) {
    // The stand-in shows its readable trace when this is set as it loads.
    if (options.trace) setEnvironment("VISASIM_TRACE", "stderr");
    // Checked before the component loads, so that a library that is no VISA library is
    // named rather than the component's unresolved symbols.
    const std::string error = host::loadVisaLibrary(*options.visa);
    if (!error.empty()) throw Failure{kExitSetup, "cannot use the VISA library: " + error};
    connection.visaLibrary = *options.visa;
  } else {
    connection = startMainframe(options, programFolder);
  }
  if (!module.load(options.module)) {
    // By name, the library path comes first and the program's own folder after it.
    const std::string error = module.error();
    const bool byName = options.module.find_first_of("/\\") == std::string::npos;
    if (!byName || programFolder.empty() || !module.load(programFolder + "/" + host::moduleFileName(options.module)))
      throw Failure{kExitSetup, "cannot load the component: " + error};
  }
  return connection;
}

}  // namespace telmor::cli
