// What the component's readers share of the C library: a FILE that closes itself, and
// white space as the C locale's isspace() knows it, without depending on the locale.
#pragma once

#include <cstdio>
#include <memory>

namespace telmor::config {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace telmor::config
