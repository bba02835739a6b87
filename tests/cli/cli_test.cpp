// Tests of the telmor program as a user runs it: each case starts the built executable and
// checks its exit status, standard output and standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "telmor/TELMOR32.h"

// Starts the built program as a child process for each command line and compares what it leaves
// behind with literal expected text. run() prepares standard input and a filtered environment,
// waits for the child and returns a Result, which EXPECT_RUN compares in full; cases whose text
// varies look for parts with has(). Each run is a new process whose simulated mainframe starts
// afresh, so commands that build on one another are joined with ";" in a single run. The expected
// statuses are 0 for success, 1 for a command that fails while running, 2 for a mistake in the
// arguments or script, and 3 for a description or library that cannot be used. All runs share the
// same scratch paths for their streams, so they must follow one another within a process.
extern char** environ;

namespace {

const std::string kProgram = TELMOR_PROGRAM;
const std::string kExample = std::string(TELMOR_EXAMPLES_DIR) + "/mainframe.toml";
// Used in two roles: with --visa it is the VISA library the program talks to, and with --module it
// is a library that loads but lacks the exports a component needs.
const std::string kStandIn = TELMOR_STANDIN;

// Unpacks a VISA version word: 12 bits of major, 12 bits of minor and 8 bits of sub-minor number.
// For example 0x00500800 gives 5 from the top bits, 8 from the middle and 0 from the low byte, so
// "5.8.0".
std::string versionText(unsigned long v) {
  return std::to_string((v >> 20) & 0xFFF) + "." + std::to_string((v >> 8) & 0xFFF) + "." + std::to_string(v & 0xFF);
}
// Built from the header's version macros, so the expected text follows a version change without an
// edit here.
const std::string kRevision =
    "TELMOR32 " + versionText(TELMOR_IMPL_VERSION) + ", written to VISA " + versionText(TELMOR_SPEC_VERSION) + "\n";

// What one run left behind. A status of -1 means that the program could not be started; no exit
// status can equal it, because those lie between 0 and 255.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads in binary mode so that block files with zero bytes compare exactly. A file that is missing
// or empty gives an empty string and no error, so a stream the child never wrote to compares equal
// to "".
std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The process id keeps test processes that run side by side apart. Within one process the same
// name always gives the same path, so a test must not choose "stdin", "stdout" or "stderr", which
// run() overwrites and removes.
std::string scratch(const std::string& name) {
  return testing::TempDir() + "telmor_cli_" + std::to_string(getpid()) + "_" + name;
}

// Runs the program with `args`, `input` on its standard input and the environment of the
// test without the variables that change how it runs, plus `extraEnv`.
Result run(const std::vector<std::string>& args, const std::string& input = "",
           const std::vector<std::string>& extraEnv = {}) {
  const std::string in = scratch("stdin"), out = scratch("stdout"), err = scratch("stderr");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the child opens it.
  std::ofstream(in, std::ios::binary) << input;

  // posix_spawn replaces the child's environment instead of adding to it, so the parent's entries
  // have to be copied for the child to keep PATH and the like.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The "=" in each pattern limits the match to that exact variable name. Dropping the inherited
    // entries matters because a name that occurs twice would leave it to the lookup which value
    // wins; extraEnv can then supply the only one.
    if (entry.rfind("VXIPNPPATH=", 0) == 0 || entry.rfind("VISASIM_TRACE=", 0) == 0 ||
        entry.rfind("TELMOR_VISA_CONFIG=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  // No configuration file of the user's: the library's embedded default serves.
  env.push_back("XDG_CONFIG_HOME=" + testing::TempDir() + "telmor_cli_no_config");
  // The caller's entries go in after the filter, which is how a test can still set VXIPNPPATH or
  // TELMOR_VISA_CONFIG on purpose.
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // These pointers refer to the characters inside env, so env must neither grow nor change until
  // the child has been spawned. The null pointer at the end marks the end of the list; the same
  // holds for argv and argvp below.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // By convention the first argument is the program itself; the caller's arguments start at index
  // 1.
  std::vector<std::string> argv = {kProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argvp;
  for (std::string& a : argv) argvp.push_back(a.data());
  argvp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's streams are files and not pipes, so it can write any amount while the parent only
  // waits; a full pipe that nobody reads would block both. O_TRUNC drops what an earlier run may
  // have left at the same path.
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Result result;
  // posix_spawn returns 0 on success and an error number otherwise. On failure there is no child
  // to wait for, and the status stays -1.
  if (posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argvp.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is mapped as a shell does it: SIGSEGV, number 11, becomes 139. That cannot
    // be mistaken for any status from 0 to 3 that the tests expect.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The files are read only after waitpid has returned, when the child has ended and its output is
  // complete.
  result.out = slurp(out);
  result.err = slurp(err);
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return result;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Binds the result to a reference so that the program runs once, although three checks use it. The
// checks do not stop the test, so a wrong status still shows both streams, and the status check
// prints standard error as the likely reason. Commas inside the braces of an argument list are
// harmless because the parentheses of run() enclose them.
#define EXPECT_RUN(result, code, stdoutText, stderrText) \
  do {                                                   \
    const Result& r_ = (result);                         \
    EXPECT_EQ(r_.status, code) << r_.err;                \
    EXPECT_EQ(r_.out, stdoutText);                       \
    EXPECT_EQ(r_.err, stderrText);                       \
  } while (false)

// Checks three views of the help against each other: the overall list, "NAME --help", and "help
// NAME", which must print the same text as "NAME --help".
TEST(Cli, HelpForTheProgramAndEveryCommand) {
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(has(help.out, "usage: telmor [OPTION...] COMMAND"));
  const std::vector<std::string> names = {"revision", "devices",  "info",          "backplane", "in",        "out",
                                          "map",      "unmap",    "peek",          "poke",      "move-in",   "move-out",
                                          "move-vxi", "trigger",  "map-trigger",   "unmap-trigger", "query", "interrupt",
                                          "utility",  "alloc",    "free",          "demo",      "help"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The newline with two spaces before the name and the space after it make this match a whole
    // list entry. Without them "in" would also be found in "info" or "move-in".
    EXPECT_TRUE(has(help.out, "\n  " + name + " ")) << "not listed";
    const Result own = run({name, "--help"});
    EXPECT_EQ(own.status, 0);
    // rfind with position 0 can match only at the start, so this tests for a prefix without
    // searching the rest of the text.
    EXPECT_EQ(own.out.rfind("usage: telmor " + name, 0), 0u) << own.out;
    EXPECT_EQ(run({"help", name}).out, own.out);
  }
}

TEST(Cli, UsageErrorsStopBeforeAnythingRuns) {
  // Every case expects status 2 and an empty standard output, so only the arguments and the
  // message vary.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Some limits depend on other arguments: 0x100 is refused because the width 8 allows values up
  // to 0xFF, and "AB" is one byte where an element of 16 bits takes two. A missing script counts
  // as a usage error here, while a missing description file gives status 3 in DescriptionFile.
  const std::vector<Case> cases = {
      {{}, "telmor: no command (see telmor --help)\n"},
      {{"frob"}, "telmor: unknown command 'frob' (see telmor --help)\n"},
      {{"--frob", "revision"}, "telmor: unknown option --frob (see telmor --help)\n"},
      {{"in", "a16"}, "telmor: in: too few arguments (see telmor in --help)\n"},
      {{"in", "a16", "16", "0xZZ"}, "telmor: in: offset '0xZZ' is not a number from 0 to 0xFFFFFFFF, window[+N] (the most recent map) or shared[+N] (the most recent alloc) (see telmor in --help)\n"},
      {{"in", "b24", "16", "0"}, "telmor: in: space 'b24' is not an address space (a16, a24, a32, a64 or a number) (see telmor in --help)\n"},
      {{"out", "a16", "8", "0xC000", "0x100"}, "telmor: out: value '0x100' is not a number from 0 to 0xFF (see telmor out --help)\n"},
      {{"info", "256"}, "telmor: info: logical address '256' is not a number from 0 to 255 (see telmor info --help)\n"},
      {{"move-in", "a24", "8", "0", "4", "--colour", "red"}, "telmor: move-in: unknown option --colour (see telmor move-in --help)\n"},
      {{"move-out", "a24", "16", "0", "ABC"}, "telmor: move-out: data word 'ABC' has an odd number of hex digits (see telmor move-out --help)\n"},
      {{"move-out", "a24", "16", "0", "AB"}, "telmor: move-out: the data is not a whole number of elements (see telmor move-out --help)\n"},
      {{"--primary", "31", "devices"}, "telmor: --primary '31' is not a GPIB address from 0 to 30 (see telmor --help)\n"},
      {{"--description", kExample, "--visa", kStandIn, "devices"}, "telmor: --description describes the simulated mainframe; with --visa there is none (see telmor --help)\n"},
      {{"--script", "/nonexistent/script"}, "telmor: the script /nonexistent/script: does not exist\n"},
      {{"--description", kExample, "--description", kExample, "devices"}, "telmor: --description is given twice (see telmor --help)\n"},
      {{"peek", "64", "0x100000"}, "telmor: peek: width 64: TELMOR_peek serves 8 and 16 bits only, and for other widths it does nothing and reports nothing (see telmor peek --help)\n"},
      {{"poke", "32", "0x100000", "1"}, "telmor: poke: width 32: TELMOR_poke serves 8 and 16 bits only, and for other widths it does nothing and reports nothing (see telmor poke --help)\n"},
      // The mistake in the second command keeps the first from running.
      {{"revision", ";", "in", "a16"}, "telmor: in: too few arguments (see telmor in --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_RUN(run(c.args), 2, "", c.message);
  }
}

TEST(Cli, Revision) {
  EXPECT_RUN(run({"revision"}), 0, kRevision, "");
}

TEST(Cli, DevicesListsTheBuiltInMainframe) {
  // The whole table is compared, column widths included. Only the message-based devices have a
  // secondary address, and here it is the logical address divided by 8: 0 gives 0 and 16 gives 2.
  // A device with A16 only shows a dash for base and size.
  EXPECT_RUN(run({"devices"}), 0,
             "6 devices at logical addresses 0, 8, 16, 24, 32, 40\n"
             " LA slot manufacturer model  class    space base       size       commander servant secondary\n"
             "  0    0 0x5A0        0x101  message  A24   0x00200000 0x00100000       top no      0\n"
             "  8    2 0x5A1        0x210  register A24   0x00400000 0x00400000         0 yes     -\n"
             " 16    3 0x5A2        0x320  message  A16   -          -                  0 yes     2\n"
             " 24    4 0x5A3        0xC4A1 extended A16   -          -                  0 yes     -\n"
             " 32    5 0x5A4        0x040  memory   A32   0x00800000 0x00100000         0 yes     -\n"
             " 40    - 0x5A5        0x058  register A16   -          -                  0 yes     -\n",
             "");
}

TEST(Cli, InfoAndBackplane) {
  // Logical address 40 has neither a slot nor a secondary address, so this covers the texts for
  // absent values. Its memory base and size appear as zeros here, where the devices table prints
  // dashes.
  EXPECT_RUN(run({"info", "40", ";", "backplane"}), 0,
             "logical address     40\n"
             "manufacturer        0x5A5\n"
             "model code          0x058\n"
             "device class        register\n"
             "memory space        A16\n"
             "memory base         0x00000000\n"
             "memory size         0x00000000\n"
             "slot                -\n"
             "mainframe LA        0\n"
             "commander LA        0\n"
             "immediate servant   yes\n"
             "GPIB primary        9\n"
             "GPIB secondary      none\n"
             "mainframe LA        0\n"
             "trigger lines       0x000003FF\n"
             "interrupt lines     0x000000FE\n"
             "slots               13\n",
             "");
}

// The registers of a logical address start at 0xC000 + 64 * address in A16, so address 8 starts at
// 0xC200 and 0xC220 is its offset 0x20. Bytes are in big-endian order: writing 0x5A to the odd
// address 0xC221 replaces the low half of 0xBEEF and gives 0xBE5A, and the even address then reads
// 0xBE. The last 0xBEEF comes from memory at 0x400002, not from the register.
TEST(Cli, InAndOutOnRegistersAndMemory) {
  // ID register of logical address 8 (register-based, A24, 0x5A1); a device register
  // written 16 and 8 bits wide; memory.
  EXPECT_RUN(run({"in", "a16", "16", "0xC200", ";", "out", "a16", "16", "0xC220", "0xBEEF", ";", "in", "a16", "16",
                  "0xC220", ";", "out", "a16", "8", "0xC221", "0x5A", ";", "in", "a16", "16", "0xC220", ";", "in",
                  "a16", "8", "0xC220", ";", "in", "a24", "16", "0x400002"}),
             0, "0xC5A1\n0xBEEF\n0xBE5A\n0xBE\n0xBEEF\n", "");
}

TEST(Cli, WindowPeekAndPoke) {
  // map prints the address 0x00100000, and "window" stands for it in the commands that follow. The
  // poke at window+2 stores 0x1234, so the byte at window+3 is 0x34, and reading A24 at 0x400002
  // directly shows that the window reaches the same memory.
  EXPECT_RUN(run({"map", "a24", "0x400000", "0x1000", ";", "peek", "16", "window", ";", "poke", "16", "window+2",
                  "0x1234", ";", "peek", "8", "window+3", ";", "in", "a24", "16", "0x400002", ";", "unmap"}),
             0, "0x00100000\n0xDEAD\n0x34\n0x1234\n", "");
  // A window does not outlive its run, so this new process has none. The arguments are well formed
  // and the lack shows only when the command runs, hence status 1 and not 2.
  EXPECT_RUN(run({"peek", "16", "window"}), 1, "", "telmor: peek 16 window: no window: map one first\n");
}

TEST(Cli, BlockMovesAsHexAndFiles) {
  const std::string file = scratch("block.bin");
  const std::string copy = scratch("copy.bin");
  // The length is given so that the string does not depend on a terminating zero; the comparison
  // with the copy needs this, because its expected text begins with a zero byte.
  std::ofstream(file, std::ios::binary) << std::string("\x01\x02\x03\x04\x05\x06", 6);
  // Four of the five move-in commands print a line; the one with --file writes raw bytes to the
  // file instead. With --increment 0 the three words go to the same address one after the other,
  // so 0003 remains at 0x400030 and the next word stays 0000.
  EXPECT_RUN(run({"move-in", "a24", "16", "0x400000", "4", ";", "move-in", "a24", "8", "0x400000", "4", ";",
                  "move-out", "a24", "16", "0x400010", "CAFE", "F00D", ";", "move-in", "a24", "8", "0x400010", "4", ";",
                  "move-out", "a24", "8", "0x400021", "--file", file, ";", "move-in", "a24", "16", "0x400020", "4",
                  "--file", copy, ";", "move-out", "a24", "16", "0x400030", "0001", "0002", "0003", "--increment", "0",
                  ";", "move-in", "a24", "16", "0x400030", "2"}),
             0,
             "0x00400000: DEAD BEEF 0000 0000\n"
             "0x00400000: DE AD BE EF\n"
             "0x00400010: CA FE F0 0D\n"
             "0x00400030: 0003 0000\n",
             "");
  // The six bytes were written from the odd address 0x400021 on, and the read of four 16-bit
  // elements covers 0x400020 to 0x400027. One untouched zero therefore stands at each end.
  EXPECT_EQ(slurp(copy), std::string("\x00\x01\x02\x03\x04\x05\x06\x00", 8));
  std::remove(file.c_str());
  std::remove(copy.c_str());

  std::string lines;
  // A dump of bytes has 16 to a line, so the 0x30 bytes read below give three lines. Both moves
  // copy four bytes, once as 4 elements of 8 bits and once as 2 of 16 bits, which makes all three
  // lines alike. The values written by the run before are gone, since this is a new process.
  for (int i = 0; i < 3; ++i) lines += "0x004000" + std::string(i == 0 ? "00" : i == 1 ? "10" : "20") +
                                        ": DE AD BE EF 00 00 00 00 00 00 00 00 00 00 00 00\n";
  EXPECT_RUN(run({"move-vxi", "8", "a24", "0x400000", "a24", "0x400010", "4", ";", "move-vxi", "16", "a24", "0x400000",
                  "a24", "0x400020", "2", ";", "move-in", "a24", "8", "0x400000", "0x30"}),
             0, lines, "");
}

TEST(Cli, TriggersQueriesSignalsAndSharedMemory) {
  // Triggers, interrupts and the utility lines print nothing on success, so only the status
  // vouches for them. The four output lines come from the two queries with a response, from alloc
  // and from in. alloc returns 0x00200000, the base of the controller's own memory, so shared+2 is
  // the address 0x200002 that is read back.
  EXPECT_RUN(run({"map-trigger", "ttl0", "ttl1", ";", "trigger", "ttl2", "sync", ";", "unmap-trigger", "ttl0", "ttl1",
                  ";", "query", "16", "cmd16-resp16", "0xFCFF", ";", "query", "16", "cmd32-resp32", "0x00010002", ";",
                  "query", "16", "cmd16", "0xFEFF", ";", "interrupt", "irq3", "0xFD18", ";", "interrupt", "signal", "1",
                  ";", "utility", "sysfail", ";", "utility", "clear-sysfail", ";", "alloc", "0x100", ";", "out", "a24",
                  "16", "shared+2", "0xCAFE", ";", "in", "a24", "16", "0x200002", ";", "free", "shared"}),
             0, "0x0042\n0x12345678\n0x00200000\n0xCAFE\n", "");
}

TEST(Cli, MessageBasedInstrumentsAnswerText) {
  // The two refused writes put errors in the queue, which sets 0x04 in the status byte. The unread
  // answer to *IDN? then adds 0x10 (MAV) and makes it 0x14. The first errors command prints the
  // two entries and empties the queue, so the second prints the text for no error.
  EXPECT_RUN(run({"ask", "16", "*IDN?", ";", "write", "16", "VOLT:RANG", "100", ";", "ask", "16", "volt:rang?", ";",
                  "write", "16", "VOLT:RANG", "1e6", ";", "write", "16", "FUNC", "POWER", ";", "stb", "16", ";", "write",
                  "16", "*IDN?", ";", "stb", "16", ";", "read", "16", ";", "errors", "16", ";", "errors", "16"}),
             0,
             "SIMULATED,DMM-320,0001,1.0\n100\n0x04 (error queue)\n0x14 (error queue, MAV)\n"
             "SIMULATED,DMM-320,0001,1.0\n-222,\"Data out of range\"\n-224,\"Illegal parameter value\"\n"
             "0,\"No error\"\n",
             "");
  // The example's SCOPE: lines end commands, CR LF ends responses, its own error texts and
  // no common commands but the *IDN? dialogue it describes.
  EXPECT_RUN(run({"--description", kExample, "ask", "48", "*IDN?", ";", "ask", "48", "ACQ:POIN?", ";", "write", "48",
                  "ACQ:POIN", "5", ";", "write", "48", "*RST", ";", "errors", "48", ";", "ask", "48", "DISP:TITL?"}),
             0, "SIMULATED,SCOPE-6,0,0.9\n1000\n-222,\"Value out of range\"\n-113,\"Unknown command\"\n\"SCOPE\"\n",
             "");
  // Nothing was asked, so there is no answer to read and the short timeout expires. The message
  // names the resource opened for logical address 16: primary address 9, secondary address 2.
  EXPECT_RUN(run({"read", "16", "--timeout", "50"}), 1, "",
             "telmor: read 16 --timeout 50: viRead GPIB0::9::2::INSTR: VI_ERROR_TMO (0xBFFF0015)\n");
  // The class of a device is known only from the mainframe, so this refusal comes while the
  // command runs and has status 1; the missing argument in the next check is found beforehand and
  // has status 2.
  EXPECT_RUN(run({"ask", "8", "*IDN?"}), 1, "",
             "telmor: ask 8 *IDN?: the device at logical address 8 is not message-based (class register)\n");
  EXPECT_RUN(run({"ask", "16"}), 2, "", "telmor: ask: too few arguments (see telmor ask --help)\n");
}

TEST(Cli, ErrorStatusesEndTheRunWithTheirName) {
  // The output is part of each case because commands that succeeded before the failing one keep
  // what they printed.
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // An error ends the run: revision after the failed read prints nothing. In the alloc case the
  // address stays on standard output, the first free succeeds, and the second fails because the
  // block is no longer allocated. The message repeats the command as typed, so "free 0x200000"
  // appears and not the padded form.
  const std::vector<Case> cases = {
      {{"in", "a24", "16", "0xF00000", ";", "revision"}, "", "telmor: in a24 16 0xF00000: VI_ERROR_BERR (0xBFFF0038)\n"},
      {{"in", "a16", "32", "0xC000"}, "", "telmor: in a16 32 0xC000: VI_ERROR_NSUP_WIDTH (0xBFFF0076)\n"},
      {{"map-trigger", "ttl0", "ttl1", ";", "trigger", "ttl1"}, "",
       "telmor: trigger ttl1: VI_ERROR_LINE_IN_USE (0xBFFF0042)\n"},
      {{"alloc", "0x100", ";", "free", "shared", ";", "free", "0x200000"}, "0x00200000\n",
       "telmor: free 0x200000: VI_ERROR_INV_OFFSET (0xBFFF0051)\n"},
      {{"interrupt", "9", "1"}, "", "telmor: interrupt 9 1: VI_ERROR_INV_MODE (0xBFFF0091)\n"},
      {{"--primary", "5", "devices"}, "", "telmor: devices: open GPIB0::5::INSTR: VI_ERROR_RSRC_NFOUND (0xBFFF0011)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_RUN(run(c.args), 1, c.out, c.err);
  }
}

TEST(Cli, MissingComponentOrExport) {
  const Result missing = run({"--module", "NOSUCH", "revision"});
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.out, "");
  // Only the start is compared, since the text after it comes from the system's loader and differs
  // between systems.
  EXPECT_EQ(missing.err.rfind("telmor: cannot load the component: libNOSUCH.so: ", 0), 0u) << missing.err;
  // A library without the component's exports: the first one the command needs is named.
  EXPECT_RUN(run({"--module", kStandIn, "revision"}), 3, "", "telmor: " + kStandIn + ": export TELMOR_revision is missing\n");
}

TEST(Cli, VisaLibraryByPath) {
  // Our library with its embedded default: the built-in mainframe on GPIB0.
  EXPECT_RUN(run({"--visa", kStandIn, "revision"}), 0, kRevision, "");
  const Result served = run({"--visa", kStandIn, "devices"});
  EXPECT_EQ(served.status, 0) << served.err;
  EXPECT_TRUE(has(served.out, "16")) << served.out;

  // A configuration with no boards: the component loads, no controller answers.
  const std::string empty = scratch("empty.toml");
  std::ofstream(empty) << "# no boards\n";
  // TELMOR_VISA_CONFIG has to be passed as an extra variable because run() removes an inherited
  // one. The trace goes to standard error together with the messages, so parts of it are searched
  // for.
  const Result none = run({"--visa", kStandIn, "--trace", "devices"}, "", {"TELMOR_VISA_CONFIG=" + empty});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(has(none.err, "viOpen(")) << none.err;
  EXPECT_TRUE(has(none.err, "telmor: devices: open GPIB0::9::INSTR: VI_ERROR_RSRC_NFOUND (0xBFFF0011)\n")) << none.err;
  // A bad one is not used at all: one line names the file, line, column and problem.
  const std::string bad = scratch("bad.toml");
  std::ofstream(bad) << "[[gpib]]\nboard = 70000\n";
  const Result refused = run({"--visa", kStandIn, "devices"}, "", {"TELMOR_VISA_CONFIG=" + bad});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(has(refused.err, "telmorvisa: " + bad + ":2:9: 'board' in [[gpib]] #1 is 70000, out of range (0 to 65534)\n"))
      << refused.err;
  std::remove(empty.c_str());
  std::remove(bad.c_str());

  const Result absent = run({"--visa", "/nonexistent/libvisa.so", "revision"});
  EXPECT_EQ(absent.status, 3);
  // The reason that follows the path is the loader's own wording, so the check stops before it.
  EXPECT_TRUE(has(absent.err, "telmor: cannot use the VISA library: /nonexistent/libvisa.so")) << absent.err;
  // A library that is no VISA library is named before the component is loaded.
  EXPECT_RUN(run({"--visa", "libm.so.6", "revision"}), 3, "",
             "telmor: cannot use the VISA library: libm.so.6 is not a VISA library: it lacks viOpenDefaultRM, viOpen, "
             "viClose, viGetAttribute, viSetAttribute, viLock, viUnlock, viRead, viWrite, viClear, viEnableEvent, "
             "viWaitOnEvent, which the component calls\n");
}

TEST(Cli, TraceShowsTheTraffic) {
  // The register at 0xC000 is the ID register of logical address 0. Its value 0x85A0 holds the
  // message-based class in the top two bits and the manufacturer 0x5A0 in the low twelve. Tracing
  // must leave standard output as it is without --trace, which is why that is compared exactly.
  const Result r = run({"--trace", "in", "a16", "16", "0xC000"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0x85A0\n");
  for (const char* call : {"viOpenDefaultRM(", "viOpen(", "viLock(", "viWrite(", "viRead(", "viClose("})
    EXPECT_TRUE(has(r.err, call)) << call << " not in\n" << r.err;
  // The in request: opcode 06, offset 00 00 C0 00, space 01.
  EXPECT_TRUE(has(r.err, "06 00 00 C0 00 01")) << r.err;
}

TEST(Cli, DescriptionFile) {
  // The status is 1 because the last read fails, yet the output of the three commands before it is
  // still expected. Memory starts at 0x300000 and is 0x10000 bytes long, so 0x30FFFC is its last
  // four bytes. 0xD000 is 0xC000 + 64 * 64, the registers of logical address 64.
  EXPECT_RUN(run({"--description", kExample, "info", "48", ";", "query", "48", "cmd32-resp32", "0x00FF0001", ";",
                  "move-in", "a24", "8", "0x30FFFC", "4", ";", "in", "a16", "16", "0xD000"}),
             1,
             "logical address     48\n"
             "manufacturer        0x5A6\n"
             "model code          0x077\n"
             "device class        message\n"
             "memory space        A24\n"
             "memory base         0x00300000\n"
             "memory size         0x00010000\n"
             "slot                6\n"
             "mainframe LA        0\n"
             "commander LA        0\n"
             "immediate servant   yes\n"
             "GPIB primary        9\n"
             "GPIB secondary      6\n"
             "0xCAFEF00D\n"
             "0x0030FFFC: CA FE F0 0D\n",
             // REMOTE (logical address 64) is listed but has no registers on the backplane.
             "telmor: in a16 16 0xD000: VI_ERROR_BERR (0xBFFF0038)\n");

  const std::string bad = scratch("bad.toml");
  std::ofstream(bad) << "[controller]\nlogical_address = 0\nmanufacturer = 1\nmodel = 1\nclass = \"message\"\n"
                        "[[device]]\nlogical_address = 0\nmanufacturer = 1\nmodel = 1\nclass = \"register\"\n";
  EXPECT_RUN(run({"--description", bad, "devices"}), 3, "",
             "telmor: " + bad + ":7:19: logical address 0 is already taken by the device on line 1\n");
  EXPECT_RUN(run({"--description", "/nonexistent/frame.toml", "devices"}), 3, "",
             "telmor: /nonexistent/frame.toml: does not exist\n");
  std::remove(bad.c_str());
}

TEST(Cli, AddressOptionsFollowTheDescription) {
  const std::string moved = scratch("moved.toml");
  // Interface, primary and secondary address differ from the defaults or are set explicitly, so
  // the checks below can tell whether each one is taken from the file.
  std::ofstream(moved) << "[controller]\ninterface = \"GPIB2\"\nprimary = 3\nlogical_address = 0\nmanufacturer = 1\n"
                          "model = 1\nclass = \"message\"\nsecondary = 0\n";
  // The controller's own device is the only one; its commands answer at secondary 0 too.
  const Result devices = run({"--description", moved, "devices"});
  EXPECT_EQ(devices.status, 0) << devices.err;
  EXPECT_EQ(devices.out.rfind("1 device at logical addresses 0\n", 0), 0u) << devices.out;
  const Result info = run({"--description", moved, "--secondary", "0", "info", "0"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(has(info.out, "GPIB primary        3\n")) << info.out;
  // An option replaces only its own part of the address. With --primary 9 the interface stays
  // GPIB2 from the file, and in the next check GPIB0 and secondary 4 are combined with the file's
  // primary address 3.
  EXPECT_RUN(run({"--description", moved, "--primary", "9", "devices"}), 1, "",
             "telmor: devices: open GPIB2::9::INSTR: VI_ERROR_RSRC_NFOUND (0xBFFF0011)\n");
  EXPECT_RUN(run({"--description", moved, "--interface", "GPIB0", "--secondary", "4", "devices"}), 1, "",
             "telmor: devices: open GPIB0::3::4::INSTR: VI_ERROR_RSRC_NFOUND (0xBFFF0011)\n");
  std::remove(moved.c_str());
}

TEST(Cli, ScriptsFromFilesAndStandardInput) {
  // Covers the forms a script may take: a comment on its own line or after a command, an empty
  // line, and commands separated by line ends or by ";" with or without spaces.
  const std::string text =
      "# a script\n"
      "out a16 16 0xC220 0x1111   # a device register\n"
      "in a16 16 0xC220; in a16 8 0xC221\n"
      "\n"
      "alloc 0x10 ; free shared\n";
  const std::string file = scratch("script.txt");
  std::ofstream(file) << text;
  // The file and standard input, named by "-", must give the same result. 0x1111 was written as a
  // word, so its low byte at 0xC221 reads 0x11.
  EXPECT_RUN(run({"--script", file}), 0, "0x1111\n0x11\n0x00200000\n", "");
  EXPECT_RUN(run({"--script", "-"}, text), 0, "0x1111\n0x11\n0x00200000\n", "");
  EXPECT_RUN(run({"--script", file, "revision"}), 2, "",
             "telmor: give the commands either with --script or as arguments, not both (see telmor --help)\n");
  std::remove(file.c_str());
}

TEST(Cli, FrameworkFolderFromTheEnvironmentIsKept) {
  // With VXIPNPPATH set, the program leaves it alone: here no image is there to download,
  // and the program says where the component looked.
  const std::string folder = scratch("vxipnp");
  // The folder does not exist yet. Its value ends in a slash here and not in the second check, and
  // both expect the same path without a doubled slash.
  EXPECT_RUN(run({"devices"}, "", {"VXIPNPPATH=" + folder + "/"}), 1, "",
             "telmor: note: the interpreter image " + folder + "/winnt/bin/TELMOR.mem (framework folder " + folder +
                 ", from VXIPNPPATH) is missing\n"
                 "telmor: devices: open GPIB0::9::INSTR: VI_ERROR_SYSTEM_ERROR (0xBFFF0000)\n");
  // A folder where the image is not a readable file.
  std::filesystem::create_directories(folder + "/winnt/bin/TELMOR.mem");
  // A directory now stands where the image file belongs, so the path exists but cannot be read as
  // a file, and the note has to say so instead of calling it missing.
  EXPECT_RUN(run({"devices"}, "", {"VXIPNPPATH=" + folder}), 1, "",
             "telmor: note: the interpreter image " + folder + "/winnt/bin/TELMOR.mem (framework folder " + folder +
                 ", from VXIPNPPATH) is not a readable file\n"
                 "telmor: devices: open GPIB0::9::INSTR: VI_ERROR_SYSTEM_ERROR (0xBFFF0000)\n");
  std::filesystem::remove_all(folder);
}

TEST(Cli, DemoPassesOnTheBuiltInAndTheExampleMainframe) {
  // The demo has to pass on both mainframes with the same checks, so the example description must
  // keep every device that the steps need.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"demo"},
                                               std::vector<std::string>{"--description", kExample, "demo"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The text stops before the elapsed time, which changes from run to run. The count of 18 is
    // fixed, so a step added to or removed from the demo needs a change here.
    EXPECT_TRUE(has(r.out, "\ndemo: 18 steps passed in ")) << r.out;
    EXPECT_FALSE(has(r.out, "skip")) << r.out;
    for (const char* step : {"ok    revision", "ok    devices", "ok    in/out", "ok    map/peek/poke", "ok    moveOut/moveIn",
                             "ok    moveVXI", "ok    memAlloc/memFree", "ok    query", "ok    text: *IDN?", "ok    text: VOLT:RANG",
                             "ok    triggers", "ok    signals",
                             "ok    backplane", "ok    bus error", "ok    SYSRESET"})
      EXPECT_TRUE(has(r.out, step)) << step;
  }
}

TEST(Cli, FilesAreReadOnlyWhenTheyAreFilesWithinTheLimit) {
  const std::string folder = testing::TempDir();
  const std::string sparse = scratch("sparse.bin");
  { std::ofstream create(sparse); }
  // The file is extended without writing data, so it reports 2 GiB while taking up almost no disk
  // space.
  std::filesystem::resize_file(sparse, std::uintmax_t{2} << 30);  // 2 GiB of holes: refused by its size, unread
  const std::string noSuch = scratch("missing.bin");
  // The status is part of each case because the same problem with a file counts differently by its
  // use: 3 for a description, 2 for a script and 1 for the data of a command.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // /dev/zero never ends and has no size to look up, which covers input whose length is unknown
  // before reading, while the sparse file covers one whose size is known. For the move commands
  // the path appears twice, first in the command as typed and then as the subject of the reason.
  const std::vector<Case> cases = {
      {{"--description", "/dev/zero", "devices"}, 3, "telmor: /dev/zero: is larger than 32 MiB\n"},
      {{"--description", folder, "devices"}, 3, "telmor: " + folder + ": is a directory, not a file\n"},
      {{"--script", folder}, 2, "telmor: the script " + folder + ": is a directory, not a file\n"},
      {{"move-out", "a24", "8", "0x400000", "--file", "/dev/zero"}, 1,
       "telmor: move-out a24 8 0x400000 --file /dev/zero: /dev/zero: is larger than 32 MiB\n"},
      {{"move-out", "a24", "8", "0x400000", "--file", sparse}, 1,
       "telmor: move-out a24 8 0x400000 --file " + sparse + ": " + sparse + ": is larger than 32 MiB\n"},
      {{"move-out", "a24", "8", "0x400000", "--file", folder}, 1,
       "telmor: move-out a24 8 0x400000 --file " + folder + ": " + folder + ": is a directory, not a file\n"},
      {{"move-out", "a24", "8", "0x400000", "--file", noSuch}, 1,
       "telmor: move-out a24 8 0x400000 --file " + noSuch + ": " + noSuch + ": does not exist\n"},
      {{"move-in", "a24", "8", "0x400000", "2", "--file", folder}, 1,
       "telmor: move-in a24 8 0x400000 2 --file " + folder + ": " + folder + ": is a directory, not a file\n"},
      {{"move-in", "a24", "8", "0x400000", "2", "--file", "/nonexistent/out.bin"}, 1,
       "telmor: move-in a24 8 0x400000 2 --file /nonexistent/out.bin: /nonexistent/out.bin: cannot be written (No such "
       "file or directory)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_RUN(run(c.args), c.status, "", c.err);
  }
  std::remove(sparse.c_str());
}

// Two outcomes are told apart. An access for which no request is sent fails with status 1, while
// one that is sent but lands outside a window succeeds with status 0 and adds a note on standard
// error.
TEST(Cli, PeekAndPokeSayWhatHappened) {
  // Nothing is sent for a 16-bit access at an odd address or an address beyond 24 bits.
  EXPECT_RUN(run({"poke", "16", "0x100001", "1"}), 1, "",
             "telmor: poke 16 0x100001 1: nothing was written: a 16-bit access needs an even address; TELMOR_poke sends "
             "no request\n");
  // 0x1000000 is the first address that needs a 25th bit; 0xFFFFFF is the last one that fits.
  EXPECT_RUN(run({"peek", "8", "0x1000000"}), 1, "",
             "telmor: peek 8 0x1000000: nothing was read: the address 0x1000000 is beyond the 24 bits that the request "
             "carries; TELMOR_peek stores all ones without asking\n");
  // Outside a window the interpreter answers all ones and writes nothing: noted.
  EXPECT_RUN(run({"poke", "16", "0x100000", "1", ";", "peek", "16", "0x100000"}), 0, "0xFFFF\n",
             "telmor: poke 16 0x100000 1: note: no window is mapped in this run; outside a window the interpreter "
             "reads all ones and writes nothing\n"
             "telmor: peek 16 0x100000: note: no window is mapped in this run; outside a window the interpreter reads "
             "all ones and writes nothing\n");
  // A window of 0x10 bytes holds the offsets 0 to 0xF, so window+0x10 is the first address past
  // its end.
  EXPECT_RUN(run({"map", "a24", "0x400000", "0x10", ";", "peek", "16", "window+0x10"}), 0, "0x00100000\n0xFFFF\n",
             "telmor: peek 16 window+0x10: note: the address is outside the window mapped in this run (0x00100000, "
             "0x10 bytes); there the interpreter reads all ones and writes nothing\n");
}

TEST(Cli, ALargeMainframeListsItsDevicesWithoutNotes) {
  // 36 devices: the device-information export's bounded read of the address list ends with
  // VI_SUCCESS_MAX_CNT, which is its ordinary work and no news to the user.
  std::string text = "[controller]\nlogical_address = 0\nmanufacturer = 0x5A0\nmodel = 0x101\nclass = \"message\"\n"
                     "memory_space = \"A24\"\nmemory_base = 0x200000\nmemory_size = 0x100000\n";
  // The addresses 100 to 134 give 35 devices, and the controller at address 0 makes the 36 that
  // the list must report.
  for (int la = 100; la <= 134; ++la)
    text += "[[device]]\nlogical_address = " + std::to_string(la) + "\nmanufacturer = 1\nmodel = 1\nclass = \"register\"\n";
  const std::string file = scratch("large.toml");
  std::ofstream(file) << text;
  const Result devices = run({"--description", file, "devices"});
  EXPECT_EQ(devices.status, 0) << devices.err;
  EXPECT_TRUE(has(devices.out, "36 devices at logical addresses 0, 100, 101,")) << devices.out;
  EXPECT_EQ(devices.err, "");
  const Result demo = run({"--description", file, "demo"});
  EXPECT_EQ(demo.status, 0) << demo.out << demo.err;
  EXPECT_EQ(demo.err, "");
  // The status VI_SUCCESS_MAX_CNT is reported only with --trace; the runs above have no trace and
  // must leave standard error empty.
  const Result traced = run({"--description", file, "--trace", "info", "100"});
  EXPECT_EQ(traced.status, 0) << traced.err;
  EXPECT_TRUE(has(traced.err, "telmor: info 100: completed with VI_SUCCESS_MAX_CNT (0x3FFF0006): the export reads only "
                              "the part of the controller's list it needs; nothing was lost\n"))
      << traced.err;
  std::remove(file.c_str());
}

TEST(Cli, ScriptMistakesNameTheFileAndLine) {
  const std::string file = scratch("mistake.txt");
  std::ofstream(file) << "revision\n# fine so far\nin a16 16 0xC000 ; info 300\n";
  EXPECT_RUN(run({"--script", file}), 2, "",
             "telmor: " + file + ":3: info: logical address '300' is not a number from 0 to 255 (see telmor info --help)\n");
  EXPECT_RUN(run({"--script", "-"}, "revision\nfrob\n"), 2, "",
             "telmor: standard input:2: unknown command 'frob' (see telmor --help)\n");
  // A script with comments only is a mistake and not an empty success, so it ends with status 2.
  EXPECT_RUN(run({"--script", "-"}, "# nothing\n"), 2, "", "telmor: the script standard input holds no command (see telmor --help)\n");
  std::remove(file.c_str());
}

TEST(Cli, MoveOutWordsMayCarryAHexPrefix) {
  // Both spellings of the prefix, 0x and 0X, are accepted and do not count as data digits. The
  // dump prints the words without a prefix.
  EXPECT_RUN(run({"move-out", "a24", "16", "0x400000", "0xCAFE", "0XF00D", ";", "move-in", "a24", "16", "0x400000", "2"}), 0,
             "0x00400000: CAFE F00D\n", "");
}

}  // namespace
