// Setting and clearing environment variables in tests, on POSIX and Windows alike.
#pragma once

#include <cstdlib>
#include <string>

namespace telmor::test {

inline void setEnv(const std::string& name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unsetEnv(const std::string& name) {
#if defined(_WIN32)
  _putenv_s(name.c_str(), "");
#else
  unsetenv(name.c_str());
#endif
}

}  // namespace telmor::test
