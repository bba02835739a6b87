// The text interface of a message-based device as a description gives it: fixed dialogues,
// properties with their types and limits, identification, terminations and error texts.
// Plain data; sim/instrument.h brings it to life.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace telmor::sim {

// What ends a command: a line feed, END on the last byte, or either of them.
enum class CommandEnd : std::uint8_t { LineFeed, End, Either };

enum class ValueType : std::uint8_t { Integer, Real, Text, Choice };

// A property's value; `type` tells which member holds it (Text and Choice: `text`).
struct Value {
  ValueType type = ValueType::Integer;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
};

// A command and its fixed response; without a response the command is accepted and
// answers nothing.
struct Dialogue {
  std::string command;                  // header pattern, e.g. "MEASure:VOLTage?"
  std::optional<std::string> response;
};

struct PropertyModel {
  std::string name;
  std::string query;  // header pattern ending in '?', or empty: no query form
  std::string set;    // header pattern of the set form, or empty: no set form
  ValueType type = ValueType::Integer;
  Value initial;      // the default, also what *RST restores
  // Limits: Integer and Real `minimum`/`maximum` (either may be absent), Text the length,
  // Choice the values (header-style patterns, "IMMediate").
  std::optional<double> minimum;
  std::optional<double> maximum;
  std::optional<std::size_t> maxLength;
  std::vector<std::string> choices;
};

// The four fields of "*IDN?".
struct Identity {
  std::string manufacturer;
  std::string model;
  std::string serial;
  std::string firmware;
};

struct TextInterface {
  std::vector<Dialogue> dialogues;
  std::vector<PropertyModel> properties;
  std::optional<Identity> identity;  // none: manufacturer and model numbers in hex
  bool commonCommands = true;        // the IEEE 488.2 common commands
  CommandEnd commandEnd = CommandEnd::Either;
  std::string responseTerminator = "\n";  // appended to every response; END marks its last byte
  std::map<int, std::string> errorTexts;  // replaces the standard text of an error number
};

}  // namespace telmor::sim
