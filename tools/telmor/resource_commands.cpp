// The resources command: what a VISA library serves, under the names programs open and with
// the attributes a session on each reports.  The library is loaded by path and called
// through its vi* functions only, as any VISA program calls it.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "numbers.h"
#include "platform.h"
#include "visa_calls.h"

namespace telmor::cli {
namespace {

#ifdef _WIN32
// Lists what a VISA library finds and, for each name, the attributes a session on it reports. The
// action loads the library, opens its resource manager, collects the matching names, then calls
// showResource() for each, which opens a session, walks kAttributes and closes it again. The Shown
// value in the table tells shownValue() how to read the raw attribute buffer. A library that
// cannot be set up throws Failure; a resource that cannot be opened gets a line saying so and the
// listing goes on.
constexpr const char* kLibraryFile = "visa32.dll";
#else
constexpr const char* kLibraryFile = "libtelmorvisa.so.1";
#endif

// The library given, else the one beside this program (its build or install), else the
// system's by name.
VisaCalls loadVisa(const std::optional<std::string>& given) {
  std::vector<std::string> candidates;
  // A library named by the user is the only candidate: if it fails, no other is tried in its
  // place.
  if (given) {
    candidates.push_back(*given);
  } else {
    const std::string folder = executableFolder();
    if (!folder.empty()) candidates.push_back(folder + "/" + kLibraryFile);
    candidates.push_back(kLibraryFile);
  }
  std::string errors;
  for (const std::string& path : candidates) {
    // A fresh table for each path, so that nothing found in a failed library is carried over to
    // the next.
    VisaCalls calls;
    const std::string error = findVisaCalls(path, calls);
    if (error.empty()) return calls;
    errors += (errors.empty() ? "" : "; ") + error;
  }
  throw Failure{kExitSetup, errors};
}

enum class Shown { Decimal, Hex3, Hex8, Signed, YesNo, Text, InterfaceType, DeviceClass, Space, Secondary };

// One line of the listing. The shown member must match the size and type VISA gives the attribute,
// as the buffer carries no type.
struct Attribute {
  const char* label;
  ViAttr id;
  Shown shown;
};

// In the order they are shown; a session without the attribute leaves its line out.
constexpr Attribute kAttributes[] = {
    {"interface type", VI_ATTR_INTF_TYPE, Shown::InterfaceType},
    {"interface number", VI_ATTR_INTF_NUM, Shown::Decimal},
    {"resource class", VI_ATTR_RSRC_CLASS, Shown::Text},
    {"GPIB primary", VI_ATTR_GPIB_PRIMARY_ADDR, Shown::Decimal},
    {"GPIB secondary", VI_ATTR_GPIB_SECONDARY_ADDR, Shown::Secondary},
    {"logical address", VI_ATTR_VXI_LA, Shown::Signed},
    {"manufacturer", VI_ATTR_MANF_ID, Shown::Hex3},
    {"model code", VI_ATTR_MODEL_CODE, Shown::Hex3},
    {"device class", VI_ATTR_VXI_DEV_CLASS, Shown::DeviceClass},
    {"slot", VI_ATTR_SLOT, Shown::Signed},
    {"mainframe LA", VI_ATTR_MAINFRAME_LA, Shown::Signed},
    {"commander LA", VI_ATTR_CMDR_LA, Shown::Signed},
    {"immediate servant", VI_ATTR_IMMEDIATE_SERV, Shown::YesNo},
    {"memory space", VI_ATTR_MEM_SPACE, Shown::Space},
    {"memory base", VI_ATTR_MEM_BASE_64, Shown::Hex8},
    {"memory size", VI_ATTR_MEM_SIZE_64, Shown::Hex8},
};

std::string interfaceName(ViUInt16 type) {
  switch (type) {
    case VI_INTF_GPIB: return "GPIB";
    case VI_INTF_VXI: return "VXI";
    case VI_INTF_GPIB_VXI: return "GPIB-VXI";
    default: return "type " + std::to_string(type);
  }
}

// The value as the line shows it; the buffer holds what viGetAttribute wrote, at most
// 64 bits or a string of VI_FIND_BUFLEN characters.
std::string shownValue(Shown shown, const unsigned char* value) {
  ViUInt16 u16 = 0;
  ViInt16 i16 = 0;
  ViUInt64 u64 = 0;
  // Copying bytes avoids an unaligned or wrongly typed read. All three are filled in advance and
  // the case picks the one that fits; the caller's buffer is long enough for the largest.
  std::memcpy(&u16, value, sizeof u16);
  std::memcpy(&i16, value, sizeof i16);
  std::memcpy(&u64, value, sizeof u64);
  switch (shown) {
    case Shown::Decimal: return std::to_string(u16);
    case Shown::Hex3: return hex(u16, 3);
    case Shown::Hex8: return hex(u64, 8);
    // VISA uses -1 for an unknown logical address or slot; negative values show as a dash.
    case Shown::Signed: return i16 < 0 ? "-" : std::to_string(i16);
    case Shown::YesNo: return u16 != 0 ? "yes" : "no";
    case Shown::Text: return std::string(reinterpret_cast<const char*>(value));
    case Shown::InterfaceType: return interfaceName(u16);
    case Shown::DeviceClass: return className(u16);
    case Shown::Space: return spaceName(u16);
    case Shown::Secondary: return u16 == VI_NO_SEC_ADDR ? "-" : std::to_string(u16);
  }
  return {};
}

// The padding is this minus the label's length in unsigned arithmetic, so a label over 20
// characters would wrap to a huge count. The longest label, "immediate servant", has 17 and gets 3
// spaces.
constexpr std::size_t kValueColumn = 20;  // longer than every label, two spaces at least

void showResource(Session& s, const VisaCalls& visa, ViSession rm, const std::string& name) {
  s.out << name << "\n";
  ViSession vi = VI_NULL;
  const ViStatus opened = visa.open(rm, name.c_str(), VI_NULL, VI_NULL, &vi);
  // VISA errors are negative; zero and above include warnings, with which the session is still
  // open.
  if (opened < VI_SUCCESS) {
    s.out << "  cannot be opened: " << statusText(opened) << "\n";
    return;
  }
  for (const Attribute& a : kAttributes) {
    // Cleared for each attribute, so a short value leaves no remains of the one before.
    unsigned char value[VI_FIND_BUFLEN + 8] = {};
    if (visa.getAttribute(vi, a.id, value) < VI_SUCCESS) continue;  // not an attribute of this class
    // Guarantees an end to the string that Shown::Text reads; numeric values lie in the first 8
    // bytes and are untouched.
    value[VI_FIND_BUFLEN - 1] = '\0';
    const std::string label = a.label;
    s.out << "  " << label << std::string(kValueColumn - label.size(), ' ') << shownValue(a.shown, value) << "\n";
  }
  visa.close(vi);
}

Action prepareResources(const Args& args) {
  args.expect(0, 1);
  const std::string expression = args.size() == 1 ? args.word(0) : "?*";
  const std::optional<std::string> library = args.option("--library");
  return [expression, library](Session& s) {
    const VisaCalls visa = loadVisa(library);
    ViSession rm = VI_NULL;
    const ViStatus status = visa.openDefaultRM(&rm);
    if (status < VI_SUCCESS) throw Failure{kExitSetup, "the VISA library: viOpenDefaultRM: " + statusText(status)};
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    ViChar name[VI_FIND_BUFLEN] = {};
    const ViStatus found = visa.findRsrc(rm, expression.c_str(), &list, &count, name);
    // No match is an ordinary result here, not a failure of the command.
    if (found == VI_ERROR_RSRC_NFOUND) {
      s.out << "no resource matches " << expression << "\n";
    } else if (found < VI_SUCCESS) {
      // Closed before check(), which gets the error status and is not expected to return from it.
      visa.close(rm);
      s.check(found);
    } else {
      std::vector<std::string> names{name};
      // viFindRsrc() has already written the first name, so a count of 3 means two more calls.
      // Each name is copied into the vector because the next call overwrites the buffer; an error
      // ends the loop and keeps the names so far.
      for (ViUInt32 i = 1; i < count && visa.findNext(list, name) >= VI_SUCCESS; ++i) names.emplace_back(name);
      visa.close(list);
      for (const std::string& n : names) showResource(s, visa, rm, n);
    }
    visa.close(rm);
  };
}

}  // namespace

void addResourceCommands(std::vector<Command>& list) {
  list.push_back({"resources", "resources [EXPRESSION] [--library FILE]",
                  "what the VISA library serves: resource names and their attributes",
                  "Lists every resource that matches EXPRESSION (the VISA search syntax: ? * [..] |;\n"
                  "default ?*) with what a session on it reports: interface, class, GPIB address,\n"
                  "and for VXI devices their identity, slot, commander and memory.  The library is\n"
                  "FILE, else libtelmorvisa.so.1 (visa32.dll on Windows) beside this program, else the\n"
                  "system's by name.\n"
                  "It does not load the component or the simulated mainframe itself: the library\n"
                  "serves what its configuration says.\n",
                  {"--library"},
                  &prepareResources,
                  false});
}

}  // namespace telmor::cli
