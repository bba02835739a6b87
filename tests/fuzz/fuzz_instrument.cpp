// A simulated message-based instrument (the built-in DMM's text interface): the input is a
// host's message, sent byte by byte as Byte Available with END on its last byte.  Whatever
// it holds, the response comes out whole and ended, and the next query is answered.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sim/instrument.h"
#include "sim/mainframe.h"

using namespace telmor::fuzz;
using telmor::sim::Instrument;

namespace {

std::string drain(Instrument& instrument) {
  std::string out;
  while (instrument.responsePending()) {
    const auto word = instrument.byteRequest();
    FUZZ_CHECK(word.has_value());
    out.push_back(static_cast<char>(*word & 0xFF));
    if ((*word & Instrument::kEnd) != 0) break;
  }
  FUZZ_CHECK(!instrument.responsePending());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const telmor::sim::DeviceModel dmm = telmor::sim::defaultMainframe().devices[2];
  Instrument instrument(*dmm.text, dmm.manufacturer, dmm.modelCode);
  for (std::size_t i = 0; i < size; ++i) instrument.byteAvailable(data[i], i + 1 == size);
  const std::string response = drain(instrument);
  if (!response.empty()) FUZZ_CHECK(response.back() == '\n');
  for (const char c : std::string("*IDN?\n")) instrument.byteAvailable(static_cast<std::uint8_t>(c), c == '\n');
  FUZZ_CHECK(drain(instrument) == "SIMULATED,DMM-320,0001,1.0\n");
  return 0;
}
