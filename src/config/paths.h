// The framework folder and the two paths built on it: the configuration file and the
// interpreter image.
#pragma once

#include <cstddef>
#include <string_view>

namespace telmor::config {

// Room for the configuration-file path and for the image path, terminating NUL included.
inline constexpr std::size_t kConfigPathSize = 256;
inline constexpr std::size_t kImagePathSize = 128;

// VXIPNPPATH, or the platform's default folder when it is not set, less one trailing
// "/" or "\".  The view points into the environment or at a constant string.
std::string_view frameworkFolder();

// Whether VXIPNPPATH is set, so that frameworkFolder() is its value and not the default.
bool frameworkFolderIsSet();

// The framework folder, "/winnt" or "/win95" by the platform family, then `tail`
// ("/Sorvek/visaconf.ini", "/bin/TELMOR.mem"), built into `buffer` of `size` bytes.
// A path that does not fit is refused: false, and `buffer` holds the empty string.
bool frameworkPath(char* buffer, std::size_t size, std::string_view tail);
// The same under a framework folder given by the caller (no trailing separator).
bool frameworkPathIn(std::string_view folder, char* buffer, std::size_t size, std::string_view tail);

// The tail of the image path under the framework folder.
inline constexpr std::string_view kImageTail = "/bin/TELMOR.mem";

// The path of visaconf.ini, in a buffer of kConfigPathSize bytes.
bool configurationPath(char* buffer, std::size_t size);
// The path of the interpreter image TELMOR.mem, in a buffer of kImagePathSize bytes.
bool imagePath(char* buffer, std::size_t size);

}  // namespace telmor::config
