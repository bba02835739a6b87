// GPIB INSTR operations as ib* calls on the session's descriptor.
#include "card_device.h"

#include <algorithm>
#include <climits>

#include "gpib_statuses.h"
#include "service_watch.h"

namespace telmor::linuxgpib {

// `timeout` must be the constant ibdev was given, because applyTimeout compares against it to
// decide whether the descriptor needs changing.
CardDevice::CardDevice(std::shared_ptr<const GpibLibrary> library, int board, int pad, int sad, int ud, int timeout)
    : lib_(std::move(library)), board_(board), pad_(pad), sad_(sad), ud_(ud), timeout_(timeout) {}

// Service requests end before the descriptor is taken offline.
CardDevice::~CardDevice() {
  disableServiceRequests();
  lib_->ibonl(ud_, 0);
}

ViStatus CardDevice::open(std::shared_ptr<const GpibLibrary> library, int board, ViUInt16 primary,
                          ViUInt16 secondary, ViUInt32 timeoutMs, std::unique_ptr<CardDevice>& device) {
  if (primary > 30 || (secondary != VI_NO_SEC_ADDR && secondary > 30)) return VI_ERROR_RSRC_NFOUND;
  const int pad = primary;
  const int sad = secondary == VI_NO_SEC_ADDR ? ib::kNoSad : ib::kSadBase + secondary;
  const int timeout = timeoutConstant(timeoutMs);
  // EOI on the last byte; end-of-string reads off until a termination character is
  // enabled, and then compared on all 8 bits, as VISA's termination character is.
  const int ud = library->ibdev(board, pad, sad, timeout, 1, ib::kBin);
  // ibdev gave no descriptor and no ibsta, so 0 stands in for the latter and iberr alone tells the
  // reason.
  if (ud < 0) return statusOf(0, library->threadIberr());
  // From here the descriptor has an owner: each early return below releases it through the
  // destructor.
  std::unique_ptr<CardDevice> opened(new CardDevice(library, board, pad, sad, ud, timeout));
  short listener = 0;
  const int found = library->ibln(ud, pad, sad, &listener);
  if (found & ib::kErr) {
    // A board that cannot see the bus's handshake lines cannot look: take the address on trust.
    const int error = library->threadIberr();
    // ECAP alone falls through to success; any other error ends the open.
    if (error != ib::kEcap) return statusOf(found, error);
  } else if (listener == 0) {
    return VI_ERROR_RSRC_NFOUND;
  }
  device = std::move(opened);
  return VI_SUCCESS;
}

// iberr belongs to the last library call on this thread, so this has to run before another one is
// made.
ViStatus CardDevice::failure(int ibsta) const { return statusOf(ibsta, lib_->threadIberr()); }

// Compares library constants, not milliseconds, so two timeouts that map to the same constant cost
// no ibtmo call. The cached value changes only after success, so a failed change is tried again
// next time. The caller holds mutex_.
ViStatus CardDevice::applyTimeout(ViUInt32 timeoutMs) {
  const int timeout = timeoutConstant(timeoutMs);
  if (timeout == timeout_) return VI_SUCCESS;
  const int status = lib_->ibtmo(ud_, timeout);
  if (status & ib::kErr) return failure(status);
  timeout_ = timeout;
  return VI_SUCCESS;
}

// Sets the character before switching the compare on, so a read cannot end on the previous one.
// From the initial state, a read with '\n' makes both ibconfig calls, a following read without a
// character only switches the compare off, and a third with '\n' only switches it on again.
ViStatus CardDevice::applyTermChar(std::optional<std::uint8_t> termChar) {
  if (termChar && *termChar != eosChar_) {
    const int status = lib_->ibconfig(ud_, ib::kIbcEosChar, *termChar);
    if (status & ib::kErr) return failure(status);
    eosChar_ = *termChar;
  }
  if (termChar.has_value() != eosRead_) {
    const int status = lib_->ibconfig(ud_, ib::kIbcEosRd, termChar ? 1 : 0);
    if (status & ib::kErr) return failure(status);
    eosRead_ = termChar.has_value();
  }
  return VI_SUCCESS;
}

ViStatus CardDevice::write(const std::uint8_t* data, std::size_t count, bool end, ViUInt32 timeoutMs,
                           std::size_t& written) {
  // Held over settings and transfer together, so another call cannot change the timeout or EOI
  // mode in between.
  std::lock_guard guard(mutex_);
  written = 0;
  if (count > static_cast<std::size_t>(LONG_MAX)) return VI_ERROR_INV_PARAMETER;
  if (const ViStatus status = applyTimeout(timeoutMs); status < 0) return status;
  if (end != eot_) {
    const int status = lib_->ibeot(ud_, end ? 1 : 0);
    if (status & ib::kErr) return failure(status);
    eot_ = end;
  }
  const int status = lib_->ibwrt(ud_, data, static_cast<long>(count));
  const long sent = lib_->threadIbcntl();
  // Set before the error check, so a write that times out still reports how many bytes went out; a
  // negative count becomes 0.
  written = sent < 0 ? 0 : std::min(static_cast<std::size_t>(sent), count);
  if (status & ib::kErr) return failure(status);
  return VI_SUCCESS;
}

ViStatus CardDevice::read(std::uint8_t* buffer, std::size_t count, std::optional<std::uint8_t> termChar,
                          ViUInt32 timeoutMs, std::size_t& got) {
  std::lock_guard guard(mutex_);
  got = 0;
  if (const ViStatus status = applyTimeout(timeoutMs); status < 0) return status;
  if (const ViStatus status = applyTermChar(termChar); status < 0) return status;
  // ibrd returns when END came or the count filled; read on after a short return without
  // either, which the library does not promise never to give.
  while (got < count) {
    const std::size_t want = std::min(count - got, static_cast<std::size_t>(LONG_MAX));
    const int status = lib_->ibrd(ud_, buffer + got, static_cast<long>(want));
    const long came = lib_->threadIbcntl();
    const std::size_t step = came < 0 ? 0 : std::min(static_cast<std::size_t>(came), want);
    // Added before the error check, so bytes that came ahead of a timeout are counted in `got`.
    got += step;
    if (status & ib::kErr) return failure(status);
    if (status & ib::kEnd) {
      // END alone does not say what stopped the read, so the last byte decides: "5\n" with '\n'
      // enabled gives VI_SUCCESS_TERM_CHAR, even if EOI came with that byte.
      return termChar && got > 0 && buffer[got - 1] == *termChar ? VI_SUCCESS_TERM_CHAR : VI_SUCCESS;
    }
    if (step == 0) return VI_ERROR_IO;  // neither data, END nor an error: do not spin
  }
  // Reached when the buffer filled without END; a `count` of 0 also ends here, without any ibrd.
  return VI_SUCCESS_MAX_CNT;
}

ViStatus CardDevice::readStatusByte(ViUInt32 timeoutMs, ViUInt16& stb) {
  {
    // The watch's poll has already cleared the device's request, so its byte is used before
    // polling anew. This lock is released before mutex_ is taken; the two are never held together.
    std::lock_guard guard(watchMutex_);
    if (watch_) {
      if (const auto polled = watch_->takeStatusByte()) {
        stb = *polled;
        return VI_SUCCESS;
      }
    }
  }
  std::lock_guard guard(mutex_);
  if (const ViStatus status = applyTimeout(timeoutMs); status < 0) return status;
  char result = 0;
  const int status = lib_->ibrsp(ud_, &result);
  if (status & ib::kErr) return failure(status);
  // Goes through an unsigned byte because char may be signed: 0xC0 would otherwise widen to
  // 0xFFC0.
  stb = static_cast<std::uint8_t>(result);
  return VI_SUCCESS;
}

ViStatus CardDevice::trigger(ViUInt32 timeoutMs) {
  std::lock_guard guard(mutex_);
  if (const ViStatus status = applyTimeout(timeoutMs); status < 0) return status;
  const int status = lib_->ibtrg(ud_);
  return (status & ib::kErr) ? failure(status) : VI_SUCCESS;
}

ViStatus CardDevice::clear(ViUInt32 timeoutMs) {
  std::lock_guard guard(mutex_);
  if (const ViStatus status = applyTimeout(timeoutMs); status < 0) return status;
  const int status = lib_->ibclr(ud_);
  return (status & ib::kErr) ? failure(status) : VI_SUCCESS;
}

ViStatus CardDevice::enableServiceRequests(std::function<void()> notify) {
  std::lock_guard guard(watchMutex_);
  // While a watch exists, a second call keeps the first callback and drops the new one.
  if (watch_) return VI_SUCCESS;
  return ServiceWatch::join(lib_, board_, pad_, sad_, std::move(notify), watch_, subscription_);
}

ViStatus CardDevice::disableServiceRequests() {
  std::shared_ptr<ServiceWatch> watch;
  {
    std::lock_guard guard(watchMutex_);
    // The watch is taken out under the lock but left outside it, since a `notify` that reads the
    // status byte needs watchMutex_ too. A repeated call finds no watch and does nothing, which
    // lets the destructor call this unconditionally.
    watch = std::move(watch_);
    watch_.reset();
  }
  if (watch) ServiceWatch::leave(watch, subscription_);
  return VI_SUCCESS;
}

}  // namespace telmor::linuxgpib
