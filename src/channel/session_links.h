// How TELMOR_open links its two sessions, and how the exports find them again: the data
// session's VI_ATTR_USER_DATA holds the command session, and the command session's holds
// the interpreter's logical address in its low 16 bits.
#pragma once

#include "visa/visa.h"

namespace telmor::channel {

inline ViStatus linkSessions(ViSession data, ViSession command, ViUInt16 interpreterAddress) {
  const ViStatus status = viSetAttribute(data, VI_ATTR_USER_DATA, command);
  if (status < 0) return status;
  return viSetAttribute(command, VI_ATTR_USER_DATA, interpreterAddress);
}

// The command session linked to a data session.
inline ViStatus commandSessionOf(ViSession data, ViSession& command) {
  return viGetAttribute(data, VI_ATTR_USER_DATA, &command);
}

// The interpreter's logical address kept on the command session.
inline ViStatus interpreterAddressOf(ViSession command, ViInt16& address) {
  ViUInt32 value = 0;
  const ViStatus status = viGetAttribute(command, VI_ATTR_USER_DATA, &value);
  address = static_cast<ViInt16>(static_cast<ViUInt16>(value & 0xFFFFu));
  return status;
}

}  // namespace telmor::channel
