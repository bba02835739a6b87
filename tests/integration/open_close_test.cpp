// Opening and closing the simulated controller: download on the first open, discovery
// on the next, nothing left open after a failure, and two hosts serialised on the
// controller's command lock.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>


#include "mainframe_fixture.h"

using namespace telmor::test;

namespace {

// Unlike a fixture that opens in its setup, this one leaves opening to the tests, since the open
// itself is what they examine.
class OpenClose : public MainframeFixture {};

TEST_F(OpenClose, FirstOpenDownloadsAndTheNextFindsTheInterpreter) {
  // Without this starting point the download counted below would prove nothing.
  ASSERT_FALSE(controller->interpreterRunning());
  const ViSession first = open();
  EXPECT_TRUE(controller->interpreterRunning());
  // Commands are counted by prefix, so arguments after the name do not matter.
  EXPECT_EQ(commandCount("dcisetuppi?"), 1u);
  EXPECT_EQ(commandCount("dcidownldpi"), 1u);
  // The optional is dereferenced right below, so the test must stop if it is empty.
  ASSERT_TRUE(controller->interpreter().has_value());
  EXPECT_EQ(controller->interpreter()->logicalAddress, 240);
  EXPECT_EQ(controller->lastImageCheck(), telmor::sim::ImageCheck::Valid);

  // The command session is left unlocked, the data session reaches the interpreter.
  ViSession command = 0;
  // The sessions are linked through their user data: the data session holds the command session's
  // handle, and the command session holds the interpreter's logical address, 240.
  ASSERT_EQ(viGetAttribute(first, VI_ATTR_USER_DATA, &command), VI_SUCCESS);
  EXPECT_EQ(visasim::lockDepth(command), 0u);
  ViUInt32 la = 0;
  ASSERT_EQ(viGetAttribute(command, VI_ATTR_USER_DATA, &la), VI_SUCCESS);
  EXPECT_EQ(la, 240u);
  ViUInt16 secondary = 0;
  ASSERT_EQ(viGetAttribute(first, VI_ATTR_GPIB_SECONDARY_ADDR, &secondary), VI_SUCCESS);
  EXPECT_EQ(secondary, controller->interpreter()->secondary);

  // Closing the data session must close the linked command session too; the caller is never handed
  // that second one.
  EXPECT_EQ(TELMOR_close(first), VI_SUCCESS);
  EXPECT_FALSE(visasim::isOpen(first));
  EXPECT_FALSE(visasim::isOpen(command));
  EXPECT_EQ(visasim::openSessionCount(), 0u);
  EXPECT_TRUE(controller->interpreterRunning()) << "close removes nothing from the controller";

  const ViSession second = open();
  // The count covers both opens, so it stays at 1 when the second open finds the running
  // interpreter.
  EXPECT_EQ(commandCount("dcidownldpi"), 1u) << "the second open must not download again";
  ViUInt16 value = 0;
  EXPECT_EQ(TELMOR_in(second, VI_A16_SPACE, VI_WIDTH_16, 0xC000, &value), VI_SUCCESS);
  EXPECT_EQ(value, controller->readRegister(0, 0).value());
  EXPECT_EQ(TELMOR_close(second), VI_SUCCESS);
}

TEST_F(OpenClose, SecondaryAddressOfTheCommandSession) {
  // The controller's command set answers at its primary address alone and at secondary 0.
  ViSession data = 0;
  ASSERT_EQ(TELMOR_open("GPIB0", kControllerPrimary, 0, &data), VI_SUCCESS);
  std::vector<std::string> opened;
  // Just the opens are kept from the trace, in call order: the command session first, then the
  // data session at the interpreter's secondary address.
  for (const auto& entry : visasim::trace())
    if (entry.call == visasim::Call::Open) opened.push_back(entry.resource);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], "GPIB0::1::0::INSTR");
  EXPECT_EQ(opened[1], "GPIB0::1::" + std::to_string(controller->interpreter()->secondary) + "::INSTR");
  EXPECT_EQ(TELMOR_close(data), VI_SUCCESS);

  // The handle starts nonzero, so the zero expected after the failure must have been written by
  // the open.
  data = 7;
  EXPECT_EQ(TELMOR_open("GPIB0", kControllerPrimary, 7, &data), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(data, 0u);
  EXPECT_EQ(visasim::openSessionCount(), 0u);
}

TEST_F(OpenClose, EveryFailureLeavesNothingOpenAndTheHandleZero) {
  namespace fs = std::filesystem;
  const fs::path empty = fs::temp_directory_path() / ("telmor-empty-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  const fs::path bad = fs::temp_directory_path() / ("telmor-bad-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  fs::create_directories(empty);
  fs::create_directories(bad / "winnt" / "bin");
  // The file exists and can be read, but its 600 bytes are no image. That gives VI_ERROR_IO, while
  // a missing file gives VI_ERROR_SYSTEM_ERROR.
  std::ofstream(bad / "winnt" / "bin" / "TELMOR.mem", std::ios::binary) << std::string(600, 'x');

  // The cases follow the course of an open, from finding the controller to linking the sessions.
  // The second open is the data session's, hence nth = 2 for that fault.
  const struct {
    const char* name;
    std::function<void()> arrange;
    ViStatus status;
  } cases[] = {
      {"no controller at that address", [] { visasim::detach(0, kControllerPrimary); }, VI_ERROR_RSRC_NFOUND},
      {"no image file", [&] { setEnv("VXIPNPPATH", empty.string()); }, VI_ERROR_SYSTEM_ERROR},
      {"an image that is not ours", [&] { setEnv("VXIPNPPATH", bad.string()); }, VI_ERROR_IO},
      {"discovery read fails", [] { visasim::addFault({.call = visasim::Call::Read, .status = VI_ERROR_TMO}); },
       VI_ERROR_SYSTEM_ERROR},
      {"data session cannot be opened",
       [] { visasim::addFault({.call = visasim::Call::Open, .nth = 2, .status = VI_ERROR_RSRC_BUSY}); },
       VI_ERROR_RSRC_BUSY},
      {"linking fails", [] { visasim::addFault({.call = visasim::Call::SetAttribute, .status = VI_ERROR_NSUP_ATTR}); },
       VI_ERROR_NSUP_ATTR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting up again gives each case a fresh controller without an interpreter, restores the
    // image path and resets the bus. Otherwise the controller detached in the first case would
    // decide the later ones.
    SetUp();
    // This must follow the setup, which would undo the arranged failure.
    c.arrange();
    ViSession data = 0x1234;
    EXPECT_EQ(TELMOR_open("GPIB0", kControllerPrimary, VI_NO_SEC_ADDR, &data), c.status);
    EXPECT_EQ(data, 0u);
    EXPECT_EQ(visasim::openSessionCount(), 0u);
  }
  fs::remove_all(empty);
  fs::remove_all(bad);
}

TEST_F(OpenClose, ABadImageDoesNotStartTheInterpreter) {
  namespace fs = std::filesystem;
  const fs::path bad = fs::temp_directory_path() / ("telmor-short-" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  fs::create_directories(bad / "winnt" / "bin");
  // Our image cut short: the header announces more than the file holds.
  std::ifstream in(std::string(TELMOR_TEST_VXIPNP) + "/winnt/bin/TELMOR.mem", std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size check keeps the subtraction of 8 below from wrapping round on a missing or tiny
  // image.
  ASSERT_GT(image.size(), 32u);
  std::ofstream(bad / "winnt" / "bin" / "TELMOR.mem", std::ios::binary) << image.substr(0, image.size() - 8);
  setEnv("VXIPNPPATH", bad.string());

  ViSession data = 0;
  EXPECT_EQ(TELMOR_open("GPIB0", kControllerPrimary, VI_NO_SEC_ADDR, &data), VI_ERROR_IO);
  // The status alone would not show whether the controller had started a damaged image, so its own
  // state is checked as well.
  EXPECT_FALSE(controller->interpreterRunning());
  EXPECT_NE(controller->lastImageCheck(), telmor::sim::ImageCheck::Valid);
  fs::remove_all(bad);
}

TEST_F(OpenClose, TheLockOfAnotherHostTimesTheOpenOut) {
  ViSession rm = 0, other = 0;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm, "GPIB0::1::INSTR", VI_NULL, 0, &other), VI_SUCCESS);
  // The exclusive lock stands for another host that holds the controller, so the open can only
  // wait until its lock attempt times out.
  ASSERT_EQ(viLock(other, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
  ViSession data = 9;
  EXPECT_EQ(TELMOR_open("GPIB0", kControllerPrimary, VI_NO_SEC_ADDR, &data), VI_ERROR_TMO);
  EXPECT_EQ(data, 0u);
  // No command may reach the controller before the lock is held.
  EXPECT_TRUE(controller->commands().empty());
  // Closing the resource manager session also closes the session opened through it, which gives up
  // the lock.
  viClose(rm);
}

TEST_F(OpenClose, TwoHostsOpeningAtOnceDownloadOnce) {
  // The second open waits for the first one's whole download under the lock: give the
  // scaled 5000 ms lock timeout room, and widen the window for a race with slow replies.
  visasim::setTimeScale(0.02);
  // At a factor of 0.02 the 5000 ms timeout lasts 100 ms; the fixture's 0.001 would leave just 5
  // ms.
  controller->setCommandDelay(std::chrono::milliseconds{20});
  ViSession a = 0, b = 0;
  ViStatus sa = 0, sb = 0;
  // Each thread writes just its own status and handle, and these are read after both joins, so
  // they need no lock.
  std::thread first([&] { sa = TELMOR_open("GPIB0", kControllerPrimary, VI_NO_SEC_ADDR, &a); });
  std::thread second([&] { sb = TELMOR_open("GPIB0", kControllerPrimary, VI_NO_SEC_ADDR, &b); });
  first.join();
  second.join();
  EXPECT_EQ(sa, VI_SUCCESS);
  EXPECT_EQ(sb, VI_SUCCESS);
  // Whichever host gets the lock second must discover the interpreter instead of sending the image
  // again.
  EXPECT_EQ(commandCount("dcidownldpi"), 1u);
  EXPECT_EQ(visasim::interleavedReads(), 0u);
  ViUInt16 value = 0;
  // Both sessions must really work, including the one whose open skipped the download.
  EXPECT_EQ(TELMOR_in(a, VI_A16_SPACE, VI_WIDTH_16, 0xC000, &value), VI_SUCCESS);
  EXPECT_EQ(TELMOR_in(b, VI_A16_SPACE, VI_WIDTH_16, 0xC000, &value), VI_SUCCESS);
  EXPECT_EQ(TELMOR_close(a), VI_SUCCESS);
  EXPECT_EQ(TELMOR_close(b), VI_SUCCESS);
}

TEST_F(OpenClose, CloseOfAMadeUpHandleClosesNothing) {
  const ViSession data = open();
  // The unknown handle is refused, and the real session must survive the attempt and still close
  // normally afterwards.
  EXPECT_EQ(TELMOR_close(0x7FFF1234), VI_ERROR_INV_OBJECT);
  EXPECT_TRUE(visasim::isOpen(data));
  EXPECT_EQ(TELMOR_close(data), VI_SUCCESS);
}

}  // namespace
