// TELMOR_open and TELMOR_close: the resource-manager, command and data sessions of one
// controller, the interpreter found or downloaded, and the links between the sessions.
#include <cstdio>

#include "channel/session_links.h"
#include "channel/transaction.h"
#include "controller/discovery.h"
#include "controller/download.h"
#include "telmor/TELMOR32.h"

using telmor::controller::Discovery;

namespace {

// Room for a resource string, terminating NUL included.
constexpr std::size_t kResourceSize = 152;

// "%s::%hu::INSTR" without a secondary address, else "%s::%hu::%hu::INSTR"; false when
// the string does not fit, which is refused rather than cut.
bool resourceString(char (&buffer)[kResourceSize], const char* interfaceName, ViUInt16 primary,
                    ViUInt16 secondary) {
  const int length = secondary == VI_NO_SEC_ADDR
                         ? std::snprintf(buffer, sizeof buffer, "%s::%hu::INSTR", interfaceName, primary)
                         : std::snprintf(buffer, sizeof buffer, "%s::%hu::%hu::INSTR", interfaceName, primary,
                                         secondary);
  return length >= 0 && static_cast<std::size_t>(length) < sizeof buffer;
}

// Everything from the resource manager to the linked sessions; the lock on the command
// session is held throughout and released by the caller's clean-up.
ViStatus openSessions(ViSession& rm, ViSession& command, ViSession& data, const char* commandName,
                      const char* interfaceName, ViUInt16 primary) {
  ViStatus status = viOpenDefaultRM(&rm);
  if (status < 0) return status;
  status = viOpen(rm, commandName, VI_NULL, 0, &command);
  if (status < 0) return status;
  status = viLock(command, VI_EXCLUSIVE_LOCK, telmor::channel::kLockTimeoutMs, VI_NULL, VI_NULL);
  if (status < 0) return status;
  (void)viClear(command);

  const Discovery found = telmor::controller::discoverInterpreter(command);
  ViUInt16 secondary = found.secondary;
  switch (found.outcome) {
    case Discovery::Outcome::Failure:
      return VI_ERROR_SYSTEM_ERROR;
    case Discovery::Outcome::FreeAddress:
      status = telmor::controller::downloadInterpreter(command, found.logicalAddress, &secondary);
      if (status < 0) return status;
      break;
    case Discovery::Outcome::Found:
      break;
  }

  char dataName[kResourceSize] = {};
  if (!resourceString(dataName, interfaceName, primary, secondary)) return VI_ERROR_INV_RSRC_NAME;
  status = viOpen(rm, dataName, VI_NULL, 0, &data);
  if (status < 0) return status;
  return telmor::channel::linkSessions(data, command, found.logicalAddress);
}

}  // namespace

TELMOR_API(ViStatus) TELMOR_open(ViConstString interfaceName, ViUInt16 primary, ViUInt16 secondary,
                                 ViPSession dataSession) {
  if (dataSession == nullptr) return VI_ERROR_USER_BUF;
  *dataSession = VI_NULL;
  if (interfaceName == nullptr) return VI_ERROR_USER_BUF;

  // A name too long for either resource string is refused before anything is opened.
  char commandName[kResourceSize] = {};
  char shortestDataName[kResourceSize] = {};
  if (!resourceString(commandName, interfaceName, primary, secondary) ||
      !resourceString(shortestDataName, interfaceName, primary, 0))
    return VI_ERROR_INV_RSRC_NAME;

  ViSession rm = VI_NULL;
  ViSession command = VI_NULL;
  ViSession data = VI_NULL;
  const ViStatus status = openSessions(rm, command, data, commandName, interfaceName, primary);
  if (status < 0) {
    // Closing the resource manager closes both sessions and releases the lock with them.
    (void)viClose(rm);
    return status;
  }
  (void)viUnlock(command);
  *dataSession = data;
  return status;
}

TELMOR_API(ViStatus) TELMOR_close(ViSession dataSession) {
  ViSession rm = VI_NULL;
  const ViStatus status = viGetAttribute(dataSession, VI_ATTR_RM_SESSION, &rm);
  if (status < 0) return status;
  return viClose(rm);
}
