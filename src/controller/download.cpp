// Interpreter download: setup query, download command, image, start-up pause, address query.
#include "controller/download.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "config/c_text.h"
#include "config/paths.h"
#include "config/profile.h"
#include "controller/command_query.h"
#include "controller/command_set.h"
#include "controller/reply_scan.h"

namespace telmor::controller {

namespace {

struct Image {
  std::unique_ptr<ViByte[]> bytes;
  long size = 0;
};

// Reads the whole image file; false when it cannot be opened, measured, held or read
// whole, or is empty.  The file is closed on every path.
bool readImage(const char* path, Image& image) {
  config::File file(std::fopen(path, "rb"));
  if (!file) return false;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file.get());
  // The setup query announces the size as a signed 32-bit number.
  if (size <= 0 || size > INT32_MAX) return false;
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
  image.bytes.reset(new (std::nothrow) ViByte[static_cast<std::size_t>(size)]());
  if (!image.bytes) return false;
  const std::size_t read = std::fread(image.bytes.get(), 1, static_cast<std::size_t>(size), file.get());
  if (read != static_cast<std::size_t>(size)) return false;
  image.size = size;
  return true;
}

// The debug start value of the configuration file; 0 when there is none.
ViInt16 debugStartValue() {
  std::uint16_t value = 0;
  char path[config::kConfigPathSize] = {};
  if (config::configurationPath(path, sizeof path))
    config::lookupInteger(config::kDebugSection, config::kDebugKey, 0, &value, path);
  return static_cast<ViInt16>(value);
}

}  // namespace

ViStatus downloadInterpreter(ViSession command, ViUInt16 logicalAddress, ViUInt16* secondary) {
  char path[config::kImagePathSize] = {};
  if (!config::imagePath(path, sizeof path)) return VI_ERROR_SYSTEM_ERROR;
  const ViInt16 debug = debugStartValue();
  Image image;
  if (!readImage(path, image)) return VI_ERROR_SYSTEM_ERROR;

  char text[kCommandSize] = {};
  std::snprintf(text, sizeof text, kSetupCommand, static_cast<unsigned short>(logicalAddress), image.size);
  Reply<kDownloadReplyCount> reply;
  ViStatus status = query(command, text, reply);
  if (status < 0) return status;
  if (reply.isFailure()) return VI_ERROR_IO;

  std::snprintf(text, sizeof text, kDownloadCommand, static_cast<short>(debug));
  status = writeCommand(command, text);
  if (status < 0) return status;

  ViUInt32 written = 0;
  status = viWrite(command, image.bytes.get(), static_cast<ViUInt32>(image.size), &written);
  if (status < 0) return status;
  image.bytes.reset();

  // No asynchronous operation runs on the command session, so the wait lasts its whole
  // timeout: the time the new interpreter is given to start.
  (void)viEnableEvent(command, VI_EVENT_IO_COMPLETION, VI_QUEUE, VI_NULL);
  (void)viWaitOnEvent(command, VI_EVENT_IO_COMPLETION, kStartupPauseMs, VI_NULL, VI_NULL);

  std::snprintf(text, sizeof text, kAddressCommand, static_cast<int>(logicalAddress));
  status = query(command, text, reply);
  if (status < 0) return status;
  if (reply.isFailure()) return VI_ERROR_IO;
  ReplyScanner scan(reply.text);
  if (!scan.unsigned16(*secondary)) return VI_ERROR_IO;
  return status;
}

}  // namespace telmor::controller
