// telmor_gateway: serves GPIB boards of our VISA library as a VXI-11 LAN/GPIB gateway.
#include "run.h"

int main(int argc, char** argv) { return telmor::gateway::run(argc, argv); }
