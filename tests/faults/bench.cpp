// The benches of the fault sweeps.
#include "bench.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "telmor/TELMOR32.h"
#include "environment.h"

namespace telmor::faults {

using visasim::Call;

namespace {

// The expectation is nonfatal, so a failed read is reported here and the caller still gets the
// initial 0, not an indeterminate value.
ViUInt32 timeoutOf(ViSession session) {
  ViUInt32 timeout = 0;
  EXPECT_EQ(viGetAttribute(session, VI_ATTR_TMO_VALUE, &timeout), VI_SUCCESS);
  return timeout;
}

std::vector<Bytes> textReplies(const std::vector<std::string>& replies) {
  std::vector<Bytes> bytes;
  for (const std::string& reply : replies) bytes.push_back(test::ascii(reply));
  return bytes;
}

constexpr ViUInt32 kLibraryTimeout = 2000;  // the stand-in's timeout of a new session

}  // namespace

// The directory iterator holds a descriptor of its own during the walk and counts it. Compare two
// results of this function with each other, where that extra one cancels out, and don't read one
// result as an exact count.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The ASSERT macros return from this function at the first failure, so later steps never run on a
// session that did not open.
void SessionBench::rebuild() {
  clearOuts();
  visasim::reset();
  visasim::setTimeScale(0.001);
  device = std::make_shared<test::ScriptedDevice>(std::set<ViUInt16>{VI_NO_SEC_ADDR, kInterpreterSecondary});
  visasim::attach(0, kPrimary, device);
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  // With primary 9 and secondary 5 the names come out as GPIB0::9::INSTR and GPIB0::9::5::INSTR.
  // They match the two addresses the scripted device was given above.
  const std::string commandName = "GPIB0::" + std::to_string(kPrimary) + "::INSTR";
  const std::string dataName =
      "GPIB0::" + std::to_string(kPrimary) + "::" + std::to_string(kInterpreterSecondary) + "::INSTR";
  ASSERT_EQ(viOpen(rm, commandName.c_str(), VI_NULL, 0, &command), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, dataName.c_str(), VI_NULL, 0, &data), VI_SUCCESS);
  // The data session carries the command session's handle as its user data, and the command
  // session carries the interpreter's address. checkAfter reads the first link back to prove that
  // a run left it alone.
  ASSERT_EQ(viSetAttribute(data, VI_ATTR_USER_DATA, command), VI_SUCCESS);
  ASSERT_EQ(viSetAttribute(command, VI_ATTR_USER_DATA, kInterpreterLa), VI_SUCCESS);
  // Only the data session gets a timeout of its own. The command session stays at the library
  // default, which is what checkAfter expects of it.
  ASSERT_EQ(viSetAttribute(data, VI_ATTR_TMO_VALUE, kDataTimeout), VI_SUCCESS);
}

// The status and trace go unused because these conditions hold whether the run failed or
// succeeded. Attributes are read only from sessions still open, since a path may have closed them.
void SessionBench::checkAfter(ViStatus, const Trace&) {
  EXPECT_EQ(visasim::lockDepth(data), 0u) << "data session left locked";
  EXPECT_EQ(visasim::lockDepth(command), 0u) << "command session left locked";
  if (visasim::isOpen(data)) {
    EXPECT_EQ(timeoutOf(data), kDataTimeout) << "data session timeout not put back";
    ViSession linked = 0;
    EXPECT_EQ(viGetAttribute(data, VI_ATTR_USER_DATA, &linked), VI_SUCCESS);
    EXPECT_EQ(linked, command) << "the data session's link changed";
  }
  if (visasim::isOpen(command)) {
    EXPECT_EQ(timeoutOf(command), kLibraryTimeout) << "command session timeout changed";
  }
}

void SessionBench::expectData(const std::string& request, const std::vector<std::string>& replies) {
  std::vector<Bytes> bytes;
  for (const std::string& reply : replies) bytes.push_back(test::hex(reply));
  device->expect(kInterpreterSecondary, test::hex(request), std::move(bytes));
}

void SessionBench::expectCommand(const std::string& text, const std::vector<std::string>& replies) {
  device->expect(VI_NO_SEC_ADDR, test::ascii(text), textReplies(replies));
}

FrameworkFolder::FrameworkFolder(const std::optional<Bytes>& image) {
  if (const char* previous = std::getenv("VXIPNPPATH")) previous_ = previous;
  // The process id keeps test processes that run at the same time apart. Objects within one
  // process share the name, so keep one alive at a time.
  folder_ = std::filesystem::temp_directory_path() / ("telmor-faults-" + std::to_string(telmor::test::processId()));
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_ / "winnt" / "bin");
  if (image) {
    std::ofstream file(folder_ / "winnt" / "bin" / "TELMOR.mem", std::ios::binary);
    file.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
  }
  telmor::test::setEnv("VXIPNPPATH", folder_.string());
}

FrameworkFolder::~FrameworkFolder() {
  std::error_code ignored;
  // The error_code overload doesn't throw on a file system error; an exception leaving a
  // destructor would end the process.
  std::filesystem::remove_all(folder_, ignored);
  if (previous_) {
    telmor::test::setEnv("VXIPNPPATH", *previous_);
  } else {
    telmor::test::unsetEnv("VXIPNPPATH");
  }
}

void OpenBench::rebuild() {
  clearOuts();
  visasim::reset();
  visasim::setTimeScale(0.001);
  if (make_) {
    // With a factory there is no script to extend, so expectCommand and expectBytes, which go
    // through device, belong to the other constructor.
    device = nullptr;
    visasim::attach(0, kPrimary, make_());
  } else {
    device = std::make_shared<test::ScriptedDevice>(std::set<ViUInt16>{VI_NO_SEC_ADDR, secondary_});
    visasim::attach(0, kPrimary, device);
  }
  out("data session", sizeof(ViSession), {onEntry(bytesOf<ViSession>(VI_NULL)), after(Call::SetAttribute, 2)});
  markHandle(0);
  // The baseline is taken last, so whatever the attached device holds open is already counted in
  // it.
  descriptors_ = openDescriptors();
}

ViStatus OpenBench::open() {
  return TELMOR_open("GPIB0", kPrimary, VI_NO_SEC_ADDR, static_cast<ViPSession>(outAt(0)));
}

void OpenBench::checkAfter(ViStatus status, const Trace& run) {
  ViSession handle = 0;
  std::memcpy(&handle, outAt(0), sizeof handle);
  std::vector<ViSession> opened;
  ViSession command = 0;
  for (const visasim::TraceEntry& entry : run) {
    if ((entry.call == Call::Open || entry.call == Call::OpenDefaultRM) && entry.opened != 0)
      opened.push_back(entry.opened);
    // The first session opened by viOpen is taken as the command session; the resource manager
    // comes from a different call and is passed over.
    if (entry.call == Call::Open && command == 0) command = entry.opened;
  }
  // VISA errors are negative, so positive completion codes take the success branch along with
  // VI_SUCCESS.
  if (status < 0) {
    EXPECT_EQ(handle, 0u) << "a failed open handed out a session";
    EXPECT_EQ(visasim::openSessionCount(), 0u) << "a failed open left sessions open";
    for (const ViSession session : opened) EXPECT_FALSE(visasim::isOpen(session)) << "session " << session;
  } else {
    // Three sessions are the resource manager, the command session and the data session.
    EXPECT_EQ(visasim::openSessionCount(), 3u);
    EXPECT_EQ(visasim::lockDepth(command), 0u) << "command session left locked";
    EXPECT_EQ(visasim::lockDepth(handle), 0u) << "data session left locked";
    EXPECT_EQ(timeoutOf(command), kLibraryTimeout);
    EXPECT_EQ(timeoutOf(handle), kLibraryTimeout);
    ViSession linked = 0;
    EXPECT_EQ(viGetAttribute(handle, VI_ATTR_USER_DATA, &linked), VI_SUCCESS);
    EXPECT_EQ(linked, command) << "data session not linked to the command session";
    // Closing here lets the descriptor check below compare with the same baseline after success
    // and after failure.
    EXPECT_EQ(TELMOR_close(handle), VI_SUCCESS);
    EXPECT_EQ(visasim::openSessionCount(), 0u) << "close left sessions open";
  }
  EXPECT_EQ(openDescriptors(), descriptors_) << "a file was left open";
}

void OpenBench::expectCommand(const std::string& text, const std::vector<std::string>& replies) {
  device->expect(VI_NO_SEC_ADDR, test::ascii(text), textReplies(replies));
}

void OpenBench::expectBytes(const Bytes& message) { device->expect(VI_NO_SEC_ADDR, message); }

}  // namespace telmor::faults
