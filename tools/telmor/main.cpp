// telmor: loads TELMOR32 by name, as a VISA host does, and runs its operations.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/module.h"

namespace {

std::string version(ViUInt32 v) {
  return std::to_string((v >> 20) & 0xFFF) + "." + std::to_string((v >> 8) & 0xFFF) + "." + std::to_string(v & 0xFF);
}

int usage(FILE* to) {
  std::fprintf(to,
               "usage: telmor [--visa LIBRARY] [--module TELMOR32] COMMAND\n"
               "\n"
               "commands:\n"
               "  revision   print the component's implementation and VISA versions\n"
               "\n"
               "options:\n"
               "  --visa LIBRARY   the VISA library to load (default: the built-in stand-in)\n"
               "  --module NAME    the component's name or path (default: TELMOR32)\n");
  return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string visaLibrary = telmor::host::moduleFileName("visa");
  std::string moduleName = "TELMOR32";
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return usage(stdout);
    if (std::strcmp(argv[i], "--visa") == 0 && i + 1 < argc) {
      visaLibrary = argv[++i];
    } else if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc) {
      moduleName = argv[++i];
    } else {
      std::fprintf(stderr, "telmor: unknown option %s\n", argv[i]);
      return usage(stderr);
    }
  }
  if (i >= argc) return usage(stderr);
  const std::string command = argv[i];

  if (const std::string error = telmor::host::loadVisaLibrary(visaLibrary); !error.empty()) {
    std::fprintf(stderr, "telmor: VISA library %s\n", error.c_str());
    return 1;
  }
  telmor::host::Module module;
  if (!module.load(moduleName)) {
    std::fprintf(stderr, "telmor: %s\n", module.error().c_str());
    return 1;
  }
  const telmor::host::Exports& e = module.exports();

  if (command == "revision") {
    if (e.revision == nullptr) {
      std::fprintf(stderr, "telmor: %s: export TELMOR_revision is missing\n", module.file().c_str());
      return 1;
    }
    ViUInt32 spec = 0;
    ViUInt32 impl = 0;
    const ViStatus status = e.revision(&spec, &impl);
    if (status < 0) {
      std::fprintf(stderr, "telmor: TELMOR_revision failed with status 0x%08X\n", static_cast<unsigned>(status));
      return 1;
    }
    std::printf("TELMOR32 %s, written to VISA %s\n", version(impl).c_str(), version(spec).c_str());
    return 0;
  }
  std::fprintf(stderr, "telmor: unknown command %s\n", command.c_str());
  return usage(stderr);
}
