// vxi11_lock_holder HOST PORT DEVICE [WAIT_MS]: a second client process for the lock tests.
// It links to DEVICE, takes its lock (waiting up to WAIT_MS, default 5000), prints "locked"
// and holds it until its standard input closes; then it unlocks and exits.  Killed
// instead, it leaves the gateway to notice.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "vxi11_link.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  const ViUInt32 wait = argc == 5 ? static_cast<ViUInt32>(std::atoi(argv[4])) : 5000;
  telmor::vxi11::LinkTarget target;
  target.host = argv[1];
  target.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  target.device = argv[3];
  std::unique_ptr<telmor::vxi11::Link> link;
  if (telmor::vxi11::Link::open(target, 5000, link) != VI_SUCCESS || link->lock(wait) != VI_SUCCESS) {
    std::puts("failed");
    return 1;
  }
  std::puts("locked");
  std::fflush(stdout);
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return link->unlock() == VI_SUCCESS ? 0 : 1;
}
