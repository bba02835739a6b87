// The VISA formatted and buffered I/O functions: viPrintf, viScanf, viQueryf and their
// string and va_list forms; viBufWrite, viBufRead, viFlush and viSetBuf.
#include <cstdarg>
#include <cstring>
#include <limits>

#include "args.h"
#include "formatter.h"
#include "guarded.h"
#include "library_link.h"
#include "scanner.h"
#include "session_buffers.h"
#include "spec.h"

using namespace telmor::formatted;

namespace {

// The most one formatted call may produce: 1 GiB.
constexpr std::size_t kOutputLimit = std::size_t{1} << 30;

using visasim::detail::guarded;

// Runs `body(buffers, link)` on an instrument session, holding its buffers.
template <typename Body>
ViStatus onSession(ViSession vi, Body&& body) {
  return guarded([&]() -> ViStatus {
    const ViStatus status = checkMessageSession(vi);
    if (status < 0) return status;
    // Declared before the lock, so it is destroyed after it: the mutex still exists when `hold`
    // releases it.
    const auto buffers = obtainBuffers(vi);
    std::lock_guard hold(buffers->mutex);
    SessionLink link(vi);
    return body(*buffers, link);
  });
}

// put() sends full buffers and finished messages; whatever is left over stays buffered unless
// endWrite() finds the mode VI_FLUSH_ON_ACCESS.
ViStatus printOn(Buffers& buffers, Link& link, const Formatted& out) {
  const ViStatus status = buffers.put(link, out);
  if (status < 0) return status;
  return buffers.endWrite(link);
}

ViStatus scanOn(Buffers& buffers, Link& link, const char* fmt, Args& args) {
  // Has to run before the reader's first peek(): it decides whether this call may go on to a new
  // response when the last one is used up.
  buffers.beginRead();
  Buffers::Reader reader(buffers, link);
  const ViStatus status = scan(fmt, reader, args);
  // endRead() needs the reader as well as the status, because it treats two failures differently.
  // After a failed read it drops the buffer without I/O; after a mismatch it reads the rest of the
  // response away.
  return buffers.endRead(link, status, reader);
}

}  // namespace

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params) {
  return guarded([&]() -> ViStatus {
    // onSession() checks the session again, but only after formatting. This earlier check lets a
    // bad session be reported ahead of a format error and before any argument is taken.
    ViStatus status = checkMessageSession(vi);
    if (status < 0) return status;
    // The whole output is made before anything is sent: a bad format sends nothing.
    VaArgs args(params);
    Formatted out;
    if ((status = format(writeFmt, args, out, kOutputLimit)) < 0) return status;
    return onSession(vi, [&](Buffers& buffers, Link& link) { return printOn(buffers, link, out); });
  });
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNCC viPrintf(ViSession vi, ViConstString writeFmt, ...) {
  va_list list;
  va_start(list, writeFmt);
  // The status is kept in a local so that va_end runs before the return. After the call `list` is
  // indeterminate and may only be ended, not read again.
  const ViStatus status = viVPrintf(vi, writeFmt, list);
  va_end(list);
  return status;
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viVSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt,
                                                     ViVAList parms) {
  return guarded([&]() -> ViStatus {
    ViStatus status = checkSession(vi);
    if (status < 0) return status;
    // The function is given no size for `buf`: the caller must provide room for the whole output
    // and the terminating zero.
    if (buf == nullptr) return VI_ERROR_USER_BUF;
    VaArgs args(parms);
    Formatted out;
    if ((status = format(writeFmt, args, out, kOutputLimit)) < 0) return status;
    // An empty vector may return a null data(), which memcpy must not be given. The end marks in
    // `out` play no part here, as the result is one string.
    if (!out.bytes.empty()) std::memcpy(buf, out.bytes.data(), out.bytes.size());
    buf[out.bytes.size()] = 0;
    return VI_SUCCESS;
  });
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNCC viSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ...) {
  va_list list;
  va_start(list, writeFmt);
  const ViStatus status = viVSPrintf(vi, buf, writeFmt, list);
  va_end(list);
  return status;
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viVScanf(ViSession vi, ViConstString readFmt, ViVAList arglist) {
  return guarded([&]() -> ViStatus {
    // The format is checked before the session is touched, so a malformed one consumes no
    // response, and it is reported ahead of a bad session.
    ViStatus status = checkFormat(readFmt, Direction::Scan);
    if (status < 0) return status;
    VaArgs args(arglist);
    return onSession(vi, [&](Buffers& buffers, Link& link) { return scanOn(buffers, link, readFmt, args); });
  });
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNCC viScanf(ViSession vi, ViConstString readFmt, ...) {
  va_list list;
  va_start(list, readFmt);
  const ViStatus status = viVScanf(vi, readFmt, list);
  va_end(list);
  return status;
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viVSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt,
                                                    ViVAList arglist) {
  return guarded([&]() -> ViStatus {
    ViStatus status = checkSession(vi);
    if (status < 0) return status;
    if (buf == nullptr) return VI_ERROR_USER_BUF;
    if ((status = checkFormat(readFmt, Direction::Scan)) < 0) return status;
    VaArgs args(arglist);
    // The input ends at the first zero byte of `buf`, so binary data holding zeros is seen just up
    // to there.
    TextInput input(buf, std::strlen(reinterpret_cast<const char*>(buf)));
    return scan(readFmt, input, args);
  });
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNCC viSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ...) {
  va_list list;
  va_start(list, readFmt);
  const ViStatus status = viVSScanf(vi, buf, readFmt, list);
  va_end(list);
  return status;
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt,
                                                    ViVAList params) {
  return guarded([&]() -> ViStatus {
    ViStatus status = checkMessageSession(vi);
    if (status < 0) return status;
    // Both formats are checked before anything is sent.
    if ((status = checkFormat(readFmt, Direction::Scan)) < 0) return status;
    // Both formats draw on this one argument list: format() takes the values to write, and
    // scanOn() carries on with the pointers that follow them.
    VaArgs args(params);
    Formatted out;
    if ((status = format(writeFmt, args, out, kOutputLimit)) < 0) return status;
    // Sending and scanning share one hold of the buffers, so no other formatted call on the
    // session can slip in between and take the response.
    return onSession(vi, [&](Buffers& buffers, Link& link) -> ViStatus {
      ViStatus sent = buffers.put(link, out);
      // The device must see the end of the message before it answers, so the remainder is sent
      // whatever the write mode. Output that ended in a literal \n has left the buffer empty, and
      // nothing more is sent.
      if (sent >= 0) sent = buffers.flushWrite(link);
      if (sent < 0) return sent;
      return scanOn(buffers, link, readFmt, args);
    });
  });
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNCC viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt,
                                                    ...) {
  va_list list;
  va_start(list, readFmt);
  const ViStatus status = viVQueryf(vi, writeFmt, readFmt, list);
  va_end(list);
  return status;
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viBufWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  // Cleared before the session check, so a call that fails at any stage reports 0.
  if (retCnt != nullptr) *retCnt = 0;
  return onSession(vi, [&](Buffers& buffers, Link& link) -> ViStatus {
    if (buf == nullptr && cnt > 0) return VI_ERROR_USER_BUF;
    ViStatus status = buffers.put(link, buf, cnt);
    if (status >= 0) status = buffers.endWrite(link);
    if (status < 0) return status;
    // Counts the bytes accepted, some of which may still wait in the write buffer.
    if (retCnt != nullptr) *retCnt = cnt;
    return VI_SUCCESS;
  });
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viBufRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  if (retCnt != nullptr) *retCnt = 0;
  return onSession(vi, [&](Buffers& buffers, Link& link) -> ViStatus {
    if (buf == nullptr && cnt > 0) return VI_ERROR_USER_BUF;
    std::size_t got = 0;
    const ViStatus status = buffers.read(link, buf, cnt, got);
    // Set even when `status` is an error, since bytes may have been copied before a later read
    // failed. The cast loses nothing, as `got` cannot exceed `cnt`.
    if (retCnt != nullptr) *retCnt = static_cast<ViUInt32>(got);
    return status;
  });
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viFlush(ViSession vi, ViUInt16 mask) {
  constexpr unsigned known = VI_READ_BUF | VI_WRITE_BUF | VI_READ_BUF_DISCARD | VI_WRITE_BUF_DISCARD | VI_IO_IN_BUF |
                             VI_IO_OUT_BUF | VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD;
  const auto both = [mask](unsigned a, unsigned b) { return (mask & a) != 0 && (mask & b) != 0; };
  return onSession(vi, [&](Buffers& buffers, Link& link) -> ViStatus {
    // Flushing and discarding the same buffer contradict each other, so such a mask is refused
    // before either buffer is touched.
    if (mask == 0 || (mask & ~known) != 0 || both(VI_READ_BUF, VI_READ_BUF_DISCARD) ||
        both(VI_WRITE_BUF, VI_WRITE_BUF_DISCARD) || both(VI_IO_IN_BUF, VI_IO_IN_BUF_DISCARD) ||
        both(VI_IO_OUT_BUF, VI_IO_OUT_BUF_DISCARD))
      return VI_ERROR_INV_MASK;
    // The sessions of this library keep no low-level buffers: the VI_IO_* bits have
    // nothing to do.
    ViStatus status = VI_SUCCESS;
    if ((mask & VI_WRITE_BUF_DISCARD) != 0) buffers.discardWrite();
    // The write side goes first: flushing the read side may wait for the device, which may need
    // the pending bytes before it can respond.
    if ((mask & VI_WRITE_BUF) != 0) status = buffers.flushWrite(link);
    if ((mask & VI_READ_BUF_DISCARD) != 0) buffers.discardRead();
    if ((mask & VI_READ_BUF) != 0) {
      const ViStatus read = buffers.flushRead(link);
      // The read side is flushed even after a failed write, but the write error is the one
      // returned.
      if (status >= 0) status = read;
    }
    return status;
  });
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
  constexpr unsigned known = VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF | VI_IO_OUT_BUF;
  return onSession(vi, [&](Buffers& buffers, Link& link) -> ViStatus {
    if (mask == 0 || (mask & ~known) != 0) return VI_ERROR_INV_MASK;
    ViStatus status = VI_SUCCESS;
    // Shrinking can cause I/O: with 300 bytes pending, a new size of 256 sends them first, without
    // marking the end of a message. A size of 0 is refused by the setters.
    if ((mask & VI_WRITE_BUF) != 0 && (status = buffers.setWriteSize(link, size)) < 0) return status;
    if ((mask & VI_READ_BUF) != 0 && (status = buffers.setReadSize(size)) < 0) return status;
    // No low-level buffers to size.
    if ((mask & (VI_IO_IN_BUF | VI_IO_OUT_BUF)) != 0) return VI_WARN_NSUP_BUF;
    return VI_SUCCESS;
  });
}
