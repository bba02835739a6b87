// Runs a body that may throw behind the C boundary of the vi* functions, turning any
// exception into a status.
#pragma once

#include <new>

#include "visa/visa.h"

namespace visasim::detail {

template <typename Body>
ViStatus guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return VI_ERROR_ALLOC;
  } catch (...) {
    return VI_ERROR_SYSTEM_ERROR;
  }
}

}  // namespace visasim::detail
