// Every reply decoder of the binary command channel: the first byte of the input picks an
// export, the rest are the interpreter's reply messages, queued after each request.  A
// model of the message queue (what each read of the stand-in takes) says what the export
// received; the status and the out values it gives must follow from that.
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>

#include "fuzz_support.h"
#include "telmor/TELMOR32.h"

using namespace telmor::fuzz;

namespace {

// The stand-in's reads over the queued messages: a read takes from the first message at
// most the count asked, and a message read to its end is gone.
class Queue {
 public:
  explicit Queue(const Replies& replies, std::size_t first) {
    for (std::size_t i = first; i < replies.size(); ++i) messages_.push_back(replies.at(i));
  }
  // None: nothing queued, the read times out.
  std::optional<Bytes> read(std::size_t count) {
    if (count == 0) return Bytes{};
    if (messages_.empty()) return std::nullopt;
    Bytes& front = messages_.front();
    const std::size_t taken = std::min(count, front.size());
    Bytes got(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(taken));
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(taken));
    if (front.empty()) messages_.pop_front();
    return got;
  }

 private:
  std::deque<Bytes> messages_;
};

std::uint32_t big32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
std::uint16_t big16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

// What a fixed-length reply of `length` bytes gives: the failed read's status, VI_ERROR_IO
// for a short one, else the reply status; `reply` holds the reply when it was whole.
ViStatus fixedReply(Queue& queue, std::size_t length, std::optional<Bytes>& reply) {
  reply = queue.read(length);
  if (!reply) return VI_ERROR_TMO;
  if (reply->size() < length) {
    reply.reset();
    return VI_ERROR_IO;
  }
  return static_cast<ViStatus>(big32(*reply, 0));
}

constexpr std::uint32_t kUnwritten = 0x5A5A5A5A;

enum Op {
  kIn8, kIn16, kOut8, kOut16, kPeek8, kPeek16, kPoke16, kMapAddress, kMoveIn8, kMoveIn16, kMoveOut8, kMoveOut16,
  kMoveVxi, kMemAlloc, kMemFree, kQueryResponse, kQueryNoResponse, kMapTrigger, kUnmapTrigger, kSysReset, kSysFail,
  kIntr, kBackplane, kOpCount
};

void run(Op op, const Replies& replies, const LinkedSessions& s) {
  Queue queue(replies, 0);
  std::optional<Bytes> reply;
  ViUInt32 value = kUnwritten;
  switch (op) {
    case kIn8:
    case kIn16: {
      const std::size_t length = op == kIn8 ? 5 : 6;
      const ViStatus expected = fixedReply(queue, length, reply);
      FUZZ_CHECK(TELMOR_in(s.data, 1, op == kIn8 ? 1 : 2, 0xC000, &value) == expected);
      ViUInt32 stored = kUnwritten;
      // The value is stored whatever the reply status, when the reply was whole.
      if (reply && op == kIn8) std::memcpy(&stored, &(*reply)[4], 1);
      if (reply && op == kIn16) {
        const ViUInt16 word = big16(*reply, 4);
        std::memcpy(&stored, &word, 2);
      }
      FUZZ_CHECK(value == stored);
      break;
    }
    case kOut8:
    case kOut16:
      FUZZ_CHECK(TELMOR_out(s.data, 1, op == kOut8 ? 1 : 2, 0xC000, 0xABCD) == fixedReply(queue, 4, reply));
      break;
    case kPeek8:
    case kPeek16: {
      const std::size_t length = op == kPeek8 ? 1 : 2;
      TELMOR_peek(s.data, static_cast<ViUInt16>(length), 0x2000, &value);
      const std::optional<Bytes> got = queue.read(length);
      ViUInt32 stored = kUnwritten;
      if (got && got->size() == length) {
        if (length == 1) std::memcpy(&stored, got->data(), 1);
        const ViUInt16 word = length == 2 ? big16(*got, 0) : 0;
        if (length == 2) std::memcpy(&stored, &word, 2);
      }
      FUZZ_CHECK(value == stored);
      break;
    }
    case kPoke16:
      TELMOR_poke(s.data, 2, 0x2000, 0xABCD);
      break;
    case kMapAddress: {
      const ViStatus expected = fixedReply(queue, 8, reply);
      FUZZ_CHECK(TELMOR_mapAddress(s.data, 2, 0x200000, 0x1000, &value) == expected);
      FUZZ_CHECK(value == (reply && expected >= 0 ? big32(*reply, 4) : kUnwritten));
      break;
    }
    case kMoveIn8:
    case kMoveIn16: {
      const ViUInt16 width = op == kMoveIn8 ? 1 : 2;
      constexpr ViUInt32 kCount = 4;
      ViByte buffer[8];
      std::memset(buffer, 0x5A, sizeof buffer);
      const ViStatus status = TELMOR_moveIn(s.data, 1, width, kCount, 1, 0, buffer);
      const std::optional<Bytes> block = queue.read(kCount * width);
      if (!block) {
        FUZZ_CHECK(status == VI_ERROR_TMO);
        break;
      }
      // The pairs received are in place, swapped for width 2; nothing past them is written.
      for (std::size_t i = 0; i + 1 < block->size(); i += 2) {
        FUZZ_CHECK(buffer[i] == (*block)[width == 2 ? i + 1 : i]);
        FUZZ_CHECK(buffer[i + 1] == (*block)[width == 2 ? i : i + 1]);
      }
      for (std::size_t i = block->size() + 1; i < sizeof buffer; ++i) FUZZ_CHECK(buffer[i] == 0x5A);
      FUZZ_CHECK(status == fixedReply(queue, 4, reply));
      break;
    }
    case kMoveOut8:
    case kMoveOut16: {
      const ViByte buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      // The data block is the second write; the replies are queued again after it.
      FUZZ_CHECK(TELMOR_moveOut(s.data, 1, op == kMoveOut8 ? 1 : 2, 4, 1, 0, buffer) == fixedReply(queue, 4, reply));
      break;
    }
    case kMoveVxi:
      FUZZ_CHECK(TELMOR_moveVXI(s.data, 1, 2, 0xC000, 1, 16, 2, 2, 0x200000, 0) == fixedReply(queue, 4, reply));
      break;
    case kMemAlloc: {
      const ViStatus expected = fixedReply(queue, 8, reply);
      FUZZ_CHECK(TELMOR_memAlloc(s.data, 0x1000, &value) == expected);
      FUZZ_CHECK(value == (reply && expected >= 0 ? big32(*reply, 4) : 0u));
      break;
    }
    case kMemFree:
      FUZZ_CHECK(TELMOR_memFree(s.data, 0x200000) == fixedReply(queue, 4, reply));
      break;
    case kQueryResponse:
    case kQueryNoResponse: {
      const ViUInt16 mode = op == kQueryResponse ? 0x0402 : 0x0200;
      const ViStatus expected = fixedReply(queue, 8, reply);
      FUZZ_CHECK(TELMOR_VxiCommandQuery(s.data, 24, mode, 0xCDFF, &value) == expected);
      const bool written = reply && expected >= 0 && op == kQueryResponse;
      FUZZ_CHECK(value == (written ? big32(*reply, 4) : kUnwritten));
      break;
    }
    case kMapTrigger:
      FUZZ_CHECK(TELMOR_mapTrigger(s.data, 0, -2, 0) == fixedReply(queue, 4, reply));
      break;
    case kUnmapTrigger:
      FUZZ_CHECK(TELMOR_unmapTrigger(s.data, 9, 0) == fixedReply(queue, 4, reply));
      break;
    case kSysReset:
      FUZZ_CHECK(TELMOR_assertUtilSignal(s.data, VI_UTIL_ASSERT_SYSRESET) == VI_SUCCESS);
      break;
    case kSysFail:
      FUZZ_CHECK(TELMOR_assertUtilSignal(s.data, VI_UTIL_ASSERT_SYSFAIL) == fixedReply(queue, 4, reply));
      break;
    case kIntr:
      FUZZ_CHECK(TELMOR_assertIntrSignal(s.data, 3, 0xFD18) == fixedReply(queue, 4, reply));
      break;
    case kBackplane: {
      ViUInt16 first = 0x5A5A, fourth = 0x5A5A;
      ViUInt32 second = kUnwritten, third = kUnwritten;
      const ViStatus expected = fixedReply(queue, 20, reply);
      FUZZ_CHECK(TELMOR_getBackplaneInfo(s.data, &first, &second, &third, &fourth) == expected);
      if (!reply) {
        FUZZ_CHECK(first == 0x5A5A && second == kUnwritten && third == kUnwritten && fourth == 0x5A5A);
      } else if (expected < 0) {
        FUZZ_CHECK(first == 0xFFFF && second == 0 && third == 0 && fourth == 0);
      } else {
        FUZZ_CHECK(first == big16(*reply, 6) && second == big32(*reply, 8) && third == big32(*reply, 12) &&
                   fourth == big16(*reply, 18));
      }
      break;
    }
    case kOpCount:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Op op = static_cast<Op>(data[0] % kOpCount);
  const Replies replies(data + 1, size - 1);
  AnsweringDevice& interpreter = bus({VI_NO_SEC_ADDR, kInterpreterSecondary});
  interpreter.answer = [&](ViUInt16 secondary, std::span<const std::uint8_t>) -> std::vector<Bytes> {
    if (secondary != kInterpreterSecondary) return {};
    std::vector<Bytes> messages;
    for (std::size_t i = 0; i < replies.size(); ++i) messages.push_back(replies.at(i));
    return messages;
  };
  const LinkedSessions& sessions = linkedSessions(interpreter);
  run(op, replies, sessions);
  sessions.checkClean();
  return 0;
}
