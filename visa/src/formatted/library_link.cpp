// Sessions and message I/O of the formatted layer, through the library's own calls.
#include "library_link.h"

#include <algorithm>

#include "../state.h"

namespace telmor::formatted {

ViStatus checkMessageSession(ViSession vi) {
  const auto session = visasim::detail::findSession(vi);
  if (!session || session->kind == visasim::detail::Kind::EventContext) return VI_ERROR_INV_OBJECT;
  if (session->kind != visasim::detail::Kind::Instrument) return VI_ERROR_NSUP_OPER;
  return VI_SUCCESS;
}

ViStatus checkSession(ViSession vi) {
  const auto session = visasim::detail::findSession(vi);
  return session ? VI_SUCCESS : VI_ERROR_INV_OBJECT;
}

ViStatus SessionLink::write(const std::uint8_t* data, std::size_t size, bool end) {
  // Every viWrite of this library's bus ends its message with END, so a message longer
  // than the write buffer reaches the device in parts.
  (void)end;
  std::size_t sent = 0;
  do {
    const auto chunk = static_cast<ViUInt32>(std::min<std::size_t>(size - sent, 0x7FFFFFFF));
    ViUInt32 done = 0;
    const ViStatus status = viWrite(vi_, data + sent, chunk, &done);
    if (status < 0) return status;
    if (done == 0 && chunk > 0) return VI_ERROR_IO;
    sent += std::min<std::size_t>(done, chunk);
  } while (sent < size);
  return VI_SUCCESS;
}

ViStatus SessionLink::read(std::uint8_t* data, std::size_t capacity, std::size_t& got, bool& ended) {
  const auto count = static_cast<ViUInt32>(std::min<std::size_t>(capacity, 0x7FFFFFFF));
  ViUInt32 done = 0;
  const ViStatus status = viRead(vi_, data, count, &done);
  got = std::min<std::size_t>(done, count);
  ended = status != VI_SUCCESS_MAX_CNT;
  return status;
}

}  // namespace telmor::formatted
