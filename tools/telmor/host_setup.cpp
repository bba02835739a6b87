// Setting the process up as a VISA host.
#include "host_setup.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform.h"
#include "sim/plugin/telmor_mainframe.h"

namespace telmor::cli {
namespace {

// The component builds the image path in 128 bytes, its terminating NUL included.
constexpr std::size_t kImagePathRoom = 128;
constexpr const char* kImageTail = "/winnt/bin/TELMOR.mem";

// VXIPNPPATH, when it is not set, becomes the framework folder of the build or install
// that this program belongs to: <folder of the program>/../vxipnp.
void setFrameworkFolder(const std::string& programFolder) {
  if (environment("VXIPNPPATH") != nullptr || programFolder.empty()) return;
  const std::filesystem::path folder = std::filesystem::path(programFolder).parent_path() / "vxipnp";
  std::error_code error;
  if (!std::filesystem::exists(folder.string() + kImageTail, error)) return;
  const std::string text = folder.generic_string();
  setEnvironment("VXIPNPPATH", text);
  if (text.size() + std::string(kImageTail).size() >= kImagePathRoom)
    std::cerr << "telmor: note: the image path " << text << kImageTail << " is longer than the component's "
              << kImagePathRoom - 1 << " characters; a download will fail (set VXIPNPPATH to a shorter folder)\n";
}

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
  setFrameworkFolder(programFolder);
  Connection connection;
  if (options.visa) {
    // The stand-in shows its readable trace when this is set as it loads.
    if (options.trace) setEnvironment("VISASIM_TRACE", "stderr");
    host::Library library;  // never unloaded: it serves the process to the end
    std::string error;
    if (!library.open(*options.visa, true, error)) throw Failure{kExitSetup, "cannot load the VISA library: " + error};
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
