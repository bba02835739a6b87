// What the program needs of the operating system: its own folder, the environment, and
// libraries loaded by path with their symbols.
#pragma once

#include <string>

namespace telmor::cli {

// The folder that holds the running executable ("" when it cannot be found).
std::string executableFolder();

// The value of an environment variable, or nullptr when it is not set.
const char* environment(const char* name);
void setEnvironment(const char* name, const std::string& value);

// The platform's file name of a shared library: libNAME.so, NAME.dll.
std::string libraryFileName(const std::string& name);

// A shared library loaded by path; it stays loaded for the life of the process, as the
// VISA library and the simulated mainframe must.
class Library {
 public:
  // `global`: its symbols (and those of the libraries it brings) serve libraries loaded
  // later.  Returns false with `error` set when it cannot be loaded.
  bool open(const std::string& path, bool global, std::string& error);
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace telmor::cli
