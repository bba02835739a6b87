// What the program needs of the operating system: its own folder and the environment.
// Libraries are loaded through host/module.h.
#pragma once

#include <string>

namespace telmor::cli {

// The folder that holds the running executable ("" when it cannot be found).
std::string executableFolder();

// The value of an environment variable, or nullptr when it is not set.
const char* environment(const char* name);
void setEnvironment(const char* name, const std::string& value);

}  // namespace telmor::cli
