// The mainframe description reader of the simulator: the input is a description text.
// A text is either read whole or refused with one line that says where and why.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sim/description.h"

using namespace telmor::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto description = telmor::sim::parseDescription(text, "fuzz.toml", error);
  if (description) {
    FUZZ_CHECK(!description->mainframe.devices.empty());
    FUZZ_CHECK(description->primary <= 30);
  } else {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(error.find('\n') == std::string::npos);
    FUZZ_CHECK(error.rfind("fuzz.toml", 0) == 0);
  }
  return 0;
}
