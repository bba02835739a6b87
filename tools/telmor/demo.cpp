// The demo command: a short session that uses every capability of the component on the
// controller's devices and checks what it reads back; a wrong value ends it with a failure.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "numbers.h"
#include "text_session.h"

namespace telmor::cli {
namespace {

// A device's register address is kConfigBase + kConfigSize * LA + offset. For logical address 3
// and kDeviceRegister that is 0xC000 + 0xC0 + 0x20 = 0xC0E0; the registers of logical address 255
// end at 0xFFFF, the top of A16.
constexpr ViUInt32 kConfigBase = 0xC000;  // A16 configuration registers of logical address 0
constexpr ViUInt32 kConfigSize = 64;      // bytes per logical address
constexpr ViUInt32 kDeviceRegister = 0x20;  // a device-dependent register
constexpr ViUInt32 kReadStb = 0xCFFF;       // word-serial Read STB

// One entry of the device table as TELMOR_getDevInfo fills it in. inventory() builds these and the
// later stages choose their devices from them.
struct Device {
  ViUInt16 la = 0;
  ViUInt16 manufacturer = 0, model = 0, space = 0, deviceClass = 0;
  ViUInt32 base = 0, size = 0;
  ViInt16 slot = 0, mainframe = 0, commander = 0;
  ViUInt16 servant = 0, primary = 0, secondary = 0;
  // Cleared by inventory() when reading the ID register gives a bus error. find() passes over such
  // devices, while busError() still counts their memory as taken.
  bool onBackplane = true;
};

// Runs the stages one after another on the session's data session. A stage reports through ok() or
// skip(), and the first unexpected result throws, so later stages do not run. inventory() has to
// come before any stage that calls find(), and the Session must outlive this object, which keeps
// references to it and its exports.
class Demo {
 public:
  explicit Demo(Session& session) : s_(session), e_(session.exports()) {}

  void run();

 private:
  void ok(const std::string& text) {
    // Skipped stages are not counted, so the total in the closing line depends on the devices
    // found.
    ++checks_;
    s_.out << "ok    " << text << "\n";
  }
  void skip(const std::string& text) { s_.out << "skip  " << text << "\n"; }
  // The exception leaves run() at once, so the closing summary appears only when every stage
  // passed or was skipped.
  [[noreturn]] void wrong(const std::string& text) { throw Failure{kExitFailed, "demo: " + text}; }
  // Callers name T, as in same<ViUInt16>, so that a literal such as 0xBEEF is converted to the
  // width of the access before the comparison.
  template <typename T>
  void same(const std::string& what, T wrote, T read, int digits) {
    if (wrote != read) wrong(what + ": wrote " + hex(wrote, digits) + ", read " + hex(read, digits));
  }
  // Runs one export; a negative status ends the demo naming `what`.  `routine`: as
  // Session::check.
  void call(const std::string& what, ViStatus status, ViStatus routine = VI_SUCCESS) {
    // The status argument is the export's result, so the export has already run here; the label is
    // set for the message that check may give.
    s_.setCurrent("demo: " + what);
    s_.check(status, routine);
  }
  // An export that must be refused; returns the status.
  ViStatus refused(const std::string& what, ViStatus status) {
    // VISA errors are negative. Zero and the positive completion codes both count as accepted and
    // end the demo.
    if (status >= 0) wrong(what + " was accepted (" + statusText(status) + ")");
    return status;
  }

  ViUInt16 in16(ViUInt16 space, ViUInt32 offset);
  ViUInt8 in8(ViUInt16 space, ViUInt32 offset);
  void out(ViUInt16 space, ViUInt16 width, ViUInt32 offset, ViUInt32 value);

  void inventory();
  void registers(const Device& d);
  void windows(const Device& d);
  void blockMoves(const Device& d);
  void sharedMemory();
  void wordSerial();
  void textInterface();
  void triggers();
  void signals();
  void backplane();
  void busError();
  void sysreset(const Device& d);

  // Returns the first match in order of logical address, or null. The condition is a plain
  // function pointer, so lambdas passed here cannot capture anything. The pointer leads into
  // devices_, which does not change after inventory().
  const Device* find(bool (*fits)(const Device&)) const {
    for (const Device& d : devices_)
      if (d.onBackplane && fits(d)) return &d;
    return nullptr;
  }

  Session& s_;
  const host::Exports& e_;
  // VI_NULL until run() has opened the data session; the revision call before that needs no
  // session.
  ViSession vi_ = VI_NULL;
  std::vector<Device> devices_;
  unsigned checks_ = 0;
};

// Any error ends the demo, a bus error included. inventory() and busError() call the export
// directly, because for them a bus error is a possible or even the wanted answer.
ViUInt16 Demo::in16(ViUInt16 space, ViUInt32 offset) {
  ViUInt16 value = 0;
  call("in " + spaceName(space) + " 16 " + hex(offset), s_.need(e_.in, "TELMOR_in")(vi_, space, VI_WIDTH_16, offset, &value));
  return value;
}

// The variable must be a single byte here, since the component stores an element of the given
// width through the pointer.
ViUInt8 Demo::in8(ViUInt16 space, ViUInt32 offset) {
  ViUInt8 value = 0;
  call("in " + spaceName(space) + " 8 " + hex(offset), s_.need(e_.in, "TELMOR_in")(vi_, space, VI_WIDTH_8, offset, &value));
  return value;
}

void Demo::out(ViUInt16 space, ViUInt16 width, ViUInt32 offset, ViUInt32 value) {
  // The width constants count bytes, so VI_WIDTH_16 is shown as 16.
  call("out " + spaceName(space) + " " + std::to_string(width * 8) + " " + hex(offset) + " " + hex(value),
       s_.need(e_.out, "TELMOR_out")(vi_, space, width, offset, value));
}

void Demo::run() {
  const auto start = std::chrono::steady_clock::now();
  ViUInt32 spec = 0;
  ViUInt32 impl = 0;
  call("revision", s_.need(e_.revision, "TELMOR_revision")(&spec, &impl));
  // Both numbers must equal the constants this program was built with; another version of the
  // component ends the demo before a session is opened.
  if (impl != TELMOR_IMPL_VERSION || spec != TELMOR_SPEC_VERSION)
    wrong("revision: the component reports " + hex(impl, 8) + " and VISA " + hex(spec, 8) + ", not " +
          hex(TELMOR_IMPL_VERSION, 8) + " and " + hex(TELMOR_SPEC_VERSION, 8));
  ok("revision: TELMOR32 " + versionText(impl) + ", written to VISA " + versionText(spec));

  // Replaces the label of the revision step, so that a failure while opening is not reported as a
  // revision failure.
  s_.setCurrent("demo");
  vi_ = s_.data();
  const auto opened = std::chrono::steady_clock::now();
  ok("open " + s_.connection().resource() + ": the interpreter runs, data session " + std::to_string(vi_));

  // Must precede the find() calls below, which search the list it fills.
  inventory();
  const Device* registerBased = find([](const Device& d) { return d.deviceClass == VI_VXI_CLASS_REGISTER; });
  // 4 KiB is what windows() maps, and blockMoves() stays below offset 0xA00 from the device's
  // base, so one size condition covers both stages.
  const Device* a24 = find([](const Device& d) { return d.space == VI_A24_SPACE && d.commander >= 0 && d.size >= 0x1000; });
  if (registerBased != nullptr) {
    registers(*registerBased);
  } else {
    skip("registers: no register-based device on the backplane");
  }
  if (a24 != nullptr) {
    windows(*a24);
    blockMoves(*a24);
  } else {
    skip("windows and block moves: no servant with 4 KiB or more of A24 memory");
  }
  sharedMemory();
  wordSerial();
  textInterface();
  triggers();
  signals();
  backplane();
  busError();
  // Last, because a SYSRESET affects the whole mainframe and would disturb state that the other
  // stages rely on.
  if (registerBased != nullptr) sysreset(*registerBased);

  const auto end = std::chrono::steady_clock::now();
  // Generic, so it takes whichever duration type the clock's subtraction gives; fractions of a
  // millisecond are dropped.
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  s_.out << "demo: " << checks_ << " steps passed in " << ms(end - start) << " ms (open with the interpreter "
         << "download " << ms(opened - start) << " ms)\n";
}

void Demo::inventory() {
  ViUInt16 count = 0;
  call("numDevs", s_.need(e_.numDevs, "TELMOR_numDevs")(vi_, &count));
  // One bit for each of the 256 logical addresses, 32 to a word: logical address 37 is bit 5 of
  // map[1].
  ViUInt32 map[8] = {};
  call("getDevs", s_.need(e_.getDevs, "TELMOR_getDevs")(vi_, map));
  std::string list;
  for (unsigned la = 0; la < 256; ++la) {
    if (((map[la / 32] >> (la % 32)) & 1u) == 0) continue;
    Device d;
    d.la = static_cast<ViUInt16>(la);
    // VI_SUCCESS_MAX_CNT is handed to check as the routine status for this call.
    call("getDevInfo " + std::to_string(la),
         s_.need(e_.getDevInfo, "TELMOR_getDevInfo")(vi_, static_cast<ViInt16>(la), &d.manufacturer, &d.model, &d.space,
                                                     &d.deviceClass, &d.base, &d.size, &d.slot, &d.mainframe,
                                                     &d.commander, &d.servant, &d.primary, &d.secondary),
         VI_SUCCESS_MAX_CNT);
    devices_.push_back(d);
    if (!list.empty()) list += ' ';
    list += std::to_string(la);
  }
  // The count and the map come from two separate exports, so agreement is a real check of both.
  if (count != devices_.size())
    wrong("devices: TELMOR_numDevs counts " + std::to_string(count) + ", the device map holds " +
          std::to_string(devices_.size()));
  ok("devices: " + std::to_string(count) + " at logical addresses " + list + "; count and map agree");

  // Each device's ID register must tell what its device-table entry tells.
  unsigned checked = 0;
  // By non-const reference, because onBackplane is changed in the list itself.
  for (Device& d : devices_) {
    ViUInt16 id = 0;
    const ViUInt32 offset = kConfigBase + kConfigSize * d.la;
    // Not through in16(), which would end the demo on the bus error that the next lines accept.
    // Any other error still does, through call() below.
    const ViStatus status = s_.need(e_.in, "TELMOR_in")(vi_, VI_A16_SPACE, VI_WIDTH_16, offset, &id);
    if (status == VI_ERROR_BERR) {
      d.onBackplane = false;  // listed by the controller, no registers on this backplane
      continue;
    }
    call("in A16 16 " + hex(offset), status);
    // The ID register holds the class in bits 15-14, the address space in bits 13-12 (0 for A24, 1
    // for A32, 3 for A16 only) and the manufacturer in the low 12 bits. Class 2 with A24 and
    // manufacturer 0x123 gives 0x8000 + 0x0123 = 0x8123.
    const unsigned spaceBits = d.space == VI_A24_SPACE ? 0 : d.space == VI_A32_SPACE ? 1 : 3;
    const auto expected =
        static_cast<ViUInt16>(((d.deviceClass & 3u) << 14) | (spaceBits << 12) | (d.manufacturer & 0x0FFFu));
    if (id != expected)
      wrong("ID register of logical address " + std::to_string(d.la) + " is " + hex(id, 4) + ", its information says " +
            hex(expected, 4));
    ++checked;
  }
  ok("info: " + std::to_string(checked) + " ID registers agree with TELMOR_getDevInfo (class, space, manufacturer)");
}

void Demo::registers(const Device& d) {
  const ViUInt32 reg = kConfigBase + kConfigSize * d.la + kDeviceRegister;
  // Kept so that the register can be put back. sysreset() later takes the value it finds here as
  // the one a reset must bring back, so no test value may remain.
  const ViUInt16 original = in16(VI_A16_SPACE, reg);
  out(VI_A16_SPACE, VI_WIDTH_16, reg, 0xBEEF);
  same<ViUInt16>("in A16 16 " + hex(reg), 0xBEEF, in16(VI_A16_SPACE, reg), 4);
  out(VI_A16_SPACE, VI_WIDTH_8, reg + 1, 0x5A);  // the low byte: VXI is most significant byte first
  same<ViUInt16>("in A16 16 " + hex(reg) + " after out 8 at " + hex(reg + 1), 0xBE5A, in16(VI_A16_SPACE, reg), 4);
  // Reading the even address must give the high byte, which the 8-bit write next to it should have
  // left alone.
  same<ViUInt8>("in A16 8 " + hex(reg), 0xBE, in8(VI_A16_SPACE, reg), 2);
  out(VI_A16_SPACE, VI_WIDTH_16, reg, original);
  ok("in/out: register " + hex(reg) + " of logical address " + std::to_string(d.la) + " read " + hex(original, 4) +
     ", took 0xBEEF and 0x5A in its low byte, and has " + hex(original, 4) + " again");
}

void Demo::windows(const Device& d) {
  // Local to this stage: the session's own window, which window+N refers to, is not set.
  ViUInt32 window = 0;
  call("mapAddress", s_.need(e_.mapAddress, "TELMOR_mapAddress")(vi_, d.space, d.base, 0x1000, &window));
  auto poke = s_.need(e_.poke, "TELMOR_poke");
  auto peek = s_.need(e_.peek, "TELMOR_peek");
  // poke and peek return no status, so the comparisons that follow are the only evidence that they
  // worked.
  poke(vi_, VI_WIDTH_16, window, 0x1234);
  ViUInt16 word = 0;
  peek(vi_, VI_WIDTH_16, window, &word);
  same<ViUInt16>("peek 16 " + hex(window), 0x1234, word, 4);
  // Each 16-bit word has its high byte at the even address. This write goes to the low byte of the
  // second word, while the peek at window + 1 must find 0x34, the low byte of 0x1234.
  poke(vi_, VI_WIDTH_8, window + 3, 0x56);
  ViUInt8 byte = 0;
  peek(vi_, VI_WIDTH_8, window + 1, &byte);
  same<ViUInt8>("peek 8 " + hex(window + 1), 0x34, byte, 2);
  // in reaches the memory without the window. It shows that the window really starts at d.base,
  // which peek and poke agreeing with each other would not.
  same<ViUInt16>("in " + spaceName(d.space) + " 16 " + hex(d.base), 0x1234, in16(d.space, d.base), 4);
  same<ViUInt8>("in " + spaceName(d.space) + " 8 " + hex(d.base + 3), 0x56, in8(d.space, d.base + 3), 2);
  call("unmapAddress", s_.need(e_.unmapAddress, "TELMOR_unmapAddress")(vi_));
  ok("map/peek/poke: window " + hex(window, 8) + " onto " + spaceName(d.space) + " " + hex(d.base, 8) +
     "; what poke wrote, peek and in read back");
}

// Works in separate parts of the device's memory, as offsets from d.base: the 512-byte pattern
// from 0x100, five bytes from 0x301, the increment-0 location at 0x400 and the copy made by
// moveVXI from 0x800 to 0x9FF. Keep new areas apart from these and below 0x1000, the smallest size
// that run() accepts.
void Demo::blockMoves(const Device& d) {
  auto moveOut = s_.need(e_.moveOut, "TELMOR_moveOut");
  auto moveIn = s_.need(e_.moveIn, "TELMOR_moveIn");
  constexpr ViUInt32 kCount = 256;
  const ViUInt32 from = d.base + 0x100;
  std::vector<ViUInt16> pattern(kCount);
  // The step changes both bytes: elements 0, 1 and 2 are 0xA500, 0xA603 and 0xA706. The low byte,
  // 3 * i modulo 256, differs for all 256 elements, so a shifted or repeated element shows up.
  // Sums above 0xFFFF are cut to 16 bits.
  for (ViUInt32 i = 0; i < kCount; ++i) pattern[i] = static_cast<ViUInt16>(0xA500 + i * 0x0103);
  // The elements are 16-bit values in the host's order, passed through VISA's byte-pointer type.
  // An increment of 1 steps to the next element, not the next byte.
  call("moveOut 16", moveOut(vi_, d.space, VI_WIDTH_16, kCount, 1, from, reinterpret_cast<ViConstBuf>(pattern.data())));
  std::vector<ViUInt16> words(kCount);
  call("moveIn 16", moveIn(vi_, d.space, VI_WIDTH_16, kCount, 1, from, reinterpret_cast<ViPBuf>(words.data())));
  for (ViUInt32 i = 0; i < kCount; ++i) same<ViUInt16>("moveIn 16 element " + std::to_string(i), pattern[i], words[i], 4);
  // The same 512 bytes again, read one at a time to show their order in memory.
  std::vector<ViUInt8> bytes(2 * kCount);
  call("moveIn 8", moveIn(vi_, d.space, VI_WIDTH_8, 2 * kCount, 1, from, bytes.data()));
  for (ViUInt32 i = 0; i < kCount; ++i) {
    // Element 1, 0xA603, must appear as 0xA6 in byte 2 and 0x03 in byte 3, whatever the host's own
    // byte order.
    same<ViUInt8>("moveIn 8 byte " + std::to_string(2 * i), static_cast<ViUInt8>(pattern[i] >> 8), bytes[2 * i], 2);
    same<ViUInt8>("moveIn 8 byte " + std::to_string(2 * i + 1), static_cast<ViUInt8>(pattern[i]), bytes[2 * i + 1], 2);
  }
  ok("moveOut/moveIn: 256 16-bit elements at " + hex(from, 8) + " read back as 16-bit and, most significant byte "
     "first, as 8-bit elements");

  // An odd number of bytes at an odd offset, so neither end of the block falls on a 16-bit
  // boundary.
  const std::vector<ViUInt8> small = {0x11, 0x22, 0x33, 0x44, 0x55};
  call("moveOut 8", moveOut(vi_, d.space, VI_WIDTH_8, static_cast<ViUInt32>(small.size()), 1, from + 0x201, small.data()));
  std::vector<ViUInt8> back(small.size());
  call("moveIn 8", moveIn(vi_, d.space, VI_WIDTH_8, static_cast<ViUInt32>(back.size()), 1, from + 0x201, back.data()));
  for (std::size_t i = 0; i < small.size(); ++i) same<ViUInt8>("moveIn 8 byte " + std::to_string(i), small[i], back[i], 2);
  const std::vector<ViUInt16> fifo = {0x0001, 0x0002, 0x0003};
  // With increment 0 the three elements are written to the same address in turn, so the last one,
  // 0x0003, is what remains to be read.
  call("moveOut 16, increment 0",
       moveOut(vi_, d.space, VI_WIDTH_16, 3, 0, from + 0x300, reinterpret_cast<ViConstBuf>(fifo.data())));
  same<ViUInt16>("in after moveOut with increment 0", 0x0003, in16(d.space, from + 0x300), 4);
  ok("moveOut 8 at an odd offset reads back; with increment 0 every element goes to one location");

  const ViUInt32 to = d.base + 0x800;
  // Source and destination do not overlap: 0x100-0x2FF and 0x800-0x9FF from the device's base. The
  // result is read from the destination and compared with the pattern that moveOut wrote.
  call("moveVXI 16", s_.need(e_.moveVXI, "TELMOR_moveVXI")(vi_, d.space, VI_WIDTH_16, from, 1, kCount, d.space,
                                                           VI_WIDTH_16, to, 1));
  call("moveIn 16", moveIn(vi_, d.space, VI_WIDTH_16, kCount, 1, to, reinterpret_cast<ViPBuf>(words.data())));
  for (ViUInt32 i = 0; i < kCount; ++i) same<ViUInt16>("moveIn 16 after moveVXI, element " + std::to_string(i), pattern[i], words[i], 4);
  // Source width 8 against destination width 16: an export that accepted this would end the demo.
  refused("moveVXI with widths 8 and 16", s_.need(e_.moveVXI, "TELMOR_moveVXI")(vi_, d.space, VI_WIDTH_8, from, 1, 4,
                                                                                d.space, VI_WIDTH_16, to, 1));
  ok("moveVXI: 256 elements moved from " + hex(from, 8) + " to " + hex(to, 8) + " inside the mainframe; "
     "unequal widths refused");
}

void Demo::sharedMemory() {
  auto alloc = s_.need(e_.memAlloc, "TELMOR_memAlloc");
  auto release = s_.need(e_.memFree, "TELMOR_memFree");
  ViUInt32 first = 0;
  ViUInt32 second = 0;
  call("memAlloc 0x100", alloc(vi_, 0x100, &first));
  call("memAlloc 0x40", alloc(vi_, 0x40, &second));
  // Two blocks overlap when each starts before the other ends. First at 0x200000 and second at
  // 0x200080 overlap, as 0x200080 is below 0x200100 and 0x200000 is below 0x2000C0; blocks that
  // merely touch pass.
  if (second < first + 0x100 && first < second + 0x40)
    wrong("memAlloc gave overlapping blocks at " + hex(first, 8) + " and " + hex(second, 8));
  // Both blocks are written before either is read, so two offsets that led to the same memory
  // would show as a wrong first value. The offsets that memAlloc returns are used in A24.
  out(VI_A24_SPACE, VI_WIDTH_16, first, 0xCAFE);
  out(VI_A24_SPACE, VI_WIDTH_16, second, 0xF00D);
  same<ViUInt16>("in A24 16 " + hex(first), 0xCAFE, in16(VI_A24_SPACE, first), 4);
  same<ViUInt16>("in A24 16 " + hex(second), 0xF00D, in16(VI_A24_SPACE, second), 4);
  call("memFree", release(vi_, first));
  call("memFree", release(vi_, second));
  // Nothing is allocated between the two calls, so the offset cannot belong to a new block and the
  // free has to be refused.
  const ViStatus again = refused("memFree of a freed block", release(vi_, first));
  ok("memAlloc/memFree: blocks at " + hex(first, 8) + " and " + hex(second, 8) + " hold what was written; a second "
     "free is refused with " + statusText(again));
}

void Demo::wordSerial() {
  auto query = s_.need(e_.vxiCommandQuery, "TELMOR_VxiCommandQuery");
  // A commander of 0 or more marks a device that is a servant; the other stages that choose by
  // commander rely on the same test.
  const Device* message =
      find([](const Device& d) { return d.deviceClass == VI_VXI_CLASS_MESSAGE && d.commander >= 0; });
  if (message == nullptr) {
    skip("word-serial: no message-based servant");
    return;
  }
  ViUInt32 response = 0;
  call("VxiCommandQuery Read STB", query(vi_, message->la, VI_VXI_CMD16_RESP16, kReadStb, &response));
  std::string text = "query: Read STB of logical address " + std::to_string(message->la) + " answers " + hex(response, 4);
  // Optional part: without a register-based device the step still passes, with a shorter report.
  // If there is one, accepting the command would be an error, since such a device has no
  // word-serial protocol.
  if (const Device* other = find([](const Device& d) { return d.deviceClass == VI_VXI_CLASS_REGISTER; })) {
    ViUInt32 none = 0;
    const ViStatus status =
        refused("a word-serial command to a register-based device", query(vi_, other->la, VI_VXI_CMD16_RESP16, kReadStb, &none));
    text += "; a register-based device refuses with " + statusText(status);
  }
  ok(text);
}

// Text at the GPIB address of a message-based servant: identification, a property set and
// read back, a set past the property's limits refused into the error queue.
void Demo::textInterface() {
  // The text session reaches the instrument through GPIB addressing, so the device must also have
  // a secondary address.
  const Device* message = find([](const Device& d) {
    return d.deviceClass == VI_VXI_CLASS_MESSAGE && d.commander >= 0 && d.secondary != VI_NO_SEC_ADDR;
  });
  if (message == nullptr) {
    skip("text: no message-based servant with a GPIB secondary address");
    return;
  }
  s_.setCurrent("demo: text");
  TextSession instrument(s_, message->la);
  // Sends a line, reads the answer and strips the line end. A negative read status gives false
  // instead of ending the demo, so the caller can decide between skipping and failing.
  auto ask = [&](const std::string& text, std::string& response) {
    instrument.write(text + "\n");
    const ViStatus status = instrument.tryRead(response);
    while (!response.empty() && (response.back() == '\n' || response.back() == '\r')) response.pop_back();
    return status >= 0;
  };
  std::string identity;
  if (!ask("*IDN?", identity) || identity.empty()) {
    skip("text: " + instrument.resource() + " does not answer *IDN?");
    return;
  }
  // An *IDN? answer has four fields separated by commas, hence exactly three commas.
  std::size_t commas = 0;
  for (char c : identity) commas += c == ',' ? 1 : 0;
  if (commas != 3) wrong("text: *IDN? answers \"" + identity + "\", not four fields");
  ok("text: *IDN? at " + instrument.resource() + " (logical address " + std::to_string(message->la) + ") answers " +
     identity);

  std::string before;
  if (!ask("VOLT:RANG?", before)) {
    skip("text: the instrument has no VOLT:RANG property");
    return;
  }
  // Always differs from the present setting, 200 when it is 100 and otherwise 100, so a set
  // command that did nothing cannot pass. The answers are compared as text.
  const std::string wanted = before == "100" ? "200" : "100";
  std::string after;
  instrument.write("VOLT:RANG " + wanted + "\n");
  if (!ask("VOLT:RANG?", after) || after != wanted)
    wrong("text: VOLT:RANG " + wanted + " reads back as \"" + after + "\"");
  instrument.write("VOLT:RANG 1e9\n");
  std::string still;
  std::string entry;
  // The results are not tested here: an empty answer fails the condition below. The range must
  // still be the last accepted value, and the error entry must start with a minus sign, as the
  // standard SCPI error numbers do.
  ask("VOLT:RANG?", still);
  ask("SYST:ERR?", entry);
  if (still != wanted || entry.empty() || entry[0] != '-')
    wrong("text: VOLT:RANG 1e9 left \"" + still + "\" and the error queue \"" + entry + "\"");
  // Reads the queue once more and quotes the answer in the report without checking it.
  std::string none;
  ask("SYST:ERR?", none);
  // Puts back the setting found at the start.
  instrument.write("VOLT:RANG " + before + "\n");
  ok("text: VOLT:RANG " + before + " set to " + wanted + " and read back; VOLT:RANG 1e9 refused with " + entry +
     ", then " + none);
}

void Demo::triggers() {
  auto map = s_.need(e_.mapTrigger, "TELMOR_mapTrigger");
  auto unmap = s_.need(e_.unmapTrigger, "TELMOR_unmapTrigger");
  auto assertTrigger = s_.need(e_.assertTrigger, "TELMOR_assertTrigger");
  call("mapTrigger TTL0 TTL1", map(vi_, VI_TRIG_TTL0, VI_TRIG_TTL1, VI_MAP_TRIG_MODE_DEFAULT));
  // Must come while TTL0 is still mapped to TTL1, since the mapping is the reason for the refusal.
  // The assertions after it use lines outside the route.
  const ViStatus inUse = refused("assertTrigger on TTL1, a mapped destination",
                                 assertTrigger(vi_, VI_TRIG_TTL1, VI_TRIG_PROT_DEFAULT));
  call("assertTrigger TTL2 sync", assertTrigger(vi_, VI_TRIG_TTL2, VI_TRIG_PROT_SYNC));
  // On and off come as a pair so that the line is not left asserted.
  call("assertTrigger ECL0 on", assertTrigger(vi_, VI_TRIG_ECL0, VI_TRIG_PROT_ON));
  call("assertTrigger ECL0 off", assertTrigger(vi_, VI_TRIG_ECL0, VI_TRIG_PROT_OFF));
  call("unmapTrigger TTL0 TTL1", unmap(vi_, VI_TRIG_TTL0, VI_TRIG_TTL1));
  // Repeats the unmap that just succeeded, so that the component has to notice that the route is
  // gone.
  const ViStatus unmapped = refused("unmapTrigger of a route no longer mapped", unmap(vi_, VI_TRIG_TTL0, VI_TRIG_TTL1));
  ok("triggers: TTL0 mapped to TTL1, TTL1 then refused (" + statusText(inUse) + "), TTL2 and ECL0 asserted, the "
     "route unmapped; a second unmap refused (" + statusText(unmapped) + ")");
}

void Demo::signals() {
  auto interrupt = s_.need(e_.assertIntrSignal, "TELMOR_assertIntrSignal");
  auto utility = s_.need(e_.assertUtilSignal, "TELMOR_assertUtilSignal");
  // Only the statuses are checked in this stage, as nothing here reads the lines back.
  call("assertIntrSignal IRQ3", interrupt(vi_, VI_ASSERT_IRQ3, 0xFD18));
  call("assertIntrSignal signal", interrupt(vi_, VI_ASSERT_SIGNAL, 0x1234));
  call("assertUtilSignal SYSFAIL", utility(vi_, VI_UTIL_ASSERT_SYSFAIL));
  // SYSFAIL stays asserted until it is released, so this must follow the assertion above.
  call("assertUtilSignal clear SYSFAIL", utility(vi_, VI_UTIL_DEASSERT_SYSFAIL));
  ok("signals: IRQ3 with status/ID 0xFD18, a signal, SYSFAIL asserted and released");
}

void Demo::backplane() {
  ViUInt16 first = 0;
  ViUInt32 second = 0;
  ViUInt32 third = 0;
  ViUInt16 fourth = 0;
  // The values depend on the mainframe, so they are reported and not compared with anything; just
  // the status can fail this step.
  call("getBackplaneInfo", s_.need(e_.getBackplaneInfo, "TELMOR_getBackplaneInfo")(vi_, &first, &second, &third, &fourth));
  ok("backplane: mainframe LA " + std::to_string(first) + ", trigger lines " + hex(second, 8) + ", interrupt lines " +
     hex(third, 8) + ", " + std::to_string(fourth) + " slots");
}

void Demo::busError() {
  // The highest 64 KiB of A24 that no device's memory covers.
  std::optional<ViUInt32> empty;
  // Goes down from 0xFF0000 in 64 KiB steps and stops at the first free block. The lowest block
  // tried is 0x10000; the bound also ends the loop at 0, before the unsigned subtraction could
  // wrap.
  for (ViUInt32 at = 0xFF0000; !empty && at >= 0x10000; at -= 0x10000) {
    bool covered = false;
    // A block is covered if the two ranges overlap. A device at 0x200000 with 0x10000 bytes covers
    // the block at 0x200000 but not the one at 0x210000. All listed devices count, including those
    // without registers on the backplane.
    for (const Device& d : devices_)
      covered = covered || (d.space == VI_A24_SPACE && at < std::uint64_t{d.base} + d.size && d.base < at + 0x10000u);
    if (!covered) empty = at;
  }
  if (!empty) {
    skip("bus error: every part of A24 holds memory");
    return;
  }
  ViUInt16 value = 0;
  // Called directly because VI_ERROR_BERR is the result wanted here; in16() would end the demo on
  // it. A successful read fails the check below.
  const ViStatus status = s_.need(e_.in, "TELMOR_in")(vi_, VI_A24_SPACE, VI_WIDTH_16, *empty, &value);
  if (status != VI_ERROR_BERR) wrong("in A24 16 " + hex(*empty) + " where no memory is: " + statusText(status) + ", not a bus error");
  ok("bus error: in A24 16 " + hex(*empty, 8) + ", where no device answers, gives " + statusText(status));
}

void Demo::sysreset(const Device& d) {
  const ViUInt32 reg = kConfigBase + kConfigSize * d.la + kDeviceRegister;
  // The register must hold its reset value on entry, which is why registers() restores what it
  // found.
  const ViUInt16 before = in16(VI_A16_SPACE, reg);
  // The complement differs in every bit, for example 0xFF00 for 0x00FF, so the final comparison
  // cannot succeed unless the reset changed the register. The cast is needed because ~ works on
  // the promoted int.
  out(VI_A16_SPACE, VI_WIDTH_16, reg, static_cast<ViUInt16>(~before));
  call("assertUtilSignal SYSRESET", s_.need(e_.assertUtilSignal, "TELMOR_assertUtilSignal")(vi_, VI_UTIL_ASSERT_SYSRESET));
  same<ViUInt16>("in A16 16 " + hex(reg) + " after SYSRESET", before, in16(VI_A16_SPACE, reg), 4);
  ok("SYSRESET: register " + hex(reg) + " took " + hex(static_cast<ViUInt16>(~before), 4) + " and is back at " +
     hex(before, 4) + " after the reset");
}

Action prepareDemo(const Args& args) {
  args.expect(0, 0);
  // The Demo object lives for this one run, so its device list and its count of steps start empty
  // each time.
  return [](Session& s) { Demo(s).run(); };
}

}  // namespace

// The entry takes no options and leaves needsComponent at true, since the demo calls the
// component's exports from its first step.
void addDemoCommand(std::vector<Command>& list) {
  list.push_back({"demo", "demo", "a short session that uses every capability and checks what it reads back",
                  "Revision, open (with the interpreter download), the device list and information checked\n"
                  "against the ID registers, register in/out, a window with peek and poke, block moves\n"
                  "of both widths, a VXI-to-VXI move, shared memory, a word-serial query, a text session\n"
                  "with a message-based instrument (*IDN?, a property set and read back), triggers,\n"
                  "signals, backplane information, a bus error and a SYSRESET.  A value read back that\n"
                  "differs from the one written ends the demo with exit status 1.  Made for the built-in\n"
                  "simulated mainframe; on another it uses the devices it finds.\n",
                  {}, &prepareDemo});
}

}  // namespace telmor::cli
