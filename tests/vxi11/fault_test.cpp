// The gateway under faults: locks between processes, a client or the gateway killed,
// aborts, slow clients, stale replies, and oversized or malformed requests.
#include <chrono>
#include <future>
#include <thread>

#include "link_fixture.h"
#include "raw_rpc.h"

namespace telmor::test {
namespace {

using Clock = std::chrono::steady_clock;
using FaultTest = GatewaySuite;

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Another client process holding the instrument's lock.
struct Holder {
  Holder()
      : process(buildProgram("vxi11_lock_holder"),
                {"127.0.0.1", std::to_string(GatewaySuite::gateway->port), kInstrument}) {}
  bool holds() const { return process.banner() == "locked"; }
  ChildProcess process;
};

TEST_F(FaultTest, LockExcludesALinkOfAnotherProcessUntilReleased) {
  auto mine = link();
  ASSERT_TRUE(mine);
  {
    Holder holder;
    ASSERT_TRUE(holder.holds()) << holder.process.banner();
    const auto start = Clock::now();
    EXPECT_EQ(mine->lock(200), VI_ERROR_TMO);
    EXPECT_GE(msSince(start), 190);
    EXPECT_EQ(send(*mine, "*IDN?"), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(mine->unlock(), VI_ERROR_SESN_NLOCKED);
    // Waiting for the lock while the holder lets go: it comes then.
    auto waited = std::async(std::launch::async, [&] { return mine->lock(10000); });
    holder.process.closeInput();
    EXPECT_EQ(waited.get(), VI_SUCCESS);
    EXPECT_EQ(holder.process.wait(10000), 0);  // it unlocked without fault
  }
  ASSERT_EQ(send(*mine, "*IDN?"), VI_SUCCESS);
  EXPECT_EQ(receive(*mine).text, kMessageDeviceIdn);
  EXPECT_EQ(mine->unlock(), VI_SUCCESS);
}

TEST_F(FaultTest, ALockHolderThatIsKilledLeavesTheLockFree) {
  auto mine = link();
  ASSERT_TRUE(mine);
  Holder holder;
  ASSERT_TRUE(holder.holds());
  ASSERT_EQ(mine->lock(0), VI_ERROR_TMO);
  holder.process.kill();
  EXPECT_EQ(mine->lock(10000), VI_SUCCESS);  // the gateway saw the connection drop
  EXPECT_EQ(mine->unlock(), VI_SUCCESS);
}

// Runs `wait` on a thread and aborts the link until it ends; its status and how long it took.
template <typename Wait>
std::pair<ViStatus, long long> abortWhile(vxi11::Link& link, Wait wait) {
  const auto start = Clock::now();
  auto waiting = std::async(std::launch::async, wait);
  // The abort may come before the wait starts; repeat it until the wait ends.
  while (waiting.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (link.abort() != VI_SUCCESS || msSince(start) > 15000) break;
  }
  const ViStatus status = waiting.get();
  return {status, msSince(start)};
}

TEST_F(FaultTest, AbortEndsALockWaitAndAReadAtOnce) {
  auto mine = link();
  ASSERT_TRUE(mine);
  Holder holder;
  ASSERT_TRUE(holder.holds());
  const auto [locking, lockMs] = abortWhile(*mine, [&] { return mine->lock(20000); });
  EXPECT_EQ(locking, VI_ERROR_ABORT);
  EXPECT_LT(lockMs, 5000);

  holder.process.closeInput();  // reads need the lock free
  ASSERT_EQ(holder.process.wait(10000), 0);
  const auto [reading, readMs] = abortWhile(*mine, [&] {
    std::uint8_t byte = 0;
    std::size_t got = 0;
    return mine->read(&byte, 1, {}, 20000, got);
  });
  EXPECT_EQ(reading, VI_ERROR_ABORT);
  EXPECT_LT(readMs, 5000);
}

TEST_F(FaultTest, ASlowClientHoldsUpNoOther) {
  auto slow = link();
  auto quick = link("gpib0,9");
  ASSERT_TRUE(slow && quick);
  auto waiting = std::async(std::launch::async, [&] {
    std::uint8_t byte = 0;
    std::size_t got = 0;
    return slow->read(&byte, 1, {}, 1500, got);
  });
  const auto start = Clock::now();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(send(*quick, "Laddrs?"), VI_SUCCESS);
    EXPECT_EQ(receive(*quick).status, VI_SUCCESS);
  }
  EXPECT_LT(msSince(start), 1000);
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(waiting.get(), VI_ERROR_TMO);
}

TEST_F(FaultTest, AReplyThatCameTooLateIsNotTakenForTheNextOne) {
  vxi11::LinkTarget target{"127.0.0.1", gateway->port, kInstrument, 0};
  std::unique_ptr<vxi11::Link> impatient;
  ASSERT_EQ(vxi11::Link::open(target, 5000, impatient), VI_SUCCESS);
  // With no margin the socket gives up as the gateway's own wait ends: its reply comes late.
  EXPECT_EQ(receive(*impatient, 10, {}, 100).status, VI_ERROR_TMO);
  EXPECT_FALSE(impatient->lost());
  ASSERT_EQ(send(*impatient, "*IDN?"), VI_SUCCESS);
  const Answer answer = receive(*impatient);
  EXPECT_EQ(answer.status, VI_SUCCESS);
  EXPECT_EQ(answer.text, kMessageDeviceIdn);
}

TEST_F(FaultTest, OversizedWritesAndHugeReadRequestsAreAnsweredWithoutAllocating) {
  RawCore raw(gateway->port);
  ASSERT_TRUE(raw.connected());
  int error = 0;
  Device_Link lid = raw.link(kInstrument, error);
  ASSERT_GE(lid, 0) << error;
  std::vector<char> block(1025, 'x');
  Device_WriteParms write{};
  write.lid = lid;
  write.io_timeout = 1000;
  write.flags = VXI11_FLAG_END;
  write.data.data_len = static_cast<u_int>(block.size());
  write.data.data_val = block.data();
  Device_WriteResp written{};
  ASSERT_EQ(device_write_1(&write, &written, raw.client()), RPC_SUCCESS);
  EXPECT_EQ(written.error, VXI11_ERR_PARAMETER);

  // The connection still serves; a read of 2^31 bytes gets what the device has.
  const std::string query = "*IDN?";
  write.data.data_len = static_cast<u_int>(query.size());
  write.data.data_val = const_cast<char*>(query.data());
  ASSERT_EQ(device_write_1(&write, &written, raw.client()), RPC_SUCCESS);
  EXPECT_EQ(written.error, 0);
  Device_ReadParms read{};
  read.lid = lid;
  read.requestSize = 0x80000000u;
  read.io_timeout = 1000;
  Device_ReadResp reply{};
  ASSERT_EQ(device_read_1(&read, &reply, raw.client()), RPC_SUCCESS);
  EXPECT_EQ(reply.error, 0);
  EXPECT_EQ(reply.reason, VXI11_REASON_END);
  EXPECT_EQ(std::string(reply.data.data_val, reply.data.data_len), kMessageDeviceIdn);
  clnt_freeres(raw.client(), reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char*>(&reply));

  // Unknown links and procedures are refused, and the connection goes on.
  Device_Error refused{};
  Device_Link unknown = lid + 1000;
  ASSERT_EQ(destroy_link_1(&unknown, &refused, raw.client()), RPC_SUCCESS);
  EXPECT_EQ(refused.error, VXI11_ERR_INVALID_LINK);
  Device_DocmdParms docmd{};
  docmd.lid = lid;
  Device_DocmdResp docmdReply{};
  ASSERT_EQ(device_docmd_1(&docmd, &docmdReply, raw.client()), RPC_SUCCESS);
  EXPECT_EQ(docmdReply.error, VXI11_ERR_NOT_SUPPORTED);
  timeval wait{5, 0};
  const auto none = reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void));
  EXPECT_EQ(clnt_call(raw.client(), 99, none, nullptr, none, nullptr, wait),
            RPC_PROCUNAVAIL);
  ASSERT_EQ(destroy_link_1(&lid, &refused, raw.client()), RPC_SUCCESS);
  EXPECT_EQ(refused.error, 0);
}

// A record-marking header: last fragment, `length` bytes.
std::vector<std::uint8_t> fragment(std::uint32_t length, bool last = true) {
  const std::uint32_t word = (last ? 0x80000000u : 0) | length;
  return {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
          static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

TEST_F(FaultTest, MalformedAndOverlongRecordsEndOnlyTheirConnection) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> garbage = fragment(16);
  garbage.insert(garbage.end(), 16, 0xA5);
  std::vector<std::uint8_t> reply = fragment(8);  // a reply where a call belongs
  reply.insert(reply.end(), {0, 0, 0, 1, 0, 0, 0, 1});
  // A record that announces 2 GB in pieces: refused well before that much is read.
  std::vector<std::uint8_t> endless;
  for (int i = 0; i < 64; ++i) {
    const auto piece = fragment(64 * 1024, false);
    endless.insert(endless.end(), piece.begin(), piece.end());
    endless.insert(endless.end(), 64 * 1024, 0);
  }
  const Case cases[] = {{"garbage", garbage}, {"a reply", reply}, {"endless record", endless}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = connectLoopback(gateway->port);
    ASSERT_GE(fd, 0);
    sendAll(fd, c.bytes);  // the gateway may close before all of it is taken
    EXPECT_TRUE(closedWithin(fd, 10000));
    ::close(fd);
  }
  auto still = link("gpib0,9");
  ASSERT_TRUE(still);
  ASSERT_EQ(send(*still, "Laddrs?"), VI_SUCCESS);
  EXPECT_EQ(receive(*still).status, VI_SUCCESS);
}

TEST(GatewayLoss, AGatewayKilledMidReadIsReportedWithinTheTimeoutAndTheNextOpenConnectsAgain) {
  Gateway first;
  ASSERT_TRUE(first.started());
  vxi11::LinkTarget target{"127.0.0.1", first.port, kInstrument, 2000};
  std::unique_ptr<vxi11::Link> mine;
  ASSERT_EQ(vxi11::Link::open(target, 5000, mine), VI_SUCCESS);
  const auto start = Clock::now();
  auto waiting = std::async(std::launch::async, [&] {
    std::uint8_t byte = 0;
    std::size_t got = 0;
    return mine->read(&byte, 1, {}, 5000, got);
  });
  // Kill it while the read waits (the read has no reply to give before its 5 s).
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  first.process.kill();
  EXPECT_EQ(waiting.get(), VI_ERROR_CONN_LOST);
  EXPECT_LT(msSince(start), 5000);
  EXPECT_TRUE(mine->lost());
  std::size_t written = 0;
  EXPECT_EQ(mine->write(reinterpret_cast<const std::uint8_t*>("x"), 1, true, 1000, written), VI_ERROR_CONN_LOST);
  mine.reset();  // closing a lost link neither hangs nor fails

  Gateway second;
  ASSERT_TRUE(second.started());
  target.port = second.port;
  ASSERT_EQ(vxi11::Link::open(target, 5000, mine), VI_SUCCESS);
  ASSERT_EQ(send(*mine, "*IDN?"), VI_SUCCESS);
  EXPECT_EQ(receive(*mine).text, kMessageDeviceIdn);
}

TEST(GatewayShutdown, SigtermEndsTheGatewayCleanly) {
  Gateway gateway;
  ASSERT_TRUE(gateway.started());
  std::unique_ptr<vxi11::Link> mine;
  vxi11::LinkTarget target{"127.0.0.1", gateway.port, "gpib0,9", 2000};
  ASSERT_EQ(vxi11::Link::open(target, 5000, mine), VI_SUCCESS);
  EXPECT_EQ(gateway.process.terminate(), 0);
  EXPECT_EQ(send(*mine, "Laddrs?"), VI_ERROR_CONN_LOST);
}

}  // namespace
}  // namespace telmor::test
