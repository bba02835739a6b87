// Writes the standard interpreter image to every path given on the command line.
#include <cstdio>

#include "sim/image.h"

// Builds the image once and writes the same bytes to each path in turn, stopping at the first
// failure with status 1; files written before it stay in place.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT...\n", argv[0]);
    return 2;
  }
  const std::vector<std::uint8_t> image = telmor::sim::standardImage();
  for (int i = 1; i < argc; ++i) {
    std::FILE* file = std::fopen(argv[i], "wb");
    if (file == nullptr) {
      std::fprintf(stderr, "%s: cannot create %s\n", argv[0], argv[i]);
      return 1;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    // fclose() comes first in the condition so that the file is closed even after a short write,
    // and because buffered data may fail only then.
    if (std::fclose(file) != 0 || !written) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[i]);
      return 1;
    }
  }
  return 0;
}
