// viFindRsrc, viFindNext, viParseRsrc and viParseRsrcEx: the resources this library serves,
// matched against a VISA expression, and names taken apart.
#include <cstdio>
// GCC 12 warns of an uninitialised std::function inside <regex> in sanitizer builds, a
// false alarm in the library's own code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "config/active.h"
#include "resources/names.h"
#include "state.h"
#include "transports/transport.h"
#include "vxi/interface.h"

using namespace visasim::detail;
using visasim::Call;

namespace {

// A VISA expression as an ECMAScript one: '?' one character, '*' and '+' repeat what
// precedes, '[...]' a set, '|' alternatives, '(...)' groups, '\' quotes the next
// character; everything else stands for itself.  Nothing for an attribute expression
// ("{...}"), which this library does not evaluate.
std::optional<std::string> translate(std::string_view expression) {
  // An empty expression is refused here, and so is an attribute expression, at its opening brace;
  // viFindRsrc turns the missing result into VI_ERROR_INV_EXPR. As an example of the translation,
  // "GPIB?*INSTR" becomes "GPIB.*INSTR".
  if (expression.empty() || expression.find('{') != std::string_view::npos) return std::nullopt;
  std::string out;
  bool inSet = false;
  for (std::size_t i = 0; i < expression.size(); ++i) {
    const char c = expression[i];
    if (c == '\\') {
      // The index moves on to the quoted character, so that character never reaches the switch
      // below. A backslash that ends the expression quotes nothing, and the whole expression is
      // refused.
      if (++i == expression.size()) return std::nullopt;
      out += '\\';
      out += expression[i];
      continue;
    }
    // Inside a set the characters are copied unchanged, so '?' or '.' there stands for itself and
    // a range such as "[0-9]" keeps its meaning.
    if (inSet) {
      if (c == ']') inSet = false;
      out += c;
      continue;
    }
    switch (c) {
      case '?': out += '.'; break;
      case '[': inSet = true; out += c; break;
      case '*': case '+': case '|': case '(': case ')': out += c; break;
      // These mean something to ECMAScript but nothing to VISA, so they are escaped to match
      // literally. An opening bracket has its own case, so a ']' that arrives here closes no set.
      case '.': case '^': case '$': case '}': case ']': out += '\\'; out += c; break;
      default: out += c;
    }
  }
  // A set left open, as in "GPIB[0-9", would not compile as a pattern.
  if (inSet) return std::nullopt;
  return out;
}

// The boards with devices: the configured ones, and any a test attached devices to.
void listGpib(const ActiveConfiguration& active, std::vector<std::string>& names) {
  // A set, so that a board both configured and holding attached devices is listed once, and the
  // boards come out in ascending order.
  std::set<ViUInt16> boards;
  for (const GpibBoardConfig& board : active.config.gpib) boards.insert(board.board);
  {
    State& s = state();
    std::lock_guard guard(s.mutex);
    // The board number is held in the device key from bit 16 up: a key of 0x00020005 gives board
    // 2.
    for (const auto& entry : s.devices) boards.insert(static_cast<ViUInt16>(entry.first >> 16));
  }
  for (const ViUInt16 board : boards) {
    ResourceName name;
    name.board = board;
    // The state's mutex has been released by now, so the transports are asked for their listeners
    // without holding it. Both address fields are overwritten on each pass, which lets one
    // ResourceName serve the whole board.
    for (const auto& [primary, secondary] : transportFor(board).listeners(board)) {
      name.primary = primary;
      name.secondary = secondary;
      names.push_back(canonicalName(name));
    }
  }
}

// Asks each configured GPIB-VXI interface for its devices and its mainframe and adds their names.
// An interface that can't be acquired or that fails a call adds nothing, and the search goes on
// with the next one.
void listVxi(const ActiveConfiguration& active, std::vector<std::string>& names) {
  for (const VxiInterfaceConfig& config : active.config.vxi) {
    std::shared_ptr<Interface> interface;
    if (interfaces().acquire(config.board, interface) < 0) continue;
    ResourceName name;
    name.interfaceType = VI_INTF_GPIB_VXI;
    name.board = config.board;
    // One bit for each of the 256 logical addresses, 32 to a word.
    ViUInt32 map[8] = {};
    ViUInt16 mainframe = 0;
    ViStatus status = VI_SUCCESS;
    {
      // The braces end this Call before the interface is released below. The second query is made
      // only if the first succeeded, so one status covers both.
      Interface::Call call(*interface, 2000);
      status = call.status() < 0 ? call.status() : call.check(interface->exports.getDevs(call.data(), map));
      ViUInt32 triggers = 0;
      ViUInt32 interrupts = 0;
      ViUInt16 slots = 0;
      if (status >= 0)
        status = call.check(interface->exports.getBackplaneInfo(call.data(), &mainframe, &triggers, &interrupts, &slots));
    }
    // Comes before the status check so that the acquire above is matched by a release on the
    // failing path too.
    interfaces().release(interface);
    if (status < 0) continue;
    for (int la = 0; la < 256; ++la) {
      // Logical address 40, for example, is bit 8 of word 1.
      if ((map[la / 32] & (1u << (la % 32))) == 0) continue;
      name.resourceClass = ResourceClass::Instr;
      name.logicalAddress = static_cast<ViInt16>(la);
      names.push_back(canonicalName(name));
    }
    // These two names are listed even when the map shows no device. The MEMACC name leaves out the
    // logical address, so the value remaining from the loop doesn't show in it; BACKPLANE uses
    // that field for the mainframe and sets it first.
    name.resourceClass = ResourceClass::Memacc;
    names.push_back(canonicalName(name));
    name.resourceClass = ResourceClass::Backplane;
    name.logicalAddress = static_cast<ViInt16>(mainframe);
    names.push_back(canonicalName(name));
  }
}

// Writes at most VI_FIND_BUFLEN bytes including the terminator, cutting a longer name short, so
// the caller's buffer must have that size. A null buffer is accepted and the call still succeeds.
ViStatus copyName(const std::string& name, ViChar desc[]) {
  if (desc != nullptr) std::snprintf(desc, VI_FIND_BUFLEN, "%s", name.c_str());
  return VI_SUCCESS;
}

}  // namespace

// Lists every name this library serves, keeps those the expression matches, hands back the first
// at once and leaves the others in a find-list session for viFindNext. With three matches the
// count is 3 and the list holds two names.
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi,
                                                     ViPUInt32 retCnt, ViChar desc[]) {
  Record rec(Call::FindRsrc, sesn);
  if (rec.on() && expr != nullptr) rec.entry().resource = expr;
  return rec.done(guarded([&]() -> ViStatus {
    // The outputs are cleared before any check, so a caller that ignores an error sees no stale
    // handle or count.
    if (vi != nullptr) *vi = VI_NULL;
    if (retCnt != nullptr) *retCnt = 0;
    auto rm = findSession(sesn);
    if (!rm || rm->kind != Kind::ResourceManager) return VI_ERROR_INV_OBJECT;
    if (expr == nullptr) return VI_ERROR_INV_EXPR;
    const auto pattern = translate(expr);
    if (!pattern) return VI_ERROR_INV_EXPR;
    std::regex matcher;
    try {
      // Matching ignores case, so "gpib?*instr" finds the upper-case names that canonicalName
      // writes.
      matcher = std::regex(*pattern, std::regex::ECMAScript | std::regex::icase);
    } catch (const std::regex_error&) {
      // translate passes groups and repeats through unchecked, so an unbalanced "(GPIB" is only
      // caught when the pattern is compiled.
      return VI_ERROR_INV_EXPR;
    }
    const auto active = activeConfiguration();
    if (!active) return VI_ERROR_SYSTEM_ERROR;
    // GPIB names come before GPIB-VXI names, and that order decides which one is returned as the
    // first match.
    std::vector<std::string> all;
    listGpib(*active, all);
    listVxi(*active, all);
    std::vector<std::string> found;
    // The expression has to match the whole name: "GPIB0" alone does not find "GPIB0::5::INSTR",
    // while "GPIB0?*" does.
    for (const std::string& name : all)
      if (std::regex_match(name, matcher)) found.push_back(name);
    if (found.empty()) return VI_ERROR_RSRC_NFOUND;
    const auto count = static_cast<ViUInt32>(found.size());
    if (retCnt != nullptr) *retCnt = count;
    if (rec.on()) rec.entry().count = count;
    // No place for a find list: the caller wants the count and the first name only.
    if (vi == nullptr) return copyName(found.front(), desc);

    // A list is made even for a single match. It is then empty, and the first viFindNext reports
    // VI_ERROR_RSRC_NFOUND.
    State& s = state();
    auto list = std::make_shared<Session>();
    list->kind = Kind::FindList;
    list->rm = sesn;
    list->parent = sesn;
    const std::string first = found.front();
    list->found.assign(found.begin() + 1, found.end());
    {
      std::lock_guard guard(s.mutex);
      // The mutex was not held while the resources were listed, so another thread may have closed
      // the resource manager since. Adding the list then would leave it without a parent to close
      // it.
      if (s.sessions.find(sesn) == s.sessions.end()) return VI_ERROR_INV_OBJECT;
      list->handle = s.nextHandle++;
      s.sessions.emplace(list->handle, list);
      // As a child of the resource manager, the list is closed along with it if the caller never
      // closes it.
      rm->children.push_back(list->handle);
    }
    *vi = list->handle;
    return copyName(first, desc);
  }));
}

// Takes the next name off the front of the list, so each name is returned once and the list can't
// be rewound.
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viFindNext(ViFindList vi, ViChar desc[]) {
  Record rec(Call::FindNext, vi);
  return rec.done(guarded([&]() -> ViStatus {
    auto list = findSession(vi);
    if (!list || list->kind != Kind::FindList) return VI_ERROR_INV_OBJECT;
    std::string next;
    {
      // Held while the name is copied and erased, so two threads sharing a list don't get the same
      // entry.
      std::lock_guard guard(state().mutex);
      // An exhausted list stays open and keeps giving this answer until it is closed.
      if (list->found.empty()) return VI_ERROR_RSRC_NFOUND;
      next = list->found.front();
      list->found.erase(list->found.begin());
    }
    return copyName(next, desc);
  }));
}

namespace {

// The name taken apart, after the checks both parse calls make.
ViStatus parse(ViSession rmSesn, ViConstRsrc rsrcName, ResourceName& out) {
  // The session is checked before the name, so a bad handle is reported even when the name is
  // wrong as well.
  auto rm = findSession(rmSesn);
  if (!rm || rm->kind != Kind::ResourceManager) return VI_ERROR_INV_OBJECT;
  if (rsrcName == nullptr) return VI_ERROR_INV_RSRC_NAME;
  const auto name = parseResourceName(rsrcName);
  if (!name) return VI_ERROR_INV_RSRC_NAME;
  // A GPIB-VXI board has to be among the configured interfaces, but a GPIB board number is not
  // checked here. When there is no current configuration the check is skipped and the name is
  // judged by its form alone.
  if (name->interfaceType == VI_INTF_GPIB_VXI) {
    const auto active = currentConfiguration();
    if (active && active->config.vxiInterface(name->board) == nullptr) return VI_ERROR_RSRC_NFOUND;
  }
  out = *name;
  return VI_SUCCESS;
}

}  // namespace

// Reports the interface type and board of a name without opening it. Errors in the session or the
// name take precedence over a missing output pointer, and neither output is written unless both
// pointers are given.
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viParseRsrc(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                                                      ViPUInt16 intfNum) {
  Record rec(Call::ParseRsrc, rmSesn);
  if (rec.on() && rsrcName != nullptr) rec.entry().resource = rsrcName;
  return rec.done(guarded([&]() -> ViStatus {
    ResourceName name;
    const ViStatus status = parse(rmSesn, rsrcName, name);
    if (status < 0) return status;
    if (intfType == nullptr || intfNum == nullptr) return VI_ERROR_USER_BUF;
    *intfType = name.interfaceType;
    *intfNum = name.board;
    return VI_SUCCESS;
  }));
}

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viParseRsrcEx(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                                                        ViPUInt16 intfNum, ViChar rsrcClass[],
                                                        ViChar expandedUnaliasedName[], ViChar aliasIfExists[]) {
  // Recorded as the same call as viParseRsrc, so a trace does not tell the two apart.
  Record rec(Call::ParseRsrc, rmSesn);
  if (rec.on() && rsrcName != nullptr) rec.entry().resource = rsrcName;
  return rec.done(guarded([&]() -> ViStatus {
    ResourceName name;
    const ViStatus status = parse(rmSesn, rsrcName, name);
    if (status < 0) return status;
    if (intfType == nullptr || intfNum == nullptr) return VI_ERROR_USER_BUF;
    *intfType = name.interfaceType;
    *intfNum = name.board;
    // The three text outputs are optional, unlike the two numbers above. For "gpib::5::instr" the
    // class is "INSTR" and the expanded name "GPIB0::5::INSTR".
    if (rsrcClass != nullptr) std::snprintf(rsrcClass, VI_FIND_BUFLEN, "%s", className(name.resourceClass));
    if (expandedUnaliasedName != nullptr)
      std::snprintf(expandedUnaliasedName, VI_FIND_BUFLEN, "%s", canonicalName(name).c_str());
    // The alias comes back as an empty string for every name, so the caller's buffer never keeps
    // old text.
    if (aliasIfExists != nullptr) aliasIfExists[0] = '\0';
    return VI_SUCCESS;
  }));
}
