// Commands of the program: their help texts, and the arguments they are given, checked
// before anything runs so that a mistake in a later command stops the run before it starts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session.h"
#include "visa/visa.h"

namespace telmor::cli {

// An offset or address that may build on an earlier result: "window+0x10" is the window
// address of the last map plus 0x10, "shared" the offset of the last alloc.
struct Address {
  enum class Base { None, Window, Shared };
  Base base = Base::None;
  std::uint64_t value = 0;
  ViUInt32 resolve(const Session& session) const;
};

// One command's words after its name: positional arguments and --name VALUE options.
class Args {
 public:
  Args(std::string command, const std::vector<std::string>& words, const std::vector<std::string_view>& options);

  std::size_t size() const { return positional_.size(); }
  void expect(std::size_t min, std::size_t max) const;
  const std::string& word(std::size_t i) const { return positional_.at(i); }
  std::optional<std::string> option(std::string_view name) const;

  std::uint64_t number(std::size_t i, const char* what, std::uint64_t max) const;
  std::int64_t signedNumber(std::size_t i, const char* what, std::int64_t min, std::int64_t max) const;
  Address address(std::size_t i, const char* what) const;
  // A number given as an option, or `otherwise`.
  std::int64_t signedOption(std::string_view name, std::int64_t min, std::int64_t max, std::int64_t otherwise) const;

  ViUInt16 space(std::size_t i) const;
  ViUInt16 width(std::size_t i) const;
  ViUInt16 logicalAddress(std::size_t i) const;
  ViInt16 triggerLine(std::size_t i) const;

  // A name from one of the tables of numbers.h, or a number.
  template <typename T>
  T named(std::size_t i, const char* what, std::optional<T> (*parse)(std::string_view), const char* choices) const {
    if (auto value = parse(word(i))) return *value;
    usage(std::string(what) + " '" + word(i) + "' is not " + choices);
  }

  [[noreturn]] void usage(const std::string& problem) const;

 private:
  std::string command_;
  std::vector<std::string> positional_;
  std::map<std::string, std::string, std::less<>> options_;
};

using Action = std::function<void(Session&)>;

struct Command {
  std::string_view name;
  std::string_view synopsis;  // "in SPACE WIDTH OFFSET"
  std::string_view summary;   // one line for the command list
  std::string_view details;   // the rest of its --help
  std::vector<std::string_view> options;  // options that take a value, "--file"
  Action (*prepare)(const Args& args);    // checks the arguments, returns what the command does
  bool needsComponent = true;             // false: help, which runs without loading anything
};

// Every command, in the order of the help text.
const std::vector<Command>& commands();
const Command* findCommand(std::string_view name);

// The command groups, each in its own file.
void addInventoryCommands(std::vector<Command>& list);
void addAccessCommands(std::vector<Command>& list);
void addMoveCommands(std::vector<Command>& list);
void addServiceCommands(std::vector<Command>& list);
void addMessageCommands(std::vector<Command>& list);
void addDemoCommand(std::vector<Command>& list);
void addResourceCommands(std::vector<Command>& list);

// Help texts.
std::string programHelp();
std::string commandHelp(const Command& command);

}  // namespace telmor::cli
