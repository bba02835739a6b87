// The device count and the device map: the controller answers "Laddrs?" with the input.
#include <cstdint>

#include "fuzz_support.h"
#include "telmor/TELMOR32.h"

using namespace telmor::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes list(data, data + size);
  AnsweringDevice& controller = bus({VI_NO_SEC_ADDR, kInterpreterSecondary});
  controller.answer = [&](ViUInt16 secondary, std::span<const std::uint8_t> message) -> std::vector<Bytes> {
    if (secondary == VI_NO_SEC_ADDR && startsWith(message, "Laddrs?")) return {list};
    return {};
  };
  const LinkedSessions& sessions = linkedSessions(controller);

  ViUInt16 count = 0x5A5A;
  const ViStatus counted = TELMOR_numDevs(sessions.data, &count);
  FUZZ_CHECK(counted >= 0);
  // Every device counted ends at a separator, or at the end of what was read.
  std::size_t separators = 1;
  for (const std::uint8_t c : list) separators += (c == ',' || c == '\r') ? 1 : 0;
  FUZZ_CHECK(count <= separators);

  ViUInt32 map[8];
  for (ViUInt32& word : map) word = 0x5A5A5A5A;
  FUZZ_CHECK(TELMOR_getDevs(sessions.data, map) >= 0);
  FUZZ_CHECK((map[kInterpreterLa / 32] & (1u << (kInterpreterLa % 32))) == 0);
  // Nothing without a digit in the list sets a bit.
  const bool digits = std::any_of(list.begin(), list.end(), [](std::uint8_t c) { return c >= '0' && c <= '9'; });
  if (!digits) {
    for (const ViUInt32 word : map) FUZZ_CHECK(word == 0);
    FUZZ_CHECK(count == 0);
  }
  FUZZ_CHECK(controller.messages.size() == 2);
  sessions.checkClean();
  return 0;
}
