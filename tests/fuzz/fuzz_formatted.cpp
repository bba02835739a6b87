// The formatted I/O formatter and scanner with random formats.  The input is a format,
// then (after a byte 0x1E) a response.  The format formats over a fixed set of
// arguments, and scans the response into fresh arrays of exactly the size each
// conversion asks for, so that any overrun is caught.  The arguments come from a source
// that gives each conversion what its type asks, never more than a fixed number of them:
// random formats over a va_list would be undefined by nature.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "args.h"
#include "formatter.h"
#include "fuzz_support.h"
#include "scanner.h"
#include "spec.h"

using namespace telmor::fuzz;
using namespace telmor::formatted;

namespace {

constexpr std::size_t kMostArgs = 64;
constexpr std::size_t kMostBytes = 1 << 16;  // the largest array a conversion may ask for

class CheckedArgs final : public Args {
 public:
  bool integer(IntArg, std::int64_t& value) override {
    static const std::int64_t values[] = {0, 1, -1, 42, 255, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX, 7};
    if (!take()) return false;
    value = values[used_ % std::size(values)];
    // '*' widths and counts are ints: keep the fields small.
    if (value > 64 || value < -64) value = value > 0 ? 5 : -5;
    return true;
  }
  bool real(bool, long double& value) override {
    static const long double values[] = {0.0L, -0.0L, 1.5L, -2.25e300L, 1e-310L, 3.0e38L};
    if (!take()) return false;
    value = values[used_ % std::size(values)];
    return true;
  }
  bool text(const char*& value) override {
    if (!take()) return false;
    value = "text\n";
    return true;
  }
  bool input(Elem elem, std::size_t count, const void*& value) override {
    void* p = nullptr;
    if (!array(elem, count, p)) return false;
    value = p;
    return true;
  }
  bool output(Elem elem, std::size_t count, void*& value) override { return array(elem, count, value); }

 private:
  bool take() { return used_++ < kMostArgs; }
  // A fresh array of exactly `count` elements, patterned; counts read from it (a scanner's
  // "#" argument) hold a small bound.
  bool array(Elem elem, std::size_t count, void*& value) {
    if (!take()) return false;
    const std::size_t size = elemSize(elem);
    if (count > kMostBytes / size) return false;
    auto block = std::make_unique<std::uint8_t[]>(count * size + (count == 0 ? 1 : 0));
    for (std::size_t i = 0; i < count * size; ++i) block[i] = static_cast<std::uint8_t>(i * 37);
    if (elem == Elem::I32 && count == 1) {
      const std::uint32_t bound = 3 + static_cast<std::uint32_t>(used_ % 13);
      std::memcpy(block.get(), &bound, sizeof bound);
    }
    value = block.get();
    blocks_.push_back(std::move(block));
    return true;
  }

  std::size_t used_ = 0;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
};

bool oneOf(ViStatus status, std::initializer_list<ViStatus> allowed) {
  for (ViStatus s : allowed)
    if (s == status) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Replies parts(data, size);
  const std::string fmt(parts.at(0).begin(), parts.at(0).end());
  const Bytes& response = parts.at(1);
  const char* format = fmt.c_str();  // a NUL in the input ends the format there

  {
    CheckedArgs args;
    Formatted out;
    constexpr std::size_t limit = 1 << 20;
    const ViStatus status = telmor::formatted::format(format, args, out, limit);
    FUZZ_CHECK(oneOf(status, {VI_SUCCESS, VI_ERROR_INV_FMT, VI_ERROR_NSUP_FMT, VI_ERROR_ALLOC}));
    FUZZ_CHECK(out.bytes.size() <= limit);
    for (std::size_t i = 0; i < out.ends.size(); ++i) {
      FUZZ_CHECK(out.ends[i] >= 1 && out.ends[i] <= out.bytes.size() && out.bytes[out.ends[i] - 1] == '\n');
      FUZZ_CHECK(i == 0 || out.ends[i] > out.ends[i - 1]);
    }
    // A format refused before any argument was needed is refused by the check alone.
    if (checkFormat(format, Direction::Print) < 0) FUZZ_CHECK(status < 0);
  }
  {
    CheckedArgs args;
    TextInput input(response.data(), response.size());
    const ViStatus status = scan(format, input, args);
    FUZZ_CHECK(oneOf(status, {VI_SUCCESS, VI_SUCCESS_MAX_CNT, VI_ERROR_INV_FMT, VI_ERROR_NSUP_FMT}));
    FUZZ_CHECK(input.consumed() <= response.size());
    const ViStatus checked = checkFormat(format, Direction::Scan);
    if (checked < 0) FUZZ_CHECK(status == checked);
  }
  return 0;
}
