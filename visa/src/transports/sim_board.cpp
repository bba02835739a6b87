// Starting sim boards through the simulated mainframe plug-in, found beside this library.
#include "transports/sim_board.h"

#include <mutex>

#include "host/module.h"
#include "state.h"
#include "vxi/library_place.h"

namespace visasim::detail {
namespace {

// The plug-in's entry for a VISA library (its header lives with the simulator).
constexpr const char* kPluginLibrary = "telmor_mainframe";
constexpr const char* kPluginPlace = "telmor_mainframe_place";
using TelmorMainframePlaceFunction = int (*)(const char* description, unsigned short board, int attach,
                                             unsigned short* primary, char* message, std::size_t size);

// Gives the plug-in's entry point, loading the library on the first call and answering from
// `place` afterwards. The mutex covers the whole load, so concurrent first calls load it once. A
// failed attempt leaves `place` null, and the next call tries again.
TelmorMainframePlaceFunction plugin(std::string& error) {
  static std::mutex mutex;
  static TelmorMainframePlaceFunction place = nullptr;
  std::lock_guard guard(mutex);
  if (place != nullptr) return place;
  const std::string file = telmor::host::moduleFileName(kPluginLibrary);
  const std::string folder = libraryFolder();
  // With no folder known, the bare file name is passed on instead of a path starting with a slash.
  const std::string path = folder.empty() ? file : folder + "/" + file;
  static telmor::host::Library* library = nullptr;  // stays loaded: its devices live on the bus
  library = new telmor::host::Library;
  std::string why;
  if (!library->open(path, false, why)) {
    delete library;
    library = nullptr;
    error = "the simulated mainframe cannot be loaded: " + why;
    return nullptr;
  }
  place = reinterpret_cast<TelmorMainframePlaceFunction>(library->symbol(kPluginPlace));
  if (place == nullptr) error = path + " lacks " + kPluginPlace;
  return place;
}

// Keys hold the board in their upper 16 bits, so lower_bound finds the first device at or after
// the board's start. The second test is needed because that may belong to a later board: asked for
// board 1 with devices only on board 2, it finds a key whose upper half is 2 and gives false.
bool boardHasDevices(ViUInt16 board) {
  State& s = state();
  std::lock_guard guard(s.mutex);
  auto it = s.devices.lower_bound(deviceKey(board, 0));
  return it != s.devices.end() && (it->first >> 16) == board;
}

}  // namespace

std::optional<SimBoardPlace> startSimBoard(const GpibBoardConfig& board, std::string& error) {
  const TelmorMainframePlaceFunction place = plugin(error);
  if (place == nullptr) return std::nullopt;
  char message[512] = {};
  unsigned short primary = 0;
  const char* description = board.description ? board.description->c_str() : nullptr;
  // The third argument is 1 only while the board is empty, so that devices already there are left
  // in place. A non-zero result means failure, with the reason in `message`.
  if (place(description, board.board, boardHasDevices(board.board) ? 0 : 1, &primary, message, sizeof message) != 0) {
    error = message;
    return std::nullopt;
  }
  return SimBoardPlace{primary};
}

}  // namespace visasim::detail
