// The gateway's procedures: links as VISA sessions, device locks, the abort channel and
// service requests sent back on the client's interrupt channel.
#include "gateway.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bounded_write.h"
#include "visa/visa.h"

namespace telmor::gateway {

using vxi11::Connection;

namespace {

// Links open at once over all clients; more are refused with VXI11_ERR_OUT_OF_RESOURCES.
constexpr std::size_t kMaxLinks = 512;
// The largest message collected from blocks without END before it goes to the device.
constexpr std::size_t kMaxMessage = 64u << 20;
// The most data one read reply carries; the client asks again for the rest.
constexpr std::size_t kReadReplyCap = 1u << 20;
// Reads and event waits go in slices this long, so that an abort or a stop ends them.
constexpr ViUInt32 kSliceMs = 20;

using Clock = std::chrono::steady_clock;

// For failing statuses only: a success passed in would come out as VXI11_ERR_IO too.
int ioError(ViStatus status) {
  if (status == VI_ERROR_TMO) return VXI11_ERR_IO_TIMEOUT;
  if (status == VI_ERROR_RSRC_LOCKED) return VXI11_ERR_LOCKED;
  return VXI11_ERR_IO;
}

// The VXI-11 error of a VISA call that serves a device_* call: none, not supported, or an
// I/O error.
int callError(ViStatus status) {
  // Tested first because it is a failing status as well, and ioError would turn it into a plain
  // I/O error.
  if (status == VI_ERROR_NSUP_OPER) return VXI11_ERR_NOT_SUPPORTED;
  return status < VI_SUCCESS ? ioError(status) : VXI11_ERR_NONE;
}

}  // namespace

// One open VISA session of a client. links_ and the calls in progress share ownership, so a Link
// taken out of the map lives until the last of them returns. aborted and srqOn are atomic because
// other threads read or set them during a call. srqWatcher must be joined before the Link goes,
// since destroying a joinable std::thread ends the process.
struct Gateway::Link {
  Device_Link id = 0;
  std::uint64_t connection = 0;
  std::uint32_t peer = 0;
  DeviceAddress address;
  ViSession vi = 0;
  std::atomic<bool> aborted{false};
  std::vector<std::uint8_t> message;  // blocks of a message whose END has not come yet
  std::vector<std::uint8_t> ahead;    // bytes read past a termination character
  bool aheadEnds = false;             // the message ends with the last of `ahead`
  std::vector<std::uint8_t> reply;    // the last read reply's data
  // Service requests: the handle to send back and the thread that waits for the event.
  std::mutex srqMutex;
  std::vector<char> srqHandle;
  std::atomic<bool> srqOn{false};
  std::thread srqWatcher;
};

namespace {

// The result refers to link and from without owning them, so it may be used only while the call
// that made it is running.
LockTable::Cancelled cancelled(const Gateway::Link& link, const Connection& from) {
  return [&link, &from] { return link.aborted || from.peerGone(); };
}

}  // namespace

// What belongs to one core connection: its interrupt channel.
struct Gateway::Client {
  // Guards interrupt, which the connection's own calls create and destroy while the watcher
  // threads of its links send on it.
  std::mutex mutex;
  CLIENT* interrupt = nullptr;
  int socket = -1;
};

Gateway::Gateway(GatewayOptions options)
    : options_(std::move(options)),
      core_(*this, vxi11::kCoreProgram, options_.maxRecvSize),
      abort_(*this, vxi11::kAbortProgram, 0) {}

Gateway::~Gateway() { stop(); }

// Returns an empty string on success, else the reason. The abort server comes first because
// createLink tells clients its port, which must be known once the core server takes calls.
std::string Gateway::start() {
  if (viOpenDefaultRM(&rm_) < VI_SUCCESS) return "the VISA library has no resource manager";
  std::string error = abort_.start(options_.address, options_.abortPort);
  if (error.empty()) error = core_.start(options_.address, options_.port);
  return error;
}

// The servers stop before the resource manager session that their calls use is closed. Zeroing rm_
// lets the destructor call this again after an explicit stop.
void Gateway::stop() {
  core_.stop();
  abort_.stop();
  if (rm_ != 0) viClose(rm_);
  rm_ = 0;
}

std::size_t Gateway::linkCount() {
  std::lock_guard guard(mutex_);
  return links_.size();
}

// The shared_ptr keeps the Link usable after mutex_ is released, even if the link is closed
// meanwhile. Null means an unknown id or another connection's link, and callers answer both with
// VXI11_ERR_INVALID_LINK.
std::shared_ptr<Gateway::Link> Gateway::findLink(const Connection& from, Device_Link lid) {
  std::lock_guard guard(mutex_);
  auto it = links_.find(lid);
  // A link serves only the connection that made it.
  if (it == links_.end() || it->second->connection != from.id()) return nullptr;
  // A new call starts with the abort flag down. Left set, it would cancel the lock waits and reads
  // of later calls too.
  it->second->aborted = false;
  return it->second;
}

// Makes the entry on first use; disconnected() removes it.
std::shared_ptr<Gateway::Client> Gateway::clientOf(const Connection& from) {
  std::lock_guard guard(mutex_);
  auto& client = clients_[from.id()];
  if (!client) client = std::make_shared<Client>();
  return client;
}

namespace {

// A wait of a link ends on an abort, and when its client has gone.
LockTable::Cancelled cancelled(const Gateway::Link& link, const Connection& from);

}  // namespace

// Locks are kept per device address with the link id as owner, so links to the same instrument
// compete, whichever client opened them. Without VXI11_FLAG_WAITLOCK the lock table is told not to
// wait.
int Gateway::awaitAccess(Connection& from, Link& link, Device_Flags flags, unsigned lockTimeout) {
  return locks_.awaitAccess(link.address.key(), link.id, (flags & VXI11_FLAG_WAITLOCK) != 0, lockTimeout,
                            cancelled(link, from));
}

namespace {

// At least two digits, so 8 gives "0x08". The longest result, "0x" and eight digits, fits the
// buffer with its terminator.
std::string hex(int flags) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(flags));
  return text;
}

}  // namespace

void Gateway::createLink(Connection& from, const Create_LinkParms& in, Create_LinkResp& out) {
  const CallNote noted(*this, "create_link", out.lid, out.error, [&] {
    return std::string("device=") + (in.device != nullptr ? in.device : "") + " lockDevice=" +
           std::to_string(in.lockDevice) + " lock_timeout=" + std::to_string(in.lock_timeout);
  });
  // Set before the first check, so a refused call returns them as well.
  out.maxRecvSize = static_cast<u_int>(options_.maxRecvSize);
  out.abortPort = abortPort();
  const std::string name = in.device != nullptr ? in.device : "";
  const auto address = parseDeviceName(name, options_.inst0);
  if (!address) {
    out.error = VXI11_ERR_INVALID_ADDRESS;
    return;
  }
  {
    std::lock_guard guard(mutex_);
    if (links_.size() >= kMaxLinks) {
      out.error = VXI11_ERR_OUT_OF_RESOURCES;
      return;
    }
  }
  ViSession vi = 0;
  const ViStatus opened = viOpen(rm_, address->resource().c_str(), VI_NULL, 0, &vi);
  if (opened < VI_SUCCESS) {
    // A resource string that VISA rejects counts as a bad address; every other failure means the
    // device could not be reached.
    out.error = opened == VI_ERROR_INV_RSRC_NAME ? VXI11_ERR_INVALID_ADDRESS : VXI11_ERR_NOT_ACCESSIBLE;
    return;
  }
  auto link = std::make_shared<Link>();
  link->connection = from.id();
  link->peer = from.peerAddress();
  link->address = *address;
  link->vi = vi;
  {
    std::lock_guard guard(mutex_);
    // The link is registered before its device lock is tried, because the lock table knows owners
    // by link id. If the lock is refused, closeLink undoes the registration and closes the
    // session.
    link->id = nextLink_++;
    links_[link->id] = link;
  }
  if (in.lockDevice) {
    // create_link has no flags argument, so waiting is always asked for here, with lock_timeout as
    // the bound.
    const int locked = locks_.acquire(address->key(), link->id, true, in.lock_timeout, cancelled(*link, from));
    if (locked != VXI11_ERR_NONE) {
      closeLink(link);
      out.error = locked;
      return;
    }
  }
  out.lid = link->id;
  out.error = VXI11_ERR_NONE;
}

// The order matters. The link leaves the map first, so no new call finds it; then the watcher is
// joined, because it waits on vi; then the lock is released and the session closed. The caller
// must not hold mutex_, which is taken here.
void Gateway::closeLink(const std::shared_ptr<Link>& link) {
  {
    std::lock_guard guard(mutex_);
    links_.erase(link->id);
  }
  link->srqOn = false;
  if (link->srqWatcher.joinable()) link->srqWatcher.join();
  locks_.release(link->address.key(), link->id);
  viClose(link->vi);
}

void Gateway::destroyLink(Connection& from, Device_Link lid, Device_Error& out) {
  auto link = findLink(from, lid);
  if (!link) {
    out.error = VXI11_ERR_INVALID_LINK;
    return;
  }
  closeLink(link);
  out.error = VXI11_ERR_NONE;
}

// Blocks are collected in link->message and sent with one viWrite when END arrives. Earlier blocks
// are acknowledged once stored, so an error from the device shows up only in the reply to the last
// block.
void Gateway::deviceWrite(Connection& from, const Device_WriteParms& in, Device_WriteResp& out) {
  const CallNote noted(*this, "device_write", in.lid, out.error, [&] {
    return "flags=" + hex(in.flags) + " size=" + std::to_string(in.data.data_len) +
           " io_timeout=" + std::to_string(in.io_timeout) + " lock_timeout=" + std::to_string(in.lock_timeout);
  });
  auto link = findLink(from, in.lid);
  if (!link) {
    out.error = VXI11_ERR_INVALID_LINK;
    return;
  }
  // maxRecvSize is the limit that createLink announced to the client.
  if (vxi11::writeRefused(in) || in.data.data_len > options_.maxRecvSize) {
    out.error = VXI11_ERR_PARAMETER;
    return;
  }
  out.error = awaitAccess(from, *link, in.flags, in.lock_timeout);
  if (out.error != VXI11_ERR_NONE) return;
  // The blocks held so far are dropped as well, so that a later block is not joined to an
  // incomplete message. Exactly 64 MiB still passes; one byte more is refused.
  if (link->message.size() + in.data.data_len > kMaxMessage) {
    link->message.clear();
    out.error = VXI11_ERR_OUT_OF_RESOURCES;
    return;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(in.data.data_val);
  link->message.insert(link->message.end(), data, data + in.data.data_len);
  // The size of this block, not of the message collected so far.
  out.size = in.data.data_len;
  // The library's viWrite ends its message with END, so a message goes to the device
  // whole, when the block that carries END has come.
  if ((in.flags & VXI11_FLAG_END) == 0) return;
  viSetAttribute(link->vi, VI_ATTR_TMO_VALUE, in.io_timeout);
  ViUInt32 written = 0;
  const ViStatus status =
      viWrite(link->vi, link->message.data(), static_cast<ViUInt32>(link->message.size()), &written);
  // Cleared before the status is looked at: after a failed write the old bytes must not go out in
  // front of the next message.
  link->message.clear();
  if (status < VI_SUCCESS) {
    out.error = ioError(status);
    out.size = 0;
  }
}

// Serves bytes left from the previous read first, then reads from the device until END, the
// termination character, the wanted size or an error. Bytes beyond a termination character wait in
// link->ahead for the next call.
void Gateway::deviceRead(Connection& from, const Device_ReadParms& in, Device_ReadResp& out) {
  const CallNote noted(*this, "device_read", in.lid, out.error, [&] {
    return "flags=" + hex(in.flags) + " termChar=" + std::to_string(static_cast<unsigned char>(in.termChar)) +
           " requestSize=" + std::to_string(in.requestSize) + " io_timeout=" + std::to_string(in.io_timeout) +
           " lock_timeout=" + std::to_string(in.lock_timeout) + " reason=" + std::to_string(out.reason) +
           " size=" + std::to_string(out.data.data_len);
  });
  auto link = findLink(from, in.lid);
  if (!link) {
    out.error = VXI11_ERR_INVALID_LINK;
    return;
  }
  out.error = awaitAccess(from, *link, in.flags, in.lock_timeout);
  if (out.error != VXI11_ERR_NONE) return;
  const bool termination = (in.flags & VXI11_FLAG_TERMCHRSET) != 0;
  const auto termChar = static_cast<std::uint8_t>(in.termChar);
  // A request for 4 MiB is served with 1 MiB at most. The reply then lacks VXI11_REASON_REQCNT,
  // because that test compares with requestSize, and so the client knows to ask again.
  const std::size_t wanted = std::min<std::size_t>(in.requestSize, kReadReplyCap);
  std::vector<std::uint8_t>& data = link->reply;
  data.clear();
  bool ended = false;
  bool charFound = false;

  // Takes up to what is still wanted of `count` bytes, stopping after a termination
  // character; the rest stays ahead for the next read.
  auto take = [&](const std::uint8_t* bytes, std::size_t count, bool endsMessage) {
    // With wanted 10 and 4 bytes in data, a chunk of 8 gives used = 6 and leaves 2 ahead. If the
    // termination character is the third byte of that chunk, used becomes 3 and 5 stay ahead.
    std::size_t used = std::min(count, wanted - data.size());
    if (termination) {
      const auto* hit = std::find(bytes, bytes + used, termChar);
      if (hit != bytes + used) {
        used = static_cast<std::size_t>(hit - bytes) + 1;
        charFound = true;
      }
    }
    data.insert(data.end(), bytes, bytes + used);
    if (used < count) {
      link->ahead.assign(bytes + used, bytes + count);
      // END belongs to the last byte, so it is remembered with the held bytes and reported only by
      // the read that delivers that byte.
      link->aheadEnds = endsMessage;
    } else {
      ended = endsMessage;
    }
  };
  if (!link->ahead.empty()) {
    std::vector<std::uint8_t> held;
    // Moves the bytes out first, because take may assign to link->ahead and must not read from the
    // vector it is overwriting.
    held.swap(link->ahead);
    take(held.data(), held.size(), link->aheadEnds);
  }

  // The clock starts after awaitAccess, so time spent waiting for the lock is not taken from
  // io_timeout.
  const auto deadline = Clock::now() + std::chrono::milliseconds(in.io_timeout);
  std::vector<std::uint8_t> chunk;
  // Skipped when the held bytes were enough, and for a requestSize of 0, which returns no data
  // with VXI11_REASON_REQCNT.
  while (!ended && !charFound && data.size() < wanted) {
    const std::size_t room = wanted - data.size();
    chunk.resize(room);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // An io_timeout of 50 ms gives slices of about 20, 20 and 10 ms. Past the deadline the value
    // is 0, so a call with io_timeout 0 still makes one immediate attempt.
    const ViUInt32 slice = static_cast<ViUInt32>(std::clamp<long long>(left, 0, kSliceMs));
    viSetAttribute(link->vi, VI_ATTR_TMO_VALUE, slice);
    ViUInt32 got = 0;
    const ViStatus status = viRead(link->vi, chunk.data(), static_cast<ViUInt32>(room), &got);
    if (status == VI_ERROR_TMO) {
      // Looked at when a slice runs out, so an abort or a lost client is noticed within about
      // kSliceMs while the device is silent.
      if (link->aborted || from.peerGone()) {
        out.error = VXI11_ERR_ABORT;
        break;
      }
      if (Clock::now() >= deadline) {
        out.error = VXI11_ERR_IO_TIMEOUT;
        break;
      }
      continue;
    }
    if (status < VI_SUCCESS) {
      out.error = ioError(status);
      break;
    }
    // viRead returns plain VI_SUCCESS when END came with the data; a filled buffer gives
    // VI_SUCCESS_MAX_CNT, another success code that does not end the message.
    take(chunk.data(), got, status == VI_SUCCESS);
  }
  if (out.error == VXI11_ERR_NONE) {
    // Several reasons can hold at once, for example when the last wanted byte is the termination
    // character and carries END.
    if (data.size() >= in.requestSize) out.reason |= VXI11_REASON_REQCNT;
    if (charFound) out.reason |= VXI11_REASON_CHR;
    if (ended) out.reason |= VXI11_REASON_END;
  }
  out.data.data_len = static_cast<u_int>(data.size());
  // Points into link->reply rather than a copy, so the data stays valid only until the next read
  // on this link or the end of the Link.
  out.data.data_val = reinterpret_cast<char*>(data.data());
}

// The common start of the calls that take generic parameters: finds the link, waits for the device
// and sets the session's timeout. Null means that error already holds the answer and the caller
// has only to return.
std::shared_ptr<Gateway::Link> Gateway::accessibleLink(Connection& from, const Device_GenericParms& in,
                                                      Device_ErrorCode& error) {
  auto link = findLink(from, in.lid);
  error = !link ? VXI11_ERR_INVALID_LINK : awaitAccess(from, *link, in.flags, in.lock_timeout);
  if (error != VXI11_ERR_NONE) return nullptr;
  viSetAttribute(link->vi, VI_ATTR_TMO_VALUE, in.io_timeout);
  return link;
}

void Gateway::deviceReadStb(Connection& from, const Device_GenericParms& in, Device_ReadStbResp& out) {
  const auto link = accessibleLink(from, in, out.error);
  if (!link) return;
  ViUInt16 stb = 0;
  const ViStatus status = viReadSTB(link->vi, &stb);
  out.error = callError(status);
  // Only the low byte goes into the reply, and stb is left alone when the call failed.
  if (status >= VI_SUCCESS) out.stb = static_cast<u_char>(stb);
}

void Gateway::deviceTrigger(Connection& from, const Device_GenericParms& in, Device_Error& out) {
  const auto link = accessibleLink(from, in, out.error);
  if (link) out.error = callError(viAssertTrigger(link->vi, VI_TRIG_PROT_DEFAULT));
}

void Gateway::deviceClear(Connection& from, const Device_GenericParms& in, Device_Error& out) {
  const auto link = accessibleLink(from, in, out.error);
  if (!link) return;
  // Half-collected output and unread input are dropped before the device is cleared, so they are
  // gone even if viClear fails.
  link->message.clear();
  link->ahead.clear();
  out.error = callError(viClear(link->vi));
}

void Gateway::deviceRemote(Connection& from, const Device_GenericParms& in, Device_Error& out) {
  (void)accessibleLink(from, in, out.error);
}

void Gateway::deviceLocal(Connection& from, const Device_GenericParms& in, Device_Error& out) {
  (void)accessibleLink(from, in, out.error);
}

void Gateway::deviceLock(Connection& from, const Device_LockParms& in, Device_Error& out) {
  const CallNote noted(*this, "device_lock", in.lid, out.error, [&] {
    return "flags=" + hex(in.flags) + " lock_timeout=" + std::to_string(in.lock_timeout);
  });
  auto link = findLink(from, in.lid);
  if (!link) {
    out.error = VXI11_ERR_INVALID_LINK;
    return;
  }
  out.error = locks_.acquire(link->address.key(), link->id, (in.flags & VXI11_FLAG_WAITLOCK) != 0,
                             in.lock_timeout, cancelled(*link, from));
}

void Gateway::deviceUnlock(Connection& from, Device_Link lid, Device_Error& out) {
  auto link = findLink(from, lid);
  if (!link) {
    out.error = VXI11_ERR_INVALID_LINK;
    return;
  }
  // A false result from release is answered as this link having no lock to give back.
  out.error = locks_.release(link->address.key(), link->id) ? VXI11_ERR_NONE : VXI11_ERR_NO_LOCK;
}

void Gateway::deviceDocmd(Connection& from, const Device_DocmdParms& in, Device_DocmdResp& out) {
  // No command is supported, but a wrong link id is still reported as such.
  out.error = findLink(from, in.lid) ? VXI11_ERR_NOT_SUPPORTED : VXI11_ERR_INVALID_LINK;
}

// Does its own lookup: findLink would refuse the link because the connection differs, and would
// clear the flag that is to be set here.
void Gateway::deviceAbort(Connection& from, Device_Link lid, Device_Error& out) {
  std::shared_ptr<Link> link;
  {
    std::lock_guard guard(mutex_);
    auto it = links_.find(lid);
    // The abort channel is a connection of its own: the same host may abort its links.
    if (it != links_.end() && it->second->peer == from.peerAddress()) link = it->second;
  }
  if (!link) {
    out.error = VXI11_ERR_INVALID_LINK;
    return;
  }
  link->aborted = true;
  // Must follow the store to aborted, so that a woken lock wait finds the flag set. A read in
  // progress finds it when its current slice ends.
  locks_.wakeAll();
  out.error = VXI11_ERR_NONE;
}

void Gateway::createIntrChan(Connection& from, const Device_RemoteFunc& in, Device_Error& out) {
  // The family comes off the wire as any 32-bit value: read it as one, not as the enum.
  int family = 0;
  // The memcpy below is right only if both have the same size.
  static_assert(sizeof family == sizeof in.progFamily);
  std::memcpy(&family, &in.progFamily, sizeof family);
  if (family != DEVICE_TCP) {
    out.error = VXI11_ERR_NOT_SUPPORTED;
    return;
  }
  // Interrupts go back only to the host the link came from, never to a third one.
  if (from.peerAddress() == 0 || in.hostAddr != from.peerAddress() || in.hostPort == 0) {
    out.error = VXI11_ERR_PARAMETER;
    return;
  }
  auto client = clientOf(from);
  // Held through the connect, so a connection gets one channel at most and no watcher sees it half
  // set up.
  std::lock_guard guard(client->mutex);
  if (client->interrupt != nullptr) {
    out.error = VXI11_ERR_CHANNEL_EXISTS;
    return;
  }
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(in.hostAddr);
  where.sin_port = htons(in.hostPort);
  // RPC_ANYSOCK makes the RPC library open and connect the socket itself; clnt_destroy then closes
  // it too.
  int socket = RPC_ANYSOCK;
  client->interrupt = clnttcp_create(&where, in.progNum, in.progVers, &socket, 0, 0);
  if (client->interrupt == nullptr) {
    out.error = VXI11_ERR_NO_CHANNEL;
    return;
  }
  client->socket = socket;
  // Interrupts are sent one way: a zero timeout returns as soon as the call is sent.
  timeval none{0, 0};
  clnt_control(client->interrupt, CLSET_TIMEOUT, reinterpret_cast<char*>(&none));
  out.error = VXI11_ERR_NONE;
}

// The mutex keeps a watcher from sending on the channel while it is destroyed. Watchers keep
// running afterwards and drop their events while interrupt is null.
void Gateway::destroyIntrChan(Connection& from, Device_Error& out) {
  auto client = clientOf(from);
  std::lock_guard guard(client->mutex);
  if (client->interrupt == nullptr) {
    out.error = VXI11_ERR_NO_CHANNEL;
    return;
  }
  clnt_destroy(client->interrupt);
  client->interrupt = nullptr;
  out.error = VXI11_ERR_NONE;
}

void Gateway::deviceEnableSrq(Connection& from, const Device_EnableSrqParms& in, Device_Error& out) {
  auto link = findLink(from, in.lid);
  if (!link) {
    out.error = VXI11_ERR_INVALID_LINK;
    return;
  }
  out.error = VXI11_ERR_NONE;
  if (!in.enable) {
    // The watcher is ended before its event is disabled. The join also makes srqWatcher free to
    // take a new thread at the next enable.
    link->srqOn = false;
    if (link->srqWatcher.joinable()) link->srqWatcher.join();
    viDisableEvent(link->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE);
    return;
  }
  {
    std::lock_guard guard(link->srqMutex);
    // Replaced even when a watcher already runs, so enabling again changes the handle sent with
    // later events without starting a second thread.
    link->srqHandle.assign(in.handle.handle_val, in.handle.handle_val + in.handle.handle_len);
  }
  if (link->srqOn) return;
  if (viEnableEvent(link->vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL) < VI_SUCCESS) {
    out.error = VXI11_ERR_NOT_SUPPORTED;
    return;
  }
  // Set before the thread starts, or its loop could find false and end at once.
  link->srqOn = true;
  auto client = clientOf(from);
  // The watcher holds the link's parts it needs, not the link, so closing it stops it.
  Link* watched = link.get();
  // The bare Link pointer holds because closeLink joins this thread while its caller still owns
  // the Link. client is shared, so it outlives its entry in clients_.
  link->srqWatcher = std::thread([watched, client] {
    while (watched->srqOn) {
      ViEventType type = 0;
      ViEvent context = VI_NULL;
      // A wait of 100 ms that ends without an event returns to the srqOn test, so a join takes
      // about that long when nothing is being sent.
      if (viWaitOnEvent(watched->vi, VI_EVENT_SERVICE_REQ, kSliceMs * 5, &type, &context) < VI_SUCCESS) continue;
      viClose(context);
      Device_SrqParms parms{};
      std::vector<char> handle;
      {
        // Copied so that srqMutex is not held while sending; parms points into the copy, which
        // lives until the call is out.
        std::lock_guard guard(watched->srqMutex);
        handle = watched->srqHandle;
      }
      parms.handle.handle_len = static_cast<u_int>(handle.size());
      parms.handle.handle_val = handle.data();
      std::lock_guard guard(client->mutex);
      if (client->interrupt != nullptr) device_intr_srq_1(&parms, nullptr, client->interrupt);
    }
  });
}

void Gateway::disconnected(Connection& from) {
  // A client that vanished leaves nothing behind: its links close, their locks go.
  std::vector<std::shared_ptr<Link>> gone;
  std::shared_ptr<Client> client;
  {
    std::lock_guard guard(mutex_);
    // Links are only gathered here and closed after mutex_ is released: closeLink takes that mutex
    // itself and erases from links_, which this loop is walking.
    for (const auto& [lid, link] : links_) {
      if (link->connection == from.id()) gone.push_back(link);
    }
    auto it = clients_.find(from.id());
    if (it != clients_.end()) {
      client = it->second;
      clients_.erase(it);
    }
  }
  // Comes before client->mutex is taken. closeLink joins watchers, and a watcher may need that
  // mutex to finish its send, so joining with it held could wait forever.
  for (const auto& link : gone) closeLink(link);
  if (client) {
    std::lock_guard guard(client->mutex);
    if (client->interrupt != nullptr) clnt_destroy(client->interrupt);
    client->interrupt = nullptr;
  }
}

}  // namespace telmor::gateway
