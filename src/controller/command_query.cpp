// Writing commands to the controller and reading its replies.
#include "controller/command_query.h"

#include <cstring>

namespace telmor::controller {

ViStatus writeCommand(ViSession session, const char* command) {
  ViUInt32 written = 0;
  const auto length = static_cast<ViUInt32>(std::strlen(command));
  return viWrite(session, reinterpret_cast<ViConstBuf>(command), length, &written);
}

ViStatus readReply(ViSession session, char* text, ViUInt32 count, ViUInt32* length) {
  ViUInt32 received = 0;
  *length = 0;
  text[0] = '\0';
  const ViStatus status = viRead(session, reinterpret_cast<ViPBuf>(text), count, &received);
  if (status < 0) return status;
  if (received > count) received = count;  // never trust a count past the buffer
  text[received] = '\0';
  *length = received;
  return status;
}

}  // namespace telmor::controller
