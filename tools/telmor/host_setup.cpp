// Setting the process up as a VISA host.
#include "host_setup.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "framework.h"
#include "platform.h"
#include "sim/plugin/telmor_mainframe.h"

namespace telmor::cli {
namespace {

// The folders where the program looks for the libraries it loads by file name: its own
// (a build puts them beside it), then the install's plug-in folder, fixed at build time.
std::vector<std::string> libraryFolders(const std::string& programFolder) {
  std::vector<std::string> folders;
  if (!programFolder.empty()) folders.push_back(programFolder);
#if defined(TELMOR_PLUGIN_FOLDER)
  folders.push_back(TELMOR_PLUGIN_FOLDER);
#endif
  return folders;
}

Connection startMainframe(const HostOptions& options, const std::string& programFolder) {
  const std::string file = host::moduleFileName(TELMOR_MAINFRAME_LIBRARY);
  std::string path = programFolder.empty() ? file : programFolder + "/" + file;
  std::error_code unreadable;
  for (const std::string& folder : libraryFolders(programFolder)) {
    if (std::filesystem::exists(folder + "/" + file, unreadable)) {
      path = folder + "/" + file;
      break;
    }
  }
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
    // By name, the library path comes first and the program's folders after it.
    const std::string error = module.error();
    const bool byName = options.module.find_first_of("/\\") == std::string::npos;
    bool loaded = false;
    if (byName) {
      for (const std::string& folder : libraryFolders(programFolder)) {
        loaded = module.load(folder + "/" + host::moduleFileName(options.module));
        if (loaded) break;
      }
    }
    if (!loaded) throw Failure{kExitSetup, "cannot load the component: " + error};
  }
  return connection;
}

}  // namespace telmor::cli
