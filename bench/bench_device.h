// A controller for measurements: its command set at its own address and the interpreter's
// binary channel at one secondary address, each request answered at once with a canned
// reply of the right length from buffers built beforehand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "visasim/control.h"

namespace telmor::bench {

inline constexpr ViUInt16 kPrimary = 9;
inline constexpr ViUInt16 kInterpreterSecondary = 5;
// The interpreter's logical address; it is listed last, after the other devices.
inline constexpr int kInterpreterLa = 255;

class BenchDevice final : public visasim::Device {
 public:
  // `largestBlock`: the most data bytes a block move in may ask for.
  explicit BenchDevice(std::size_t largestBlock);

  // The controller lists `devices` logical addresses: 0 to devices - 2, then the interpreter.
  void setListed(int devices);
  int listed() const { return listed_; }
  const std::string& listText() const { return list_; }
  const std::string& entryText(int la) const { return entries_[static_cast<std::size_t>(la)]; }

  // Messages written to the device since it was made, on either address.
  std::uint64_t writes() const { return writes_; }

  bool answers(ViUInt16 secondary) const override;
  void write(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) override;

 private:
  void command(std::span<const std::uint8_t> message, visasim::Output& out);
  void binary(std::span<const std::uint8_t> message, visasim::Output& out);

  std::vector<std::uint8_t> block_;   // data of a block move in, then its 4 status bytes
  std::vector<std::string> entries_;  // device-table entry of each logical address
  std::string list_;
  int listed_ = 0;
  std::uint64_t writes_ = 0;
  bool blockFollows_ = false;  // a block move out's request came; its data is next
};

}  // namespace telmor::bench
