// The library's configuration: where it is found, what a bad one gives, what a sim board
// and a GPIB-VXI entry make of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "library_fixture.h"

namespace telmor::test {
namespace {

namespace fs = std::filesystem;

// The tests write configuration files into a temporary folder, load them and judge the outcome by
// the boards that resolve, the sessions that open and the text of the problem. The configuration
// belongs to the whole process, and so do the environment variables that lead to it, so the
// fixture resets the library before and after each test. The order matters: variables and files
// first, then configure(), then the resource manager. configureText() skips the search and loads a
// string.
class Configuration : public ::testing::Test {
 protected:
  void SetUp() override {
    visasim::reset();
    visasim::setTimeScale(0.001);
    setEnv("VXIPNPPATH", TELMOR_TEST_VXIPNP);
    // The process id keeps test programs that run at the same time out of each other's folder.
    folder = fs::path(testing::TempDir()) / ("telmor_visa_config_" + std::to_string(processId()));
    fs::create_directories(folder / "xdg" / "telmor");
    setEnv("XDG_CONFIG_HOME", (folder / "xdg").string());
    // A value from the user's own environment would win over the files the tests write.
    unsetEnv("TELMOR_VISA_CONFIG");
  }
  void TearDown() override {
    visasim::reset();
    unsetEnv("TELMOR_VISA_CONFIG");
    unsetEnv("XDG_CONFIG_HOME");
    // With an error code remove_all does not throw, so a folder that cannot be deleted does not
    // fail the test.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // The stream is a temporary, closed at the end of its statement, so the file is complete before
  // its path is returned.
  std::string write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Whether GPIB-VXI<board> is configured, as viParseRsrc tells.
  bool configured(int board) {
    // A new resource manager is opened for each question, after the configuration was loaded.
    // Parsing a name opens no session to the device, so the board needs no controller behind it.
    ViSession rm = 0;
    EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViUInt16 type = 0;
    ViUInt16 number = 0;
    const std::string name = "GPIB-VXI" + std::to_string(board) + "::8::INSTR";
    const ViStatus status = viParseRsrc(rm, name.c_str(), &type, &number);
    viClose(rm);
    return status == VI_SUCCESS;
  }

  // entry(5, 1) configures GPIB board 1 and puts GPIB-VXI5 on it. The first table is needed
  // because a reference to an unconfigured GPIB board is refused.
  static std::string entry(int vxi, int gpib) {
    return "[[gpib]]\nboard = " + std::to_string(gpib) + "\n[[gpib-vxi]]\nboard = " + std::to_string(vxi) +
           "\ngpib = " + std::to_string(gpib) + "\n";
  }

  fs::path folder;
};

// Each source configures a different GPIB-VXI board, 5, 6 or 0, so the board that resolves tells
// which source was used.
TEST_F(Configuration, FoundInTheLookupOrder) {
  const std::string named = write(folder / "named.toml", entry(5, 1));
  write(folder / "xdg" / "telmor" / "visa.toml", entry(6, 2));
  setEnv("TELMOR_VISA_CONFIG", named);
  ASSERT_EQ(visasim::configure(), VI_SUCCESS);
  EXPECT_TRUE(configured(5));
  // The second file exists at this point too: the first one found is used alone, not merged with
  // the others.
  EXPECT_FALSE(configured(6));
  EXPECT_FALSE(configured(0));

  unsetEnv("TELMOR_VISA_CONFIG");
  ASSERT_EQ(visasim::configure(), VI_SUCCESS);
  EXPECT_TRUE(configured(6));
  EXPECT_FALSE(configured(5));

  // No file at all: the embedded default, GPIB-VXI0 on the built-in mainframe of GPIB0.
  fs::remove(folder / "xdg" / "telmor" / "visa.toml");
  // A system-wide file would be found before the embedded default. The checks above have already
  // run when this skips the rest.
  if (fs::exists("/etc/telmor/visa.toml")) GTEST_SKIP() << "this machine has /etc/telmor/visa.toml";
  ASSERT_EQ(visasim::configure(), VI_SUCCESS);
  EXPECT_TRUE(configured(0));
  ViSession rm = 0;
  ViSession vi = 0;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  EXPECT_EQ(viOpen(rm, "GPIB-VXI0::8::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  ViUInt16 manufacturer = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_MANF_ID, &manufacturer), VI_SUCCESS);
  // The open and this value show that the default has a working mainframe behind it, not just a
  // name that parses.
  EXPECT_EQ(manufacturer, 0x5A1);
  // Closing the resource manager also closes the sessions opened through it, so vi needs no close
  // of its own.
  viClose(rm);
}

TEST_F(Configuration, ABadOneIsRefusedWholeWithOneLine) {
  struct BadCase {
    const char* text;
    const char* problem;
  };
  const BadCase cases[] = {
      {"[[gpib]]\nboard = 70000\n", "(text):2:9: 'board' in [[gpib]] #1 is 70000, out of range (0 to 65534)"},
      {"[[gpib]]\nboard = 0\ntransport = \"serial\"\n",
       "(text):3:13: 'transport' in [[gpib]] #1 is \"serial\": this library serves \"sim\""},
      {"[[gpib]]\nboard = 0\nhost = \"127.0.0.1\"\n",
       "(text):3:8: 'host' in [[gpib]] #1 belongs to a \"vxi11\" board"},
#if !defined(_WIN32)
      {"[[gpib]]\nboard = 0\ntransport = \"linux-gpib\"\ndescription = \"lab.toml\"\n",
       "(text):4:15: 'description' in [[gpib]] #1 is for \"sim\" boards; a card's bus is real"},
      {"[[gpib]]\nboard = 0\nlibrary = \"libgpib.so.0\"\n",
       "(text):3:11: 'library' in [[gpib]] #1 is for \"linux-gpib\" boards"},
      {"[[gpib]]\nboard = 0\ntransport = \"linux-gpib\"\nlibrary = \"\"\n",
       "(text):4:11: 'library' in [[gpib]] #1 must name the Linux GPIB library (a path or a SONAME)"},
#endif
      {"[[gpib]]\nboard = 0\ncolour = 1\n", "(text):3:10: unknown key 'colour' in [[gpib]] #1"},
      {"[[gpib]]\ntransport = \"sim\"\n", "(text):1:1: [[gpib]] #1 has no 'board'"},
      {"[[gpib]]\nboard = 0\n[[gpib]]\nboard = 0\n", "(text):3:1: [[gpib]] #2: board 0 is configured twice"},
      {"[[gpib]]\nboard = 0\n[[gpib-vxi]]\nboard = 0\ngpib = 1\n",
       "(text):5:8: [[gpib-vxi]] #1: GPIB board 1 is not configured in [[gpib]]"},
      {"[[gpib]]\nboard = 0\n[[gpib-vxi]]\nboard = 0\ngpib = 0\nprimary = 31\n",
       "(text):6:11: 'primary' in [[gpib-vxi]] #1 is 31, out of range (0 to 30)"},
      {"gpib = 3\n", "(text):1:8: 'gpib' must be an array of tables ([[gpib]])"},
      {"[[gpib]\n", "(text):1:8: "},
      {"# caf\xc3\xa9\n", "(text):1:6: a non-ASCII character; the configuration is ASCII text"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(visasim::configureText(c.text), VI_ERROR_SYSTEM_ERROR);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string problem = visasim::configurationProblem();
    // True only if the message starts with the expected text. For the unclosed "[[gpib]" this
    // checks the position and leaves the wording open.
    EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos);
    EXPECT_EQ(err, "telmorvisa: " + problem + "\n");
    // Not half-used: no resource manager opens while it is in force.
    ViSession rm = 0;
    // The first capture has ended, so the open needs its own: it must print the same line again.
    testing::internal::CaptureStderr();
    EXPECT_EQ(viOpenDefaultRM(&rm), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), err);
  }
  // A file named that cannot be read.
  setEnv("TELMOR_VISA_CONFIG", (folder / "absent.toml").string());
  testing::internal::CaptureStderr();
  EXPECT_EQ(visasim::configure(), VI_ERROR_SYSTEM_ERROR);
  (void)testing::internal::GetCapturedStderr();
  // A file named by the variable must exist. The search does not fall through to the next place.
  EXPECT_EQ(visasim::configurationProblem(), (folder / "absent.toml").string() + ": does not exist");
  // A folder is not a configuration file.
  setEnv("TELMOR_VISA_CONFIG", folder.string());
  testing::internal::CaptureStderr();
  EXPECT_EQ(visasim::configure(), VI_ERROR_SYSTEM_ERROR);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(visasim::configurationProblem(), folder.string() + ": is a directory, not a file");
}

TEST_F(Configuration, ASimBoardTakesItsDescriptionAndItsControllerAddress) {
  // The description's path is taken from the configuration file's folder.
  fs::copy_file(std::string(TELMOR_TEST_DATA) + "/small_frame.toml", folder / "frame.toml");
  // Both GPIB-VXI boards sit on GPIB3. Board 2 gives no primary address and takes the 5 of the
  // description; board 4 insists on 9.
  const std::string file = write(folder / "visa.toml",
                                 "[[gpib]]\nboard = 3\ndescription = \"frame.toml\"\n"
                                 "[[gpib-vxi]]\nboard = 2\ngpib = 3\n"
                                 "[[gpib-vxi]]\nboard = 4\ngpib = 3\nprimary = 9\n");
  setEnv("TELMOR_VISA_CONFIG", file);
  ASSERT_EQ(visasim::configure(), VI_SUCCESS) << visasim::configurationProblem();
  ViSession rm = 0;
  ViSession vi = 0;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  EXPECT_EQ(viOpen(rm, "GPIB3::5::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);  // the description's address
  EXPECT_EQ(viOpen(rm, "GPIB-VXI2::12::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  ViUInt16 primary = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_GPIB_PRIMARY_ADDR, &primary), VI_SUCCESS);
  EXPECT_EQ(primary, 5);
  // An entry that puts the controller elsewhere finds nothing, and says why.
  testing::internal::CaptureStderr();
  // Address 9 is within the allowed range, so the configuration loads and the mismatch shows only
  // when a session is opened.
  EXPECT_EQ(viOpen(rm, "GPIB-VXI4::12::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "telmorvisa: GPIB-VXI4: no controller at GPIB3 primary address 9: the description of that sim board "
            "puts it at 5\n");
  viClose(rm);

  // A description that cannot be had is a bad configuration too.
  write(folder / "visa.toml", "[[gpib]]\nboard = 3\ndescription = \"missing.toml\"\n");
  // The variable still names the same path, so this reset and the next configure() pick up the
  // rewritten file.
  visasim::reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(visasim::configure(), VI_ERROR_SYSTEM_ERROR);
  (void)testing::internal::GetCapturedStderr();
  // The message names the configuration file, the board and the full path that the relative
  // description became.
  EXPECT_EQ(visasim::configurationProblem(),
            file + ": GPIB3: " + (folder / "missing.toml").string() + ": does not exist");
}

// The configuration itself is good here, so the resource manager opens and the missing file is
// reported only by viOpen.
TEST_F(Configuration, AMissingInterpreterImageIsNamed) {
  setEnv("VXIPNPPATH", (folder / "no-framework").string());
  ASSERT_EQ(visasim::configureText(kBuiltInConfiguration), VI_SUCCESS);
  ViSession rm = 0;
  ViSession vi = 0;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  testing::internal::CaptureStderr();
  EXPECT_LT(viOpen(rm, "GPIB-VXI0::8::INSTR", VI_NULL, 0, &vi), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "telmorvisa: GPIB-VXI0: the interpreter image " + (folder / "no-framework").string() +
                     "/winnt/bin/TELMOR.mem is missing (set VXIPNPPATH to the folder that holds "
                     "winnt/bin/TELMOR.mem)\n");
  // The next open tries again, and succeeds once the image is there.
  setEnv("VXIPNPPATH", TELMOR_TEST_VXIPNP);
  // This uses the same resource manager without configuring again, so the failed open must leave
  // nothing behind that blocks the board, and VXIPNPPATH must be read afresh.
  EXPECT_EQ(viOpen(rm, "GPIB-VXI0::8::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  viClose(rm);
}

}  // namespace
}  // namespace telmor::test
