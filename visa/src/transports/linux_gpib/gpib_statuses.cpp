// The iberr table and the timeout constants.
#include "gpib_statuses.h"

#include <iterator>

#include "gpib_interface.h"

namespace telmor::linuxgpib {
namespace {

struct ErrorStatus {
  int iberr;
  ViStatus status;
};

constexpr ErrorStatus kErrorStatuses[] = {
    {ib::kEdvr, VI_ERROR_SYSTEM_ERROR},      // a system call failed
    {ib::kEcic, VI_ERROR_NCIC},              // the board is not controller-in-charge
    {ib::kEnol, VI_ERROR_NLISTENERS},        // nobody listens
    {ib::kEadr, VI_ERROR_IO},                // the board could not address itself
    {ib::kEarg, VI_ERROR_INV_SETUP},         // an argument the library refused
    {ib::kEsac, VI_ERROR_NSYS_CNTLR},        // the board is not system controller
    {ib::kEabo, VI_ERROR_TMO},               // transfer aborted: timeout or device clear
    {ib::kEneb, VI_ERROR_INTF_NUM_NCONFIG},  // no such board, or its driver is not loaded
    {ib::kEdma, VI_ERROR_IO},
    {ib::kEoip, VI_ERROR_IN_PROGRESS},       // asynchronous I/O in progress
    {ib::kEcap, VI_ERROR_NSUP_OPER},         // the board lacks the capability
    {ib::kEfso, VI_ERROR_IO},
    {ib::kEbus, VI_ERROR_IO},                // command bytes timed out on the bus
    {ib::kEstb, VI_ERROR_IO},                // status bytes of automatic polls were lost
    {ib::kEsrq, VI_ERROR_IO},                // SRQ stuck on
    {ib::kEtab, VI_ERROR_IO},
};

// Lengths of T10us .. T1000s in microseconds; constant n is entry n - 1.
constexpr unsigned long long kTimeoutMicros[] = {10,      30,      100,      300,      1000,      3000,
                                                 10000,   30000,   100000,   300000,   1000000,   3000000,
                                                 10000000, 30000000, 100000000, 300000000, 1000000000};

}  // namespace

ViStatus statusOf(int ibsta, int iberr) {
  if (ibsta & ib::kTimo) return VI_ERROR_TMO;
  for (const ErrorStatus& entry : kErrorStatuses) {
    if (entry.iberr == iberr) return entry.status;
  }
  return VI_ERROR_SYSTEM_ERROR;
}

int timeoutConstant(ViUInt32 milliseconds) {
  if (milliseconds == VI_TMO_INFINITE) return ib::kTnone;
  const unsigned long long micros = static_cast<unsigned long long>(milliseconds) * 1000;
  for (std::size_t i = 0; i < std::size(kTimeoutMicros); ++i) {
    if (kTimeoutMicros[i] >= micros) return static_cast<int>(i + 1);
  }
  return ib::kTnone;
}

}  // namespace telmor::linuxgpib
