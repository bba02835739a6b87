// Reading the library's configuration file with toml++, the library the description files
// use: it gives the line and column of every value and every error, for the one-line
// messages.
#include "config/configuration.h"

#include <cstdlib>
#include <filesystem>
#include <set>

#include <toml++/toml.h>

#include "host/ascii_text.h"
#include "host/bounded_file.h"

namespace visasim::detail {

#if defined(TELMOR_VISA_VXI11)
// A constant rather than an #if inside readGpib, so the check of 'transport' and the list of
// served transports in its message follow the same switch.
constexpr bool kVxi11Transport = true;
#else
constexpr bool kVxi11Transport = false;
#endif
namespace {

// A configuration file is a few lines; anything near this is not one.
constexpr std::size_t kMaxConfigurationSize = 1 << 20;

// Thrown by fail() and caught in parseConfiguration, which adds the source name; the readers in
// between need to know only the position.
struct Problem {
  toml::source_position where;
  std::string text;
};

// Being [[noreturn]], it lets callers use a pointer straight after the check that refuses null.
// Only the start of the region is reported.
[[noreturn]] void fail(const toml::source_region& where, std::string text) {
  throw Problem{where.begin, std::move(text)};
}

std::string located(const std::string& source, const toml::source_position& where, const std::string& text) {
  std::string line = source + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) + ": ";
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

// An integer in [low, high] at `key`; nothing when the key is absent.
std::optional<ViUInt16> integer(const toml::table& table, std::string_view key, std::int64_t low, std::int64_t high,
                                const std::string& where) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::nullopt;
  // as_integer() is null for any other TOML type, so 5.0 and "5" are refused rather than
  // converted.
  const auto* value = node->as_integer();
  if (value == nullptr) fail(node->source(), "'" + std::string(key) + "' in " + where + " must be an integer");
  // The range is checked on the 64-bit value before narrowing: 65536 cast first would become 0 and
  // pass as board 0.
  const std::int64_t n = value->get();
  if (n < low || n > high)
    fail(node->source(), "'" + std::string(key) + "' in " + where + " is " + std::to_string(n) + ", out of range (" +
                             std::to_string(low) + " to " + std::to_string(high) + ")");
  // Loses nothing as long as callers keep their bounds within 0 to 65535, as those here do.
  return static_cast<ViUInt16>(n);
}

// A misspelt key is an error, not ignored; otherwise the setting would quietly keep its default. A
// new key must be added to the list its reader passes here, or files that use it are refused.
void onlyKeys(const toml::table& table, std::initializer_list<std::string_view> keys, const std::string& where) {
  for (const auto& [key, node] : table) {
    bool known = false;
    for (std::string_view k : keys) known = known || key.str() == k;
    if (!known) fail(node.source(), "unknown key '" + std::string(key.str()) + "' in " + where);
  }
}

// Null means the key is absent, which is allowed. A non-null result holds tables only, and readTop
// relies on that when it dereferences as_table() unchecked.
const toml::array* tables(const toml::table& top, std::string_view key) {
  const toml::node* node = top.get(key);
  if (node == nullptr) return nullptr;
  const toml::array* array = node->as_array();
  if (array == nullptr || !array->is_array_of_tables())
    fail(node->source(), "'" + std::string(key) + "' must be an array of tables ([[" + std::string(key) + "]])");
  return array;
}

// Reads one board. The transport is settled first because it decides which of the remaining keys
// are allowed. Keys that are absent leave the defaults of GpibBoardConfig, such as "sim" and
// "gpib0". The index counts from 0, the messages from 1.
GpibBoardConfig readGpib(const toml::table& table, std::size_t index, const std::string& folder) {
  const std::string where = "[[gpib]] #" + std::to_string(index + 1);
  onlyKeys(table, {"board", "transport", "description", "host", "prefix", "port", "library"}, where);
  GpibBoardConfig board;
  const auto number = integer(table, "board", 0, 0xFFFE, where);
  if (!number) fail(table.source(), where + " has no 'board'");
  board.board = *number;
  if (const toml::node* node = table.get("transport")) {
    const auto* text = node->as_string();
    if (text == nullptr) fail(node->source(), "'transport' in " + where + " must be a string");
#if defined(_WIN32)
    constexpr bool kCardTransport = false;
#else
    constexpr bool kCardTransport = true;
#endif
    const std::string& name = text->get();
    // A transport this build lacks is refused here, while the position in the file is still known:
    // "vxi11" without TELMOR_VISA_VXI11 fails just like a misspelt name.
    if (name != "sim" && !(name == "vxi11" && kVxi11Transport) && !(name == "linux-gpib" && kCardTransport)) {
      std::string served = "\"sim\"";
      if (kVxi11Transport) served += ", \"vxi11\"";
      if (kCardTransport) served += ", \"linux-gpib\"";
      fail(node->source(), "'transport' in " + where + " is \"" + name + "\": this library serves " + served +
                               " boards");
    }
    board.transport = name;
  }
  // Taken from board.transport, not from the key, so a board without 'transport' is held to the
  // rules for "sim".
  const bool lan = board.transport == "vxi11";
  const bool card = board.transport == "linux-gpib";
  // onlyKeys lets these three through for every board; this loop refuses them where the transport
  // has no use for them.
  for (const char* key : {"host", "prefix", "port"}) {
    if (table.get(key) != nullptr && !lan)
      fail(table.get(key)->source(), "'" + std::string(key) + "' in " + where + " belongs to a \"vxi11\" board");
  }
  if (lan) {
    // A missing, non-string or empty host gets the same message, placed at the table since there
    // may be no value to point at.
    const toml::node* host = table.get("host");
    if (host == nullptr || host->as_string() == nullptr || host->as_string()->get().empty())
      fail(table.source(), where + " is a \"vxi11\" board and needs 'host', the gateway's address");
    board.host = host->as_string()->get();
    if (const toml::node* prefix = table.get("prefix")) {
      if (prefix->as_string() == nullptr || prefix->as_string()->get().empty())
        fail(prefix->source(), "'prefix' in " + where + " must be a device-name prefix such as \"gpib0\"");
      board.prefix = prefix->as_string()->get();
    }
    if (const auto port = integer(table, "port", 1, 65535, where)) board.port = static_cast<std::uint16_t>(*port);
  }
  if (const toml::node* node = table.get("description")) {
    if (card) fail(node->source(), "'description' in " + where + " is for \"sim\" boards; a card's bus is real");
    const auto* text = node->as_string();
    if (text == nullptr || text->get().empty())
      fail(node->source(), "'description' in " + where + " must be the path of a description file");
    // With the file in /etc/telmor, "rack.toml" becomes "/etc/telmor/rack.toml". An absolute path
    // is kept, and with an empty folder a relative one stays relative to the process's working
    // directory.
    std::filesystem::path path(text->get());
    if (path.is_relative() && !folder.empty()) path = std::filesystem::path(folder) / path;
    board.description = path.string();
  }
  if (const toml::node* node = table.get("library")) {
    if (!card) fail(node->source(), "'library' in " + where + " is for \"linux-gpib\" boards");
    const auto* text = node->as_string();
    if (text == nullptr || text->get().empty())
      fail(node->source(), "'library' in " + where + " must name the Linux GPIB library (a path or a SONAME)");
    // A name without a slash is the dynamic loader's to find; a path is taken from this file's folder.
    std::filesystem::path path(text->get());
    if (text->get().find('/') != std::string::npos && path.is_relative() && !folder.empty())
      path = std::filesystem::path(folder) / path;
    board.library = path.string();
  }
  return board;
}

// Checks what this table can show alone. Whether the GPIB board exists, and whether 'primary' may
// be left out, depends on other tables and is checked in readTop.
VxiInterfaceConfig readVxi(const toml::table& table, std::size_t index) {
  const std::string where = "[[gpib-vxi]] #" + std::to_string(index + 1);
  onlyKeys(table, {"board", "gpib", "primary", "secondary"}, where);
  VxiInterfaceConfig vxi;
  const auto number = integer(table, "board", 0, 0xFFFE, where);
  if (!number) fail(table.source(), where + " has no 'board'");
  vxi.board = *number;
  const auto gpib = integer(table, "gpib", 0, 0xFFFE, where);
  if (!gpib) fail(table.source(), where + " has no 'gpib' (the GPIB board its controller is on)");
  vxi.gpib = *gpib;
  // Stays empty when the key is absent, which differs from address 0; readTop needs the
  // difference.
  vxi.primary = integer(table, "primary", 0, 30, where);
  if (const auto secondary = integer(table, "secondary", 0, 30, where)) vxi.secondary = *secondary;
  return vxi;
}

// Reads all [[gpib]] tables before any [[gpib-vxi]] table, because each interface is checked
// against the boards already in config. The tables may therefore stand in either order in the
// file.
Configuration readTop(const toml::table& top, const std::string& source, const std::string& folder) {
  onlyKeys(top, {"gpib", "gpib-vxi"}, "the configuration");
  Configuration config;
  config.source = source;
  std::set<ViUInt16> seen;
  if (const toml::array* boards = tables(top, "gpib")) {
    for (std::size_t i = 0; i < boards->size(); ++i) {
      const toml::table& table = *(*boards)[i].as_table();
      GpibBoardConfig board = readGpib(table, i, folder);
      if (!seen.insert(board.board).second)
        fail(table.source(), "[[gpib]] #" + std::to_string(i + 1) + ": board " + std::to_string(board.board) +
                                 " is configured twice");
      config.gpib.push_back(std::move(board));
    }
  }
  // Board numbers are unique per kind: GPIB0 and GPIB-VXI0 may both exist, so the second loop must
  // start with an empty set.
  seen.clear();
  if (const toml::array* interfaces = tables(top, "gpib-vxi")) {
    for (std::size_t i = 0; i < interfaces->size(); ++i) {
      const toml::table& table = *(*interfaces)[i].as_table();
      VxiInterfaceConfig vxi = readVxi(table, i);
      const std::string where = "[[gpib-vxi]] #" + std::to_string(i + 1);
      if (!seen.insert(vxi.board).second)
        fail(table.source(), where + ": GPIB-VXI" + std::to_string(vxi.board) + " is configured twice");
      // node() cannot be null here, since readVxi has already refused a table without 'gpib'.
      if (config.gpibBoard(vxi.gpib) == nullptr)
        fail(table["gpib"].node()->source(),
             where + ": GPIB board " + std::to_string(vxi.gpib) + " is not configured in [[gpib]]");
      // The lookup cannot return null after the check above. Only on a "sim" board may 'primary'
      // be left out, because there the description says where the controller sits.
      if (config.gpibBoard(vxi.gpib)->transport != "sim" && !vxi.primary)
        fail(table.source(), where + ": its controller is on a \"" + config.gpibBoard(vxi.gpib)->transport +
                                 "\" board and needs 'primary'");
      config.vxi.push_back(vxi);
    }
  }
  return config;
}

// An unset variable and an empty one look the same to callers, so an empty TELMOR_VISA_CONFIG does
// not stop the lookup.
std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

// The pointer refers into the gpib vector: it is good only while this Configuration lives and the
// vector is not changed. Null when no such board is configured.
const GpibBoardConfig* Configuration::gpibBoard(ViUInt16 board) const {
  for (const auto& b : gpib)
    if (b.board == board) return &b;
  return nullptr;
}

const VxiInterfaceConfig* Configuration::vxiInterface(ViUInt16 board) const {
  for (const auto& v : vxi)
    if (v.board == board) return &v;
  return nullptr;
}

// The member defaults do the work: board 0 on "sim", and interface 0 on GPIB board 0 with no
// primary. None of readTop's checks run on it, so changed defaults must still fit together.
Configuration defaultConfiguration() {
  Configuration config;
  config.source = "(built-in)";
  config.gpib.push_back(GpibBoardConfig{});
  config.vxi.push_back(VxiInterfaceConfig{});
  return config;
}

std::optional<std::string> configurationFile() {
  // Selects the overloads of exists() that do not throw; a path that cannot be examined counts as
  // absent and the lookup goes on.
  std::error_code ignored;
  const std::string named = environmentValue("TELMOR_VISA_CONFIG");
  if (!named.empty()) return named;  // named: used even when it cannot be read, and then refused
  std::string home = environmentValue("XDG_CONFIG_HOME");
  if (home.empty()) {
    const std::string user = environmentValue("HOME");
    if (!user.empty()) home = user + "/.config";
  }
  if (!home.empty()) {
    const std::string file = home + "/telmor/visa.toml";
    if (std::filesystem::exists(file, ignored)) return file;
  }
  const std::string system = "/etc/telmor/visa.toml";
  if (std::filesystem::exists(system, ignored)) return system;
  return std::nullopt;
}

// Turns both kinds of failure, toml++'s own and those from fail(), into one line in `error`. Other
// exceptions, such as running out of memory, pass through to the caller.
std::optional<Configuration> parseConfiguration(std::string_view text, const std::string& source,
                                                const std::string& folder, std::string& error) {
  // Runs before the parser, so a non-ASCII character is reported even inside a comment or a
  // string, where TOML would allow it.
  if (const auto where = ::host::firstNonAscii(text)) {
    error = located(source, toml::source_position{static_cast<toml::source_index>(where->line),
                                                  static_cast<toml::source_index>(where->column)},
                    "a non-ASCII character; the configuration is ASCII text");
    return std::nullopt;
  }
  try {
    const toml::table top = toml::parse(text, source);
    // The result holds copies of the values, so it outlives the parsed table.
    return readTop(top, source, folder);
  } catch (const toml::parse_error& e) {
    error = located(source, e.source().begin, std::string(e.description()));
  } catch (const Problem& p) {
    error = located(source, p.where, p.text);
  }
  return std::nullopt;
}

// Finding no file is not an error and gives the built-in default; a file that is found but cannot
// be read or parsed never falls back to it.
std::optional<Configuration> loadConfiguration(std::string& error) {
  const auto file = configurationFile();
  if (!file) return defaultConfiguration();
  std::string text;
  std::string problem;
  if (!telmor::host::readBoundedFile(*file, kMaxConfigurationSize, text, problem)) {
    // No line or column here: the text was not read, so there is no position to give.
    error = *file + ": " + problem;
    return std::nullopt;
  }
  // Empty when the file was named without a directory, as in "visa.toml"; relative paths in it are
  // then left as written.
  const std::string folder = std::filesystem::path(*file).parent_path().string();
  return parseConfiguration(text, *file, folder, error);
}

}  // namespace visasim::detail
