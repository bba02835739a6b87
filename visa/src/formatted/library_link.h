// The formatted I/O layer's contact with the rest of the VISA library: which sessions
// exist, and their message I/O through the library's own viWrite and viRead, so that
// locks, timeouts, faults and the trace apply to it as to any other call.
#pragma once

#include "buffers.h"

namespace telmor::formatted {

// VI_SUCCESS for an open instrument session; VI_ERROR_INV_OBJECT or VI_ERROR_NSUP_OPER.
ViStatus checkMessageSession(ViSession vi);
// VI_SUCCESS for any open session, VI_ERROR_INV_OBJECT otherwise.
ViStatus checkSession(ViSession vi);

class SessionLink final : public Link {
 public:
  explicit SessionLink(ViSession vi) : vi_(vi) {}
  ViStatus write(const std::uint8_t* data, std::size_t size, bool end) override;
  ViStatus read(std::uint8_t* data, std::size_t capacity, std::size_t& got, bool& ended) override;

 private:
  ViSession vi_;
};

}  // namespace telmor::formatted
