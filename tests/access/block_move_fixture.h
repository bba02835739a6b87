// A session fixture for the block moves: the data session starts with a timeout of its own,
// so that a timeout left raised, or put back to another value, shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "session_fixture.h"

namespace telmor::test {

inline constexpr ViUInt32 kOwnTimeout = 1234;

class BlockMoveFixture : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    ASSERT_EQ(viSetAttribute(data, VI_ATTR_TMO_VALUE, kOwnTimeout), VI_SUCCESS);
    visasim::clearTrace();
  }

  // Each case of a table starts with an empty trace and no fault left from the last.
  static void nextCase() {
    visasim::clearTrace();
    visasim::clearFaults();
  }

  // The timeouts set on the data session, in order.
  std::vector<std::uint64_t> timeoutsSet() const {
    std::vector<std::uint64_t> values;
    for (const visasim::TraceEntry& entry : entries(data, visasim::Call::SetAttribute)) values.push_back(entry.value);
    return values;
  }

  // The byte counts asked of the reads on the data session, in order.
  std::vector<ViUInt32> readCounts() const {
    std::vector<ViUInt32> counts;
    for (const visasim::TraceEntry& entry : entries(data, visasim::Call::Read)) counts.push_back(entry.count);
    return counts;
  }
};

// The calls of a block move whose timeout was raised: timeout read, lock, raise, `inner`,
// restore, unlock.
inline std::vector<visasim::Call> framed(std::vector<visasim::Call> inner) {
  using visasim::Call;
  std::vector<Call> calls{Call::GetAttribute, Call::Lock, Call::SetAttribute};
  calls.insert(calls.end(), inner.begin(), inner.end());
  calls.push_back(Call::SetAttribute);
  calls.push_back(Call::Unlock);
  return calls;
}

// A block move request with `count` in bits 23-0 of its count field.
inline Bytes withCount(Bytes request, ViUInt32 count) {
  request[6] = static_cast<std::uint8_t>(count >> 16);
  request[7] = static_cast<std::uint8_t>(count >> 8);
  request[8] = static_cast<std::uint8_t>(count);
  return request;
}

// `count` 16-bit elements as the host holds them (least significant byte first), and the
// same elements as the channel carries them.
struct WordBlock {
  Bytes host, wire;
  explicit WordBlock(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto word = static_cast<std::uint16_t>(i * 0x9E37u + 0x1234u);
      host.push_back(static_cast<std::uint8_t>(word & 0xFF));
      host.push_back(static_cast<std::uint8_t>(word >> 8));
      wire.push_back(static_cast<std::uint8_t>(word >> 8));
      wire.push_back(static_cast<std::uint8_t>(word & 0xFF));
    }
  }
};

}  // namespace telmor::test
