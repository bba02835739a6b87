// The contract every GPIB transport keeps: what the GPIB INSTR resource class (and the
// component's sessions through it) asks of a board.  Resource classes reach a bus only
// through it and never know which transport serves the board.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "state.h"

namespace visasim::detail {

class GpibTransport {
 public:
  virtual ~GpibTransport() = default;

  // Whether a device answers at `primary` (and `secondary`, VI_NO_SEC_ADDR for none) on
  // `board`: a session may be opened there.  Does not block.
  virtual bool answers(ViUInt16 board, ViUInt16 primary, ViUInt16 secondary) = 0;
  // Every (primary, secondary) address that answers on `board`, for viFindRsrc.
  virtual std::vector<std::pair<ViUInt16, ViUInt16>> listeners(ViUInt16 board) = 0;

  // One message with END to the session's address.  VI_ERROR_NLISTENERS when nothing is
  // there any more.
  virtual ViStatus write(const Session& session, std::span<const std::uint8_t> message) = 0;
  // Up to `count` bytes (count > 0) of the next message from the session's address, into
  // `buffer`; `got` the bytes delivered.  VI_SUCCESS when the message ended,
  // VI_SUCCESS_MAX_CNT when `count` filled first (the rest stays for the next read),
  // VI_ERROR_TMO when nothing came within the session's timeout, VI_ERROR_INV_OBJECT when
  // the session was closed while it waited.  `shortRead` (not negative) delivers at most
  // that many bytes more of the message, as if it ended there: a fault for tests.
  virtual ViStatus read(const Session& session, ViPBuf buffer, ViUInt32 count, long shortRead, ViUInt32& got) = 0;
  // Discards what the device had pending for the session's address, then clears it.
  virtual ViStatus clear(const Session& session) = 0;
  // The device's status byte (a serial poll); VI_ERROR_NSUP_OPER where it has none.
  virtual ViStatus serialPoll(const Session& session, ViUInt16& statusByte) = 0;
  // The device's trigger (group execute trigger); VI_ERROR_NSUP_OPER where it has none.
  virtual ViStatus trigger(const Session& session) = 0;
  // Whether the board's SRQ line is asserted.
  virtual bool serviceRequested(ViUInt16 board) = 0;

  // A GPIB INSTR session at the session's address is being opened: VI_ERROR_RSRC_NFOUND
  // where nothing answers there, or what the transport could not set up.  A transport
  // that keeps state per session (a card's descriptor) takes it here or at its first I/O.
  virtual ViStatus open(const Session& session) {
    return answers(session.board, session.primary, session.secondary) ? VI_SUCCESS : VI_ERROR_RSRC_NFOUND;
  }
  // Transports that keep their own state per session (a VXI-11 connection, a card's
  // descriptor): the session has been closed.
  virtual void closed(const Session& session) { (void)session; }
  // The device's lock across hosts, taken after the library's own exclusive lock and given
  // back before it; within `timeoutMs`.  A bus in this process has nothing more to lock.
  virtual ViStatus lock(const Session& session, ViUInt32 timeoutMs) {
    (void)session;
    (void)timeoutMs;
    return VI_SUCCESS;
  }
  virtual ViStatus unlock(const Session& session) {
    (void)session;
    return VI_SUCCESS;
  }
  // The session takes VI_EVENT_SERVICE_REQ (`on`) or no longer does: a transport whose
  // service requests come per session (a gateway's interrupt channel, a card's watch of an
  // address) asks for them then.  A bus in this process raises
  // them for its board by itself.
  virtual ViStatus serviceRequests(const Session& session, bool on) {
    (void)session;
    (void)on;
    return VI_SUCCESS;
  }
};

// The transport that serves GPIB board `board`.
GpibTransport& transportFor(ViUInt16 board);
// The transport that serves a session: its GPIB board's, or for a TCPIP session the
// VXI-11 link to its host.
GpibTransport& transportOf(const Session& session);
// Whether `host` links to the VXI-11 device `device` (a TCPIP INSTR resource); false where
// this library has no VXI-11.
bool lanAnswers(const std::string& host, const std::string& device);

}  // namespace visasim::detail
