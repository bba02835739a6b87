// The 'text' table of a message-based device.
#include "sim/description_text.h"

#include <cmath>
#include <utility>
#include <vector>

#include "sim/description_fields.h"
#include "sim/error_queue.h"
#include "sim/property.h"
#include "sim/scpi_match.h"

namespace telmor::sim::description {
namespace {


// Texts the device sends: ASCII; in responses tab, CR and LF may stand too.
void checkText(const toml::node& node, const std::string& text, const std::string& what, bool lineEnds) {
  for (const char c : text) {
    // Plain char may be signed, so a byte such as 0xE9 could compare as negative. As unsigned char
    // it is 233 and the test for 0x80 and above catches it.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) fail(node.source(), what + " holds a non-ASCII character; texts are ASCII");
    const bool lineEnd = c == '\t' || c == '\r' || c == '\n';
    // With lineEnds true, tab, CR and LF pass and other control characters still fail. DEL (0x7F)
    // lies above the 0x20 limit, so it has its own test and is refused in both modes.
    if ((byte < 0x20 && !(lineEnds && lineEnd)) || byte == 0x7F)
      fail(node.source(), what + " holds a control character");
  }
}

std::string string(const Fields& f, std::string_view key, bool lineEnds) {
  std::string text = f.string(key).value_or(std::string());
  checkText(*f.node(key), text, quoted(key) + " in " + f.context(), lineEnds);
  return text;
}

// A header pattern: `query` true for a form that must end in '?', false for one that must not.
std::string pattern(const Fields& f, std::string_view key, std::optional<bool> query) {
  // required() comes first, so a missing key is reported as missing and not as an empty pattern.
  const toml::node& node = f.required(key);
  const std::string text = string(f, key, false);
  // text.back() further down needs at least one character, so this check must stay ahead of it and
  // is relied on to refuse an empty text.
  const std::string problem = patternProblem(text);
  if (!problem.empty()) fail(node.source(), quoted(key) + " in " + f.context() + " \"" + text + "\" " + problem);
  // An empty `query` skips this test, which is how a dialogue may take either form. With `query`
  // false, "VOLT?" ends in '?', so false != true holds and the pattern is refused.
  if (query && *query != (text.back() == '?'))
    fail(node.source(), quoted(key) + " in " + f.context() + " is \"" + text + "\"; " +
                            (*query ? "a query form ends in '?'" : "a set form does not end in '?'"));
  return text;
}

// Every header the interface answers to, with where it was given, to find two that clash.
struct Header {
  std::string pattern;
  // Kept so that a later clash can name the line of the earlier header, while the problem itself
  // is placed at the newer one.
  toml::source_region where;
};

// Compares the new header with those already accepted in `seen` and adds it only when none
// overlaps. The caller's choice of list decides what may clash: commands share one list, and the
// values of a choice property have their own.
void checkClash(std::vector<Header>& seen, Header header, const std::string& context) {
  for (const Header& other : seen) {
    if (patternsOverlap(other.pattern, header.pattern))
      fail(header.where, "command \"" + header.pattern + "\" of " + context + " answers to the same headers as \"" +
                             other.pattern + "\" on line " + std::to_string(other.where.begin.line));
  }
  seen.push_back(std::move(header));
}

Identity readIdentity(const toml::node& node, const std::string& context) {
  if (!node.is_table()) fail(node.source(), "'identity' in " + context + " must be a table, not " + typeName(node));
  const Fields f(*node.as_table(), "identity of " + context);
  f.onlyKeys({"manufacturer", "model", "serial", "firmware"});
  Identity id;
  // An absent key gives "0", while a key that is present but empty stays empty.
  id.manufacturer = f.node("manufacturer") ? string(f, "manufacturer", false) : "0";
  id.model = f.node("model") ? string(f, "model", false) : "0";
  id.serial = f.node("serial") ? string(f, "serial", false) : "0";
  id.firmware = f.node("firmware") ? string(f, "firmware", false) : "0";
  for (const auto* key : {"manufacturer", "model", "serial", "firmware"}) {
    const toml::node* n = f.node(key);
    // The keys that are present were already read as strings above, so the optional holds a value
    // here. An absent key gives an empty text, which contains no separator, so `n` is not
    // dereferenced when it is null.
    const std::string text = n ? *f.string(key) : std::string();
    if (text.find_first_of(",;") != std::string::npos)
      fail(n->source(), quoted(key) + " in " + f.context() + " holds ',' or ';', which separate responses");
  }
  return id;
}

ValueType valueType(const Fields& f) {
  const toml::node& node = f.required("type");
  // required() has shown that the key is there, and Fields::string throws for a node that is not a
  // string, so the result can be dereferenced.
  const std::string name = *f.string("type");
  if (name == "integer") return ValueType::Integer;
  if (name == "real") return ValueType::Real;
  if (name == "text") return ValueType::Text;
  if (name == "choice") return ValueType::Choice;
  fail(node.source(), "'type' in " + f.context() + " is \"" + name +
                          "\", no property type (known types: integer, real, text, choice)");
}

// Reads a key that the caller knows to be present, by the rules of the property's type: 5.0 is
// refused for an integer property, while 5 is accepted for a real one and becomes 5.0.
double number(const Fields& f, std::string_view key, ValueType type) {
  const toml::node& node = *f.node(key);
  if (type == ValueType::Integer) {
    if (!node.is_integer())
      fail(node.source(), quoted(key) + " in " + f.context() + " must be an integer, not " + typeName(node));
    return static_cast<double>(node.as_integer()->get());
  }
  if (node.is_integer()) return static_cast<double>(node.as_integer()->get());
  // TOML can write inf and nan as floating-point values, so the type alone is not enough. The type
  // test must stand first, because as_floating_point() gives null for any other node.
  if (!node.is_floating_point() || !std::isfinite(node.as_floating_point()->get()))
    fail(node.source(), quoted(key) + " in " + f.context() + " must be a finite number, not " +
                            typeName(node));
  return node.as_floating_point()->get();
}

Value initialValue(const Fields& f, const PropertyModel& p) {
  const toml::node& node = f.required("default");
  Value v;
  v.type = p.type;
  switch (p.type) {
    case ValueType::Integer:
      (void)number(f, "default", p.type);  // refuses anything but an integer
      // Taken from the node and not from number(), because a double cannot hold every 64-bit
      // integer: 9007199254740993 would come back as 9007199254740992.
      v.integer = node.as_integer()->get();
      break;
    case ValueType::Real:
      v.real = number(f, "default", p.type);
      break;
    case ValueType::Text:
    case ValueType::Choice:
      v.text = string(f, "default", false);
      break;
  }
  if (p.type == ValueType::Choice) {
    for (const std::string& choice : p.choices) {
      // Needs p.choices filled beforehand. A default that matches none of them stays as written
      // and goes in that form to defaultProblem in readProperty.
      if (headerMatches(choice, v.text)) v.text = choice;  // kept in the form the values give
    }
  }
  return v;
}

// The order of steps matters: the name is read first so that later messages can give it, the type
// before the limits that depend on it, and the default last, when the model is complete. `headers`
// is shared with the dialogues and the other properties of the interface.
PropertyModel readProperty(const Fields& f, std::vector<Header>& headers) {
  f.onlyKeys({"name", "query", "set", "type", "default", "min", "max", "max_length", "values"});
  PropertyModel p;
  p.name = string(f, "name", false);
  if (!f.node("name") || p.name.empty()) fail(f.table().source(), f.context() + " needs a 'name' that is not empty");
  // Same table, better name for messages. For "a property of device 5", " of " is found at 10, so
  // substr(14) leaves "device 5" and the context becomes "property 'N' of device 5". The caller's
  // context must therefore contain " of ".
  const Fields g(f.table(), "property '" + p.name + "' of " + f.context().substr(f.context().find(" of ") + 4));
  p.type = valueType(g);
  if (g.node("query")) p.query = pattern(g, "query", true);
  if (g.node("set")) p.set = pattern(g, "set", false);
  if (p.query.empty() && p.set.empty()) fail(f.table().source(), g.context() + " needs a 'query' form, a 'set' form or both");
  if (!p.query.empty()) checkClash(headers, {p.query, g.node("query")->source()}, g.context());
  // The query form is already in the list by now, so a set form is also compared with the query of
  // its own property.
  if (!p.set.empty()) checkClash(headers, {p.set, g.node("set")->source()}, g.context());
  const bool numeric = p.type == ValueType::Integer || p.type == ValueType::Real;
  for (const char* key : {"min", "max"}) {
    if (g.node(key) && !numeric)
      fail(g.node(key)->source(), quoted(key) + " in " + g.context() + " needs type integer or real");
  }
  if (g.node("min")) p.minimum = number(g, "min", p.type);
  if (g.node("max")) p.maximum = number(g, "max", p.type);
  if (const toml::node* n = g.node("max_length")) {
    if (p.type != ValueType::Text) fail(n->source(), "'max_length' in " + g.context() + " needs type text");
    // A length outside 0 to 1048576 is refused by integer(). The key is known to be present, so
    // the fallback 0 is not reached.
    p.maxLength = static_cast<std::size_t>(g.integer("max_length", 0, 1 << 20, Radix::Decimal).value_or(0));
  }
  if (const toml::node* n = g.node("values")) {
    if (p.type != ValueType::Choice) fail(n->source(), "'values' in " + g.context() + " needs type choice");
    const toml::array* list = n->as_array();
    if (list == nullptr || list->empty())
      fail(n->source(), "'values' in " + g.context() + " must be an array of one or more strings");
    // A list apart from `headers`: values must differ from each other, but a value may be the same
    // word as a command.
    std::vector<Header> values;
    for (const toml::node& element : *list) {
      if (!element.is_string())
        fail(element.source(), "each entry of 'values' in " + g.context() + " must be a string, not " + typeName(element));
      const std::string text(element.as_string()->get());
      checkText(element, text, "a value of " + g.context(), false);
      const std::string problem = patternProblem(text);
      // Values are checked with the rules for headers, then narrowed: no '?' at the end, no '*' in
      // front, no ':' anywhere. back() and front() are evaluated only when patternProblem found
      // nothing, so the order of these tests matters.
      if (!problem.empty() || text.back() == '?' || text.front() == '*' || text.find(':') != std::string::npos)
        fail(element.source(), "value \"" + text + "\" of " + g.context() + " must be a word of letters, digits and '_'");
      checkClash(values, {text, element.source()}, g.context());
      p.choices.push_back(text);
    }
  } else if (p.type == ValueType::Choice) {
    fail(f.table().source(), g.context() + " has type choice and needs its 'values'");
  }
  // Must follow the reading of `values`, since a choice default is matched against p.choices. It
  // also throws when "default" is absent, so the node used in the message below is not null.
  p.initial = initialValue(g, p);
  if (const std::string problem = defaultProblem(p); !problem.empty())
    fail(g.node("default")->source(), "the default of " + g.context() + " " + problem);
  return p;
}

}  // namespace

// Turns the 'text' table into a TextInterface. Keys that are absent leave the defaults of that
// type in place, and the first problem throws, so no half-read interface is returned.
TextInterface readTextInterface(const toml::node& node, const std::string& context) {
  if (!node.is_table()) fail(node.source(), "'text' in " + context + " must be a table, not " + typeName(node));
  const std::string where = "the text interface of " + context;
  const Fields f(*node.as_table(), where);
  f.onlyKeys({"identity", "common_commands", "command_end", "response_terminator", "dialogues", "properties",
              "errors"});
  TextInterface text;
  if (const toml::node* n = f.node("identity")) text.identity = readIdentity(*n, where);
  if (auto common = f.boolean("common_commands")) text.commonCommands = *common;
  if (const toml::node* n = f.node("command_end")) {
    const std::string end = *f.string("command_end");
    if (end == "lf") {
      text.commandEnd = CommandEnd::LineFeed;
    } else if (end == "end") {
      text.commandEnd = CommandEnd::End;
    } else if (end == "either") {
      text.commandEnd = CommandEnd::Either;
    } else {
      fail(n->source(), "'command_end' in " + where + " is \"" + end + "\" (known: \"lf\", \"end\", \"either\")");
    }
  }
  if (f.node("response_terminator")) {
    text.responseTerminator = string(f, "response_terminator", true);
    // The text is already known to be ASCII, so bytes and characters count the same. "\r\n" has
    // size 2 and passes, as does an empty terminator.
    if (text.responseTerminator.size() > 2)
      fail(f.node("response_terminator")->source(),
           "'response_terminator' in " + where + " has more than 2 characters");
  }

  // One list for dialogues and properties together, so a property that answers to the header of a
  // dialogue is refused too.
  std::vector<Header> headers;
  if (const toml::array* dialogues = f.tables("dialogues")) {
    for (const toml::node& element : *dialogues) {
      // tables() has already refused entries that are not tables, so as_table() is not null here.
      const Fields d(*element.as_table(), "a dialogue of " + context);
      d.onlyKeys({"command", "response"});
      Dialogue dialogue;
      dialogue.command = pattern(d, "command", std::nullopt);
      checkClash(headers, {dialogue.command, d.node("command")->source()}, context);
      if (d.node("response")) dialogue.response = string(d, "response", true);
      // A query may go without a response, but a command that is no query may not have one. Even
      // an empty response counts as given, because the optional is tested and not its text.
      if (dialogue.response && dialogue.command.back() != '?')
        fail(d.node("response")->source(), "dialogue \"" + dialogue.command + "\" of " + context +
                                               " has a response but is no query (a query ends in '?')");
      text.dialogues.push_back(std::move(dialogue));
    }
  }
  if (const toml::array* properties = f.tables("properties")) {
    for (const toml::node& element : *properties) {
      const Fields p(*element.as_table(), "a property of " + context);
      text.properties.push_back(readProperty(p, headers));
    }
  }
  if (const toml::node* n = f.node("errors")) {
    if (!n->is_table()) fail(n->source(), "'errors' in " + where + " must be a table, not " + typeName(*n));
    for (auto&& [key, value] : *n->as_table()) {
      const std::string name(key.str());
      int number = 0;
      // TOML keys are text, so the number is checked by hand before std::stoi. Five characters at
      // most, such as "99999" or "-9999", keep it within an int. A lone "-" leaves no digits to
      // test and would pass all_of, hence the last condition.
      const bool numeric = !name.empty() && name.size() <= 5 &&
                           std::all_of(name.begin() + (name[0] == '-' ? 1 : 0), name.end(),
                                       [](char c) { return c >= '0' && c <= '9'; }) &&
                           name != "-";
      if (numeric) number = std::stoi(name);
      if (!numeric || standardErrorText(number) == nullptr)
        fail(key.source(), "'" + name + "' in 'errors' of " + where +
                               " is no error number the instrument gives (0, -101, -104, -108, -109, -113, -150, "
                               "-222, -224, -350, -363, -410, -420)");
      if (!value.is_string())
        fail(value.source(), "error " + name + " in " + where + " must be a string, not " + typeName(value));
      const std::string message(value.as_string()->get());
      checkText(value, message, "error " + name + " in " + where, false);
      // SCPI error replies put the message between double quotes, so a quote inside it would end
      // the text early.
      if (message.empty() || message.find('"') != std::string::npos)
        fail(value.source(), "error " + name + " in " + where + " must be a text of its own without '\"'");
      text.errorTexts[number] = message;
    }
  }
  return text;
}

}  // namespace telmor::sim::description
