// TCPIP INSTR resources of our VISA library: TCPIP::<host>::gpib0,<pad>[,<sad>]::INSTR and
// TCPIP::<host>::inst0::INSTR reach a gateway found through the host's portmapper.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "message_device.h"
#include "visasim/control.h"

namespace telmor::test {
namespace {

// A TCP connection to port 111 is the whole check; no RPC is sent, and the socket is closed
// whatever the result.
bool portmapperAnswers() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(111);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool answers = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return answers;
}

// Opens a session for one exchange and closes it again. A failed open returns "(no session)",
// which matches no expected answer and so shows up in the failure text. The result is built from
// `count` bytes, so line ends stay in it and have to appear in the expected string.
std::string query(ViSession rm, const std::string& resource, const std::string& command) {
  ViSession vi = 0;
  if (viOpen(rm, resource.c_str(), VI_NULL, 0, &vi) != VI_SUCCESS) return "(no session)";
  ViUInt32 count = 0;
  viWrite(vi, reinterpret_cast<ViConstBuf>(command.data()), static_cast<ViUInt32>(command.size()), &count);
  char answer[256] = {};
  viRead(vi, reinterpret_cast<ViPBuf>(answer), sizeof answer - 1, &count);
  viClose(vi);
  return std::string(answer, count);
}

TEST(TcpipResources, ReachTheGatewayThroughThePortmapper) {
  // The resource names carry no port, so without a portmapper the gateway cannot be found and the
  // test is skipped, not failed.
  if (!portmapperAnswers()) GTEST_SKIP() << "no portmapper on 127.0.0.1:111";
  Gateway gateway(std::vector<std::string>{});  // registers with the portmapper
  ASSERT_TRUE(gateway.started()) << gateway.process.banner();
  visasim::reset();
  ViSession rm = 0;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  // The same answer is expected from gpib0,9, from inst0 and from a name without a device part.
  // The fourth query mixes upper and lower case and goes to secondary address 3 of the
  // message-based instrument.
  EXPECT_EQ(query(rm, "TCPIP::127.0.0.1::gpib0,9::INSTR", "Laddrs?"), "0,8,16,24,32,40\r\n");
  EXPECT_EQ(query(rm, "TCPIP0::127.0.0.1::inst0::INSTR", "Laddrs?"), "0,8,16,24,32,40\r\n");
  EXPECT_EQ(query(rm, "TCPIP0::127.0.0.1::INSTR", "Laddrs?"), "0,8,16,24,32,40\r\n");
  EXPECT_EQ(query(rm, "tcpip::127.0.0.1::GPIB0,5,3::instr", "*IDN?"), kMessageDeviceIdn);

  ViSession vi = 0;
  ASSERT_EQ(viOpen(rm, "TCPIP::127.0.0.1::gpib0,5,3::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  ViUInt16 type = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_TYPE, &type), VI_SUCCESS);
  EXPECT_EQ(type, VI_INTF_TCPIP);
  char name[256] = {};
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
  // Opened as "TCPIP::", the session reports "TCPIP0::": the name comes back with the board number
  // filled in.
  EXPECT_STREQ(name, "TCPIP0::127.0.0.1::gpib0,5,3::INSTR");
  ASSERT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 1000, VI_NULL, VI_NULL), VI_SUCCESS);
  EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
  EXPECT_EQ(viClose(vi), VI_SUCCESS);

  // In turn: an address with no instrument, a device name of another kind, a secondary address
  // above 30, and an empty host. Either error passes, so the test does not fix which names count
  // as malformed and which as absent.
  for (const char* nothing : {"TCPIP::127.0.0.1::gpib0,4::INSTR", "TCPIP::127.0.0.1::hislip0::INSTR",
                              "TCPIP::127.0.0.1::gpib0,9,31::INSTR", "TCPIP::::gpib0,9::INSTR"}) {
    const ViStatus status = viOpen(rm, nothing, VI_NULL, 0, &vi);
    EXPECT_TRUE(status == VI_ERROR_RSRC_NFOUND || status == VI_ERROR_INV_RSRC_NAME) << nothing;
  }
  EXPECT_EQ(viClose(rm), VI_SUCCESS);
}

}  // namespace
}  // namespace telmor::test
