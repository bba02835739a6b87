// Numbers and names on the command line: parsing 0x... and decimal input, the VISA codes
// behind names such as A24, TTL3 or cmd16-resp16, and the hexadecimal forms of output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "visa/visa.h"

namespace telmor::cli {

// An unsigned number, 0x... hexadecimal or decimal, no larger than `max`.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t max);
// A signed number in [min, max]; a leading '-' is allowed on decimal and hexadecimal.
std::optional<std::int64_t> parseSigned(std::string_view text, std::int64_t min, std::int64_t max);

// Name tables: each maps lower-case names to a code; a number is accepted as well.
std::optional<ViUInt16> parseSpace(std::string_view text);         // a16 a24 a32 a64, or a number
std::optional<ViUInt16> parseWidth(std::string_view text);         // 8 16 32 64 (bits) -> bytes
std::optional<ViInt16> parseTriggerLine(std::string_view text);    // ttl0-ttl7 ecl0 ecl1 panel-in panel-out all sw
std::optional<ViUInt16> parseTriggerProtocol(std::string_view text);  // default on off sync
std::optional<ViUInt16> parseQueryMode(std::string_view text);     // cmd16 cmd16-resp16 resp16 cmd32 ...
std::optional<ViInt16> parseInterruptMode(std::string_view text);  // signal assigned irq1-irq7
std::optional<ViUInt16> parseUtilitySignal(std::string_view text);  // sysreset sysfail clear-sysfail

// "A24" for a space code, "space 7" for one without a name.
std::string spaceName(ViUInt16 space);
std::string className(ViUInt16 deviceClass);
std::string triggerLineName(ViInt16 line);

// A VISA version number, "2.5.2".
std::string versionText(ViUInt32 version);

// 0x and at least `digits` upper-case hexadecimal digits.
std::string hex(std::uint64_t value, int digits = 1);

}  // namespace telmor::cli
