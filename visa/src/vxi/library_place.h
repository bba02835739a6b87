// Where this library lives, and putting it into the process's global symbol scope.
#pragma once

#include <string>

namespace visasim::detail {

// The file this library was loaded from, and its folder ("" when it cannot be told).
std::string libraryFile();
std::string libraryFolder();

// Makes this library's symbols serve libraries loaded after it, even when the host loaded
// it with local scope (as Python's ctypes does).  Nothing to do on Windows, where the
// component imports from visa32.dll by name.
void promoteToGlobalScope();

// Points VXIPNPPATH at the framework folder of the build or install this library belongs
// to (<library folder>/../vxipnp) when it is not set and that folder holds the image.
void pointAtOwnFramework();

// The interpreter image's path that the component looks for, from VXIPNPPATH.
std::string interpreterImagePath();

}  // namespace visasim::detail
