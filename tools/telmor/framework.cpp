// Finding and describing the framework folder and the interpreter image under it.
#include "framework.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "config/paths.h"
#include "platform.h"

namespace telmor::cli {
namespace {

// The image path under `folder`, or "" when it does not fit the component's buffer.
std::string imagePathIn(const std::string& folder) {
  char path[config::kImagePathSize] = {};
  // A path that does not fit comes back as an empty string, never cut short, so callers can test
  // with empty() and cannot mistake part of a path for the image.
  return config::frameworkPathIn(folder, path, sizeof path, config::kImageTail) ? std::string(path) : std::string();
}

// Asks for a regular file and then peeks at its first byte, because opening alone does not show
// that data can be read. An empty file therefore counts as not readable.
bool readableFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  std::ifstream file(path, std::ios::binary);
  return file && file.peek() != std::ifstream::traits_type::eof();
}

}  // namespace

void useBuildFramework(const std::string& programFolder) {
  // A folder the user has set always wins, and without a program folder there is nothing to derive
  // one from.
  if (config::frameworkFolderIsSet() || programFolder.empty()) return;
  // The folder is a sibling of the program's own: /build/bin gives /build/vxipnp.
  const std::string folder = (std::filesystem::path(programFolder).parent_path() / "vxipnp").generic_string();
  const std::string image = imagePathIn(folder);
  if (image.empty()) {
    std::cerr << "telmor: note: the build's framework folder " << folder << " makes an image path longer than the "
              << config::kImagePathSize - 1 << " characters the component allows; set VXIPNPPATH to a shorter folder\n";
    return;
  }
  std::error_code error;
  // The variable is set only when the image is there; otherwise the component's default folder
  // stays in force, and imageProblem() describes that one.
  if (std::filesystem::exists(image, error)) setEnvironment("VXIPNPPATH", folder);
}

std::string imageProblem() {
  const std::string folder(config::frameworkFolder());
  const std::string origin = config::frameworkFolderIsSet() ? "from VXIPNPPATH" : "the default, VXIPNPPATH is not set";
  char path[config::kImagePathSize] = {};
  if (!config::imagePath(path, sizeof path))
    return "the interpreter image path under the framework folder " + folder + " (" + origin +
           ") is longer than the " + std::to_string(config::kImagePathSize - 1) + " characters the component allows";
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  // A folder or an empty file at this path exists but fails here, so it is reported as not
  // readable rather than missing.
  if (exists && readableFile(path)) return {};
  return "the interpreter image " + std::string(path) + " (framework folder " + folder + ", " + origin + ") is " +
         (exists ? "not a readable file" : "missing");
}

}  // namespace telmor::cli
