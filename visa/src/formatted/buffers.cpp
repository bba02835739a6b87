// Formatted I/O buffering over a session's message I/O.
#include "buffers.h"

#include <algorithm>
#include <cstring>

namespace telmor::formatted {

ViStatus Buffers::send(Link& link, bool end) {
  if (write_.empty() && !end) return VI_SUCCESS;
  const ViStatus status = link.write(write_.data(), write_.size(), end);
  // What could not be sent is not kept for a later message.
  write_.clear();
  return status;
}

ViStatus Buffers::put(Link& link, const std::uint8_t* data, std::size_t size) {
  return append(link, data, size, false);
}

ViStatus Buffers::append(Link& link, const std::uint8_t* data, std::size_t size, bool endAfter) {
  bool ended = false;
  while (size > 0) {
    const std::size_t room = writeSize_ - write_.size();
    const std::size_t taken = std::min(room, size);
    write_.insert(write_.end(), data, data + taken);
    data += taken;
    size -= taken;
    if (write_.size() >= writeSize_) {
      // A full buffer that holds the last bytes of a message goes with its END.
      ended = size == 0 && endAfter;
      const ViStatus status = send(link, ended);
      if (status < 0) return status;
    }
  }
  return endAfter && !ended ? send(link, true) : VI_SUCCESS;
}

ViStatus Buffers::put(Link& link, const Formatted& out) {
  std::size_t at = 0;
  for (const std::size_t end : out.ends) {
    const ViStatus status = append(link, out.bytes.data() + at, end - at, true);
    if (status < 0) return status;
    at = end;
  }
  return append(link, out.bytes.data() + at, out.bytes.size() - at, false);
}

ViStatus Buffers::flushWrite(Link& link) {
  if (write_.empty()) return VI_SUCCESS;
  return send(link, true);
}

ViStatus Buffers::endWrite(Link& link) {
  return writeMode == VI_FLUSH_ON_ACCESS ? flushWrite(link) : VI_SUCCESS;
}

ViStatus Buffers::fill(Link& link) {
  read_.resize(readSize_);
  std::size_t got = 0;
  bool ended = false;
  const ViStatus status = link.read(read_.data(), read_.size(), got, ended);
  readPos_ = 0;
  if (status < 0) {
    readLen_ = 0;
    ended_ = true;
    return status;
  }
  readLen_ = std::min(got, read_.size());
  ended_ = ended;
  return status;
}

bool Buffers::mayRead() {
  if (!ended_) return true;
  if (!mayStart_) return false;
  mayStart_ = false;
  ended_ = false;
  return true;
}

int Buffers::Reader::peek() {
  while (b_.readPos_ >= b_.readLen_) {
    if (status_ < 0 || !b_.mayRead()) return -1;
    const ViStatus status = b_.fill(link_);
    if (status < 0) status_ = status;
  }
  return b_.read_[b_.readPos_];
}

void Buffers::beginRead() {
  // What is left of a complete response, if only white space (its terminator), is not
  // read by the next call: that one starts on the next response.
  if (ended_) {
    std::size_t at = readPos_;
    while (at < readLen_ && std::strchr(" \t\r\n\v\f", read_[at]) != nullptr && read_[at] != 0) ++at;
    if (at >= readLen_) readPos_ = readLen_;
  }
  mayStart_ = readPos_ >= readLen_ && ended_;
}

ViStatus Buffers::read(Link& link, std::uint8_t* data, std::size_t size, std::size_t& got) {
  got = 0;
  beginRead();
  while (got < size) {
    if (readPos_ < readLen_) {
      const std::size_t taken = std::min(size - got, readLen_ - readPos_);
      std::memcpy(data + got, read_.data() + readPos_, taken);
      got += taken;
      readPos_ += taken;
      continue;
    }
    if (!mayRead()) break;
    const ViStatus status = fill(link);
    if (status < 0) return status;
  }
  const bool done = readPos_ >= readLen_ && ended_;
  return done ? VI_SUCCESS : VI_SUCCESS_MAX_CNT;
}

ViStatus Buffers::flushRead(Link& link) {
  readPos_ = readLen_ = 0;
  mayStart_ = false;
  while (!ended_) {
    const ViStatus status = fill(link);
    readPos_ = readLen_ = 0;
    if (status < 0) return status;
  }
  return VI_SUCCESS;
}

void Buffers::discardRead() {
  readPos_ = readLen_ = 0;
  ended_ = true;
  mayStart_ = false;
}

ViStatus Buffers::endRead(Link& link, ViStatus status, const Reader& reader) {
  if (reader.status() < 0) {
    // A failed read leaves the response broken: nothing of it is kept.
    discardRead();
    return status;
  }
  if (status < 0 || readMode == VI_FLUSH_ON_ACCESS) {
    // After a mismatch the rest of the response is dropped, so the next call starts on a
    // fresh one.
    const ViStatus flushed = flushRead(link);
    if (status >= 0 && flushed < 0) return flushed;
  }
  return status;
}

ViStatus Buffers::setWriteSize(Link& link, ViUInt32 size) {
  if (size == 0) return VI_ERROR_INV_SIZE;
  if (write_.size() >= size) {
    const ViStatus status = send(link, false);
    if (status < 0) return status;
  }
  write_.reserve(size);
  writeSize_ = size;
  return VI_SUCCESS;
}

ViStatus Buffers::setReadSize(ViUInt32 size) {
  if (size == 0) return VI_ERROR_INV_SIZE;
  // Unread bytes stay; the new size counts from the next read.
  std::vector<std::uint8_t> kept(read_.begin() + static_cast<std::ptrdiff_t>(readPos_),
                                 read_.begin() + static_cast<std::ptrdiff_t>(readLen_));
  kept.reserve(std::max<std::size_t>(size, kept.size()));
  readLen_ = kept.size();
  readPos_ = 0;
  read_ = std::move(kept);
  readSize_ = size;
  return VI_SUCCESS;
}

}  // namespace telmor::formatted
