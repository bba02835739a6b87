// Reading and writing resource names.
#include "resources/names.h"

#include <cctype>
#include <vector>

namespace visasim::detail {
namespace {

// Compares without regard to case. The casts to unsigned char matter because toupper is undefined
// for negative values, which a plain char can hold for bytes above 127.
bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Decimal digits only, at most `limit`.
bool number(std::string_view text, unsigned limit, unsigned& value) {
  // Five digits reach 99999 at most, so the sum below can't overflow. The length counts leading
  // zeros: "005" reads as 5, but "000005" is refused.
  if (text.empty() || text.size() > 5) return false;
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  // `value` is written only on success, so a failed attempt leaves what the caller had.
  if (n > limit) return false;
  value = n;
  return true;
}

// Splits at each "::" and returns at least one field. "GPIB0::5::INSTR" gives "GPIB0", "5" and
// "INSTR"; doubled separators give empty fields, which the later checks refuse. The fields are
// views into the caller's text and must not outlive it.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = text.find("::");
    out.push_back(text.substr(0, at));
    // The last field has no separator behind it, so the loop must end before the prefix is
    // removed.
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 2);
  }
}

// "GPIB-VXI" or "GPIB" with an optional board number; the type found.
bool interfacePart(std::string_view text, ViUInt16& type, ViUInt16& board) {
  std::string_view rest;
  // The longer word is tried first. Otherwise "GPIB-VXI0" would be taken for GPIB with "-VXI0" as
  // its board number, and fail.
  if (text.size() >= 8 && equalNoCase(text.substr(0, 8), "GPIB-VXI")) {
    type = VI_INTF_GPIB_VXI;
    rest = text.substr(8);
  } else if (text.size() >= 4 && equalNoCase(text.substr(0, 4), "GPIB")) {
    type = VI_INTF_GPIB;
    rest = text.substr(4);
  } else {
    return false;
  }
  unsigned n = 0;
  // A missing number means board 0, so "GPIB::5::INSTR" and "GPIB0::5::INSTR" name the same
  // resource. 65535 is refused, although it would fit the field.
  if (!rest.empty() && !number(rest, 0xFFFE, n)) return false;
  board = static_cast<ViUInt16>(n);
  return true;
}

// Accepts a primary address, or a primary and a secondary one, each from 0 to 30. With three
// fields the secondary address keeps its default, VI_NO_SEC_ADDR, and canonicalName leaves it out.
std::optional<ResourceName> gpibName(ResourceName name, const std::vector<std::string_view>& f) {
  unsigned primary = 0;
  unsigned secondary = 0;
  if (f.size() == 3 && number(f[1], 30, primary) && equalNoCase(f[2], "INSTR")) {
    name.primary = static_cast<ViUInt16>(primary);
    return name;
  }
  if (f.size() == 4 && number(f[1], 30, primary) && number(f[2], 30, secondary) && equalNoCase(f[3], "INSTR")) {
    name.primary = static_cast<ViUInt16>(primary);
    name.secondary = static_cast<ViUInt16>(secondary);
    return name;
  }
  return std::nullopt;
}

std::optional<ResourceName> vxiName(ResourceName name, const std::vector<std::string_view>& f) {
  unsigned la = 0;
  unsigned zero = 0;
  // A form without an address leaves `la` at 0, so "GPIB-VXI0::BACKPLANE" means mainframe 0 and is
  // written back as "GPIB-VXI0::0::BACKPLANE".
  auto withLa = [&](ResourceClass cls) {
    name.resourceClass = cls;
    name.logicalAddress = static_cast<ViInt16>(la);
    return name;
  };
  const auto is = [&](std::size_t i, std::string_view word) { return i < f.size() && equalNoCase(f[i], word); };
  // With a limit of 0 only zeros pass. The value is needed for the check alone.
  const auto isZero = [&](std::size_t i) { return i < f.size() && number(f[i], 0, zero); };
  const auto isLa = [&](std::size_t i) { return i < f.size() && number(f[i], 255, la); };
  // The number of fields selects the forms to try. A form that fails after isLa has stored an
  // address can't pass it on to one that has none, because those need a word in the same field.
  switch (f.size()) {
    case 2:
      if (is(1, "MEMACC")) return withLa(ResourceClass::Memacc);
      if (is(1, "BACKPLANE")) return withLa(ResourceClass::Backplane);
      break;
    case 3:
      if (isLa(1) && is(2, "INSTR")) return withLa(ResourceClass::Instr);
      if (isLa(1) && is(2, "BACKPLANE")) return withLa(ResourceClass::Backplane);
      break;
    case 4:
      if (isLa(1) && isZero(2) && is(3, "INSTR")) return withLa(ResourceClass::Instr);
      if (is(1, "MEMACC") && isZero(2) && is(3, "INSTR")) return withLa(ResourceClass::Memacc);
      if (isLa(1) && is(2, "BACKPLANE") && is(3, "INSTR")) return withLa(ResourceClass::Backplane);
      if (is(1, "BACKPLANE") && isLa(2) && is(3, "INSTR")) return withLa(ResourceClass::Backplane);
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

// The interface field decides which grammar reads the rest. A name with a single field, such as
// "GPIB0", is refused because it names no resource on the interface.
std::optional<ResourceName> parseResourceName(std::string_view text) {
  const auto f = fields(text);
  ResourceName name;
  if (f.size() < 2 || !interfacePart(f[0], name.interfaceType, name.board)) return std::nullopt;
  return name.interfaceType == VI_INTF_GPIB ? gpibName(name, f) : vxiName(name, f);
}

// Writes one spelling for each resource, always with the board number, so that different ways of
// writing a name compare equal. "gpib-vxi::24::0::instr" is read and then written as
// "GPIB-VXI0::24::INSTR".
std::string canonicalName(const ResourceName& name) {
  if (name.interfaceType == VI_INTF_GPIB) {
    std::string text = "GPIB" + std::to_string(name.board) + "::" + std::to_string(name.primary);
    if (name.secondary != VI_NO_SEC_ADDR) text += "::" + std::to_string(name.secondary);
    return text + "::INSTR";
  }
  const std::string interface = "GPIB-VXI" + std::to_string(name.board);
  switch (name.resourceClass) {
    case ResourceClass::Instr: return interface + "::" + std::to_string(name.logicalAddress) + "::INSTR";
    case ResourceClass::Memacc: return interface + "::MEMACC";
    case ResourceClass::Backplane: return interface + "::" + std::to_string(name.logicalAddress) + "::BACKPLANE";
  }
  return interface;
}

// Returns string literals, so the caller has nothing to free.
const char* className(ResourceClass resourceClass) {
  switch (resourceClass) {
    case ResourceClass::Instr: return "INSTR";
    case ResourceClass::Memacc: return "MEMACC";
    case ResourceClass::Backplane: return "BACKPLANE";
  }
  return "INSTR";
}

}  // namespace visasim::detail
