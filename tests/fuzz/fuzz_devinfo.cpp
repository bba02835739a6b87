// Device information: the controller answers the device's "RmEntry?" with the first reply
// of the input, "RmEntry? 0" with the second, "RREG?" with the third and "Laddrs?" with
// the fourth.  Each input is run for a device at logical address 24 and for address 0.
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "telmor/TELMOR32.h"

using namespace telmor::fuzz;

namespace {

// Outputs of one TELMOR_getDevInfo call, kept in one struct so that they can be patterned and
// compared as a block.
struct Info {
  ViUInt16 manfId, modelCode, memSpace, devClass;
  ViUInt32 memBase, memSize;
  ViInt16 slot, mainframeLa, commanderLa;
  ViUInt16 immediateServant, gpibPrimary, gpibSecondary;
};

void describe(const Replies& replies, ViInt16 la) {
  AnsweringDevice& controller = bus({VI_NO_SEC_ADDR, kInterpreterSecondary});
  // The lambda holds references to this call's arguments, so it is valid only until describe
  // returns; bus() drops it before the next run.
  controller.answer = [&](ViUInt16 secondary, std::span<const std::uint8_t> message) -> std::vector<Bytes> {
    if (secondary != VI_NO_SEC_ADDR) return {};
    const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
    // Must come before the prefix test below, which also matches this text. For address 0 it is
    // the device's own query, so the second reply goes unused.
    if (text == "RmEntry? 0") return {replies.at(la == 0 ? 0 : 1)};
    if (startsWith(message, "RmEntry? ")) return {replies.at(0)};
    if (startsWith(message, "RREG? ")) return {replies.at(2)};
    if (text == "Laddrs?") return {replies.at(3)};
    return {};
  };
  const LinkedSessions& sessions = linkedSessions(controller);

  Info info;
  std::memset(&info, 0x5A, sizeof info);
  Info untouched;
  // A byte copy of the pattern, to show later that a refused call wrote no output.
  std::memcpy(&untouched, &info, sizeof info);
  const ViStatus status =
      TELMOR_getDevInfo(sessions.data, la, &info.manfId, &info.modelCode, &info.memSpace, &info.devClass, &info.memBase,
                        &info.memSize, &info.slot, &info.mainframeLa, &info.commanderLa, &info.immediateServant,
                        &info.gpibPrimary, &info.gpibSecondary);
  const Bytes& entry = replies.at(0);
  if (!entry.empty() && entry[0] == '$') {
    FUZZ_CHECK(status == VI_ERROR_RSRC_NFOUND);
    FUZZ_CHECK(std::memcmp(&info, &untouched, sizeof info) == 0);
    FUZZ_CHECK(controller.messages.size() == 1);
  } else {
    // Any other first reply, even an empty or malformed one, may be parsed or end in an I/O error.
    FUZZ_CHECK(status >= 0 || status == VI_ERROR_IO);
  }
  if (status >= 0) {
    // The table's "none" values are VISA's after the call.
    FUZZ_CHECK(info.slot != 255);
    FUZZ_CHECK(info.gpibSecondary != 255);
    FUZZ_CHECK(info.immediateServant == 0 || info.immediateServant == 1);
    FUZZ_CHECK(info.gpibPrimary == kPrimary);
    const Bytes& mainframe = replies.at(1);
    // Only a leading '$' counts as a refusal here; an empty second reply still gives mainframe 0.
    const bool listed = la == 0 || mainframe.empty() || mainframe[0] != '$';
    FUZZ_CHECK(info.mainframeLa == (listed ? 0 : -1));
    // The device's entry and "Laddrs?" make two; an extended device at 24 adds "RmEntry? 0" and
    // "RREG?", making four.
    const std::size_t exchanges = 2 + (la != 0 ? 1 : 0) + (info.devClass == VI_VXI_CLASS_EXTENDED ? 1 : 0);
    FUZZ_CHECK(controller.messages.size() == exchanges);
  }
  // Checked after failures too, since later inputs reuse these sessions.
  sessions.checkClean();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Replies replies(data, size);
  describe(replies, 24);
  describe(replies, 0);
  return 0;
}
