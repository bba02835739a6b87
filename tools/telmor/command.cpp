// Arguments of commands and the table of every command.
#include "command.h"

#include <algorithm>

#include "numbers.h"

namespace telmor::cli {

// Called when an action runs, not when it is prepared, because the window or shared block may come
// from an earlier command of the same run.
ViUInt32 Address::resolve(const Session& session) const {
  // Summed in 64 bits so that an overflow is seen below: a window at 0xFFFFF000 plus 0x1000 gives
  // 0x100000000 and fails instead of wrapping to 0.
  std::uint64_t at = value;
  if (base == Base::Window) {
    if (!session.window) session.fail("no window: map one first");
    at += *session.window;
  } else if (base == Base::Shared) {
    if (!session.shared) session.fail("no shared memory: alloc some first");
    at += *session.shared;
  }
  if (at > 0xFFFFFFFFull) session.fail("the address " + hex(at) + " is beyond 32 bits");
  return static_cast<ViUInt32>(at);
}

// Splits the words into positional arguments and option pairs. command_ is set before the body
// runs, so usage can already name the command in its message.
Args::Args(std::string command, const std::vector<std::string>& words, const std::vector<std::string_view>& options)
    : command_(std::move(command)) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // A single dash does not make an option, so a negative number such as -5 stays positional, and
    // so does a bare "--".
    const bool isOption = w.size() > 2 && w[0] == '-' && w[1] == '-';
    if (!isOption) {
      positional_.push_back(w);
      continue;
    }
    if (std::find(options.begin(), options.end(), w) == options.end()) usage("unknown option " + w);
    // The next word is taken as the value whatever it looks like, even if it starts with dashes.
    if (i + 1 >= words.size()) usage(w + " needs a value");
    // emplace leaves an existing entry alone and reports false, which is how a repeated option is
    // caught.
    if (!options_.emplace(w, words[i + 1]).second) usage(w + " is given twice");
    ++i;
  }
}

// Prepare functions call this before reading words: word() uses at(), which would throw
// std::out_of_range for a missing argument instead of a usage message.
void Args::expect(std::size_t min, std::size_t max) const {
  if (positional_.size() < min) usage("too few arguments");
  if (positional_.size() > max) usage("too many arguments");
}

// The map's std::less<> lets a string_view be looked up without building a string. An empty result
// means that the option was not given.
std::optional<std::string> Args::option(std::string_view name) const {
  const auto it = options_.find(name);
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

// Does not return, which is why the parsing methods can end with a call to it and no return
// statement.
void Args::usage(const std::string& problem) const {
  throw Failure{kExitUsage, command_ + ": " + problem + " (see telmor " + command_ + " --help)"};
}

// max itself is accepted. The value comes back in 64 bits, so callers that narrow it must pass a
// limit that fits their type.
std::uint64_t Args::number(std::size_t i, const char* what, std::uint64_t max) const {
  if (auto n = parseUnsigned(word(i), max)) return *n;
  usage(std::string(what) + " '" + word(i) + "' is not a number from 0 to " + hex(max));
}

std::int64_t Args::signedNumber(std::size_t i, const char* what, std::int64_t min, std::int64_t max) const {
  if (auto n = parseSigned(word(i), min, max)) return *n;
  usage(std::string(what) + " '" + word(i) + "' is not a number from " + std::to_string(min) + " to " +
        std::to_string(max));
}

// `otherwise` is returned without a range check, so a caller may choose a default outside min to
// max to recognise a missing option.
std::int64_t Args::signedOption(std::string_view name, std::int64_t min, std::int64_t max, std::int64_t otherwise) const {
  const std::optional<std::string> text = option(name);
  if (!text) return otherwise;
  if (auto n = parseSigned(*text, min, max)) return *n;
  usage(std::string(name) + " '" + *text + "' is not a number from " + std::to_string(min) + " to " +
        std::to_string(max));
}

Address Args::address(std::size_t i, const char* what) const {
  std::string_view text = word(i);
  Address a;
  // On a match, sets the base and cuts the name off the front of text; without one, both stay as
  // they were.
  const auto takeBase = [&](std::string_view name, Address::Base base) {
    if (text.substr(0, name.size()) != name) return false;
    a.base = base;
    text.remove_prefix(name.size());
    return true;
  };
  const char* form =
      " is not a number from 0 to 0xFFFFFFFF, window[+N] (the most recent map) or shared[+N] (the most recent alloc)";
  if (takeBase("window", Address::Base::Window) || takeBase("shared", Address::Base::Shared)) {
    // The bare name means an offset of 0 from the base.
    if (text.empty()) return a;
    if (text[0] != '+') usage(std::string(what) + " '" + word(i) + "'" + form);
    text.remove_prefix(1);
  }
  // For window+0x10 the text left here is 0x10, so base is Window and value is 16. The limit
  // covers this number alone; resolve checks the sum with the base.
  if (auto n = parseUnsigned(text, 0xFFFFFFFF)) {
    a.value = *n;
    return a;
  }
  usage(std::string(what) + " '" + word(i) + "'" + form);
}

ViUInt16 Args::space(std::size_t i) const {
  return named(i, "space", &parseSpace, "an address space (a16, a24, a32, a64 or a number)");
}

// The result is the VISA width constant, not the number of bits: the word 16 becomes VI_WIDTH_16.
ViUInt16 Args::width(std::size_t i) const {
  return named(i, "width", &parseWidth, "a width in bits (8 or 16; 32 and 64 are passed on to be refused)");
}

ViUInt16 Args::logicalAddress(std::size_t i) const {
  // Logical addresses are decimal everywhere else in the program, so the range is too.
  if (auto n = parseUnsigned(word(i), 255)) return static_cast<ViUInt16>(*n);
  usage("logical address '" + word(i) + "' is not a number from 0 to 255");
}

ViInt16 Args::triggerLine(std::size_t i) const {
  return named(i, "trigger line", &parseTriggerLine, "a trigger line (ttl0-ttl7, ecl0, ecl1, panel-in, panel-out or a number)");
}

namespace {

Action prepareHelp(const Args& args) {
  args.expect(0, 1);
  // The text is put together during preparation, so an unknown COMMAND is a usage error before any
  // action runs, and the action just prints its copy.
  std::string text = programHelp();
  if (args.size() == 1) {
    const Command* command = findCommand(args.word(0));
    if (command == nullptr) args.usage("no command '" + args.word(0) + "'");
    text = commandHelp(*command);
  }
  return [text](Session& session) { session.out << text; };
}

}  // namespace

const std::vector<Command>& commands() {
  // Built once, on the first call, and not changed afterwards, so the pointers that findCommand
  // returns stay valid. The entries hold the address of prepareHelp without calling it, so
  // building the list does not re-enter this function.
  static const std::vector<Command> list = [] {
    std::vector<Command> all;
    addInventoryCommands(all);
    addAccessCommands(all);
    addMoveCommands(all);
    addServiceCommands(all);
    addMessageCommands(all);
    addDemoCommand(all);
    addResourceCommands(all);
    all.push_back(Command{"help", "help [COMMAND]", "this text, or what COMMAND does", "", {}, &prepareHelp, false});
    return all;
  }();
  return list;
}

const Command* findCommand(std::string_view name) {
  // Names must match exactly; abbreviations are not looked for.
  for (const Command& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace telmor::cli
