// The configuration lookup and the framework folder rules: every file layout the reader
// must accept or pass over, bounded values, and the paths built under VXIPNPPATH.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/paths.h"
#include "config/profile.h"
#include "framework_env.h"

using namespace telmor::config;
using telmor::test::FrameworkEnv;
using telmor::test::unsetEnv;

namespace {

// Runs the lookup and path functions against files and variable values set up through
// FrameworkEnv. Each table reuses one environment, so every case first puts the file or VXIPNPPATH
// into its own state. Outputs are mostly preset to a recognisable value before the call, so that a
// result never written, or a write past the stated size, shows up. This helper does so with
// 0x5A5A.
std::uint16_t startDebug(const std::string& path, std::uint16_t defaultValue = 0) {
  std::uint16_t value = 0x5A5A;
  lookupInteger(kDebugSection, kDebugKey, defaultValue, &value, path.c_str());
  return value;
}

// The header only marks where the search starts: a key above it is missed, one below a later
// header is still found. Reading stops at the first character that is not part of the number, and
// the low 16 bits are kept, so 4294967297, which is 2^32 + 1, gives 1 and -1 gives 0xFFFF. With a
// default of 0, a result of 0 does not tell a missing key from a value without a number;
// MissingValuesGiveTheDefault separates them.
TEST(ConfigLookup, StartDebugTable) {
  FrameworkEnv env;
  const std::string path = env.configPath().string();
  const std::string header = "[GPIB-VXI-CONFIG]\n";
  const struct {
    const char* name;
    std::string content;  // empty: no file
    std::uint16_t result;
  } cases[] = {
      {"no file", "", 0},
      {"plain", header + "StartDebug=1\n", 1},
      {"blanks around =", header + "StartDebug = 1\n", 1},
      {"tabs around =", header + "StartDebug\t=\t2\n", 2},
      {"double quotes", header + "StartDebug=\"3\"\n", 3},
      {"single quotes", header + "StartDebug='3'\n", 3},
      {"number then text", header + "StartDebug=12abc\n", 12},
      {"empty value", header + "StartDebug=\n", 0},
      {"no equals sign", header + "StartDebug 1\n", 0},
      {"other case", header + "startdebug=1\n", 0},
      {"indented key", header + " StartDebug=1\n", 0},
      {"longer key", header + "StartDebugX=1\n", 0},
      {"key before the section only", "StartDebug=1\n" + header, 0},
      {"search runs past a later header", header + "[OTHER]\nStartDebug=1\n", 1},
      {"comment after the header", "[GPIB-VXI-CONFIG] ; settings\nStartDebug=1\n", 1},
      {"no section header", "[OTHER]\nStartDebug=1\n", 0},
      {"last line without line end", header + "StartDebug=1", 1},
      {"quotes then a blank stay", header + "StartDebug='1' \n", 0},
      {"negative", header + "StartDebug=-1\n", 0xFFFF},
      {"carriage return line ends", "[GPIB-VXI-CONFIG]\r\nStartDebug=4\r\n", 4},
      {"first key line wins", header + "StartDebug=5\nStartDebug=6\n", 5},
      {"key line without = ends the search", header + "StartDebug 1\nStartDebug=6\n", 0},
      {"other keys and comments passed over", header + "; StartDebug=9\nOther=2\n\nStartDebug=7\n", 7},
      {"beyond 16 bits keeps the low bits", header + "StartDebug=70000\n", 70000 & 0xFFFF},
      {"far beyond 32 bits keeps the low bits", header + "StartDebug=4294967297\n", 1},
      {"section header within a line", "x[GPIB-VXI-CONFIG]\nStartDebug=1\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the previous case's file, or the case without a file would read that one.
    env.removeConfig();
    if (!c.content.empty()) env.writeConfig(c.content);
    EXPECT_EQ(startDebug(path), c.result);
  }
}

// A default of 7 separates two outcomes that both give 0 in the table above: a line without =
// counts as not found and yields 7, while StartDebug= is found and its empty text reads as 0.
TEST(ConfigLookup, MissingValuesGiveTheDefault) {
  FrameworkEnv env;
  const std::string path = env.configPath().string();
  EXPECT_EQ(startDebug(path, 7), 7);  // no file
  env.writeConfig("[GPIB-VXI-CONFIG]\nStartDebug 1\n");
  EXPECT_EQ(startDebug(path, 7), 7);
  env.writeConfig("[GPIB-VXI-CONFIG]\nStartDebug=\n");
  EXPECT_EQ(startDebug(path, 7), 0);  // found, but no number
  EXPECT_EQ(startDebug("", 9), 9);    // the refused path
}

TEST(ConfigLookup, LongLinesAreReadInPiecesOf255) {
  FrameworkEnv env;
  const std::string path = env.configPath().string();
  // The key sits right after the first 255 characters of one long line: that piece is
  // taken as a line of its own.
  env.writeConfig("[GPIB-VXI-CONFIG]\n" + std::string(255, 'x') + "StartDebug=8\n");
  EXPECT_EQ(startDebug(path), 8);
  env.writeConfig("[GPIB-VXI-CONFIG]\n" + std::string(254, 'x') + "StartDebug=8\n");
  // With 254 x the first piece also takes the S, so the next one begins with tartDebug=8 and does
  // not match.
  EXPECT_EQ(startDebug(path), 0);
  // A header longer than a piece: its rest is a line that is not the key.
  env.writeConfig("[GPIB-VXI-CONFIG]" + std::string(300, ' ') + "\nStartDebug=3\n");
  // The header line has 17 + 300 = 317 characters, so 62 blanks are left after the first piece;
  // they must not end the search.
  EXPECT_EQ(startDebug(path), 3);
}

TEST(ConfigLookup, StringValues) {
  FrameworkEnv env;
  const std::string path = env.configPath().string();
  const struct {
    std::string line;
    const char* value;
  } cases[] = {
      {"Name=abc  \n", "abc  "},        // blanks at the end stay
      {"Name=\t  abc\r\n", "abc"},      // leading white space skipped, cut at CR
      {"Name=\"a'\n", "\"a'"},          // mixed quotes stay
      {"Name=\"\"\n", ""},              // an empty quoted value
      {"Name=\"\n", "\""},              // one quote alone is no pair
      {"Name='\"x\"'\n", "\"x\""},      // one pair at most
      {"Name=a=b\n", "a=b"},            // the first = counts
      {"Name =\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    env.writeConfig("[S]\n" + c.line);
    char value[kValueSize];
    // The fill holds no terminator, so the string compared below ends where lookupString ended it.
    std::memset(value, 'Z', sizeof value);
    // No case expects dflt, so the ones expecting an empty string prove that the key was found.
    lookupString("[S]", "Name", "dflt", value, sizeof value, path.c_str());
    EXPECT_STREQ(value, c.value);
  }
}

TEST(ConfigLookup, LongValueIsCutWithinTheBuffer) {
  FrameworkEnv env;
  const std::string path = env.configPath().string();
  env.writeConfig("[S]\nName=" + std::string(200, '7') + "\n");
  // Has 20 bytes more than the size passed on, so a write beyond kValueSize lands inside the array
  // and can be checked.
  char value[kValueSize + 20];
  std::memset(value, 'Z', sizeof value);
  lookupString("[S]", "Name", "", value, kValueSize, path.c_str());
  EXPECT_EQ(std::strlen(value), kValueSize - 1);
  EXPECT_EQ(std::string(value + kValueSize, 20), std::string(20, 'Z'));
  // A long default is cut the same way.
  std::memset(value, 'Z', sizeof value);
  const std::string longDefault(150, 'd');
  lookupString("[S]", "Missing", longDefault.c_str(), value, kValueSize, path.c_str());
  EXPECT_EQ(std::string(value), std::string(kValueSize - 1, 'd'));
  EXPECT_EQ(value[kValueSize], 'Z');
}

#if !defined(_WIN32)
TEST(FrameworkFolder, DefaultAndTrailingSeparator) {
  FrameworkEnv env;  // restores VXIPNPPATH afterwards
  unsetEnv("VXIPNPPATH");
  EXPECT_EQ(frameworkFolder(), "/opt/vxipnp");
  char path[kImagePathSize];
  ASSERT_TRUE(imagePath(path, sizeof path));
  EXPECT_STREQ(path, "/opt/vxipnp/winnt/bin/TELMOR.mem");
  char config[kConfigPathSize] = {};
  ASSERT_TRUE(configurationPath(config, sizeof config));
  EXPECT_STREQ(config, "/opt/vxipnp/winnt/Sorvek/visaconf.ini");

  const struct {
    const char* value;
    const char* folder;
  } cases[] = {
      {"/data/vxipnp", "/data/vxipnp"},
      {"/data/vxipnp/", "/data/vxipnp"},
      {"c:\\vxipnp\\", "c:\\vxipnp"},
      {"/data//", "/data/"},  // only one separator goes
      {"/data\\/", "/data\\"},
      {"/", ""},
      {"", ""},  // set but empty: not the default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    env.point(c.value);
    EXPECT_EQ(frameworkFolder(), c.folder);
    ASSERT_TRUE(imagePath(path, sizeof path));
    // The tail is appended as it is: /data// loses one separator and gives
    // /data//winnt/bin/TELMOR.mem, while / gives /winnt/bin/TELMOR.mem.
    EXPECT_EQ(std::string(path), std::string(c.folder) + "/winnt/bin/TELMOR.mem");
  }
}
#endif

// Tests both sides of each limit. The image tail has 21 characters, so a folder of kImagePathSize
// - 22 fills the buffer up to its terminator and one character more is refused. The configuration
// tail has 26, which puts its limit at kConfigPathSize - 27.
TEST(FrameworkFolder, PathsThatDoNotFitAreRefused) {
  FrameworkEnv env;
  const std::size_t imageTail = std::strlen("/winnt/bin/TELMOR.mem");
  const std::size_t configTail = std::strlen("/winnt/Sorvek/visaconf.ini");
  const struct {
    std::size_t folderLength;
    bool image;
    bool fits;
  } cases[] = {
      {kImagePathSize - 1 - imageTail, true, true},
      {kImagePathSize - imageTail, true, false},
      {kConfigPathSize - 1 - configTail, false, true},
      {kConfigPathSize - configTail, false, false},
      {1000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.folderLength) + (c.image ? " image" : " config"));
    const std::string folder = std::string("/").append(c.folderLength - 1, 'f');
    env.point(folder + "/");  // the trailing separator does not count
    const std::size_t size = c.image ? kImagePathSize : kConfigPathSize;
    // Serves both kinds of path, so kImagePathSize must stay below kConfigPathSize + 16, or
    // buffer[size] at the end of the loop would lie outside the array.
    char buffer[kConfigPathSize + 16];
    std::memset(buffer, 'Z', sizeof buffer);
    const bool fits = c.image ? imagePath(buffer, size) : configurationPath(buffer, size);
    EXPECT_EQ(fits, c.fits);
    if (c.fits) {
      EXPECT_EQ(std::strlen(buffer), size - 1);
      EXPECT_EQ(std::string(buffer).substr(0, folder.size()), folder);
    } else {
      // A refusal must still leave a terminated, empty string, not the fill or part of a path.
      EXPECT_STREQ(buffer, "");
    }
    EXPECT_EQ(buffer[size], 'Z');
  }
}

}  // namespace
