// The session fixture of the byte-exact tests.
#include "session_fixture.h"

#include <string>

namespace telmor::test {

// Builds the bus, device and sessions that a test works with, and checks at the end that the code
// under test left them as it found them. SetUp() attaches the scripted device, opens the command
// and data sessions and links them; the tests then script exchanges, make their calls and read the
// trace back by session. The trace is shared by all sessions and grows until cleared.
void SessionFixture::SetUp() {
  visasim::reset();
  // Scales waiting to a thousandth, so a 2000 ms timeout runs out after about 2 ms.
  visasim::setTimeScale(0.001);
  device = std::make_shared<ScriptedDevice>(std::set<ViUInt16>{VI_NO_SEC_ADDR, kInterpreterSecondary});
  visasim::attach(0, kPrimary, device);
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  const std::string commandName = "GPIB0::" + std::to_string(kPrimary) + "::INSTR";
  // Dropping the five characters of "INSTR" from "GPIB0::9::INSTR" leaves "GPIB0::9::", which
  // becomes "GPIB0::9::5::INSTR".
  const std::string dataName = commandName.substr(0, commandName.size() - 5) +
                               std::to_string(kInterpreterSecondary) + "::INSTR";
  ASSERT_EQ(viOpen(rm, commandName.c_str(), VI_NULL, 0, &command), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, dataName.c_str(), VI_NULL, 0, &data), VI_SUCCESS);
  // The data session carries the handle of its command session; a function given just `data` finds
  // the other one through this attribute.
  ASSERT_EQ(viSetAttribute(data, VI_ATTR_USER_DATA, command), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(command, VI_ATTR_USER_DATA, kInterpreterLa), VI_SUCCESS);
  visasim::clearTrace();
}

void SessionFixture::TearDown() {
  visasim::reset();
}

void SessionFixture::expectData(const Bytes& request, std::vector<Bytes> replies) {
  device->expect(kInterpreterSecondary, request, std::move(replies));
}

void SessionFixture::expectCommand(const std::string& text, std::vector<std::string> replies) {
  std::vector<Bytes> bytes;
  for (const std::string& reply : replies) bytes.push_back(ascii(reply));
  device->expect(VI_NO_SEC_ADDR, ascii(text), std::move(bytes));
}

std::vector<visasim::Call> SessionFixture::callsOn(ViSession session) const {
  std::vector<visasim::Call> calls;
  for (const visasim::TraceEntry& entry : visasim::trace())
    if (entry.session == session) calls.push_back(entry.call);
  return calls;
}

std::vector<visasim::TraceEntry> SessionFixture::entries(ViSession session, visasim::Call call) const {
  std::vector<visasim::TraceEntry> found;
  for (const visasim::TraceEntry& entry : visasim::trace())
    if (entry.session == session && entry.call == call) found.push_back(entry);
  return found;
}

void SessionFixture::expectCleanEnd(ViUInt32 expectedDataTimeout) const {
  EXPECT_EQ(visasim::lockDepth(data), 0u) << "data session left locked";
  EXPECT_EQ(visasim::lockDepth(command), 0u) << "command session left locked";
  ViUInt32 timeout = 0;
  // This query is itself traced on the data session, so compare callsOn(data) before calling
  // expectCleanEnd().
  EXPECT_EQ(viGetAttribute(data, VI_ATTR_TMO_VALUE, &timeout), VI_SUCCESS);
  EXPECT_EQ(timeout, expectedDataTimeout) << "data session timeout not put back";
  // The streamed part is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(device->mismatches().empty()) << device->mismatches().front();
  EXPECT_EQ(device->remaining(), 0u) << "scripted messages never sent";
}

}  // namespace telmor::test
