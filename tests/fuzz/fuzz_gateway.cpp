// The VXI-11 gateway's request handling.  An input whose first byte is even is raw bytes
// on a core connection, served to their end; one whose first byte is odd is one decoded
// call: the second byte picks the procedure, the rest are its XDR arguments, made to name
// a link the harness opened when bit 1 of the first byte is set.  After every input the
// connection is gone, and so are its links.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "bounded_write.h"
#include "connection.h"
#include "fuzz_support.h"
#include "gateway.h"
#include "message_device.h"

using namespace telmor::fuzz;
using telmor::gateway::Gateway;
using telmor::vxi11::Connection;

namespace {

constexpr std::size_t kMaxRecv = 1024;

Gateway& gateway() {
  static Gateway* made = [] {
    telmor::test::attachMessageDevice();
    telmor::gateway::GatewayOptions options;
    options.address = "127.0.0.1";
    options.maxRecvSize = kMaxRecv;
    auto* g = new Gateway(options);
    FUZZ_CHECK(g->start().empty());
    return g;
  }();
  return *made;
}

std::uint64_t nextConnection() {
  static std::uint64_t id = 1u << 20;
  return ++id;
}

void serveRaw(const std::uint8_t* data, std::size_t size) {
  int ends[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
  Connection connection(ends[0], gateway(), telmor::vxi11::kCoreProgram, kMaxRecv, nextConnection());
  std::thread drain([client = ends[1]] {
    char sink[4096];
    while (::read(client, sink, sizeof sink) > 0) {
    }
  });
  std::size_t done = 0;
  while (done < size) {
    const ssize_t sent = ::send(ends[1], data + done, size - done, MSG_NOSIGNAL);
    if (sent <= 0) break;
    done += static_cast<std::size_t>(sent);
  }
  ::shutdown(ends[1], SHUT_WR);
  connection.serve();
  drain.join();
  ::close(ends[1]);
}

// Decodes `T` from the bytes with `decode`; false when they do not hold one.
template <typename T>
bool decoded(const std::uint8_t* data, std::size_t size, xdrproc_t decode, T& value) {
  std::memset(&value, 0, sizeof value);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char*>(const_cast<std::uint8_t*>(data)), static_cast<u_int>(size),
                XDR_DECODE);
  const bool ok = (*decode)(&xdrs, &value) != 0;
  xdr_destroy(&xdrs);
  if (!ok) xdr_free(decode, reinterpret_cast<char*>(&value));
  return ok;
}

template <typename T>
xdrproc_t proc(bool_t (*routine)(XDR*, T*)) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine));
}

// One decoded call of procedure `which` on a connection that has link `lid`.
void callDecoded(Connection& from, std::uint8_t flags, std::uint8_t which, const std::uint8_t* data, std::size_t size,
                 Device_Link lid) {
  Gateway& g = gateway();
  const bool ownLink = (flags & 2) != 0;
  // Waits stay short: the device answers at once or not at all.
  auto shorten = [](u_int& ms) { ms %= 20; };
  switch (which % 9) {
    case 0: {
      Create_LinkParms in;
      if (!decoded(data, size, proc(xdr_Create_LinkParms), in)) return;
      shorten(in.lock_timeout);
      Create_LinkResp out{};
      g.createLink(from, in, out);
      FUZZ_CHECK(out.maxRecvSize == kMaxRecv);
      xdr_free(proc(xdr_Create_LinkParms), reinterpret_cast<char*>(&in));
      return;
    }
    case 1: {
      std::vector<char> block(kMaxRecv);
      XDR xdrs;
      xdrmem_create(&xdrs, reinterpret_cast<char*>(const_cast<std::uint8_t*>(data)), static_cast<u_int>(size),
                    XDR_DECODE);
      Device_WriteParms in{};
      const bool ok = telmor::vxi11::decodeWriteParms(&xdrs, &in, kMaxRecv, block.data()) != 0;
      xdr_destroy(&xdrs);
      if (!ok) return;
      if (ownLink) in.lid = lid;
      shorten(in.io_timeout);
      shorten(in.lock_timeout);
      Device_WriteResp out{};
      g.deviceWrite(from, in, out);
      FUZZ_CHECK(out.size <= in.data.data_len);
      if (telmor::vxi11::writeRefused(in)) FUZZ_CHECK(out.error != 0);
      return;
    }
    case 2: {
      Device_ReadParms in;
      if (!decoded(data, size, proc(xdr_Device_ReadParms), in)) return;
      if (ownLink) in.lid = lid;
      shorten(in.io_timeout);
      shorten(in.lock_timeout);
      Device_ReadResp out{};
      g.deviceRead(from, in, out);
      FUZZ_CHECK(out.data.data_len <= in.requestSize);
      FUZZ_CHECK(out.data.data_len <= (1u << 20));
      return;
    }
    case 3:
    case 4: {
      Device_GenericParms in;
      if (!decoded(data, size, proc(xdr_Device_GenericParms), in)) return;
      if (ownLink) in.lid = lid;
      shorten(in.io_timeout);
      shorten(in.lock_timeout);
      Device_Error out{};
      Device_ReadStbResp stb{};
      switch (in.flags & 3) {
        case 0:
          g.deviceReadStb(from, in, stb);
          break;
        case 1:
          g.deviceTrigger(from, in, out);
          break;
        case 2:
          g.deviceClear(from, in, out);
          break;
        default:
          g.deviceRemote(from, in, out);
          break;
      }
      return;
    }
    case 5: {
      Device_LockParms in;
      if (!decoded(data, size, proc(xdr_Device_LockParms), in)) return;
      if (ownLink) in.lid = lid;
      shorten(in.lock_timeout);
      Device_Error out{};
      g.deviceLock(from, in, out);
      g.deviceUnlock(from, in.lid, out);
      return;
    }
    case 6: {
      Device_EnableSrqParms in;
      if (!decoded(data, size, proc(xdr_Device_EnableSrqParms), in)) return;
      if (ownLink) in.lid = lid;
      Device_Error out{};
      g.deviceEnableSrq(from, in, out);
      xdr_free(proc(xdr_Device_EnableSrqParms), reinterpret_cast<char*>(&in));
      return;
    }
    case 7: {
      Device_RemoteFunc in;
      if (!decoded(data, size, proc(xdr_Device_RemoteFunc), in)) return;
      Device_Error out{};
      g.createIntrChan(from, in, out);
      FUZZ_CHECK(out.error != 0);  // a connection without an IPv4 peer gets no channel
      g.destroyIntrChan(from, out);
      return;
    }
    default: {
      Device_Link target = 0;
      if (!decoded(data, size, proc(xdr_Device_Link), target)) return;
      Device_Error out{};
      g.deviceAbort(from, ownLink ? lid : target, out);
      g.destroyLink(from, ownLink ? lid : target, out);
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gateway();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t before = gateway().linkCount();
  if ((data[0] & 1) == 0) {
    serveRaw(data + 1, size - 1);
  } else {
    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    {
      Connection from(ends[0], gateway(), telmor::vxi11::kCoreProgram, kMaxRecv, nextConnection());
      Create_LinkParms parms{};
      parms.device = const_cast<char*>("gpib0,5,3");
      Create_LinkResp link{};
      gateway().createLink(from, parms, link);
      FUZZ_CHECK(link.error == 0);
      callDecoded(from, data[0], data[1], data + 2, size - 2, link.lid);
      gateway().disconnected(from);
    }
    ::close(ends[1]);
  }
  FUZZ_CHECK(gateway().linkCount() == before);  // a gone client leaves no link behind
  return 0;
}
