// Reading the text interface of a message-based device from its description: the 'text'
// table with its dialogues, properties, identity, terminations and error texts.
#pragma once

#include <string>

#include <toml++/toml.h>

#include "sim/text_interface.h"

namespace telmor::sim::description {

// Keys of the 'text' table, for the reader's messages.
inline constexpr const char* kTextKeys =
    "identity, common_commands, command_end, response_terminator, dialogues, properties, errors";

// Reads and checks `node`, the value of 'text' in `context` ("[[device]] #2 (logical
// address 16)"); a problem throws with its place.
TextInterface readTextInterface(const toml::node& node, const std::string& context);

}  // namespace telmor::sim::description
