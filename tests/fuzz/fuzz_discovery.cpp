// Interpreter discovery inside TELMOR_open: the controller answers "Laddrs?" with the
// first reply of the input and each "RmEntry?" with the next one.  There is no image
// file, so an open either finds the interpreter or fails before any download command.
#include <cstdint>

#include "fuzz_support.h"
#include "telmor/TELMOR32.h"

using namespace telmor::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  useFrameworkFolder("discovery", nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Replies replies(data, size);
  std::size_t next = 1;
  AnsweringDevice& controller = bus({});
  controller.answer = [&](ViUInt16 secondary, std::span<const std::uint8_t> message) -> std::vector<Bytes> {
    if (secondary != VI_NO_SEC_ADDR) return {};
    if (startsWith(message, "Laddrs?")) return {replies.at(0)};
    if (startsWith(message, "RmEntry? ")) return {replies.at(next++)};
    return {};
  };

  ViSession session = 0xDEAD;
  const ViStatus status = TELMOR_open("GPIB0", kPrimary, VI_NO_SEC_ADDR, &session);
  // An entry may name a secondary address that the VISA library refuses to open.
  FUZZ_CHECK(status == VI_SUCCESS || status == VI_ERROR_SYSTEM_ERROR || status == VI_ERROR_INV_RSRC_NAME ||
             status == VI_ERROR_RSRC_NFOUND);
  FUZZ_CHECK(!controller.messages.empty() && startsWith(controller.messages[0], "Laddrs?"));
  for (std::size_t i = 1; i < controller.messages.size(); ++i)
    FUZZ_CHECK(startsWith(controller.messages[i], "RmEntry? "));
  if (status < 0) {
    FUZZ_CHECK(session == 0);
    FUZZ_CHECK(visasim::openSessionCount() == 0);
  } else {
    FUZZ_CHECK(session != 0);
    FUZZ_CHECK(visasim::openSessionCount() == 3);
    FUZZ_CHECK(TELMOR_close(session) == VI_SUCCESS);
    FUZZ_CHECK(visasim::openSessionCount() == 0);
  }
  return 0;
}
