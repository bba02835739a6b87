// TELMOR32, the component that serves GPIB-VXI interfaces, loaded by name once per process.
#pragma once

#include <string>

#include "host/module.h"

namespace visasim::detail {

// The component's exports, loading it at the first call: by name through the system's
// search path first, then from this library's own folder.  Before it loads, this library
// is put into the global scope so that the component's vi* calls bind to it.  Null when it
// cannot be had; `error` then says why.
const telmor::host::Exports* component(std::string& error);

}  // namespace visasim::detail
