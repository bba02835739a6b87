// Reading the configuration once and bringing its boards up.
#include "config/active.h"

#include <cstdio>
#include <mutex>

#include "transports/sim_board.h"

namespace visasim::detail {
namespace {

struct Holder {
  std::mutex mutex;
  std::shared_ptr<const ActiveConfiguration> active;
  std::string problem;
  // Where the configuration comes from when none is in force: the files (from the start),
  // nothing (after a reset), or text that the test control gave.
  enum class Source { Files, None, Text } source = Source::Files;
  std::string text;
};

Holder& holder() {
  static Holder* const instance = new Holder;  // never destroyed, like the library's state
  return *instance;
}

std::shared_ptr<const ActiveConfiguration> bringUp(Configuration config, std::string& error) {
  auto active = std::make_shared<ActiveConfiguration>();
  for (const GpibBoardConfig& board : config.gpib) {
    if (board.transport != "sim") continue;  // a gateway's or a card's board has nothing to bring up here
    const auto place = startSimBoard(board, error);
    if (!place) {
      error = config.source + ": GPIB" + std::to_string(board.board) + ": " + error;
      return nullptr;
    }
    active->controllerPrimary[board.board] = place->controllerPrimary;
  }
  active->config = std::move(config);
  return active;
}

}  // namespace

namespace {

// Puts `config` in force, or keeps the problem and says it on standard error.
std::shared_ptr<const ActiveConfiguration> install(Holder& h, std::optional<Configuration> config,
                                                   std::string& error) {
  if (config) h.active = bringUp(std::move(*config), error);
  if (!h.active) {
    h.problem = error;
    std::fprintf(stderr, "telmorvisa: %s\n", error.c_str());
    return nullptr;
  }
  h.problem.clear();
  return h.active;
}

}  // namespace

std::shared_ptr<const ActiveConfiguration> activeConfiguration() {
  Holder& h = holder();
  std::lock_guard guard(h.mutex);
  if (h.active) return h.active;
  if (h.source == Holder::Source::None) {
    // After a reset, the bus is the test's: no configuration until it asks for one.
    auto none = std::make_shared<ActiveConfiguration>();
    none->config.source = "(none)";
    h.active = none;
    return h.active;
  }
  std::string error;
  auto config = h.source == Holder::Source::Text ? parseConfiguration(h.text, "(text)", "", error)
                                                  : loadConfiguration(error);
  return install(h, std::move(config), error);
}

ViStatus configureFrom(const std::optional<std::string>& text) {
  Holder& h = holder();
  std::lock_guard guard(h.mutex);
  h.active.reset();
  h.source = text ? Holder::Source::Text : Holder::Source::Files;
  h.text = text.value_or("");
  std::string error;
  auto config = text ? parseConfiguration(*text, "(text)", "", error) : loadConfiguration(error);
  return install(h, std::move(config), error) ? VI_SUCCESS : VI_ERROR_SYSTEM_ERROR;
}

std::shared_ptr<const ActiveConfiguration> currentConfiguration() {
  Holder& h = holder();
  std::lock_guard guard(h.mutex);
  return h.active;
}

std::string configurationProblem() {
  Holder& h = holder();
  std::lock_guard guard(h.mutex);
  return h.problem;
}

void dropConfiguration() {
  Holder& h = holder();
  std::lock_guard guard(h.mutex);
  h.active.reset();
  h.source = Holder::Source::None;
}

}  // namespace visasim::detail

namespace visasim {

ViStatus configure() { return detail::configureFrom(std::nullopt); }

ViStatus configureText(const std::string& toml) { return detail::configureFrom(toml); }

std::string configurationProblem() { return detail::configurationProblem(); }

}  // namespace visasim
