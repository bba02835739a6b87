// Where the formatter and the scanner take their arguments from.  The library reads a
// va_list; a checked source (for fuzzing) hands out arguments of the kind asked for and
// refuses what it cannot give, so that any format runs without undefined behaviour.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace telmor::formatted {

// The C type of an integer argument passed by value.
enum class IntArg { Int, Long, LongLong };

// The element type behind a pointer argument.
enum class Elem { Char, I8, I16, I32, I64, F32, F64, FLong };

constexpr std::size_t elemSize(Elem elem) {
  switch (elem) {
    case Elem::Char:
    case Elem::I8:
      return 1;
    case Elem::I16:
      return 2;
    case Elem::I32:
    case Elem::F32:
      return 4;
    case Elem::I64:
    case Elem::F64:
      return 8;
    case Elem::FLong:
      return sizeof(long double);
  }
  return 1;
}

class Args {
 public:
  virtual ~Args() = default;
  // Each returns false when the source has no such argument to give.
  virtual bool integer(IntArg kind, std::int64_t& value) = 0;
  virtual bool real(bool isLong, long double& value) = 0;
  // A NUL-terminated string (printf's %s); may be null.
  virtual bool text(const char*& value) = 0;
  // An array of `count` elements read by the formatter; may be null.
  virtual bool input(Elem elem, std::size_t count, const void*& value) = 0;
  // An array of `count` elements the scanner writes (or reads and writes: counts); may be null.
  virtual bool output(Elem elem, std::size_t count, void*& value) = 0;
};

// The arguments of a variadic call.
class VaArgs final : public Args {
 public:
  explicit VaArgs(va_list list) { va_copy(list_, list); }
  ~VaArgs() override { va_end(list_); }
  VaArgs(const VaArgs&) = delete;
  VaArgs& operator=(const VaArgs&) = delete;

  bool integer(IntArg kind, std::int64_t& value) override {
    switch (kind) {
      case IntArg::Int:
        value = va_arg(list_, int);
        break;
      case IntArg::Long:
        value = va_arg(list_, long);
        break;
      case IntArg::LongLong:
        value = va_arg(list_, long long);
        break;
    }
    return true;
  }
  bool real(bool isLong, long double& value) override {
    value = isLong ? va_arg(list_, long double) : static_cast<long double>(va_arg(list_, double));
    return true;
  }
  bool text(const char*& value) override {
    value = va_arg(list_, const char*);
    return true;
  }
  bool input(Elem, std::size_t, const void*& value) override {
    value = va_arg(list_, const void*);
    return true;
  }
  bool output(Elem, std::size_t, void*& value) override {
    value = va_arg(list_, void*);
    return true;
  }

 private:
  va_list list_;
};

}  // namespace telmor::formatted
