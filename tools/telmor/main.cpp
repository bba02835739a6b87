// telmor: the command-line host of TELMOR32.  Reads its options, checks every command of
// the run, sets the process up as a VISA host and runs the commands on one data session.
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "host/bounded_file.h"
#include "host_setup.h"
#include "numbers.h"
#include "script.h"
#include "session.h"

namespace telmor::cli {
namespace {

// Turns the command line or a script into a list of invocations and runs them in order on one
// session. run() first reads the program options, then splits the commands and prepares every one,
// and only then sets up the host, so a mistake in the last command stops the run before the first
// has any effect. Setup is skipped when no invocation needs the component, as with help. Errors
// travel as Failure exceptions up to main(), which prints the message and returns the exit code
// they carry.
struct Invocation {
  std::string text;  // the command as written, for messages
  Action action;
  bool needsComponent = true;
};

// Does not return, so callers can use a value right after their check without a branch for the bad
// case.
[[noreturn]] void usage(const std::string& problem) {
  throw Failure{kExitUsage, problem + " (see telmor --help)"};
}

// Scripts are text of commands; a larger one is refused unread.
constexpr std::size_t kMaxScriptSize = 16u << 20;

// Reads in pieces of 64 KiB and checks the limit after each, so an endless input is stopped at
// most one piece past it. The last read usually comes up short and sets the stream's fail state,
// but gcount() still tells how many bytes arrived; they are appended before the loop tests the
// stream again.
std::string readStandardInput(std::size_t limit) {
  std::string text;
  char piece[1 << 16];
  while (std::cin) {
    std::cin.read(piece, sizeof piece);
    text.append(piece, static_cast<std::size_t>(std::cin.gcount()));
    if (text.size() > limit) throw Failure{kExitUsage, "the script on standard input is larger than " + host::sizeText(limit)};
  }
  return text;
}

std::string joined(const Words& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Needs at least one word. A --help or -h anywhere after the name wins before the arguments are
// checked, so an otherwise incomplete command can still be asked for its help, and the invocation
// is marked as not needing the component.
Invocation prepare(const Words& words) {
  const Command* command = findCommand(words[0]);
  if (command == nullptr) usage("unknown command '" + words[0] + "'");
  const Words rest(words.begin() + 1, words.end());
  for (const std::string& w : rest) {
    if (w == "--help" || w == "-h") {
      const std::string text = commandHelp(*command);
      return {joined(words), [text](Session& s) { s.out << text; }, false};
    }
  }
  const Args args(std::string(command->name), rest, command->options);
  return {joined(words), command->prepare(args), command->needsComponent};
}

// The limit of 30 is checked before the cast, so the value fits 16 bits.
ViUInt16 address(const std::string& option, const std::string& value) {
  if (auto n = parseUnsigned(value, 30)) return static_cast<ViUInt16>(*n);
  usage(option + " '" + value + "' is not a GPIB address from 0 to 30");
}

int run(int argc, char** argv) {
  HostOptions host;
  std::optional<std::string> interfaceName;
  std::optional<ViUInt16> primary;
  ViUInt16 secondary = VI_NO_SEC_ADDR;
  std::optional<std::string> script;
  std::vector<std::string> arguments(argv + 1, argv + argc);

  std::size_t i = 0;
  std::set<std::string> given;
  // Moves i on to the value, so the loop's own step then passes over it. An option given a second
  // time is refused rather than letting the later value win.
  const auto value = [&](const std::string& option) -> std::string {
    if (i + 1 >= arguments.size()) usage(option + " needs a value");
    if (!given.insert(option).second) usage(option + " is given twice");
    return arguments[++i];
  };
  // Stops at the first word that does not begin with a dash, or at a lone dash. From there on,
  // words such as --timeout belong to the commands.
  for (; i < arguments.size() && arguments[i].size() > 1 && arguments[i][0] == '-'; ++i) {
    const std::string& a = arguments[i];
    if (a == "--help" || a == "-h") {
      std::cout << programHelp();
      return 0;
    } else if (a == "--description") {
      host.description = value(a);
    } else if (a == "--visa") {
      host.visa = value(a);
    } else if (a == "--module") {
      host.module = value(a);
    } else if (a == "--interface") {
      interfaceName = value(a);
    } else if (a == "--primary") {
      primary = address(a, value(a));
    } else if (a == "--secondary") {
      secondary = address(a, value(a));
    } else if (a == "--trace") {
      host.trace = true;
    } else if (a == "--script") {
      script = value(a);
    } else {
      usage("unknown option " + a);
    }
  }
  if (host.description && host.visa)
    usage("--description describes the simulated mainframe; with --visa there is none");

  std::vector<WrittenCommand> written;
  std::string scriptName;
  if (script) {
    if (i < arguments.size()) usage("give the commands either with --script or as arguments, not both");
    std::string text;
    if (*script == "-") {
      scriptName = "standard input";
      text = readStandardInput(kMaxScriptSize);
    } else {
      scriptName = *script;
      std::string problem;
      if (!host::readBoundedFile(*script, kMaxScriptSize, text, problem))
        throw Failure{kExitUsage, "the script " + *script + ": " + problem};
    }
    std::istringstream stream(text);
    written = commandsFromScript(stream);
    if (written.empty()) usage("the script " + scriptName + " holds no command");
  } else {
    written = commandsFromArguments(std::vector<std::string>(arguments.begin() + static_cast<long>(i), arguments.end()));
  }
  if (written.empty()) usage("no command");

  std::vector<Invocation> invocations;
  bool needsComponent = false;
  for (const WrittenCommand& command : written) {
    try {
      // Preparing checks the arguments without running anything.
      invocations.push_back(prepare(command.words));
    } catch (Failure& failure) {
      // A script's mistakes name the script and the line.
      if (command.line != 0) failure.message = scriptName + ":" + std::to_string(command.line) + ": " + failure.message;
      throw;
    }
    needsComponent = needsComponent || invocations.back().needsComponent;
  }

  // Declared before the session and so destroyed after it: the session ends while the module
  // object still exists.
  host::Module module;
  Connection connection;
  if (needsComponent) connection = setUpHost(host, module);
  // Applied after setup, so that addresses given as options replace those the simulated mainframe
  // reported.
  if (interfaceName) connection.interfaceName = *interfaceName;
  if (primary) connection.primary = *primary;
  connection.secondary = secondary;

  Session session(module.exports(), module.file(), connection, std::cout);
  session.setTrace(host.trace);
  // An action that throws ends the loop, and the commands after it do not run.
  for (const Invocation& invocation : invocations) {
    session.setCurrent(invocation.text);
    invocation.action(session);
  }
  return 0;
}

}  // namespace
}  // namespace telmor::cli

int main(int argc, char** argv) {
  try {
    return telmor::cli::run(argc, argv);
  } catch (const telmor::cli::Failure& failure) {
    // Flushes the results of the earlier commands first, so that they appear ahead of the error
    // when both streams go to the same place.
    std::cout.flush();
    std::cerr << "telmor: " << failure.message << "\n";
    return failure.exitCode;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "telmor: " << e.what() << "\n";
    return telmor::cli::kExitFailed;
  }
}
