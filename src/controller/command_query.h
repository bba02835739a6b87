// The controller's text command set on the command session: a command is written with
// exactly its own characters, a reply read once with a fixed count and terminated after
// the bytes received.
#pragma once

#include <string_view>

#include "channel/transaction.h"
#include "visa/visa.h"

namespace telmor::controller {

// A reply of at most Count bytes, with room for its terminating NUL.
template <ViUInt32 Count>
struct Reply {
  char text[Count + 1] = {};
  ViUInt32 length = 0;  // bytes received

  // The controller's failure reply begins with "$".
  bool isFailure() const { return text[0] == '$'; }
  // The bytes received.
  std::string_view bytes() const { return {text, length}; }
};

// viWrite of the characters of `command`, no terminator added.
ViStatus writeCommand(ViSession session, const char* command);
// viRead of at most `count` bytes into `text`, which has room for `count` + 1; the text
// is terminated after the bytes received, and `length` holds their number.
ViStatus readReply(ViSession session, char* text, ViUInt32 count, ViUInt32* length);

// One command and its reply, with no viClear after a failure: for the exchanges inside
// TELMOR_open, which closes the sessions instead.
template <ViUInt32 Count>
ViStatus query(ViSession session, const char* command, Reply<Count>& reply) {
  const ViStatus status = writeCommand(session, command);
  if (status < 0) return status;
  return readReply(session, reply.text, Count, &reply.length);
}

// The same under a transaction on the command session: viClear after a failed write or read.
template <ViUInt32 Count>
ViStatus query(channel::Transaction& tx, const char* command, Reply<Count>& reply) {
  const ViStatus status = query(tx.session(), command, reply);
  if (status < 0) tx.clear();
  return status;
}

}  // namespace telmor::controller
