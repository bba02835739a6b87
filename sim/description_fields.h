// The reader's tools for description files: problems with their place, and typed access to
// the keys of one TOML table.  Shared by the parts of the description reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace telmor::sim::description {

// A problem with the description, at a place in it.  Caught in parseDescription.
struct Problem {
  toml::source_position where;
  std::string text;
};

[[noreturn]] inline void fail(const toml::source_region& where, std::string text) {
  throw Problem{where.begin, std::move(text)};
}

// "'key'", built by appending: GCC 12 at -O3 misreads "'" + std::string(...) as an
// overlapping copy.
inline std::string quoted(std::string_view key) {
  std::string text(1, '\'');
  text += key;
  text += '\'';
  return text;
}

inline std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

inline std::string joined(std::span<const std::string_view> words) {
  std::string text;
  for (std::string_view word : words) {
    if (!text.empty()) text += ", ";
    text += word;
  }
  return text;
}

inline const char* typeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a floating-point number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::none: break;
  }
  return "nothing";
}

// How a number is shown in messages: hexadecimal for addresses and register contents,
// decimal for logical addresses, slots and GPIB addresses.
enum class Radix { Decimal, Hex };

inline std::string shown(std::int64_t value, Radix radix) {
  if (radix == Radix::Hex && value >= 0) return hex(static_cast<std::uint64_t>(value));
  return std::to_string(value);
}

// Typed access to the keys of one table, with the table's name for messages.
class Fields {
 public:
  Fields(const toml::table& table, std::string context) : table_(table), context_(std::move(context)) {}

  const toml::table& table() const { return table_; }
  const std::string& context() const { return context_; }

  // Refuses every key that is not in `known`.
  void onlyKeys(std::initializer_list<std::string_view> known) const {
    onlyKeys(std::span<const std::string_view>(known.begin(), known.size()));
  }
  void onlyKeys(std::span<const std::string_view> known) const {
    for (auto&& [key, node] : table_) {
      if (std::find(known.begin(), known.end(), key.str()) == known.end())
        fail(key.source(), "unknown key '" + std::string(key.str()) + "' in " + context_ + " (known keys: " +
                               joined(known) + ")");
    }
  }

  const toml::node* node(std::string_view key) const { return table_.get(key); }

  const toml::node& required(std::string_view key) const {
    const toml::node* found = table_.get(key);
    if (found == nullptr) fail(table_.source(), context_ + " needs the key '" + std::string(key) + "'");
    return *found;
  }

  std::optional<std::int64_t> integer(std::string_view key, std::int64_t min, std::int64_t max, Radix radix,
                                      std::string_view range = {}) const {
    const toml::node* found = table_.get(key);
    if (found == nullptr) return std::nullopt;
    return checkedInteger(*found, key, min, max, radix, range);
  }

  std::int64_t requiredInteger(std::string_view key, std::int64_t min, std::int64_t max, Radix radix,
                               std::string_view range = {}) const {
    return checkedInteger(required(key), key, min, max, radix, range);
  }

  std::optional<std::string> string(std::string_view key) const {
    const toml::node* found = table_.get(key);
    if (found == nullptr) return std::nullopt;
    if (!found->is_string())
      fail(found->source(), quoted(key) + " in " + context_ + " must be a string, not " + typeName(*found));
    return std::string(found->as_string()->get());
  }

  std::optional<bool> boolean(std::string_view key) const {
    const toml::node* found = table_.get(key);
    if (found == nullptr) return std::nullopt;
    if (!found->is_boolean())
      fail(found->source(), quoted(key) + " in " + context_ + " must be true or false, not " +
                                typeName(*found));
    return found->as_boolean()->get();
  }

  // An array whose every element is a table; nullptr when the key is absent.
  const toml::array* tables(std::string_view key) const {
    const toml::node* found = table_.get(key);
    if (found == nullptr) return nullptr;
    const toml::array* array = found->as_array();
    if (array == nullptr)
      fail(found->source(), quoted(key) + " in " + context_ + " must be an array of tables, not " +
                                typeName(*found));
    for (const toml::node& element : *array) {
      if (!element.is_table())
        fail(element.source(), "each entry of '" + std::string(key) + "' in " + context_ + " must be a table, not " +
                                   typeName(element));
    }
    return array;
  }

  std::int64_t checkedInteger(const toml::node& found, std::string_view key, std::int64_t min, std::int64_t max,
                              Radix radix, std::string_view range) const {
    if (!found.is_integer())
      fail(found.source(), quoted(key) + " in " + context_ + " must be an integer, not " +
                               typeName(found));
    const std::int64_t value = found.as_integer()->get();
    if (value < min || value > max) {
      std::string text = quoted(key) + " in " + context_ + " is " + shown(value, radix) + ", out of range (";
      text += range.empty() ? shown(min, radix) + " to " + shown(max, radix) : std::string(range);
      fail(found.source(), text + ")");
    }
    return value;
  }

 private:
  const toml::table& table_;
  std::string context_;
};


}  // namespace telmor::sim::description
