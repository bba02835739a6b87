// TELMOR_assertTrigger: the controller sources a trigger on a trigger line, asked in its
// own command set on the command session.
#include <cstdio>

#include "channel/session_links.h"
#include "channel/transaction.h"
#include "controller/command_query.h"
#include "controller/command_set.h"
#include "controller/reply_scan.h"
#include "telmor/TELMOR32.h"

using namespace telmor::controller;
using telmor::channel::Transaction;

namespace {

constexpr ViUInt32 kTriggerReplyCount = 20;

// The controller's protocol codes: the default protocol is its code 4, the others are
// one below the VISA protocol number.
ViUInt16 controllerProtocol(ViUInt16 protocol) {
  return protocol == VI_TRIG_PROT_DEFAULT ? 4 : static_cast<ViUInt16>(protocol - 1);
}

ViStatus statusOfErrorNumber(ViUInt16 number) {
  switch (number) {
    case 0:
      return VI_SUCCESS;
    case 303:
    case 305:
      return VI_ERROR_INV_PROT;
    case 304:
    case 312:
      return VI_ERROR_INV_SETUP;
    case 307:
      return VI_ERROR_LINE_IN_USE;
    default:
      return VI_ERROR_SYSTEM_ERROR;
  }
}

}  // namespace

TELMOR_API(ViStatus) TELMOR_assertTrigger(ViSession dataSession, ViInt16 line, ViUInt16 protocol) {
  ViSession command = VI_NULL;
  const ViStatus status = telmor::channel::commandSessionOf(dataSession, command);
  if (status < 0) return status;
  Transaction tx(command);
  if (!tx.ok()) return tx.status();

  char text[kCommandSize] = {};
  std::snprintf(text, sizeof text, kTriggerCommand, static_cast<unsigned short>(line), controllerProtocol(protocol));
  Reply<kTriggerReplyCount> reply;
  const ViStatus io = query(tx, text, reply);
  if (io < 0) return io;
  if (reply.bytes().find('$') == std::string_view::npos) return VI_SUCCESS;

  // "$%hu": a "$" that does not open the reply, or one without a number, carries no
  // error number; it is a failure all the same.
  ReplyScanner scan(reply.text);
  ViUInt16 number = 0;
  if (!scan.literal('$') || !scan.unsigned16(number)) return VI_ERROR_SYSTEM_ERROR;
  return statusOfErrorNumber(number);
}
