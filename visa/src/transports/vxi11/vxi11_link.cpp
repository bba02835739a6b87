// The VXI-11 client link: connecting (directly or through the portmapper), the core calls
// mapped to VISA statuses, the abort channel and the interrupt channel.
#include "vxi11_link.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <rpc/pmap_clnt.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bounded_read.h"
#include "listener.h"
#include "service.h"

namespace telmor::vxi11 {
namespace {

using Clock = std::chrono::steady_clock;

// The header stores its clients as void* and so needs no RPC header; they are cast back here
// before they go to the RPC library.
CLIENT* client(void* handle) { return static_cast<CLIENT*>(handle); }

// A numeric IPv4 address is used without a lookup; other names go through getaddrinfo, limited to
// AF_INET so that the cast to sockaddr_in holds, and the first result wins. The port stays 0 for
// the caller to fill in.
bool resolve(const std::string& host, sockaddr_in& address) {
  address = {};
  address.sin_family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

// A TCP connection to `address`, made within `timeoutMs`; -1 when none.
int connectWithin(const sockaddr_in& address, ViUInt32 timeoutMs) {
  // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below can bound
  // the wait.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    pollfd waiting{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // poll takes a signed int of milliseconds and waits without limit on -1. The cap of 1 << 30
    // ms, about 12 days, keeps large timeouts from turning negative.
    const int wait = timeoutMs == VI_TMO_INFINITE ? -1 : static_cast<int>(std::min<ViUInt32>(timeoutMs, 1u << 30));
    // POLLOUT reports that the attempt ended, not that it succeeded; SO_ERROR tells the two apart.
    // A poll result of 0 is the timeout.
    if (errno != EINPROGRESS || ::poll(&waiting, 1, wait) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      ::close(fd);
      return -1;
    }
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Small RPC records go out at once instead of being held back to be merged with later data.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// An RPC client on a connected socket, which it closes when destroyed.
CLIENT* rpcClient(int fd, sockaddr_in address, rpcprog_t program, rpcvers_t version) {
  // clnttcp_create uses a socket that is not negative as it stands and does not connect again. The
  // zero sizes select the library's default buffers.
  int socket = fd;
  CLIENT* made = clnttcp_create(&address, program, version, &socket, 0, 0);
  // The library does not close a socket it did not open, so a failure closes it here. After
  // success CLSET_FD_CLOSE hands it to clnt_destroy. Either way the caller must not close fd once
  // it has been passed in.
  if (made == nullptr) {
    ::close(fd);
    return nullptr;
  }
  clnt_control(made, CLSET_FD_CLOSE, nullptr);
  return made;
}

}  // namespace

// Codes without a case become VI_ERROR_IO. Link::open and Link::lock turn VXI11_ERR_LOCKED into
// VI_ERROR_TMO before they get here, because there it means that a wait ran out.
ViStatus statusOf(int error) {
  switch (error) {
    case VXI11_ERR_NONE:
      return VI_SUCCESS;
    case VXI11_ERR_NOT_ACCESSIBLE:
    case VXI11_ERR_INVALID_ADDRESS:
      return VI_ERROR_RSRC_NFOUND;
    case VXI11_ERR_INVALID_LINK:
      return VI_ERROR_INV_OBJECT;
    case VXI11_ERR_PARAMETER:
      return VI_ERROR_INV_PARAMETER;
    case VXI11_ERR_NOT_SUPPORTED:
      return VI_ERROR_NSUP_OPER;
    case VXI11_ERR_OUT_OF_RESOURCES:
      return VI_ERROR_ALLOC;
    case VXI11_ERR_LOCKED:
      return VI_ERROR_RSRC_LOCKED;
    case VXI11_ERR_NO_LOCK:
      return VI_ERROR_SESN_NLOCKED;
    case VXI11_ERR_IO_TIMEOUT:
      return VI_ERROR_TMO;
    case VXI11_ERR_ABORT:
      return VI_ERROR_ABORT;
    default:
      return VI_ERROR_IO;
  }
}

// The client's interrupt channel: an RPC server of the interrupt program that runs
// `notify` for every device_intr_srq.
class Link::Interrupts final : public Service {
 public:
  explicit Interrupts(std::function<void()> notify) : notify_(std::move(notify)), server_(*this, kInterruptProgram, 0) {}
  // Stops the server while the mutex, the callback and this class's override still exist, since an
  // incoming call uses all three.
  ~Interrupts() override { server_.stop(); }
  std::string start(const std::string& address) { return server_.start(address, 0); }
  std::uint16_t port() const { return server_.port(); }
  // The callback runs with mutex_ held, so setNotify returns only once a running notification is
  // done. A callback that replaced itself through setNotify would deadlock.
  void deviceIntrSrq(Connection&, const Device_SrqParms&) override {
    std::lock_guard guard(mutex_);
    if (notify_) notify_();
  }
  void setNotify(std::function<void()> notify) {
    std::lock_guard guard(mutex_);
    notify_ = std::move(notify);
  }

 private:
  std::mutex mutex_;
  std::function<void()> notify_;
  // Declared last, so it is built after the members its calls use and destroyed before them.
  Listener server_;
};

// `link` is set only on success. Until then `made` owns the connection, and each early return
// releases it through the destructor.
ViStatus Link::open(const LinkTarget& target, ViUInt32 timeoutMs, std::unique_ptr<Link>& link) {
  sockaddr_in address{};
  if (!resolve(target.host, address)) return VI_ERROR_RSRC_NFOUND;
  if (target.port != 0) {
    address.sin_port = htons(target.port);
  } else {
    // The portmapper's answer is in host byte order, hence the htons below; 0 means that the
    // program is not registered or the host did not answer.
    const u_short port = pmap_getport(&address, DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP);
    if (port == 0) return VI_ERROR_RSRC_NFOUND;
    address.sin_port = htons(port);
  }
  const int fd = connectWithin(address, timeoutMs);
  if (fd < 0) return VI_ERROR_RSRC_NFOUND;
  std::unique_ptr<Link> made(new Link);
  // Kept only so that enableServiceRequests can ask for the local address; the RPC client owns the
  // socket and closes it.
  made->coreSocket_ = fd;
  made->host_ = address.sin_addr.s_addr;
  // Must be set before the first deadline(), which adds it to the server's wait.
  made->margin_ = target.replyMarginMs;
  made->core_ = rpcClient(fd, address, DEVICE_CORE, DEVICE_CORE_VERSION);
  if (made->core_ == nullptr) return VI_ERROR_RSRC_NFOUND;

  Create_LinkParms parms{};
  parms.clientId = static_cast<int>(::getpid());
  parms.lockDevice = FALSE;
  parms.lock_timeout = 0;
  parms.device = const_cast<char*>(target.device.c_str());
  Create_LinkResp reply{};
  made->deadline(timeoutMs);
  ++made->calls_;
  const clnt_stat sent = create_link_1(&parms, &reply, client(made->core_));
  if (sent != RPC_SUCCESS) return sent == RPC_TIMEDOUT ? VI_ERROR_TMO : VI_ERROR_RSRC_NFOUND;
  if (reply.error != VXI11_ERR_NONE) {
    made->lost_ = true;  // no link to destroy
    // statusOf would report VI_ERROR_RSRC_LOCKED; callers of open are promised a timeout instead.
    return reply.error == VXI11_ERR_LOCKED ? VI_ERROR_TMO : statusOf(reply.error);
  }
  made->lid_ = reply.lid;
  // At least 1, because a block size of 0 would keep write() sending empty blocks without ever
  // advancing.
  made->maxRecvSize_ = std::max<u_int>(reply.maxRecvSize, 1);
  made->abortPort_ = reply.abortPort;
  link = std::move(made);
  return VI_SUCCESS;
}

Link::~Link() {
  // On a lost connection the farewell calls are skipped and only local resources are released.
  if (core_ != nullptr && !lost_) {
    std::lock_guard guard(mutex_);
    Device_Error reply{};
    // No server wait is expected, so each farewell call is limited to the margin. Their results
    // are ignored, as nothing could be done about them.
    deadline(0);
    if (interrupts_) {
      destroy_intr_chan_1(nullptr, &reply, client(core_));
    }
    destroy_link_1(&lid_, &reply, client(core_));
  }
  // The listener stops only after the server was told to drop its interrupt channel, so the server
  // does not lose its peer first.
  interrupts_.reset();
  if (abort_ != nullptr) clnt_destroy(client(abort_));
  if (core_ != nullptr) clnt_destroy(client(core_));
}

timeval Link::deadline(std::uint64_t serverWaitMs) {
  // The server may wait its own timeouts out; the socket waits longer, so that it does
  // not cut the server off, but never for ever.
  const std::uint64_t ms = std::min<std::uint64_t>(serverWaitMs + margin_, 1000ull * 1000 * 1000);
  // With the default margin of 2000, a server wait of 2500 gives 4500 ms, that is 4 s and 500000
  // us. VI_TMO_INFINITE hits the cap and becomes 1000000 s.
  timeval wait{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  // This overrides the timeout that the generated stubs pass to clnt_call and stays in force until
  // set again, so every core call needs its own deadline() first.
  clnt_control(client(core_), CLSET_TIMEOUT, reinterpret_cast<char*>(&wait));
  return wait;
}

// The caller holds mutex_: the client, its timeout and the counter are shared by all core calls.
// Failed calls are counted too.
template <typename Procedure, typename Args, typename Reply>
int Link::coreCall(Procedure procedure, Args* args, Reply* reply, std::uint64_t serverWaitMs) {
  deadline(serverWaitMs);
  ++calls_;
  return procedure(args, reply, client(core_));
}

// The RPC result comes first, because the reply of a failed call is still zeroed and would read as
// success.
ViStatus Link::replied(int sent, int vxi11Error) {
  return sent != RPC_SUCCESS ? rpcFailure(sent) : statusOf(vxi11Error);
}

ViStatus Link::rpcFailure(int status) {
  // A reply that comes after its call timed out is discarded by its transaction id.
  if (status == RPC_TIMEDOUT) return VI_ERROR_TMO;
  // Nothing resets this flag, so the link stays unusable and a new one has to be opened. A mere
  // timeout does not set it.
  lost_ = true;
  return VI_ERROR_CONN_LOST;
}

ViStatus Link::write(const std::uint8_t* data, std::size_t count, bool end, ViUInt32 timeoutMs, std::size_t& written) {
  std::lock_guard guard(mutex_);
  written = 0;
  if (lost_) return VI_ERROR_CONN_LOST;
  const bool infinite = timeoutMs == VI_TMO_INFINITE;
  // One end time for the whole message: each block is given what the earlier ones left, not the
  // full timeout again.
  const auto until = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
  // The body runs at least once, so an empty message still sends one device_write, carrying END if
  // asked for.
  do {
    // With maxRecvSize_ 1024, 2500 bytes go as 1024, 1024 and 452, and only the last carries END.
    // If the server takes just 1000 of the first block, the next one starts at byte 1000.
    const std::size_t block = std::min<std::size_t>(count - written, maxRecvSize_);
    const bool last = written + block == count;
    Device_WriteParms parms{};
    parms.lid = lid_;
    parms.io_timeout = infinite ? VI_TMO_INFINITE
                                : static_cast<u_int>(std::max<long long>(
                                      0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())
                                             .count()));
    parms.flags = end && last ? VXI11_FLAG_END : 0;
    parms.data.data_len = static_cast<u_int>(block);
    parms.data.data_val = const_cast<char*>(reinterpret_cast<const char*>(data + written));
    Device_WriteResp reply{};
    const int sent = coreCall(device_write_1, &parms, &reply, parms.io_timeout);
    if (sent != RPC_SUCCESS) return rpcFailure(sent);
    if (reply.error != VXI11_ERR_NONE) return statusOf(reply.error);
    // A server cannot take more than it was sent, and taking nothing of a non-empty block would
    // repeat the loop without progress.
    if (reply.size > block || (reply.size == 0 && block > 0)) return VI_ERROR_IO;
    written += reply.size;
  } while (written < count);
  return VI_SUCCESS;
}

ViStatus Link::read(std::uint8_t* buffer, std::size_t count, std::optional<std::uint8_t> termChar, ViUInt32 timeoutMs,
                    std::size_t& got) {
  std::lock_guard guard(mutex_);
  got = 0;
  if (lost_) return VI_ERROR_CONN_LOST;
  const bool infinite = timeoutMs == VI_TMO_INFINITE;
  const auto until = Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
  for (;;) {
    Device_ReadParms parms{};
    parms.lid = lid_;
    parms.requestSize = static_cast<u_int>(std::min<std::size_t>(count - got, 0xFFFFFFFFu));
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    parms.io_timeout = infinite ? VI_TMO_INFINITE : static_cast<u_int>(std::max<long long>(0, left));
    parms.flags = termChar ? VXI11_FLAG_TERMCHRSET : 0;
    parms.termChar = static_cast<char>(termChar.value_or(0));
    // The reply is decoded straight into the caller's buffer, behind the bytes of earlier replies,
    // with room for exactly what was requested.
    BoundedReadReply reply;
    reply.buffer = reinterpret_cast<char*>(buffer + got);
    reply.room = parms.requestSize;
    // Does by hand what coreCall does, since this call needs its own decoder in place of the
    // generated stub.
    const timeval wait = deadline(parms.io_timeout);
    ++calls_;
    const clnt_stat sent =
        clnt_call(client(core_), device_read, reinterpret_cast<xdrproc_t>(xdr_Device_ReadParms),
                  reinterpret_cast<caddr_t>(&parms), reinterpret_cast<xdrproc_t>(decodeReadReply),
                  reinterpret_cast<caddr_t>(&reply), wait);
    if (sent == RPC_CANTDECODERES) {
      lost_ = true;  // the reply was not what was asked: nothing after it can be trusted
      return VI_ERROR_IO;
    }
    if (sent != RPC_SUCCESS) return rpcFailure(sent);
    // Counted before the error is looked at, so bytes that arrive along with an error are still
    // reported to the caller.
    got += reply.length;
    if (reply.error != VXI11_ERR_NONE) return statusOf(reply.error);
    // END is tested first: a reply that has both END and the termination character returns
    // VI_SUCCESS.
    if ((reply.reason & VXI11_REASON_END) != 0) return VI_SUCCESS;
    if ((reply.reason & VXI11_REASON_CHR) != 0) return VI_SUCCESS_TERM_CHAR;
    // For a count of 100, a reply of 60 bytes with no end reason leads to a second request for 40;
    // once those arrive the count is full.
    if (got >= count) return VI_SUCCESS_MAX_CNT;
    // Bytes already received stay in the buffer and in `got` when the time runs out.
    if (!infinite && Clock::now() >= until) return VI_ERROR_TMO;
  }
}

namespace {

Device_GenericParms generic(int lid, ViUInt32 timeoutMs) {
  Device_GenericParms parms{};
  parms.lid = lid;
  parms.io_timeout = timeoutMs;
  return parms;
}

}  // namespace

ViStatus Link::readStatusByte(ViUInt32 timeoutMs, ViUInt16& stb) {
  std::lock_guard guard(mutex_);
  if (lost_) return VI_ERROR_CONN_LOST;
  Device_GenericParms parms = generic(lid_, timeoutMs);
  Device_ReadStbResp reply{};
  const int sent = coreCall(device_readstb_1, &parms, &reply, timeoutMs);
  if (sent != RPC_SUCCESS) return rpcFailure(sent);
  // `stb` is left untouched on an error.
  if (reply.error == VXI11_ERR_NONE) stb = reply.stb;
  return statusOf(reply.error);
}

ViStatus Link::trigger(ViUInt32 timeoutMs) {
  std::lock_guard guard(mutex_);
  if (lost_) return VI_ERROR_CONN_LOST;
  Device_GenericParms parms = generic(lid_, timeoutMs);
  Device_Error reply{};
  const int sent = coreCall(device_trigger_1, &parms, &reply, timeoutMs);
  return replied(sent, reply.error);
}

ViStatus Link::clear(ViUInt32 timeoutMs) {
  std::lock_guard guard(mutex_);
  if (lost_) return VI_ERROR_CONN_LOST;
  Device_GenericParms parms = generic(lid_, timeoutMs);
  Device_Error reply{};
  const int sent = coreCall(device_clear_1, &parms, &reply, timeoutMs);
  return replied(sent, reply.error);
}

ViStatus Link::lock(ViUInt32 lockTimeoutMs) {
  std::lock_guard guard(mutex_);
  if (lost_) return VI_ERROR_CONN_LOST;
  Device_LockParms parms{};
  parms.lid = lid_;
  // Makes the server wait for the lock up to lock_timeout instead of refusing at once, so
  // VXI11_ERR_LOCKED below means that the wait ran out. mutex_ is held throughout, and other core
  // calls queue behind it.
  parms.flags = VXI11_FLAG_WAITLOCK;
  parms.lock_timeout = lockTimeoutMs;
  Device_Error reply{};
  const int sent = coreCall(device_lock_1, &parms, &reply, lockTimeoutMs);
  if (sent != RPC_SUCCESS) return rpcFailure(sent);
  return reply.error == VXI11_ERR_LOCKED ? VI_ERROR_TMO : statusOf(reply.error);
}

ViStatus Link::unlock() {
  std::lock_guard guard(mutex_);
  if (lost_) return VI_ERROR_CONN_LOST;
  Device_Error reply{};
  const int sent = coreCall(device_unlock_1, &lid_, &reply, 0);
  return replied(sent, reply.error);
}

ViStatus Link::abort() {
  // Not mutex_: the read or lock to be aborted holds that one for as long as it waits. For the
  // same reason the abort has a connection of its own.
  std::lock_guard guard(abortMutex_);
  if (lost_) return VI_ERROR_CONN_LOST;
  if (abort_ == nullptr) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = host_;
    address.sin_port = htons(abortPort_);
    const int fd = connectWithin(address, margin_);
    if (fd < 0) return VI_ERROR_CONN_LOST;
    abort_ = rpcClient(fd, address, DEVICE_ASYNC, DEVICE_ASYNC_VERSION);
    if (abort_ == nullptr) return VI_ERROR_CONN_LOST;
  }
  timeval wait{static_cast<time_t>(margin_ / 1000), static_cast<suseconds_t>(margin_ % 1000 * 1000)};
  clnt_control(client(abort_), CLSET_TIMEOUT, reinterpret_cast<char*>(&wait));
  Device_Error reply{};
  int lid = lid_;
  const clnt_stat sent = device_abort_1(&lid, &reply, client(abort_));
  // The link is not marked lost, because this failure concerns the abort connection and says
  // nothing about the core channel.
  if (sent != RPC_SUCCESS) return VI_ERROR_CONN_LOST;
  return statusOf(reply.error);
}

ViStatus Link::enableServiceRequests(std::function<void()> notify) {
  std::lock_guard guard(mutex_);
  if (lost_) return VI_ERROR_CONN_LOST;
  if (!interrupts_) {
    // The channel listens where the core connection comes from, so that the server can
    // reach it back.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(coreSocket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return VI_ERROR_SYSTEM_ERROR;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    // Owned locally until the server accepts the channel. An earlier return destroys it and leaves
    // interrupts_ empty, so the next call starts afresh.
    auto channel = std::make_unique<Interrupts>(notify);
    // The listener has to run before create_intr_chan, as the server connects back to it. An empty
    // string means that it started.
    if (!channel->start(text).empty()) return VI_ERROR_SYSTEM_ERROR;
    Device_RemoteFunc parms{};
    // An integer in host order, because the RPC encoding does the byte swapping itself.
    parms.hostAddr = ntohl(local.sin_addr.s_addr);
    parms.hostPort = channel->port();
    parms.progNum = DEVICE_INTR;
    parms.progVers = DEVICE_INTR_VERSION;
    parms.progFamily = DEVICE_TCP;
    Device_Error reply{};
    const int sent = coreCall(create_intr_chan_1, &parms, &reply, 0);
    if (sent != RPC_SUCCESS) return rpcFailure(sent);
    if (reply.error != VXI11_ERR_NONE) return statusOf(reply.error);
    interrupts_ = std::move(channel);
  } else {
    // The open channel is reused and only its callback changes.
    interrupts_->setNotify(notify);
  }
  Device_EnableSrqParms parms{};
  parms.lid = lid_;
  parms.enable = TRUE;
  // Opaque bytes the server returns with each service request. The channel serves this link alone,
  // so deviceIntrSrq does not need to read them.
  char handle[sizeof lid_];
  std::memcpy(handle, &lid_, sizeof handle);
  parms.handle.handle_len = sizeof handle;
  parms.handle.handle_val = handle;
  Device_Error reply{};
  const int sent = coreCall(device_enable_srq_1, &parms, &reply, 0);
  return replied(sent, reply.error);
}

ViStatus Link::disableServiceRequests() {
  std::lock_guard guard(mutex_);
  if (lost_) return VI_ERROR_CONN_LOST;
  // Without a channel nothing was enabled, so no call is made. Otherwise only the requests are
  // switched off; the channel stays open for a later enable.
  if (!interrupts_) return VI_SUCCESS;
  Device_EnableSrqParms parms{};
  parms.lid = lid_;
  parms.enable = FALSE;
  Device_Error reply{};
  const int sent = coreCall(device_enable_srq_1, &parms, &reply, 0);
  return replied(sent, reply.error);
}

}  // namespace telmor::vxi11
