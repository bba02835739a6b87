// The call trace: entries kept for tests and the readable one-line-per-call I/O trace.
#include <cstdio>
#include <string>

#include "state.h"

namespace visasim::detail {
namespace {

// Ten characters and the terminator fit the buffer: session 1 becomes 0x00000001.
std::string handleText(ViSession vi) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(vi));
  return text;
}

// The cast to unsigned prints a negative error code as its 32-bit pattern, so -1 without a name
// would read 0xFFFFFFFF.
std::string statusText(ViStatus status) {
  const char* name = statusName(status);
  if (name != nullptr) return name;
  char text[24];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

// A null result is not an error: attributeText then writes the number in hex, so an attribute
// needs a case here only to be shown by name.
const char* attributeName(ViAttr attribute) {
  switch (attribute) {
    case VI_ATTR_USER_DATA_32: return "VI_ATTR_USER_DATA_32";
    case VI_ATTR_USER_DATA_64: return "VI_ATTR_USER_DATA_64";
    case VI_ATTR_TMO_VALUE: return "VI_ATTR_TMO_VALUE";
    case VI_ATTR_GPIB_PRIMARY_ADDR: return "VI_ATTR_GPIB_PRIMARY_ADDR";
    case VI_ATTR_GPIB_SECONDARY_ADDR: return "VI_ATTR_GPIB_SECONDARY_ADDR";
    case VI_ATTR_RM_SESSION: return "VI_ATTR_RM_SESSION";
    default: return nullptr;
  }
}

std::string attributeText(ViAttr attribute) {
  const char* name = attributeName(attribute);
  if (name != nullptr) return name;
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(attribute));
  return text;
}

std::string number(std::uint64_t value) {
  return std::to_string(value);
}

// The 8 in the format is a minimum width, so a wider value keeps all its digits: 0x1234 gives
// 0x00001234, and a full 64-bit value gives 16 digits, which with prefix and terminator still fit
// the 24 characters.
std::string hexNumber(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

// Printable text in quotes (with C escapes for CR, LF and tab), anything else as hex
// bytes; at most the first 32 bytes.
std::string dataText(const std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kShown = 32;
  // Only the shown bytes decide between text and hex, so a binary byte at position 33 or later
  // leaves the output as quoted text. An empty message counts as printable and comes out as a pair
  // of quotes.
  const std::size_t shown = bytes.size() < kShown ? bytes.size() : kShown;
  bool printable = true;
  for (std::size_t i = 0; i < shown; ++i) {
    const std::uint8_t c = bytes[i];
    if ((c < 0x20 || c > 0x7E) && c != '\r' && c != '\n' && c != '\t') printable = false;
  }
  std::string out;
  if (printable) {
    out += '"';
    for (std::size_t i = 0; i < shown; ++i) {
      const char c = static_cast<char>(bytes[i]);
      switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
      }
    }
    out += '"';
  } else {
    // Room for two hex digits and the terminator; the bytes 0x01 0xFF come out as 01 FF.
    char piece[4];
    for (std::size_t i = 0; i < shown; ++i) {
      std::snprintf(piece, sizeof piece, "%02X", bytes[i]);
      if (i != 0) out += ' ';
      out += piece;
    }
  }
  // The dots stand outside the quotes, so they cannot be taken for data: 40 text bytes give 32
  // characters, the closing quote and then the dots.
  if (bytes.size() > shown) out += "...";
  return out;
}

// Builds name(arguments) -> status, followed by a result if the call produced one. Arguments start
// with the session handle and each case appends its own. Output values are added only for a status
// of zero or more, because VISA errors are negative and leave no output worth showing; warnings
// still show theirs.
std::string lineFor(const TraceEntry& e) {
  std::string args = handleText(e.session);
  std::string result;
  switch (e.call) {
    case Call::OpenDefaultRM:
      // This call has no session argument, so the handle put in above is dropped and the
      // parentheses stay empty.
      args.clear();
      if (e.status >= 0) result = handleText(e.opened);
      break;
    case Call::Open:
      args += ", \"" + e.resource + "\", " + number(e.timeout) + " ms";
      if (e.status >= 0) result = handleText(e.opened);
      break;
    case Call::GetAttribute:
      args += ", " + attributeText(e.attribute);
      if (e.status >= 0) result = number(e.value);
      break;
    case Call::SetAttribute:
      args += ", " + attributeText(e.attribute) + ", " + number(e.value);
      break;
    case Call::Lock:
      args += ", " + number(e.value) + ", " + number(e.timeout) + " ms";
      break;
    case Call::Write:
      args += ", " + dataText(e.bytes) + ", " + number(e.count);
      // The count taken is shown only when it differs from the count asked for: 10 requested and 4
      // sent adds "4 taken", a full write adds nothing.
      if (e.status >= 0 && e.returned != e.count) result = number(e.returned) + " taken";
      break;
    case Call::Read:
      args += ", " + number(e.count);
      if (e.status >= 0) result = dataText(e.bytes) + ", " + number(e.returned);
      break;
    case Call::EnableEvent:
    case Call::DisableEvent:
    case Call::DiscardEvents:
      args += ", " + hexNumber(e.value);
      break;
    case Call::WaitOnEvent:
      args += ", " + hexNumber(e.value) + ", " + number(e.timeout) + " ms";
      break;
    case Call::StatusDesc:
      // viStatusDesc stored the status as an unsigned 32-bit number in the wider value field;
      // narrowing to 32 bits first and then casting brings the negative codes back.
      args += ", " + statusText(static_cast<ViStatus>(static_cast<std::uint32_t>(e.value)));
      break;
    default:
      break;
  }
  std::string line = callName(e.call);
  line += '(' + args + ") -> " + statusText(e.status);
  if (!result.empty()) line += ", " + result;
  return line;
}

}  // namespace

// Whether to record is decided once, here, so a call already running when tracing is switched on
// leaves no entry. Relaxed loads suffice because the flags only select recording and guard no
// other data; with both off, no entry is built.
Record::Record(Call call, ViSession vi) {
  const State& s = state();
  on_ = s.traceOn.load(std::memory_order_relaxed) || s.sinkOn.load(std::memory_order_relaxed);
  if (on_) {
    entry_.emplace();
    entry_->call = call;
    entry_->session = vi;
  }
}

ViStatus Record::done(ViStatus status) {
  if (!on_) return status;
  entry_->status = status;
  try {
    State& s = state();
    if (s.sinkOn.load()) {
      // The text is made before taking the lock, and before the entry is moved into the list
      // below, which would leave its strings and bytes empty.
      const std::string line = lineFor(*entry_);
      std::lock_guard guard(s.sinkMutex);
      // The sink runs with sinkMutex held, so lines from several threads arrive one at a time. It
      // must not make a traced vi* call or call setIoTrace itself, since that would lock the same
      // mutex again. The test covers a sink removed after the flag was read.
      if (s.sink) s.sink(line);
    }
    if (s.traceOn.load()) {
      std::lock_guard guard(s.traceMutex);
      // The entry is moved out, so done() is to be called once per record, as its last use.
      s.entries.push_back(std::move(*entry_));
    }
  } catch (...) {
    // A trace that cannot be kept must not change the call's result.
  }
  return status;
}

}  // namespace visasim::detail

namespace visasim {

using namespace detail;

// There is no default label, so a compiler that checks enum switches can point out a new Call
// without a name.
const char* callName(Call call) {
  switch (call) {
    case Call::Any: return "any";
    case Call::OpenDefaultRM: return "viOpenDefaultRM";
    case Call::Open: return "viOpen";
    case Call::Close: return "viClose";
    case Call::GetAttribute: return "viGetAttribute";
    case Call::SetAttribute: return "viSetAttribute";
    case Call::Lock: return "viLock";
    case Call::Unlock: return "viUnlock";
    case Call::Read: return "viRead";
    case Call::Write: return "viWrite";
    case Call::Clear: return "viClear";
    case Call::EnableEvent: return "viEnableEvent";
    case Call::DisableEvent: return "viDisableEvent";
    case Call::DiscardEvents: return "viDiscardEvents";
    case Call::WaitOnEvent: return "viWaitOnEvent";
    case Call::StatusDesc: return "viStatusDesc";
    case Call::ReadSTB: return "viReadSTB";
    case Call::AssertTrigger: return "viAssertTrigger";
    case Call::FindRsrc: return "viFindRsrc";
    case Call::FindNext: return "viFindNext";
    case Call::ParseRsrc: return "viParseRsrc";
    case Call::In: return "viIn";
    case Call::Out: return "viOut";
    case Call::MoveIn: return "viMoveIn";
    case Call::MoveOut: return "viMoveOut";
    case Call::Move: return "viMove";
    case Call::MapAddress: return "viMapAddress";
    case Call::UnmapAddress: return "viUnmapAddress";
    case Call::Peek: return "viPeek";
    case Call::Poke: return "viPoke";
    case Call::MemAlloc: return "viMemAlloc";
    case Call::MemFree: return "viMemFree";
    case Call::VxiCommandQuery: return "viVxiCommandQuery";
    case Call::MapTrigger: return "viMapTrigger";
    case Call::UnmapTrigger: return "viUnmapTrigger";
    case Call::AssertUtilSignal: return "viAssertUtilSignal";
    case Call::AssertIntrSignal: return "viAssertIntrSignal";
    case Call::InstallHandler: return "viInstallHandler";
    case Call::UninstallHandler: return "viUninstallHandler";
  }
  // Reached only by a value outside the enumerators; lineFor builds a std::string from the result,
  // so it must not be null.
  return "?";
}

// Entries already kept stay until clearTrace().
void setTraceEnabled(bool enabled) {
  state().traceOn = enabled;
}

// Returns a copy taken under the lock, so the caller can walk it while other threads go on adding
// entries.
std::vector<TraceEntry> trace() {
  State& s = state();
  std::lock_guard guard(s.traceMutex);
  return s.entries;
}

void clearTrace() {
  State& s = state();
  std::lock_guard guard(s.traceMutex);
  s.entries.clear();
}

void setIoTrace(std::function<void(const std::string&)> sink) {
  State& s = state();
  std::lock_guard guard(s.sinkMutex);
  // The flag is taken before the move, after which the contents of `sink` are unspecified. An
  // empty function switches the line trace off. As done() calls the sink under this same mutex,
  // the old sink is no longer running or called once this returns.
  s.sinkOn = static_cast<bool>(sink);
  s.sink = std::move(sink);
}

}  // namespace visasim
