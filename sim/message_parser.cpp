// Program message parsing.
#include "sim/message_parser.h"

#include "sim/error_queue.h"

namespace telmor::sim {
namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && space(text[first])) ++first;
  while (last > first && space(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

// One unit's text (no ';' outside quotes) into header and parameters.
ProgramUnit unitOf(std::string_view text) {
  ProgramUnit unit;
  std::size_t at = 0;
  while (at < text.size() && space(text[at])) ++at;
  const std::size_t start = at;
  while (at < text.size() && !space(text[at])) ++at;
  unit.header = std::string(text.substr(start, at - start));
  const std::string rest = trimmed(text.substr(at));
  // A unit that is a header alone must return here, or the loop below would give it one empty
  // parameter.
  if (rest.empty()) return unit;
  char quote = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    // The comma supplied past the end closes the last parameter. A trailing comma in the text, as
    // in 1, therefore yields a second, empty parameter.
    const char c = i < rest.size() ? rest[i] : ',';
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and reopens
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      unit.parameters.push_back(trimmed(std::string_view(rest).substr(from, i - from)));
      from = i + 1;
    }
  }
  return unit;
}

}  // namespace

// Walks the text once, tracking the open quote, and cuts a unit at each semicolon outside quotes.
// Either error drops the units already collected, so a faulty message yields none.
ParsedMessage parseMessage(std::string_view text) {
  ParsedMessage parsed;
  char quote = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      const auto byte = static_cast<unsigned char>(text[i]);
      // This runs before the quote handling, so it applies inside strings too. Carriage return and
      // line feed pass as well as tab, because space() accepts them.
      if ((byte < 0x20 && !space(text[i])) || byte >= 0x7F) {
        parsed.units.clear();
        parsed.error = scpi::kInvalidCharacter;
        return parsed;
      }
    }
    // The semicolon supplied at the end closes the last unit, unless a quote is still open there.
    const char c = i < text.size() ? text[i] : ';';
    if (quote != 0) {
      if (i == text.size()) {
        parsed.units.clear();
        parsed.error = scpi::kStringDataError;
        return parsed;
      }
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      ProgramUnit unit = unitOf(text.substr(from, i - from));
      if (!unit.header.empty() || !unit.parameters.empty()) parsed.units.push_back(std::move(unit));
      from = i + 1;
    }
  }
  return parsed;
}

bool unquote(std::string_view parameter, std::string& text) {
  // A lone quote character would otherwise count as both its opening and its closing quote.
  if (parameter.size() < 2) return false;
  const char quote = parameter.front();
  if ((quote != '"' && quote != '\'') || parameter.back() != quote) return false;
  text.clear();
  for (std::size_t i = 1; i + 1 < parameter.size(); ++i) {
    // The closing quote cannot be the second half of a pair: the four characters "a"" fail at i =
    // 2, where i + 2 reaches the size. By then text already holds a, so its content counts only
    // when the result is true.
    if (parameter[i] == quote) {
      // Inside, a quote stands only doubled.
      if (i + 2 >= parameter.size() || parameter[i + 1] != quote) return false;
      ++i;
    }
    text.push_back(parameter[i]);
  }
  return true;
}

}  // namespace telmor::sim
