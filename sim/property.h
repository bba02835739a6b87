// A property's values: reading a set command's parameter against the property's type and
// limits, and writing a value as a query's response.
#pragma once

#include <string>
#include <string_view>

#include "sim/text_interface.h"

namespace telmor::sim {

// Reads `parameter` (trimmed, quotes kept) as a value of `property` into `value`.  Returns 0,
// or the error the instrument gives, the value left as it was: -104 for a parameter of the
// wrong type, -222 for a number past the limits or a text longer than allowed, -224 for a
// value that is not one of the choices.  Numbers may be given as MINimum, MAXimum or DEFault.
int readValue(const PropertyModel& property, std::string_view parameter, Value& value);

// The response text of a value: integers in decimal, reals in the shortest form that reads
// back the same, texts quoted, choices in the short form of the choice.
std::string formatValue(const Value& value);

// Why the property's default breaks its own type or limits ("" when it does not).
std::string defaultProblem(const PropertyModel& property);

}  // namespace telmor::sim
