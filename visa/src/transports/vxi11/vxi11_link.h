// A VXI-11 link to one device of a LAN instrument or LAN/GPIB gateway: the core channel,
// the abort channel, and an interrupt channel of its own for service requests.  Calls
// return VISA statuses; none throws.  A link is used by one thread at a time, except
// abort(), which may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/time.h>

#include "visa/visa.h"

namespace telmor::vxi11 {

struct LinkTarget {
  std::string host;         // IPv4 address or host name
  std::uint16_t port = 0;   // core channel port; 0: ask the host's portmapper
  std::string device;       // "inst0", "gpib0,9", "gpib0,9,3"
  // How much longer than the server's own wait the client waits for a reply.
  std::uint32_t replyMarginMs = 2000;
};

class Link {
 public:
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Connects and creates the link, within `timeoutMs`.  VI_ERROR_RSRC_NFOUND when no
  // server answers there or it refuses the device name, VI_ERROR_TMO when the device's
  // lock did not come (lockDevice).
  static ViStatus open(const LinkTarget& target, ViUInt32 timeoutMs, std::unique_ptr<Link>& link);

  // Writes `count` bytes in blocks of the server's maxRecvSize, END on the last block
  // only when `end` is set.  `written` counts what the server took.
  ViStatus write(const std::uint8_t* data, std::size_t count, bool end, ViUInt32 timeoutMs, std::size_t& written);
  // Reads up to `count` bytes: VI_SUCCESS when the message ended, VI_SUCCESS_TERM_CHAR
  // when `termChar` came, VI_SUCCESS_MAX_CNT when the count filled first.  Short replies
  // are read on until one of those or the timeout.
  ViStatus read(std::uint8_t* buffer, std::size_t count, std::optional<std::uint8_t> termChar, ViUInt32 timeoutMs,
                std::size_t& got);
  ViStatus readStatusByte(ViUInt32 timeoutMs, ViUInt16& stb);
  ViStatus trigger(ViUInt32 timeoutMs);
  ViStatus clear(ViUInt32 timeoutMs);
  // The device lock across hosts: device_lock with waitlock.  VI_ERROR_TMO when another
  // link kept it for `lockTimeoutMs`, VI_ERROR_ABORT when aborted.
  ViStatus lock(ViUInt32 lockTimeoutMs);
  // VI_ERROR_SESN_NLOCKED when this link holds no lock.
  ViStatus unlock();
  // Ends the link's read or lock wait in progress at once (it returns VI_ERROR_ABORT).
  ViStatus abort();
  // Service requests: `notify` runs on the interrupt channel's thread for each
  // device_intr_srq.  Opens the channel on first use.
  ViStatus enableServiceRequests(std::function<void()> notify);
  ViStatus disableServiceRequests();

  std::uint32_t maxRecvSize() const { return maxRecvSize_; }
  // Whether the connection was lost; every call then answers VI_ERROR_CONN_LOST.
  bool lost() const { return lost_; }
  // Core-channel calls made so far (round trips).
  std::uint64_t calls() const { return calls_; }

  class Interrupts;

 private:
  Link() = default;
  // Sets (and returns) the socket deadline for a call whose server side may wait
  // `serverWaitMs`.  A zero timeout would make the RPC library send without waiting.
  timeval deadline(std::uint64_t serverWaitMs);
  // The VISA status of a failed RPC; marks the link lost when the connection broke.
  ViStatus rpcFailure(int rpcStatus);
  // One RPC on the core channel, counted, under the deadline for a server that may wait
  // `serverWaitMs`; the RPC library's clnt_stat.
  template <typename Procedure, typename Args, typename Reply>
  int coreCall(Procedure procedure, Args* args, Reply* reply, std::uint64_t serverWaitMs);
  // The status of a call: its RPC failure, else the VISA status of its reply's error.
  ViStatus replied(int sent, int vxi11Error);

  std::mutex mutex_;  // the core channel
  void* core_ = nullptr;   // CLIENT*
  void* abort_ = nullptr;  // CLIENT*, made on first abort
  std::mutex abortMutex_;
  int coreSocket_ = -1;
  std::uint32_t host_ = 0;  // server address, network order
  std::uint16_t abortPort_ = 0;
  int lid_ = 0;
  std::uint32_t maxRecvSize_ = 0;
  std::uint32_t margin_ = 0;
  bool lost_ = false;
  std::uint64_t calls_ = 0;
  std::unique_ptr<Interrupts> interrupts_;
};

// The VISA status for a VXI-11 error code.
ViStatus statusOf(int vxi11Error);

}  // namespace telmor::vxi11
