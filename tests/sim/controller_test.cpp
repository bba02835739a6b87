// The controller command set and the interpreter download, spoken to through the stand-in.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "eventually.h"
#include "sim/image.h"
#include "sim_fixture.h"

namespace telmor::sim::test {
namespace {

class ControllerTest : public SimFixture {
 protected:
  // The base fixture goes first, since the controller is attached to what it sets up.
  void SetUp() override {
    SimFixture::SetUp();
    attach(std::make_shared<Controller>());
  }
};

TEST_F(ControllerTest, ListsLogicalAddressesControllerFirst) {
  EXPECT_EQ(ask("Laddrs?"), "0,8,16,24,32,40\r\n");
}

// A number with no device behind it gives $102, even when negative or above 255, while a missing
// or unreadable one gives $101. A device without a secondary address shows 255 in that field.
TEST_F(ControllerTest, DeviceTableEntries) {
  const struct {
    const char* command;
    const char* reply;
  } cases[] = {
      {"RmEntry? 0", "CTRL,-1,0,0,2,MSG,1440,257,1,2097152,1048576\r\n"},
      {"RmEntry? 8", "DIGITIZER,0,255,2,2,REG,1441,528,2,4194304,4194304\r\n"},
      {"RmEntry? 16", "DMM,0,2,3,1,MSG,1442,800,1,0,0\r\n"},
      {"RmEntry? 24", "SWITCH,0,255,4,1,EXT,1443,1185,0,0,0\r\n"},
      {"RmEntry? 32", "MEMORY,0,255,5,3,MEM,1444,64,65535,8388608,1048576\r\n"},
      {"RmEntry? 40", "COUNTER,0,255,255,1,REG,1445,88,2,0,0\r\n"},
      {"RmEntry? 99", "$102\r\n"},
      {"RmEntry? -1", "$102\r\n"},
      {"RmEntry? 300", "$102\r\n"},
      {"RmEntry?", "$101\r\n"},
      {"RmEntry? x", "$101\r\n"},
  };
  for (const auto& c : cases) {
    const std::string reply = ask(c.command);
    EXPECT_EQ(reply, c.reply) << c.command;
    // Error replies have no fields to scan.
    if (reply[0] == '$') continue;
    // Every entry scans whole with the pattern that device information uses.
    short commander = 0, slot = 0;
    unsigned short secondary = 0, space = 0, manufacturer = 0, model = 0, cls = 0;
    unsigned long base = 0, size = 0;
    // The entry has 11 fields. The name and the class text are skipped with %* and do not count,
    // which leaves 9. The commander must be signed, as the controller's own is -1, and the model
    // unsigned, as 65535 shows.
    EXPECT_EQ(std::sscanf(reply.c_str(), "%*[^,],%hd,%hu,%hd,%hu,%*[^,],%hu,%hu,%hu,%lu,%lu", &commander, &secondary,
                          &slot, &space, &manufacturer, &model, &cls, &base, &size),
              9)
        << c.command;
  }
}

TEST_F(ControllerTest, RegisterQuery) {
  EXPECT_EQ(ask("RREG? 24, 2"), "C4A1\r\n");  // extended class: the whole device-type register
  EXPECT_EQ(ask("RREG? 8, 2"), "1210\r\n");   // 4 MiB of A24 memory (code 1), model 0x210
  EXPECT_EQ(ask("RREG? 8, 0"), "C5A1\r\n");   // register-based, A16/A24, manufacturer 0x5A1
  EXPECT_EQ(ask("RREG? 99, 2"), "$102\r\n");
  // An odd offset and one just past the 64 bytes of registers get the same error.
  EXPECT_EQ(ask("RREG? 8, 3"), "$104\r\n");
  EXPECT_EQ(ask("RREG? 8, 64"), "$104\r\n");
  // Later queries must give the written value in place of the one built from the device table.
  controller->writeRegister(24, 2, 0x1234);
  EXPECT_EQ(ask("RREG? 24, 2"), "1234\r\n");
}

TEST_F(ControllerTest, SecondaryAddressQuery) {
  EXPECT_EQ(ask("LaSaddr? 16"), "2\r\n");
  EXPECT_EQ(ask("LaSaddr? 0"), "0\r\n");
  // This device exists but has no secondary address of its own, which is a different error from
  // the unknown address below.
  EXPECT_EQ(ask("LaSaddr? 8"), "$103\r\n");
  EXPECT_EQ(ask("LaSaddr? 240"), "$102\r\n");
}

TEST_F(ControllerTest, SourceTrigger) {
  const struct {
    const char* command;
    const char* reply;
  } cases[] = {
      {"SrcTrig 0, 4, 0", "0\r\n"},      // pulse on TTL0
      {"SrcTrig 8, 0, 0", "0\r\n"},      // ECL0 on
      {"SrcTrig 8, 1, 0", "0\r\n"},      // and off again
      {"SrcTrig 8, 1, 0", "$312\r\n"},   // off while not on
      {"SrcTrig 27, 4, 0", "$304\r\n"},  // the front-panel input cannot be sourced
      {"SrcTrig 0, 2, 0", "$305\r\n"},   // start protocol not served
      {"SrcTrig 0, 65535, 0", "$303\r\n"},
      {"SrcTrig 65535, 4, 0", "$301\r\n"},  // the software trigger is no line
      {"SrcTrig 12, 4, 0", "$301\r\n"},
      {"SrcTrig 0, 4, 1", "$101\r\n"},
      {"SrcTrig 0, 4", "$101\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.command, 20), c.reply) << c.command;
  const std::vector<SourcedTrigger> sourced = controller->sourcedTriggers();
  // Only the three accepted commands are recorded; the refused ones leave no trace.
  ASSERT_EQ(sourced.size(), 3u);
  EXPECT_EQ(sourced[0].line, 0);
  EXPECT_EQ(sourced[0].protocolCode, 4);
  EXPECT_EQ(sourced[2].protocolCode, 1);
}

TEST_F(ControllerTest, UnknownCommandsAndArguments) {
  EXPECT_EQ(ask("*IDN?"), "$100\r\n");
  EXPECT_EQ(ask(""), "$100\r\n");
  EXPECT_EQ(ask("Laddrs? 5"), "$101\r\n");
  EXPECT_EQ(ask("laddrs?\n"), "0,8,16,24,32,40\r\n");  // case and a line end do not matter
}

TEST_F(ControllerTest, NewCommandDropsUnreadReply) {
  send(command, Bytes{'L', 'a', 'd', 'd', 'r', 's', '?'});
  // Takes 3 bytes and leaves the rest of the list unread. The next command must get its own reply
  // and not that remainder.
  EXPECT_EQ(receive(command, 3), (Bytes{'0', ',', '8'}));
  EXPECT_EQ(ask("LaSaddr? 16"), "2\r\n");
  // A clear drops it as well.
  send(command, Bytes{'L', 'a', 'd', 'd', 'r', 's', '?'});
  ASSERT_EQ(viClear(command), VI_SUCCESS);
  ViStatus status = VI_SUCCESS;
  EXPECT_TRUE(receive(command, 100, &status).empty());
  EXPECT_EQ(status, VI_ERROR_TMO);
}

TEST_F(ControllerTest, FailNextCommandAndDelay) {
  // Applies to one command only, as the same query right after it shows.
  controller->failNextCommand("$999\r\n");
  EXPECT_EQ(ask("Laddrs?"), "$999\r\n");
  EXPECT_EQ(ask("Laddrs?"), "0,8,16,24,32,40\r\n");
  controller->setCommandDelay(std::chrono::milliseconds(5000000));  // far beyond the read timeout
  ViStatus status = VI_SUCCESS;
  tell("Laddrs?");
  receive(command, 100, &status);
  EXPECT_EQ(status, VI_ERROR_TMO);
}

// A file that cannot be opened gives an empty result and not an error, which the size checks in
// the download tests catch. Binary mode keeps the bytes as they are.
Bytes imageFile() {
  std::ifstream file(std::string(TELMOR_TEST_VXIPNP) + "/winnt/bin/TELMOR.mem", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_F(ControllerTest, DownloadLifeCycle) {
  const Bytes image = imageFile();
  ASSERT_EQ(image.size(), kStandardImageSize);
  EXPECT_EQ(checkImage(image, image.size()), ImageCheck::Valid);
  // A start-up time the test can see: 10 s nominal, 10 ms scaled.
  controller->setStartupTime(std::chrono::milliseconds(10000));

  // The secondary 255 leaves the choice to the controller, which settles on 30 below. READY only
  // reserves the place; nothing is loaded yet.
  EXPECT_EQ(ask("dcisetuppi? 240,255,512,2000"), "READY\r\n");
  tell("dcidownldpi 1");
  // The message after the download command is taken as the image, whatever its bytes.
  send(command, image);
  EXPECT_EQ(controller->lastImageCheck(), ImageCheck::Valid);
  EXPECT_EQ(controller->lastDebugValue(), ViInt16{1});
  // Not yet started: a host that does not wait is refused.
  EXPECT_EQ(ask("LaSaddr? 240"), "$102\r\n");
  EXPECT_FALSE(controller->interpreterRunning());
  // Until the start-up has finished, the interpreter's secondary address cannot be opened either.
  EXPECT_EQ(open(30), 0u);

  ASSERT_TRUE(telmor::test::eventually([&] { return controller->interpreterRunning(); }));
  EXPECT_EQ(ask("LaSaddr? 240"), "30\r\n");
  EXPECT_EQ(ask("Laddrs?"), "0,8,16,24,32,40,240\r\n");
  unsigned short secondary = 0, manufacturer = 0, model = 0;
  const std::string entry = ask("RmEntry? 240");
  ASSERT_EQ(std::sscanf(entry.c_str(), "%*[^,],%*[^,],%hu,%*[^,],%*[^,],%*[^,],%hu,%hu", &secondary, &manufacturer, &model), 3)
      << entry;
  EXPECT_EQ(secondary, 30);
  EXPECT_EQ(manufacturer, 0xFF6);
  EXPECT_EQ(model, 0xFFC5);
  EXPECT_NE(open(30), 0u);
  // A second interpreter is refused while this one is loaded.
  EXPECT_EQ(ask("dcisetuppi? 239,255,512,2000"), "$113\r\n");

  // Stopping takes the interpreter out of the device list again, so its address is unknown as
  // before the download.
  controller->stopInterpreter();
  EXPECT_EQ(ask("Laddrs?"), "0,8,16,24,32,40\r\n");
  EXPECT_EQ(ask("LaSaddr? 240"), "$102\r\n");
}

// Each bad image differs from the good one in a single place, so only the check it is meant for
// can refuse it. A refusal must also free the reserved place, or the setup of the next case would
// not be answered with READY.
TEST_F(ControllerTest, RefusesBadImagesAndSetups) {
  const Bytes good = imageFile();
  ASSERT_EQ(good.size(), kStandardImageSize);
  Bytes badMagic = good;
  badMagic[0] = 'X';
  Bytes badChecksum = good;
  badChecksum[kImageHeaderSize + 3] ^= 0x01;
  Bytes badVersion = good;
  badVersion[5] = 2;
  const Bytes cut(good.begin(), good.end() - 1);
  const struct {
    const char* name;
    Bytes image;
    ImageCheck expected;
  } cases[] = {
      {"magic", badMagic, ImageCheck::BadMagic},
      {"checksum", badChecksum, ImageCheck::BadChecksum},
      {"version", badVersion, ImageCheck::BadVersion},
      {"length", cut, ImageCheck::WrongSize},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask("dcisetuppi? 240,255,512,2000"), "READY\r\n") << c.name;
    tell("dcidownldpi 0");
    send(command, c.image);
    EXPECT_EQ(controller->lastImageCheck(), c.expected) << c.name;
    EXPECT_EQ(ask("LaSaddr? 240"), "$102\r\n") << c.name;
    EXPECT_FALSE(controller->interpreter().has_value()) << c.name;
  }
  // A payload length that disagrees with the bytes sent.
  Bytes badLength = buildImage(Bytes(100, 7));
  // Byte 11 is the low byte of the payload length: it held 100 and now claims 99, while the size
  // passed in still matches the bytes.
  badLength[11] = 99;
  EXPECT_EQ(checkImage(badLength, badLength.size()), ImageCheck::BadLength);

  EXPECT_EQ(ask("dcisetuppi? 8,255,512,2000"), "$110\r\n");    // logical address in use
  EXPECT_EQ(ask("dcisetuppi? 256,255,512,2000"), "$110\r\n");
  EXPECT_EQ(ask("dcisetuppi? 240,255,8,2000"), "$111\r\n");    // smaller than the header
  EXPECT_EQ(ask("dcisetuppi? 240,255,70000,2000"), "$111\r\n");
  EXPECT_EQ(ask("dcisetuppi? 240,2,512,2000"), "$112\r\n");    // secondary 2 is the device at 16
  EXPECT_EQ(ask("dcisetuppi? 240,255,512"), "$101\r\n");
  // An image without a setup is no image: the controller takes it as a command.
  tell("dcidownldpi 0");
  EXPECT_EQ(controller->lastImageCheck(), ImageCheck::NoSetup);
}

// The clear between download command and image must cancel the wait for the image; otherwise
// "Laddrs?" would be swallowed as one. The setup has to be sent again afterwards. A secondary
// asked for by number, 7, is used as given.
TEST_F(ControllerTest, AskedSecondaryAndImageAfterClear) {
  EXPECT_EQ(ask("dcisetuppi? 200,7,512,2000"), "READY\r\n");
  tell("dcidownldpi 0");
  ASSERT_EQ(viClear(command), VI_SUCCESS);  // the parser starts over: no image expected
  EXPECT_EQ(ask("Laddrs?"), "0,8,16,24,32,40\r\n");
  EXPECT_EQ(ask("dcisetuppi? 200,7,512,2000"), "READY\r\n");
  tell("dcidownldpi 0");
  send(command, imageFile());
  ASSERT_TRUE(telmor::test::eventually([&] { return controller->interpreterRunning(); }));
  EXPECT_EQ(ask("LaSaddr? 200"), "7\r\n");
}

TEST(ControllerStarted, InterpreterAlreadyRunning) {
  visasim::reset();
  Controller controller(defaultMainframe(), InterpreterPlace{240, 5});
  EXPECT_TRUE(controller.interpreterRunning());
  ASSERT_TRUE(controller.interpreter().has_value());
  EXPECT_EQ(controller.interpreter()->secondary, 5);
  EXPECT_TRUE(controller.answers(5));
  EXPECT_TRUE(controller.answers(VI_NO_SEC_ADDR));
  EXPECT_FALSE(controller.answers(6));
}

}  // namespace
}  // namespace telmor::sim::test
