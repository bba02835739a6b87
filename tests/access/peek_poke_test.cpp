// TELMOR_peek and TELMOR_poke against a scripted interpreter: requests byte for byte, the value
// stored at the width asked and nowhere else, and the lock released on every path.
#include <gtest/gtest.h>

#include <cstring>

#include "session_fixture.h"
#include "telmor/TELMOR32.h"

using namespace telmor::test;
using visasim::Call;

namespace {

// Neither export returns a status, so the tests judge them by the bytes on the bus, the order of
// the VISA calls and, for a peek, the caller's storage.
class PeekPoke : public SessionFixture {};

// A peek sends its request and reads the value under one lock. No timeout call appears, unlike in
// the block moves.
const std::vector<Call> kExchange{Call::Lock, Call::Write, Call::Read, Call::Unlock};
// An odd word address or an unsupported width is found only after the lock is taken, so the pair
// shows up with nothing in between.
const std::vector<Call> kLockedOnly{Call::Lock, Call::Unlock};
// Addresses beyond 24 bits are turned away before the lock.
const std::vector<Call> kNoCall{};

// The value's storage: four bytes of 0xEE, of which a peek may write only the first `width`.
struct Cell {
  ViByte bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ViAddr at() { return bytes; }
  // Returning all four bytes lets a comparison catch a store beyond the width as well as a wrong
  // value.
  Bytes all() const { return Bytes(bytes, bytes + 4); }
};

// Builds the storage expected after a peek. The word is copied from a native ViUInt16, so the
// expectation follows the byte order of the host: on a little-endian machine 0xABCD gives CD AB EE
// EE. Widths other than 1 and 2 leave the fill as it is.
Bytes stored(ViUInt16 width, ViUInt32 value) {
  Cell cell;
  if (width == 1) cell.bytes[0] = static_cast<ViByte>(value);
  if (width == 2) {
    const ViUInt16 v = static_cast<ViUInt16>(value);
    std::memcpy(cell.bytes, &v, sizeof v);
  }
  return cell.all();
}

// A request is 01 for a byte or 02 for a word, then the address in four bytes, most significant
// first. The reply holds only the value, without a status in front.
TEST_F(PeekPoke, PeekRequestsAndValues) {
  const struct {
    const char* name;
    ViUInt16 width;
    ViUInt32 address;
    const char* request;  // nullptr: nothing sent
    const char* reply;
    Bytes after;
    std::vector<Call> calls;
  } cases[] = {
      {"byte", 1, 0x345678, "01 00 34 56 78", "5A", stored(1, 0x5A), kExchange},
      {"byte at an odd address", 1, 0x1001, "01 00 00 10 01", "FF", stored(1, 0xFF), kExchange},
      {"word, most significant byte first", 2, 0x2000, "02 00 00 20 00", "AB CD", stored(2, 0xABCD), kExchange},
      {"word at an odd address reads all ones", 2, 0x1001, nullptr, nullptr, stored(2, 0xFFFF), kLockedOnly},
      {"other width leaves the value", 4, 0x2000, nullptr, nullptr, Cell{}.all(), kLockedOnly},
      {"byte beyond 24 bits reads all ones", 1, 0x12345678, nullptr, nullptr, stored(1, 0xFF), kNoCall},
      {"word beyond 24 bits reads all ones", 2, 0x01000000, nullptr, nullptr, stored(2, 0xFFFF), kNoCall},
      {"other width beyond 24 bits", 4, 0x01000000, nullptr, nullptr, Cell{}.all(), kNoCall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call lists are compared whole, so earlier rows must not show in them.
    visasim::clearTrace();
    if (c.request != nullptr) expectData(hex(c.request), {hex(c.reply)});
    Cell cell;
    TELMOR_peek(data, c.width, c.address, cell.at());
    EXPECT_EQ(toHex(cell.all()), toHex(c.after));
    EXPECT_EQ(callsOn(data), c.calls);
    expectCleanEnd();
  }
}

// With no status to return, a failed peek must leave the storage as it was. A word that arrives
// with one byte of two counts as failed and is cleared like a timeout; half a value must not be
// stored.
TEST_F(PeekPoke, PeekFailuresLeaveTheValue) {
  const struct {
    const char* name;
    ViUInt16 width;
    visasim::Fault fault;
    std::vector<Call> calls;
  } cases[] = {
      {"lock", 2, {Call::Lock, 0, 1, VI_ERROR_TMO}, {Call::Lock}},
      {"write", 2, {Call::Write, 0, 1, VI_ERROR_IO}, {Call::Lock, Call::Write, Call::Clear, Call::Unlock}},
      {"read times out",
       2,
       {Call::Read, 0, 1, VI_ERROR_TMO},
       {Call::Lock, Call::Write, Call::Read, Call::Clear, Call::Unlock}},
      {"word short by one",
       2,
       {.call = Call::Read, .shortRead = 1},
       {Call::Lock, Call::Write, Call::Read, Call::Clear, Call::Unlock}},
      {"byte missing",
       1,
       {.call = Call::Read, .shortRead = 0},
       {Call::Lock, Call::Write, Call::Read, Call::Clear, Call::Unlock}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    visasim::clearTrace();
    // A row starts without the faults of the row before it.
    visasim::clearFaults();
    // The request arrives only in rows where the read is what fails. A full reply is scripted even
    // for the short reads; the fault cuts it down.
    if (c.fault.call == Call::Read)
      expectData(hex(c.width == 1 ? "01 00 00 20 00" : "02 00 00 20 00"), {hex(c.width == 1 ? "AB" : "AB CD")});
    visasim::addFault(c.fault);
    Cell cell;
    TELMOR_peek(data, c.width, 0x2000, cell.at());
    EXPECT_EQ(toHex(cell.all()), toHex(Cell{}.all()));
    EXPECT_EQ(callsOn(data), c.calls);
    expectCleanEnd();
  }
}

// The second call also has an address beyond 24 bits, where a peek would otherwise store all ones,
// so the null check has to come before that store.
TEST_F(PeekPoke, PeekWithoutValuePointerMakesNoCall) {
  TELMOR_peek(data, 2, 0x2000, nullptr);
  TELMOR_peek(data, 1, 0x12345678, nullptr);
  EXPECT_TRUE(visasim::trace().empty());
}

// A poke is one-way: no read follows the write. The value comes after the address, two bytes for
// 04 and one for 03, cut to the width: 0x1ABCD is sent as AB CD and 0x1FF as FF.
TEST_F(PeekPoke, PokeRequestsAndNoReply) {
  const struct {
    const char* name;
    ViUInt16 width;
    ViUInt32 address, value;
    const char* request;  // nullptr: nothing sent
    std::vector<Call> calls;
  } cases[] = {
      {"word", 2, 0x2000, 0xABCD, "04 00 00 20 00 AB CD", {Call::Lock, Call::Write, Call::Unlock}},
      {"word, upper bits ignored",
       2,
       0xFFFFFE,
       0x1ABCD,
       "04 00 FF FF FE AB CD",
       {Call::Lock, Call::Write, Call::Unlock}},
      {"byte, low 8 bits", 1, 0x345678, 0x1FF, "03 00 34 56 78 FF", {Call::Lock, Call::Write, Call::Unlock}},
      {"byte at an odd address", 1, 0x1001, 0x42, "03 00 00 10 01 42", {Call::Lock, Call::Write, Call::Unlock}},
      {"word at an odd address", 2, 0x1001, 0xABCD, nullptr, kLockedOnly},
      {"other width", 4, 0x2000, 0xABCD, nullptr, kLockedOnly},
      {"beyond 24 bits", 1, 0x12345678, 0x42, nullptr, kNoCall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    visasim::clearTrace();
    if (c.request != nullptr) expectData(hex(c.request));
    TELMOR_poke(data, c.width, c.address, c.value);
    EXPECT_EQ(callsOn(data), c.calls);
    expectCleanEnd();
  }
}

TEST_F(PeekPoke, PokeFailures) {
  visasim::addFault({Call::Lock, 0, 1, VI_ERROR_TMO});
  TELMOR_poke(data, 2, 0x2000, 0xABCD);
  // When the lock fails there is nothing to release, so no Unlock may follow.
  EXPECT_EQ(callsOn(data), std::vector<Call>{Call::Lock});
  expectCleanEnd();

  visasim::clearTrace();
  visasim::addFault({Call::Write, 0, 1, VI_ERROR_IO});
  TELMOR_poke(data, 1, 0x2000, 0xAB);
  // A failed write is cleared while the lock is still held.
  EXPECT_EQ(callsOn(data), (std::vector<Call>{Call::Lock, Call::Write, Call::Clear, Call::Unlock}));
  EXPECT_TRUE(device->received().empty());
  expectCleanEnd();
}

}  // namespace
