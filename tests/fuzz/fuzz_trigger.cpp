// The software trigger: the controller answers "SrcTrig" with the input.
#include <algorithm>
#include <cstdint>

#include "fuzz_support.h"
#include "telmor/TELMOR32.h"

using namespace telmor::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes reply(data, data + size);
  AnsweringDevice& controller = bus({VI_NO_SEC_ADDR, kInterpreterSecondary});
  controller.answer = [&](ViUInt16 secondary, std::span<const std::uint8_t> message) -> std::vector<Bytes> {
    if (secondary == VI_NO_SEC_ADDR && startsWith(message, "SrcTrig ")) return {reply};
    return {};
  };
  const LinkedSessions& sessions = linkedSessions(controller);

  const ViStatus status = TELMOR_assertTrigger(sessions.data, 0, VI_TRIG_PROT_DEFAULT);
  FUZZ_CHECK(status == VI_SUCCESS || status == VI_ERROR_INV_PROT || status == VI_ERROR_INV_SETUP ||
             status == VI_ERROR_LINE_IN_USE || status == VI_ERROR_SYSTEM_ERROR);
  // The reply is read with a count of 20: a "$" past those bytes is never seen.
  const auto seen = reply.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(reply.size(), 20));
  if (std::find(reply.begin(), seen, '$') == seen) FUZZ_CHECK(status == VI_SUCCESS);
  sessions.checkClean();
  return 0;
}
