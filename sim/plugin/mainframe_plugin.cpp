// The plug-in library of the built-in simulated mainframe: reads a description and puts
// its controller on the stand-in's bus, where the process's VISA calls reach it.
#include "sim/plugin/telmor_mainframe.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sim/controller.h"
#include "sim/description.h"
#include "visasim/control.h"

namespace {

void copyText(char* to, std::size_t size, const std::string& text) {
  std::snprintf(to, size, "%s", text.c_str());
}

// The file `description` describes, or the built-in mainframe for nullptr; nothing, with
// the reason in `error`, for a file that cannot be used.
std::optional<telmor::sim::Description> describe(const char* description, std::string& error) {
  if (description == nullptr) return telmor::sim::defaultDescription();
  return telmor::sim::readDescription(description, error);
}

}  // namespace

extern "C" TELMOR_MAINFRAME_API int telmor_mainframe_start(const char* description, int trace,
                                                           TelmorMainframePlace* place) {
  if (place == nullptr) return -1;
  std::memset(place, 0, sizeof *place);
  try {
    std::string error;
    std::optional<telmor::sim::Description> described = describe(description, error);
    if (!described) {
      copyText(place->message, sizeof place->message, error);
      return -1;
    }
    // The host reads no call records: keep none, so that long sessions do not grow.
    visasim::setTraceEnabled(false);
    if (trace != 0) {
      visasim::setIoTrace([](const std::string& line) {
        std::fputs(line.c_str(), stderr);
        std::fputc('\n', stderr);
      });
    }
    place->devices = static_cast<unsigned>(described->mainframe.devices.size());
    auto controller = std::make_shared<telmor::sim::Controller>(std::move(described->mainframe));
    telmor::sim::attachController(described->board, described->primary, controller);
    copyText(place->interfaceName, sizeof place->interfaceName, described->interfaceName);
    place->board = described->board;
    place->primary = described->primary;
    return 0;
  } catch (const std::exception& e) {
    copyText(place->message, sizeof place->message, std::string("the simulated mainframe cannot start: ") + e.what());
  } catch (...) {
    copyText(place->message, sizeof place->message, "the simulated mainframe cannot start");
  }
  return -1;
}

extern "C" TELMOR_MAINFRAME_API int telmor_mainframe_place(const char* description, unsigned short board, int attach,
                                                           unsigned short* primary, char* message, size_t size) {
  if (primary == nullptr || message == nullptr || size == 0) return -1;
  message[0] = '\0';
  try {
    std::string error;
    std::optional<telmor::sim::Description> described = describe(description, error);
    if (!described) {
      copyText(message, size, error);
      return -1;
    }
    *primary = described->primary;
    if (attach != 0) {
      auto controller = std::make_shared<telmor::sim::Controller>(std::move(described->mainframe));
      telmor::sim::attachController(board, *primary, controller);
    }
    return 0;
  } catch (const std::exception& e) {
    copyText(message, size, std::string("the simulated mainframe cannot start: ") + e.what());
  } catch (...) {
    copyText(message, size, "the simulated mainframe cannot start");
  }
  return -1;
}
