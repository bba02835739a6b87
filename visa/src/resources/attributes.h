// The attributes of a resource beyond the session's own (timeout, user data): what its
// interface type and class name, its device's values, its window and its I/O settings.
#pragma once

#include <cstdint>
#include <string>

#include "state.h"

namespace visasim::detail {

enum class AttrType { U8, U16, I16, U32, I32, U64, Boolean, Text };

struct AttrValue {
  AttrType type = AttrType::U32;
  std::uint64_t value = 0;
  std::string text;  // Text
};

// The value of `attribute` on an instrument session; VI_ERROR_NSUP_ATTR where its class
// has none.
ViStatus readResourceAttribute(const Session& session, ViAttr attribute, AttrValue& out);

// Sets `attribute` on an instrument session: VI_ERROR_ATTR_READONLY for one that is read
// only, VI_ERROR_NSUP_ATTR_STATE for a value it does not take, VI_ERROR_NSUP_ATTR where the
// class has none.
ViStatus writeResourceAttribute(Session& session, ViAttr attribute, std::uint64_t value);

// Stores `value` where viGetAttribute's caller points (256 bytes for text).
void storeAttribute(const AttrValue& value, void* to);

}  // namespace visasim::detail
