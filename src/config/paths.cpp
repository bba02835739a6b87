// The framework folder rule and the paths under it.
#include "config/paths.h"

#include <cstdlib>
#include <cstring>

#include "config/platform.h"

namespace telmor::config {

namespace {

#if defined(_WIN32)
constexpr char kDefaultFolder[] = "c:/vxipnp";
#else
// Off Windows there is no drive letter: the framework folder defaults to /opt.
constexpr char kDefaultFolder[] = "/opt/vxipnp";
#endif

// Appends `piece` at `length`; false when it and the terminating NUL do not fit.
bool append(char* buffer, std::size_t size, std::size_t& length, std::string_view piece) {
  if (piece.size() >= size - length) return false;
  std::memcpy(buffer + length, piece.data(), piece.size());
  length += piece.size();
  buffer[length] = '\0';
  return true;
}

}  // namespace

std::string_view frameworkFolder() {
  const char* value = std::getenv("VXIPNPPATH");
  std::string_view folder(value != nullptr ? value : kDefaultFolder);
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  return folder;
}

bool frameworkFolderIsSet() { return std::getenv("VXIPNPPATH") != nullptr; }

bool frameworkPath(char* buffer, std::size_t size, std::string_view tail) {
  return frameworkPathIn(frameworkFolder(), buffer, size, tail);
}

bool frameworkPathIn(std::string_view folder, char* buffer, std::size_t size, std::string_view tail) {
  if (size == 0) return false;
  buffer[0] = '\0';
  std::size_t length = 0;
  const bool fits = append(buffer, size, length, folder) &&
                    append(buffer, size, length, platformIsNtFamily() ? "/winnt" : "/win95") &&
                    append(buffer, size, length, tail);
  if (!fits) buffer[0] = '\0';
  return fits;
}

bool configurationPath(char* buffer, std::size_t size) {
  return frameworkPath(buffer, size, "/Sorvek/visaconf.ini");
}

bool imagePath(char* buffer, std::size_t size) {
  return frameworkPath(buffer, size, kImageTail);
}

}  // namespace telmor::config
