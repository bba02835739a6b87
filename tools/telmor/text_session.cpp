// Text sessions with message-based instruments.
#include "text_session.h"

#include <vector>

#include "numbers.h"

namespace telmor::cli {
namespace {

// Talks to one message-based instrument by calling VISA directly. The constructor resolves the
// VISA functions, asks the component for the device's GPIB address and opens a session there; the
// other methods use that session until the destructor closes it. Failed calls end the run through
// Session::fail, except in tryRead, which returns the status to its caller.
constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kMostRead = 32u << 20;  // a response longer than this is cut off

}  // namespace

TextSession::TextSession(Session& s, ViUInt16 la, std::optional<ViUInt32> timeout) : s_(s) {
  const std::string problem = findVisaCalls(s.connection().visaLibrary, visa_);
  if (!problem.empty()) s.fail(problem);
  ViUInt16 manufacturer = 0, model = 0, space = 0, deviceClass = 0, servant = 0, primary = 0, secondary = 0;
  ViUInt32 base = 0, size = 0;
  ViInt16 slot = 0, mainframe = 0, commander = 0;
  s.check(s.need(s.exports().getDevInfo, "TELMOR_getDevInfo")(s.data(), static_cast<ViInt16>(la), &manufacturer,
                                                              &model, &space, &deviceClass, &base, &size, &slot,
                                                              &mainframe, &commander, &servant, &primary, &secondary));
  if (deviceClass != VI_VXI_CLASS_MESSAGE)
    s.fail("the device at logical address " + std::to_string(la) + " is not message-based (class " +
           className(deviceClass) + ")");
  if (secondary == VI_NO_SEC_ADDR)
    s.fail("the device at logical address " + std::to_string(la) + " has no GPIB secondary address");
  // The interface name comes from the connection, but both addresses come from the device
  // information: primary 9 and secondary 2 on GPIB0 give GPIB0::9::2::INSTR.
  resource_ =
      s.connection().interfaceName + "::" + std::to_string(primary) + "::" + std::to_string(secondary) + "::INSTR";
  check(visa_.openDefaultRM(&rm_), "viOpenDefaultRM");
  check(visa_.open(rm_, resource_.c_str(), VI_NULL, 0, &vi_), "viOpen " + resource_);
  if (timeout) check(visa_.setAttribute(vi_, VI_ATTR_TMO_VALUE, *timeout), "viSetAttribute VI_ATTR_TMO_VALUE");
}

// The instrument session goes first, because closing a resource manager session also closes the
// sessions opened through it.
TextSession::~TextSession() {
  if (vi_ != VI_NULL) (void)visa_.close(vi_);
  if (rm_ != VI_NULL) (void)visa_.close(rm_);
}

// Positive statuses pass silently, unlike in Session::check; read() relies on this when tryRead
// stops at the size limit with VI_SUCCESS_MAX_CNT.
void TextSession::check(ViStatus status, const std::string& call) const {
  if (status < 0) s_.fail(call + ": " + statusText(status));
}

void TextSession::write(const std::string& text) {
  ViUInt32 written = 0;
  check(visa_.write(vi_, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &written),
        "viWrite " + resource_);
}

// On failure, text keeps the chunks that arrived before the failing read.
ViStatus TextSession::tryRead(std::string& text) {
  text.clear();
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    ViUInt32 got = 0;
    const ViStatus status =
        visa_.read(vi_, reinterpret_cast<ViBuf>(chunk.data()), static_cast<ViUInt32>(chunk.size()), &got);
    if (status < 0) return status;
    text.append(chunk.data(), got);
    // VI_SUCCESS_MAX_CNT means the chunk filled before the message ended, so reading goes on. A
    // 150000-byte response takes three reads, of 65536, 65536 and 18928 bytes. The limit, 33554432
    // bytes, is reached after 512 full chunks.
    if (status != VI_SUCCESS_MAX_CNT || text.size() >= kMostRead) return status;
  }
}

std::string TextSession::read() {
  std::string text;
  check(tryRead(text), "viRead " + resource_);
  return text;
}

ViUInt16 TextSession::statusByte() {
  ViUInt16 stb = 0;
  check(visa_.readSTB(vi_, &stb), "viReadSTB " + resource_);
  return stb;
}

}  // namespace telmor::cli
