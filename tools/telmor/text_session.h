// A VISA session with a message-based instrument at the GPIB address that the component's
// device information gives for its logical address, opened through the VISA library itself.
#pragma once

#include <optional>
#include <string>

#include "session.h"
#include "visa_calls.h"

namespace telmor::cli {

class TextSession {
 public:
  // Opens the session; a device that is not message-based or has no secondary address, or
  // a failed call, ends the run through `s`.  `timeout`: VI_ATTR_TMO_VALUE in ms.
  TextSession(Session& s, ViUInt16 la, std::optional<ViUInt32> timeout = std::nullopt);
  ~TextSession();
  TextSession(const TextSession&) = delete;
  TextSession& operator=(const TextSession&) = delete;

  void write(const std::string& text);
  // The whole response (at most 32 MiB); a failure ends the run.
  std::string read();
  // The same, or the failing status (a timeout when the instrument has nothing to say).
  ViStatus tryRead(std::string& text);
  ViUInt16 statusByte();  // viReadSTB
  const std::string& resource() const { return resource_; }

 private:
  void check(ViStatus status, const std::string& call) const;

  Session& s_;
  VisaCalls visa_;
  ViSession rm_ = VI_NULL;
  ViSession vi_ = VI_NULL;
  std::string resource_;
};

}  // namespace telmor::cli
