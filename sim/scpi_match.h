// Matching a command header against the header patterns of a text interface, as SCPI does:
// without regard to case, each node in its long form or its short form (the capitals of
// "VOLTage"), nodes separated by ':'.
#pragma once

#include <string>
#include <string_view>

namespace telmor::sim {

// Whether `header` ("volt:rang?", ":VOLTAGE:RANGE?") answers to `pattern`
// ("VOLTage:RANGe?").  A leading ':' on either is ignored; a query matches only a query.
bool headerMatches(std::string_view pattern, std::string_view header);

// Whether some header answers to both patterns (two entries that would be ambiguous).
bool patternsOverlap(std::string_view a, std::string_view b);

// Why `pattern` cannot be a header pattern ("" when it can): empty, or with characters other
// than letters, digits, '*', '_', ':' and a final '?'.
std::string patternProblem(std::string_view pattern);

}  // namespace telmor::sim
