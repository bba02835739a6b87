// The interpreter download inside TELMOR_open: discovery finds a free address, then the
// controller answers "dcisetuppi?" with the first reply of the input and "LaSaddr?" with
// the second.
#include <cstdint>

#include "fuzz_support.h"
#include "telmor/TELMOR32.h"

using namespace telmor::fuzz;

namespace {
const Bytes kImage(48, 0xC3);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  useFrameworkFolder("download", &kImage);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Replies replies(data, size);
  AnsweringDevice& controller = bus({});
  controller.answer = [&](ViUInt16 secondary, std::span<const std::uint8_t> message) -> std::vector<Bytes> {
    if (secondary != VI_NO_SEC_ADDR) return {};
    const auto text = [](const char* t) { return Bytes(t, t + std::char_traits<char>::length(t)); };
    if (startsWith(message, "Laddrs?")) return {text("0\r\n")};
    if (startsWith(message, "RmEntry? ")) return {text("0,0,0,0,1,0,4000,1,0,0,0\r\n")};
    if (startsWith(message, "dcisetuppi? ")) return {replies.at(0)};
    if (startsWith(message, "LaSaddr? ")) return {replies.at(1)};
    return {};
  };

  ViSession session = 0xDEAD;
  const ViStatus status = TELMOR_open("GPIB0", kPrimary, VI_NO_SEC_ADDR, &session);
  // An address reply past the GPIB's secondary addresses names a resource that the VISA
  // library refuses to open.
  FUZZ_CHECK(status == VI_SUCCESS || status == VI_ERROR_IO || status == VI_ERROR_INV_RSRC_NAME ||
             status == VI_ERROR_RSRC_NFOUND);
  const auto& sent = controller.messages;
  const Bytes& setup = replies.at(0);
  const bool refused = !setup.empty() && setup[0] == '$';
  if (refused) FUZZ_CHECK(status == VI_ERROR_IO);
  // Discovery, the setup query, then (unless refused) the download command, the image
  // and the address query.
  FUZZ_CHECK(sent.size() == (refused ? 3u : 6u));
  FUZZ_CHECK(startsWith(sent[2], "dcisetuppi? 240,255,48,2000"));
  if (!refused) FUZZ_CHECK(sent[4] == kImage);
  if (status < 0) {
    FUZZ_CHECK(session == 0);
    FUZZ_CHECK(visasim::openSessionCount() == 0);
  } else {
    FUZZ_CHECK(visasim::openSessionCount() == 3);
    FUZZ_CHECK(TELMOR_close(session) == VI_SUCCESS);
  }
  return 0;
}
