// Lookup of one value in an ini-style configuration file: a string lookup and an
// integer lookup on top of it.  The file is read afresh at every lookup.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telmor::config {

// The section and key of the interpreter's debug start value.
inline constexpr char kDebugSection[] = "[GPIB-VXI-CONFIG]";
inline constexpr char kDebugKey[] = "StartDebug";

// The integer lookup's value buffer and default text, terminating NUL included.
inline constexpr std::size_t kValueSize = 80;

// Fills `value` (`valueSize` bytes) with the value of `key` found after the line that
// begins with `section` in the file at `path`, or with `defaultText` when there is none.
// A value too long for the buffer is cut; nothing is written past it.
void lookupString(const char* section, const char* key, const char* defaultText, char* value,
                  std::size_t valueSize, const char* path);

// The value of `key` read as an integer (as atoi reads it), keeping its low 16 bits;
// `defaultValue` when the key is missing.
void lookupInteger(const char* section, const char* key, std::uint16_t defaultValue, std::uint16_t* result,
                   const char* path);

}  // namespace telmor::config
