// GPIB over VXI-11: one link per session, made when the session first needs it and
// destroyed when it closes.  The session's timeout is the link's io_timeout; reads honour
// its termination character when VI_ATTR_TERMCHAR_EN is set; viLock also takes the
// gateway's device lock, so that other hosts are kept out too.
#include "transports/vxi11/vxi11_transport.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "events.h"
#include "vxi11_link.h"

namespace visasim::detail {
namespace {

using telmor::vxi11::Link;

class Vxi11Board final : public GpibTransport {
 public:
  explicit Vxi11Board(const GpibBoardConfig& board) : config_(board) {}
  bool serves(const GpibBoardConfig& board) const {
    return board.host == config_.host && board.prefix == config_.prefix && board.port == config_.port;
  }

  // Whether the gateway links to that address: it is asked once, with a link of its own.
  bool answers(ViUInt16, ViUInt16 primary, ViUInt16 secondary) override {
    std::unique_ptr<Link> probe;
    return Link::open(target(primary, secondary), kOpenTimeoutMs, probe) == VI_SUCCESS;
  }
  // A gateway lists nothing: VXI-11 has no call for it.
  std::vector<std::pair<ViUInt16, ViUInt16>> listeners(ViUInt16) override { return {}; }

  ViStatus write(const Session& session, std::span<const std::uint8_t> message) override {
    std::shared_ptr<Link> link;
    if (const ViStatus status = linkOf(session, link); status < VI_SUCCESS) return status;
    std::size_t written = 0;
    return link->write(message.data(), message.size(), true, session.timeout, written);
  }
  ViStatus read(const Session& session, ViPBuf buffer, ViUInt32 count, long, ViUInt32& got) override {
    std::shared_ptr<Link> link;
    if (const ViStatus status = linkOf(session, link); status < VI_SUCCESS) return status;
    std::optional<std::uint8_t> termChar;
    if (session.termCharEnabled) termChar = static_cast<std::uint8_t>(session.termChar.load());
    std::size_t delivered = 0;
    const ViStatus status = link->read(buffer, count, termChar, session.timeout, delivered);
    got = static_cast<ViUInt32>(delivered);
    return status;
  }
  ViStatus clear(const Session& session) override {
    std::shared_ptr<Link> link;
    if (const ViStatus status = linkOf(session, link); status < VI_SUCCESS) return status;
    return link->clear(session.timeout);
  }
  ViStatus serialPoll(const Session& session, ViUInt16& statusByte) override {
    std::shared_ptr<Link> link;
    if (const ViStatus status = linkOf(session, link); status < VI_SUCCESS) return status;
    return link->readStatusByte(session.timeout, statusByte);
  }
  ViStatus trigger(const Session& session) override {
    std::shared_ptr<Link> link;
    if (const ViStatus status = linkOf(session, link); status < VI_SUCCESS) return status;
    return link->trigger(session.timeout);
  }
  bool serviceRequested(ViUInt16) override { return false; }  // requests come per session

  void closed(const Session& session) override {
    std::shared_ptr<Link> link;
    {
      std::lock_guard guard(mutex_);
      auto it = links_.find(session.handle);
      if (it == links_.end()) return;
      link = std::move(it->second);
      links_.erase(it);
    }
    // destroy_link when the last user lets go, outside the table's lock.
  }
  ViStatus lock(const Session& session, ViUInt32 timeoutMs) override {
    std::shared_ptr<Link> link;
    if (const ViStatus status = linkOf(session, link); status < VI_SUCCESS) return status;
    return link->lock(timeoutMs);
  }
  // The link's interrupt channel: each device_intr_srq becomes VI_EVENT_SERVICE_REQ on the
  // session, as the SRQ line of a board in this process raises it.
  ViStatus serviceRequests(const Session& session, bool on) override {
    std::shared_ptr<Link> link;
    if (const ViStatus status = linkOf(session, link); status < VI_SUCCESS) return status;
    if (!on) return link->disableServiceRequests();
    const ViSession handle = session.handle;
    return link->enableServiceRequests([handle] {
      if (const auto target = findSession(handle)) deliverEvent(target, VI_EVENT_SERVICE_REQ);
    });
  }
  ViStatus unlock(const Session& session) override {
    std::shared_ptr<Link> link;
    if (const ViStatus status = linkOf(session, link); status < VI_SUCCESS) return status;
    const ViStatus status = link->unlock();
    return status == VI_ERROR_CONN_LOST ? VI_SUCCESS : status;  // a lost link holds nothing
  }

 private:
  static constexpr ViUInt32 kOpenTimeoutMs = 5000;

  telmor::vxi11::LinkTarget target(ViUInt16 primary, ViUInt16 secondary) const {
    // Appended piece by piece: GCC 12 at -O3 misreads a chain of + as overlapping copies.
    std::string device = config_.prefix;
    device += ',';
    device += std::to_string(primary);
    if (secondary != VI_NO_SEC_ADDR) {
      device += ',';
      device += std::to_string(secondary);
    }
    return target(device);
  }
  telmor::vxi11::LinkTarget target(const std::string& device) const {
    telmor::vxi11::LinkTarget t;
    t.host = config_.host;
    t.port = config_.port.value_or(0);
    t.device = device;
    return t;
  }
  telmor::vxi11::LinkTarget target(const Session& session) const {
    // A TCPIP session names its device itself.
    return session.lanDevice.empty() ? target(session.primary, session.secondary) : target(session.lanDevice);
  }

 public:
  bool answersDevice(const std::string& device) {
    std::unique_ptr<Link> probe;
    return Link::open(target(device), kOpenTimeoutMs, probe) == VI_SUCCESS;
  }

 private:

  // The session's link, made on its first use.  A link whose connection was lost is
  // replaced by a new one only when the session is opened again.
  ViStatus linkOf(const Session& session, std::shared_ptr<Link>& link) {
    std::lock_guard guard(mutex_);
    auto& slot = links_[session.handle];
    if (!slot) {
      std::unique_ptr<Link> made;
      const ViStatus status = Link::open(target(session), kOpenTimeoutMs, made);
      if (status < VI_SUCCESS) {
        links_.erase(session.handle);
        return status == VI_ERROR_RSRC_NFOUND ? VI_ERROR_CONN_LOST : status;
      }
      slot = std::move(made);
    }
    link = slot;
    return VI_SUCCESS;
  }

  const GpibBoardConfig config_;
  std::mutex mutex_;
  std::map<ViSession, std::shared_ptr<Link>> links_;
};

Vxi11Board& lanBoard(const std::string& host) {
  static std::mutex mutex;
  static auto* hosts = new std::map<std::string, std::unique_ptr<Vxi11Board>>;  // for the process
  std::lock_guard guard(mutex);
  auto& made = (*hosts)[host];
  if (!made) {
    GpibBoardConfig config;
    config.transport = "vxi11";
    config.host = host;
    made = std::make_unique<Vxi11Board>(config);
  }
  return *made;
}

}  // namespace

GpibTransport& vxi11LanTransport(const std::string& host) { return lanBoard(host); }

bool vxi11LanAnswers(const std::string& host, const std::string& device) {
  return lanBoard(host).answersDevice(device);
}

GpibTransport& vxi11Transport(const GpibBoardConfig& board) {
  static std::mutex mutex;
  // Boards live as long as the process: sessions of a board configured before may still
  // use it after the configuration changed.
  static auto* boards = new std::vector<std::unique_ptr<Vxi11Board>>;
  static auto* current = new std::map<ViUInt16, Vxi11Board*>;
  std::lock_guard guard(mutex);
  Vxi11Board*& made = (*current)[board.board];
  if (made == nullptr || !made->serves(board)) {
    boards->push_back(std::make_unique<Vxi11Board>(board));
    made = boards->back().get();
  }
  return *made;
}

}  // namespace visasim::detail
