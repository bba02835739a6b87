// The walk over the controller's logical-address list shared by discovery and the device map.
#pragma once

#include <cstring>

#include "controller/reply_scan.h"

namespace telmor::controller {

// Walks a NUL-terminated list from its start.  At each position a decimal number is read
// (white space before it skipped) and passed to `visit`; a position holding something
// else is passed over.  The walk then moves past the next ","; it ends where only white
// space is left, where no "," follows, or when `visit` returns false.
template <typename Visit>
void walkAddressList(const char* list, Visit visit) {
  const char* const end = list + std::strlen(list);  // once: the walk is linear in the list
  const char* position = list;
  for (;;) {
    ReplyScanner scan(position, end);
    if (scan.atEnd()) return;
    long long number = 0;
    if (scan.decimal(number) && !visit(number)) return;
    const void* comma = std::memchr(position, ',', static_cast<std::size_t>(end - position));
    if (comma == nullptr) return;
    position = static_cast<const char*>(comma) + 1;
  }
}

}  // namespace telmor::controller
