// Reading a whole file that the user names, bounded: a directory is refused, a regular file
// by its size before anything is read, and a pipe or device once it passes the limit.
#pragma once

#include <cstddef>
#include <string>

namespace telmor::host {

// Reads all of `path` into `bytes`.  Returns false with `problem` set to a short reason
// ("is a directory, not a file", "does not exist", "cannot be read", "is larger than
// 32 MiB") when the file cannot be had whole within `limit` bytes.
bool readBoundedFile(const std::string& path, std::size_t limit, std::string& bytes, std::string& problem);

// "32 MiB", "4 KiB", "100 bytes".
std::string sizeText(std::size_t bytes);

}  // namespace telmor::host
