// Loading TELMOR32 for the GPIB-VXI interfaces.
#include "vxi/component.h"

#include <mutex>

#include "vxi/library_place.h"

namespace visasim::detail {

// Loads the component under a function-local lock and hands the same exports to later callers,
// after preparing the symbol scope and framework path that have to be in place before the load.
const telmor::host::Exports* component(std::string& error) {
  static std::mutex mutex;
  static telmor::host::Module* loaded = nullptr;  // never unloaded: sessions may outlive any owner
  static std::string failure;
  std::lock_guard guard(mutex);
  if (loaded == nullptr) {
    promoteToGlobalScope();
    pointAtOwnFramework();
    auto* module = new telmor::host::Module;
    if (!module->load("TELMOR32")) {
      // Copied now because the module holding the message is deleted before the message is used.
      const std::string first = module->error();
      const std::string folder = libraryFolder();
      delete module;
      module = new telmor::host::Module;
      if (folder.empty() || !module->load(folder + "/" + telmor::host::moduleFileName("TELMOR32"))) {
        delete module;
        module = nullptr;
        failure = "the component TELMOR32 cannot be loaded: " + first;
      }
    }
    if (module != nullptr && !module->missing().empty()) {
      failure = module->file() + " lacks the export " + module->missing().front();
      delete module;
      module = nullptr;
    }
    // Stays null after a failure, so the next call tries the whole load again.
    loaded = module;
  }
  if (loaded == nullptr) {
    error = failure;
    return nullptr;
  }
  return &loaded->exports();
}

}  // namespace visasim::detail
