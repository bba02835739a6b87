// Property values.
#include "sim/property.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "sim/error_queue.h"
#include "sim/message_parser.h"
#include "sim/scpi_match.h"

namespace telmor::sim {
namespace {

bool numeric(ValueType type) { return type == ValueType::Integer || type == ValueType::Real; }

std::optional<double> realOf(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // The whole text must be consumed, so 5V fails. A number too large for a double, such as 1e999,
  // comes back as infinity and fails too.
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  // strtod also takes hexadecimal and "infinity"; an instrument's numbers are decimal.
  for (char c : copy) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
      return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> integerOf(std::string_view text) {
  // from_chars takes a leading minus but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 2.5 stops at the point and is refused rather than truncated; a number beyond 64 bits sets
  // error.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

double numberOf(const Value& v) { return v.type == ValueType::Real ? v.real : static_cast<double>(v.integer); }

// Both limits are inclusive, and an absent one restricts nothing.
bool withinLimits(const PropertyModel& p, double number) {
  return (!p.minimum || number >= *p.minimum) && (!p.maximum || number <= *p.maximum);
}

Value numberValue(const PropertyModel& p, double number) {
  Value v;
  v.type = p.type;
  if (p.type == ValueType::Real) {
    v.real = number;
  } else {
    v.integer = static_cast<std::int64_t>(number);
  }
  return v;
}

}  // namespace

// Converts a parameter according to the property's type and returns 0 or a SCPI error code. value
// is written only on success, so a refused parameter leaves it as it was.
int readValue(const PropertyModel& p, std::string_view parameter, Value& value) {
  const bool quoted = !parameter.empty() && (parameter.front() == '"' || parameter.front() == '\'');
  if (numeric(p.type)) {
    if (quoted) return scpi::kDataTypeError;
    // Without a minimum the word falls through to the number conversion, which refuses it as a
    // data type error. MAXimum works the same way.
    if (headerMatches("MINimum", parameter) && p.minimum) {
      value = numberValue(p, *p.minimum);
      return 0;
    }
    if (headerMatches("MAXimum", parameter) && p.maximum) {
      value = numberValue(p, *p.maximum);
      return 0;
    }
    // The default goes out with no limit check here; defaultProblem is the function that tests it.
    if (headerMatches("DEFault", parameter)) {
      value = p.initial;
      return 0;
    }
    Value v;
    v.type = p.type;
    if (p.type == ValueType::Integer) {
      const auto n = integerOf(parameter);
      if (!n) return scpi::kDataTypeError;  // a real number or no number at all
      v.integer = *n;
    } else {
      const auto n = realOf(parameter);
      if (!n) return scpi::kDataTypeError;
      v.real = *n;
    }
    if (!withinLimits(p, numberOf(v))) return scpi::kDataOutOfRange;
    value = v;
    return 0;
  }
  if (p.type == ValueType::Text) {
    // A local string, because unquote can leave part of the text behind when it fails.
    std::string text;
    if (!unquote(parameter, text)) return scpi::kDataTypeError;
    if (p.maxLength && text.size() > *p.maxLength) return scpi::kDataOutOfRange;
    value.type = ValueType::Text;
    value.text = std::move(text);
    return 0;
  }
  // A choice: character data, one of the values.
  if (quoted || parameter.empty() || std::isalpha(static_cast<unsigned char>(parameter.front())) == 0)
    return scpi::kDataTypeError;
  // The first match wins. The choice's own spelling is stored, not the parameter's, because
  // formatValue derives the short form from its capitals.
  for (const std::string& choice : p.choices) {
    if (headerMatches(choice, parameter)) {
      value.type = ValueType::Choice;
      value.text = choice;
      return 0;
    }
  }
  // A word that names no choice gets its own error, distinct from the data type error for numbers
  // and strings above.
  return scpi::kIllegalParameterValue;
}

std::string formatValue(const Value& v) {
  switch (v.type) {
    case ValueType::Integer:
      return std::to_string(v.integer);
    case ValueType::Real: {
      char text[32];
      // Without a precision, to_chars writes the shortest digits that read back as the same
      // double, so 0.1 stays 0.1. No double needs more than the 32 characters in that form.
      const auto [end, error] = std::to_chars(text, text + sizeof text, v.real);
      return error == std::errc() ? std::string(text, end) : std::string("0");
    }
    case ValueType::Text: {
      std::string out = "\"";
      for (char c : v.text) {
        out.push_back(c);
        // Doubling reverses unquote: the text a"b goes out as "a""b".
        if (c == '"') out.push_back('"');
      }
      return out + "\"";
    }
    case ValueType::Choice: {
      std::string shortForm;
      for (char c : v.text) {
        // Dropping the lower-case letters leaves the short form: VOLTage becomes VOLT, and digits
        // stay. A choice written wholly in lower case would leave nothing, so it is returned
        // whole.
        if (std::islower(static_cast<unsigned char>(c)) == 0) shortForm.push_back(c);
      }
      return shortForm.empty() ? v.text : shortForm;
    }
  }
  return {};
}

// Returns the rest of a sentence about the initial value, or an empty string when nothing is wrong
// with it.
std::string defaultProblem(const PropertyModel& p) {
  const Value& v = p.initial;
  if (v.type != p.type) return "is not of the property's type";
  if (numeric(p.type)) {
    // Crossed limits admit no value at all, so they are reported before the value itself is
    // blamed.
    if (p.minimum && p.maximum && *p.minimum > *p.maximum) return "cannot be met: the minimum is above the maximum";
    if (!withinLimits(p, numberOf(v))) return "lies outside the property's limits";
  }
  if (p.type == ValueType::Text && p.maxLength && v.text.size() > *p.maxLength)
    return "is longer than the property's max_length";
  if (p.type == ValueType::Choice) {
    for (const std::string& choice : p.choices) {
      // The same matching as in readValue, so a default may be written in whatever form a
      // parameter may take.
      if (headerMatches(choice, v.text)) return {};
    }
    return "is not one of the property's values";
  }
  return {};
}

}  // namespace telmor::sim
