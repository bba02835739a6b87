// Test control of the Linux GPIB library double (libgpib.so.0 of the tests): which boards
// are configured, which devices sit on each board's bus, one-shot failures, and a log of
// the ib* calls made.  Devices are the simulator's visasim::Device, so that the simulated
// controller and scripted devices run on a card's bus as they do on the sim transport's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "visasim/control.h"

#define GPIB_DOUBLE_API __attribute__((visibility("default")))

namespace gpibdouble {

// Back to one configured board (0) with nothing on its bus, no descriptors, no failures,
// an empty log and autopolling on.
GPIB_DOUBLE_API void reset();
// Whether a board index has a configured interface; ibdev on another fails with ENEB.
GPIB_DOUBLE_API void configureBoard(int board, bool present);
GPIB_DOUBLE_API void attach(int board, int pad, std::shared_ptr<visasim::Device> device);
GPIB_DOUBLE_API void detach(int board, int pad);

// The next `nth`-th call of `function` ("ibrd", "ibdev", ...) fails with ERR and `error`
// in iberr, doing nothing (ibdev then returns -1).
GPIB_DOUBLE_API void failNext(const std::string& function, int error, unsigned nth = 1);

struct Call {
  std::string function;
  int ud = -1;            // the descriptor (ibdev: the board index)
  std::vector<long> args;  // the other integer arguments, in order
  int status = 0;          // ibsta it returned (ibdev: the descriptor, or -1)
};
GPIB_DOUBLE_API std::vector<Call> calls();
GPIB_DOUBLE_API void clearCalls();

// Device descriptors made by ibdev and not yet released with ibonl(ud, 0).
GPIB_DOUBLE_API std::size_t openDescriptors();
// Threads inside ibwait right now.
GPIB_DOUBLE_API unsigned waiters();

}  // namespace gpibdouble
