// The table of formatted I/O buffers by session handle, and the buffer attributes.
#include "session_buffers.h"

#include <map>
#include <mutex>

#include "hooks.h"

namespace telmor::formatted {
namespace {

// Keeps one Buffers object per session handle in a process-wide map, and answers the buffer
// attributes from it. The mutex guards the map alone; callers get a shared_ptr, so buffers in use
// survive the removal of their entry by forgetSession. Reading an attribute creates nothing and
// reports defaults for a session without buffers, while setting a mode creates them.
struct Table {
  std::mutex mutex;
  std::map<ViSession, std::shared_ptr<Buffers>> buffers;
};

Table& table() {
  // Never destroyed: sessions may close from threads still running at exit.
  static Table* const instance = new Table;
  return *instance;
}

}  // namespace

std::shared_ptr<Buffers> findBuffers(ViSession vi) {
  Table& t = table();
  std::lock_guard guard(t.mutex);
  auto it = t.buffers.find(vi);
  return it == t.buffers.end() ? nullptr : it->second;
}

// Lookup and creation happen under one lock, so threads that ask for the same new session at once
// get the same object.
std::shared_ptr<Buffers> obtainBuffers(ViSession vi) {
  Table& t = table();
  std::lock_guard guard(t.mutex);
  auto& slot = t.buffers[vi];
  if (!slot) slot = std::make_shared<Buffers>();
  return slot;
}

void forgetSession(ViSession vi) {
  // Declared before the guard so that it is destroyed after it: if this is the last reference, the
  // Buffers are freed with the mutex already released.
  std::shared_ptr<Buffers> dropped;
  Table& t = table();
  std::lock_guard guard(t.mutex);
  auto it = t.buffers.find(vi);
  if (it == t.buffers.end()) return;
  dropped = std::move(it->second);
  t.buffers.erase(it);
}

ViStatus readBufferAttribute(ViSession vi, ViAttr attribute, ViUInt64& value, unsigned& size) {
  const auto buffers = findBuffers(vi);
  switch (attribute) {
    case VI_ATTR_WR_BUF_OPER_MODE:
      value = buffers ? buffers->writeMode.load() : VI_FLUSH_WHEN_FULL;
      size = 2;
      return VI_SUCCESS;
    case VI_ATTR_RD_BUF_OPER_MODE:
      value = buffers ? buffers->readMode.load() : VI_FLUSH_DISABLE;
      size = 2;
      return VI_SUCCESS;
    case VI_ATTR_WR_BUF_SIZE:
      value = buffers ? buffers->writeSize() : kDefaultBufferSize;
      size = 4;
      return VI_SUCCESS;
    case VI_ATTR_RD_BUF_SIZE:
      value = buffers ? buffers->readSize() : kDefaultBufferSize;
      size = 4;
      return VI_SUCCESS;
    default:
      return VI_ERROR_NSUP_ATTR;
  }
}

ViStatus writeBufferAttribute(ViSession vi, ViAttr attribute, ViUInt64 value) {
  switch (attribute) {
    case VI_ATTR_WR_BUF_OPER_MODE:
      // The two modes accept different values: WHEN_FULL is valid only for writing and DISABLE
      // only for reading.
      if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_WHEN_FULL) return VI_ERROR_NSUP_ATTR_STATE;
      // Creates the buffers if need be, so a mode set before the first formatted call is kept for
      // it.
      obtainBuffers(vi)->writeMode = static_cast<ViUInt16>(value);
      return VI_SUCCESS;
    case VI_ATTR_RD_BUF_OPER_MODE:
      if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_DISABLE) return VI_ERROR_NSUP_ATTR_STATE;
      obtainBuffers(vi)->readMode = static_cast<ViUInt16>(value);
      return VI_SUCCESS;
    case VI_ATTR_WR_BUF_SIZE:
    case VI_ATTR_RD_BUF_SIZE:
      return VI_ERROR_ATTR_READONLY;  // viSetBuf sets them
    default:
      return VI_ERROR_NSUP_ATTR;
  }
}

}  // namespace telmor::formatted
