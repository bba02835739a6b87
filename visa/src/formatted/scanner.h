// The scanner of viScanf and viSScanf: a response and a VISA format string to the values
// stored through the arguments.  Pure: it reads bytes from an Input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "args.h"
#include "visa/visa.h"

namespace telmor::formatted {

// The bytes of one response.
class Input {
 public:
  virtual ~Input() = default;
  // The next byte, or -1 at the end of the response (END, the termination character, the
  // end of a string), or when a read failed: then status() is negative.
  virtual int peek() = 0;
  // Consumes the byte that peek() gave.
  virtual void next() = 0;
  virtual ViStatus status() const = 0;
};

// A response held in memory.
class TextInput final : public Input {
 public:
  TextInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int peek() override { return at_ < size_ ? data_[at_] : -1; }
  void next() override {
    if (at_ < size_) ++at_;
  }
  ViStatus status() const override { return VI_SUCCESS; }
  std::size_t consumed() const { return at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Scans `in` by `fmt`.  VI_SUCCESS; VI_SUCCESS_MAX_CNT when a block had more elements
// than its array and was cut; VI_ERROR_INV_FMT for a format the library refuses or a
// response that does not match it (a malformed or out-of-range number, a block shorter
// than its header says); VI_ERROR_NSUP_FMT; or the failure of a read.  Values converted
// before a failure stay stored.
ViStatus scan(const char* fmt, Input& in, Args& args);

}  // namespace telmor::formatted
