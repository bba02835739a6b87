// vxi11_test_gateway: the gateway program with the tests' message-based instrument on
// GPIB0 beside the simulated mainframe.
#include "message_device.h"
#include "run.h"

int main(int argc, char** argv) {
  telmor::test::attachMessageDevice();
  return telmor::gateway::run(argc, argv);
}
