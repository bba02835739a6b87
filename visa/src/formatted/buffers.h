// The formatted I/O buffers of one session: the write buffer that viPrintf and viBufWrite
// fill and that goes to the device when full, at a \n of a format, on viFlush or at the
// end of each call in VI_FLUSH_ON_ACCESS mode; and the read buffer that viScanf and
// viBufRead take responses from, refilled with one read at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "formatter.h"
#include "scanner.h"
#include "visa/visa.h"

namespace telmor::formatted {

// The session's message I/O as the buffers see it.
class Link {
 public:
  virtual ~Link() = default;
  // Sends all of `data`; `end`: this is the end of a message (END, as the session sends it).
  virtual ViStatus write(const std::uint8_t* data, std::size_t size, bool end) = 0;
  // One read of at most `capacity` bytes.  `ended`: the read stopped at the end of a
  // response (END or the termination character); `status` is then its completion code.
  virtual ViStatus read(std::uint8_t* data, std::size_t capacity, std::size_t& got, bool& ended) = 0;
};

constexpr ViUInt32 kDefaultBufferSize = 4096;

class Buffers {
 public:
  // Held for a whole formatted operation, so that calls on one session do not interleave.
  std::mutex mutex;

  // ---- Write side ---------------------------------------------------------------
  // Appends formatted output, sending the buffer when it fills and at each end mark.
  ViStatus put(Link& link, const Formatted& out);
  // viBufWrite: appends bytes, sending the buffer when it fills.
  ViStatus put(Link& link, const std::uint8_t* data, std::size_t size);
  // Sends what the buffer holds as the end of a message.
  ViStatus flushWrite(Link& link);
  void discardWrite() { write_.clear(); }
  // What a call that wrote does at its end (VI_ATTR_WR_BUF_OPER_MODE).
  ViStatus endWrite(Link& link);

  // ---- Read side ----------------------------------------------------------------
  // The bytes of the current response, read through the buffer.
  class Reader final : public Input {
   public:
    Reader(Buffers& buffers, Link& link) : b_(buffers), link_(link) {}
    int peek() override;
    void next() override { ++b_.readPos_; }
    ViStatus status() const override { return status_; }

   private:
    Buffers& b_;
    Link& link_;
    ViStatus status_ = VI_SUCCESS;
  };
  // Starts a call that reads: once the last response is used up, the next one may come.
  void beginRead();
  // viBufRead.
  ViStatus read(Link& link, std::uint8_t* data, std::size_t size, std::size_t& got);
  // Drops the buffered bytes and reads the rest of the current response away.
  ViStatus flushRead(Link& link);
  // Drops the buffered bytes, no I/O.
  void discardRead();
  // What a call that read does at its end (VI_ATTR_RD_BUF_OPER_MODE), after `status`.
  ViStatus endRead(Link& link, ViStatus status, const Reader& reader);

  // ---- Sizes and modes ----------------------------------------------------------
  ViStatus setWriteSize(Link& link, ViUInt32 size);
  ViStatus setReadSize(ViUInt32 size);
  ViUInt32 writeSize() const { return writeSize_; }
  ViUInt32 readSize() const { return readSize_; }
  // Read by the attributes without the operation lock.
  std::atomic<ViUInt16> writeMode{VI_FLUSH_WHEN_FULL};
  std::atomic<ViUInt16> readMode{VI_FLUSH_DISABLE};

 private:
  ViStatus fill(Link& link);
  // Whether the current response may give more bytes (a new one may start once per call).
  bool mayRead();
  ViStatus send(Link& link, bool end);
  // Appends bytes, sending the buffer when full; `endAfter`: they end a message.
  ViStatus append(Link& link, const std::uint8_t* data, std::size_t size, bool endAfter);

  std::vector<std::uint8_t> write_;
  std::atomic<ViUInt32> writeSize_{kDefaultBufferSize};

  std::vector<std::uint8_t> read_;
  std::size_t readPos_ = 0;
  std::size_t readLen_ = 0;
  bool ended_ = true;  // the last read stopped at the end of a response (or none was read)
  bool mayStart_ = false;  // this call may start reading the next response
  std::atomic<ViUInt32> readSize_{kDefaultBufferSize};
};

}  // namespace telmor::formatted
