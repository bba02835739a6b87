// Reading and checking mainframe description files with toml++.
#include "sim/description.h"

#include <algorithm>
#include <array>
#include <bit>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "host/ascii_text.h"
#include "host/bounded_file.h"
#include "sim/controller.h"
#include "sim/description_fields.h"
#include "sim/description_text.h"

namespace telmor::sim {
namespace {

using namespace description;  // NOLINT(google-build-using-namespace): the reader's own tools

// The highest logical address that the component chooses for the interpreter.
constexpr int kInterpreterTopAddress = 240;

// A device as read, with the places that mainframe-wide checks point at.
struct ReadDevice {
  // Values gathered by readDevice. readTop moves it into the mainframe once checkMainframe has
  // passed, so nothing may read it from the ReadDevice after that.
  DeviceModel model;
  // Covers the whole device table. Its first line is what the duplicate-address message quotes as
  // the device already there.
  toml::source_region table;
  toml::source_region logicalAddress;
  // Stays default-constructed, with no line number, unless the device has A24 or A32 memory. The
  // commander and secondary regions below likewise stay empty when their keys are absent.
  toml::source_region memory;
  toml::source_region commander;
  toml::source_region secondary;
};

// Every key that readDevice or its helpers look up has to stand here and in kControllerKeys, since
// both lists go to onlyKeys before anything is read. The array size must grow with the list; a
// size that is too large would leave empty strings at the end.
constexpr std::array<std::string_view, 16> kDeviceKeys = {
    "name",      "logical_address", "slot",      "manufacturer",    "model",
    "class",     "memory_space",    "memory_base", "memory_size",   "commander",
    "secondary", "registers",       "memory_contents", "word_serial", "on_backplane", "text"};
// The same keys as for a plain device plus "interface" and "primary", which readTop reads from the
// same table.
constexpr std::array<std::string_view, 18> kControllerKeys = {
    "interface",   "primary",     "name",      "logical_address", "slot",
    "manufacturer", "model",      "class",     "memory_space",    "memory_base",
    "memory_size", "commander",   "secondary", "registers",       "memory_contents",
    "word_serial", "on_backplane", "text"};

// Matches the exact lower-case names. There is no return after the last fail, so this function,
// like memorySpace below, relies on fail leaving by an exception.
ViUInt16 deviceClass(const toml::node& node, const std::string& context) {
  if (!node.is_string()) fail(node.source(), "'class' in " + context + " must be a string, not " + typeName(node));
  const std::string_view name = node.as_string()->get();
  if (name == "memory") return VI_VXI_CLASS_MEMORY;
  if (name == "extended") return VI_VXI_CLASS_EXTENDED;
  if (name == "message") return VI_VXI_CLASS_MESSAGE;
  if (name == "register") return VI_VXI_CLASS_REGISTER;
  fail(node.source(), "'class' in " + context + " is \"" + std::string(name) +
                          "\", no device class (known classes: memory, extended, message, register)");
}

// A16 maps to MemorySpace::None because every VXI device has its registers in A16; the value means
// that the device has no further memory, the same as leaving the key out.
MemorySpace memorySpace(const toml::node& node, const std::string& context) {
  if (!node.is_string())
    fail(node.source(), "'memory_space' in " + context + " must be a string, not " + typeName(node));
  const std::string_view name = node.as_string()->get();
  if (name == "A16") return MemorySpace::None;
  if (name == "A24") return MemorySpace::A24;
  if (name == "A32") return MemorySpace::A32;
  fail(node.source(), "'memory_space' in " + context + " is \"" + std::string(name) +
                          "\", no address space (known spaces: A16, A24, A32)");
}

// Checks the length first, then every character. The accepted set has no comma or space, which
// matters because the name becomes the first field of the comma-separated "RmEntry?" reply.
void checkName(const toml::node& node, const std::string& name, const std::string& context) {
  if (name.empty() || name.size() > kMaxNameLength)
    fail(node.source(), "'name' in " + context + " must have 1 to " + std::to_string(kMaxNameLength) + " characters");
  for (char c : name) {
    const bool fine = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.';
    if (!fine)
      fail(node.source(), "'name' in " + context + " is \"" + name +
                              "\"; only letters, digits, '_', '-' and '.' may stand in a device name");
  }
}

// Hex digits in pairs; spaces and '_' between them are ignored.
std::vector<std::uint8_t> hexBytes(const toml::node& node, const std::string& context) {
  if (!node.is_string()) fail(node.source(), "'hex' in " + context + " must be a string, not " + typeName(node));
  const std::string_view text = node.as_string()->get();
  std::vector<std::uint8_t> bytes;
  // Holds the high digit of a byte until its low digit arrives; -1 means none is held, since 0 is
  // a valid digit.
  int pending = -1;
  for (char c : text) {
    // Skipped without touching the held digit, so a separator may even split a pair: "3 F" gives
    // the one byte 0x3F.
    if (c == ' ' || c == '_') continue;
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0)
      fail(node.source(), "'hex' in " + context + " holds '" + std::string(1, c) + "', not a hexadecimal digit");
    if (pending < 0) {
      pending = digit;
    } else {
      // The first digit of a pair is the high half: '3' then 'F' gives 3 << 4 | 15 = 0x3F.
      bytes.push_back(static_cast<std::uint8_t>(pending << 4 | digit));
      pending = -1;
    }
  }
  // A digit still held here has no partner: "ABC" yields 0xAB and leaves 12 pending.
  if (pending >= 0) fail(node.source(), "'hex' in " + context + " has an odd number of hexadecimal digits");
  if (bytes.empty()) fail(node.source(), "'hex' in " + context + " holds no bytes");
  return bytes;
}

// Needs the device class already set in the model, because a memory-class device without A24 or
// A32 memory is refused. Sizes and bases are settled before the contents, whose offsets are
// checked against the size.
void readMemory(const Fields& f, ReadDevice& out) {
  DeviceModel& d = out.model;
  const toml::node* spaceNode = f.node("memory_space");
  d.memorySpace = spaceNode != nullptr ? memorySpace(*spaceNode, f.context()) : MemorySpace::None;
  if (d.memorySpace == MemorySpace::None) {
    // Memory keys without a memory space are reported instead of being ignored, so a forgotten
    // memory_space does not silently give a device without memory.
    for (std::string_view key : {"memory_base", "memory_size", "memory_contents"}) {
      if (const toml::node* n = f.node(key))
        fail(n->source(), quoted(key) + " in " + f.context() + " needs memory_space \"A24\" or \"A32\"");
    }
    if (d.deviceClass == VI_VXI_CLASS_MEMORY)
      fail(f.table().source(), f.context() + " is a memory-class device and needs memory_space \"A24\" or \"A32\"");
    return;
  }
  const bool a24 = d.memorySpace == MemorySpace::A24;
  // Kept in 64 bits because the end of A32, 0x100000000, does not fit in 32.
  const std::uint64_t spaceEnd = a24 ? 0x1000000ull : 0x100000000ull;
  // VXI memory requirements are powers of two: A24 from 256 bytes to 8 MiB, A32 from 64 KiB.
  const std::int64_t smallest = a24 ? 0x100 : 0x10000;
  // The simulator holds at most kMaxDeviceMemory bytes for one device.
  const std::int64_t largest = a24 ? 0x800000 : kMaxDeviceMemory;
  const std::int64_t size = f.requiredInteger("memory_size", smallest, largest, Radix::Hex,
                                              a24 ? "0x100 to 0x800000 in A24, a power of two"
                                                  : "0x10000 to 0x1000000 in A32, a power of two");
  // The value is already read and in range; this second lookup fetches the node for its place in
  // the file, which the messages below point at.
  const toml::node& sizeNode = f.required("memory_size");
  // A power of two has one bit set: 0x400 passes, while 0x300 has two bits and is refused.
  if (!std::has_single_bit(static_cast<std::uint64_t>(size)))
    fail(sizeNode.source(), "'memory_size' in " + f.context() + " is " + hex(static_cast<std::uint64_t>(size)) +
                                ", not a power of two");
  const std::int64_t base =
      f.requiredInteger("memory_base", 0, static_cast<std::int64_t>(spaceEnd - 1), Radix::Hex);
  const toml::node& baseNode = f.required("memory_base");
  // Memory has to start at a multiple of its own size. With size 0x100000, base 0x200000 passes
  // and 0x280000 leaves a remainder of 0x80000 and fails.
  if (static_cast<std::uint64_t>(base) % static_cast<std::uint64_t>(size) != 0)
    fail(baseNode.source(), "'memory_base' in " + f.context() + " is " + hex(static_cast<std::uint64_t>(base)) +
                                ", not a multiple of memory_size " + hex(static_cast<std::uint64_t>(size)));
  // A power-of-two size no larger than 16 MiB and a base that is a multiple of it keep
  // the whole memory inside its space.
  d.memoryBase = static_cast<std::uint32_t>(base);
  d.memorySize = static_cast<std::uint32_t>(size);
  out.memory = baseNode.source();

  // Leaving out memory_contents is allowed and adds no patches to the model.
  if (const toml::array* contents = f.tables("memory_contents")) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;  // [begin, end) of each entry
    for (const toml::node& element : *contents) {
      // Dereferencing as_table() relies on tables() handing back an array whose elements are all
      // tables; the loops over registers, word_serial and device depend on the same.
      const Fields entry(*element.as_table(), "memory_contents of " + f.context());
      entry.onlyKeys({"offset", "hex"});
      const auto offset = static_cast<std::uint32_t>(
          entry.requiredInteger("offset", 0, static_cast<std::int64_t>(d.memorySize) - 1, Radix::Hex));
      std::vector<std::uint8_t> bytes = hexBytes(entry.required("hex"), entry.context());
      // Compares with the room left instead of adding to the offset. The offset is below the size,
      // so the subtraction cannot wrap: with 0x100 bytes of memory and offset 0xFE, two bytes fit
      // and a third is refused.
      if (bytes.size() > d.memorySize - offset)
        fail(element.source(), "memory_contents of " + f.context() + " at offset " + hex(offset) +
                                   " runs past the end of its memory (" + hex(d.memorySize) + " bytes)");
      const auto end = static_cast<std::uint32_t>(offset + bytes.size());
      for (const auto& [b, e] : taken) {
        // The ends are exclusive, so entries may touch: [0, 4) and [4, 8) pass, while [0, 4) and
        // [3, 8) overlap. Refusing overlaps means that the order of the patches cannot change the
        // resulting memory.
        if (offset < e && b < end)
          fail(element.source(), "memory_contents of " + f.context() + " at offset " + hex(offset) +
                                     " overlaps the entry at offset " + hex(b));
      }
      taken.emplace_back(offset, end);
      // The bytes are moved away here, so their size has to be taken for the end offset before
      // this step.
      d.memory.push_back(MemoryPatch{offset, std::move(bytes)});
    }
  }
}

// Overwrites single entries of the register array that fillStandardRegisters prepared, so it has
// to run after that call. Registers that the file does not mention keep their prepared values.
void readRegisters(const Fields& f, DeviceModel& d) {
  const toml::array* registers = f.tables("registers");
  if (registers == nullptr) return;
  std::set<std::int64_t> seen;
  for (const toml::node& element : *registers) {
    const Fields entry(*element.as_table(), "registers of " + f.context());
    entry.onlyKeys({"offset", "value"});
    // The lower limit keeps the first two registers, ID at 0x00 and device type at 0x02, out of
    // reach; otherwise they could contradict the manufacturer, class and model keys.
    const std::int64_t offset = entry.requiredInteger("offset", 0x04, 0x3E, Radix::Hex,
                                                      "0x04 to 0x3E; ID and device type come from the device's keys");
    const toml::node& offsetNode = entry.required("offset");
    if (offset % 2 != 0)
      fail(offsetNode.source(), "'offset' in " + entry.context() + " is " + hex(static_cast<std::uint64_t>(offset)) +
                                    "; registers are 16 bits wide at even offsets");
    // The set remembers offsets, not values, so a second entry for a register is refused even when
    // it repeats the same value.
    if (!seen.insert(offset).second)
      fail(offsetNode.source(), "register " + hex(static_cast<std::uint64_t>(offset)) + " of " + f.context() +
                                    " is given twice");
    const std::int64_t value = entry.requiredInteger("value", 0, 0xFFFF, Radix::Hex);
    // The array is indexed by 16-bit register, not by byte: offset 0x04 is element 2 and the
    // highest offset, 0x3E, is element 31.
    d.registers[static_cast<std::size_t>(offset / 2)] = static_cast<std::uint16_t>(value);
  }
}

void readWordSerial(const Fields& f, DeviceModel& d) {
  const toml::array* commands = f.tables("word_serial");
  if (commands == nullptr) return;
  // Depends on the class that readDevice has already stored. Word-serial commands are part of the
  // message-based protocol, so a list on another class is an error even if it is empty.
  if (d.deviceClass != VI_VXI_CLASS_MESSAGE)
    fail(f.node("word_serial")->source(), "'word_serial' in " + f.context() +
                                              " needs class \"message\": only message-based devices take word-serial "
                                              "commands");
  for (const toml::node& element : *commands) {
    const Fields entry(*element.as_table(), "word_serial of " + f.context());
    entry.onlyKeys({"command", "response"});
    const auto command = static_cast<std::uint32_t>(entry.requiredInteger("command", 0, 0xFFFFFFFF, Radix::Hex));
    // An empty optional records a command without a response, which differs from one that responds
    // with 0.
    std::optional<std::uint32_t> response;
    if (auto value = entry.integer("response", 0, 0xFFFFFFFF, Radix::Hex)) response = static_cast<std::uint32_t>(*value);
    // Commands with a built-in answer are turned away here, so that a description cannot hold an
    // entry competing with the simulator's own handling.
    if (const OwnWordSerial* own = ownWordSerial(command))
      fail(entry.required("command").source(), "word-serial command " + hex(command) + " of " + f.context() + " is " +
                                                   own->name + ", which the simulator answers itself; leave it out");
    // emplace leaves an existing entry alone and reports false, so a repeated command is caught
    // whether or not either entry has a response.
    if (!d.wordSerial.emplace(command, response).second)
      fail(entry.required("command").source(), "word-serial command " + hex(command) + " of " + f.context() +
                                                   " is given twice");
  }
}

// Builds one device from its table, for the controller as well as for each [[device]]. The order
// matters: the class comes before the model, memory and word-serial keys that are judged by it,
// and standard registers come before the file's own. Conflicts between devices are left to
// checkMainframe.
ReadDevice readDevice(const toml::table& table, const std::string& context, bool controller) {
  const Fields f(table, context);
  if (controller) {
    f.onlyKeys(kControllerKeys);
  } else {
    f.onlyKeys(kDeviceKeys);
  }
  ReadDevice out;
  out.table = table.source();
  DeviceModel& d = out.model;

  // Read first so that later messages can name the device by its address. The range check to 255
  // comes before the narrowing to 8 bits, so no address is cut short.
  d.logicalAddress = static_cast<std::uint8_t>(f.requiredInteger("logical_address", 0, 255, Radix::Decimal));
  out.logicalAddress = f.required("logical_address").source();
  const std::string where = context + " (logical address " + std::to_string(d.logicalAddress) + ")";
  // A second reader over the same table, whose messages carry the logical address as well as the
  // table's name.
  const Fields g(table, where);

  // The fallback name, such as "LA8", consists of letters and digits, so it meets the character
  // rule of checkName without being passed through it.
  d.name = "LA" + std::to_string(d.logicalAddress);
  if (auto name = g.string("name")) {
    checkName(*g.node("name"), *name, where);
    d.name = *name;
  }
  d.deviceClass = deviceClass(g.required("class"), where);
  d.manufacturer = static_cast<std::uint16_t>(g.requiredInteger("manufacturer", 0, 0xFFF, Radix::Hex));
  // For an extended device the model is the whole 16-bit register; other classes share that
  // register with other bits and have 12 for the model code.
  const bool extended = d.deviceClass == VI_VXI_CLASS_EXTENDED;
  d.modelCode = static_cast<std::uint16_t>(
      g.requiredInteger("model", 0, extended ? 0xFFFF : 0xFFF, Radix::Hex,
                        extended ? "0x0 to 0xFFFF, the whole device-type register of an extended device"
                                 : "0x0 to 0xFFF, 12 bits"));
  // Only an extended device can meet this condition, as 0xFFC5 is above the 12-bit limit of the
  // other classes. A described device with this identity could not be told from a running
  // interpreter in the device table.
  if (d.manufacturer == kInterpreterManufacturer && d.modelCode == kInterpreterModel)
    fail(g.required("model").source(), where + " has manufacturer 0xFF6 and model 0xFFC5, the identity of the "
                                               "interpreter that the component installs");
  // An absent slot leaves the model's default in place; the limit of 254 keeps 255 free, which the
  // "RmEntry?" reply uses for no slot.
  if (auto slot = g.integer("slot", 0, 254, Radix::Decimal, "0 to 254; leave it out for a device without a slot"))
    d.slot = static_cast<std::uint8_t>(*slot);
  // The region is recorded only together with a value, so that checkMainframe can point at the key
  // when the commander turns out to be wrong.
  if (auto commander = g.integer("commander", -1, 255, Radix::Decimal,
                                 "-1 for a top-level device, or a logical address 0 to 255")) {
    d.commander = static_cast<int>(*commander);
    out.commander = g.node("commander")->source();
  }
  if (auto secondary = g.integer("secondary", 0, 30, Radix::Decimal, "0 to 30; leave it out for none")) {
    d.secondary = static_cast<std::uint8_t>(*secondary);
    out.secondary = g.node("secondary")->source();
  }
  if (auto present = g.boolean("on_backplane")) d.onBackplane = *present;
  readMemory(g, out);
  // Works from the model filled in above. Keep it ahead of readRegisters, or the standard values
  // would replace those given in the file.
  fillStandardRegisters(d);
  readRegisters(g, d);
  readWordSerial(g, d);
  if (const toml::node* text = g.node("text")) {
    if (d.deviceClass != VI_VXI_CLASS_MESSAGE)
      fail(text->source(), "'text' in " + where + " needs class \"message\": only message-based devices have a text "
                                                  "interface");
    d.text = readTextInterface(*text, where);
  }
  return out;
}

// "0,8,16,...,240\r\n": the controller's reply to "Laddrs?" with the interpreter installed.
std::size_t laddrsLength(const std::vector<ReadDevice>& devices) {
  std::array<bool, 256> taken{};
  // Starts at 2 for the closing "\r\n". Each device adds its digits and a comma, and the
  // interpreter, counted last, adds digits alone: devices 0 and 8 give 2 + 2 + 2 + 3 = 9, the
  // length of "0,8,240\r\n".
  std::size_t length = 2;
  for (const ReadDevice& d : devices) {
    taken[d.model.logicalAddress] = true;
    length += std::to_string(d.model.logicalAddress).size() + 1;
  }
  // Walks down to the address that the component would choose: with 240 and 239 taken it stops at
  // 238. It ends at 0 without testing it, which is sound because checkMainframe calls this after
  // finding a free address in the range.
  int interpreter = kInterpreterTopAddress;
  while (interpreter > 0 && taken[static_cast<std::size_t>(interpreter)]) --interpreter;
  return length + std::to_string(interpreter).size();
}

// Checks what no single device table can show: unique addresses, commanders, memory overlaps, and
// room for the interpreter and the address list. Needs at least one device, because several
// messages use devices.back(); readTop puts the controller in first.
void checkMainframe(const std::vector<ReadDevice>& devices) {
  std::array<const ReadDevice*, 256> byAddress{};
  for (const ReadDevice& d : devices) {
    // A reference to the table entry, so the assignment below fills the table itself. The stored
    // pointers stay valid because the vector does not change during the checks.
    const ReadDevice*& first = byAddress[d.model.logicalAddress];
    if (first != nullptr)
      fail(d.logicalAddress, "logical address " + std::to_string(d.model.logicalAddress) +
                                 " is already taken by the device on line " + std::to_string(first->table.begin.line));
    first = &d;
  }
  for (const ReadDevice& d : devices) {
    // Has to come before the lookups below: the top-level mark is no logical address and must not
    // be used as an index.
    if (d.model.commander == kTopLevel) continue;
    if (d.model.commander == d.model.logicalAddress)
      fail(d.commander, "device at logical address " + std::to_string(d.model.logicalAddress) +
                            " cannot be its own commander");
    const ReadDevice* commander = byAddress[static_cast<std::size_t>(d.model.commander)];
    if (commander == nullptr)
      fail(d.commander, "commander " + std::to_string(d.model.commander) + " of the device at logical address " +
                            std::to_string(d.model.logicalAddress) + " is not a described device");
    if (commander->model.deviceClass != VI_VXI_CLASS_MESSAGE)
      fail(d.commander, "commander " + std::to_string(d.model.commander) + " of the device at logical address " +
                            std::to_string(d.model.logicalAddress) + " is not a message-based device");
    // The commander hierarchy is a tree: walking up from any device ends at a top-level one.
    int at = d.model.commander;
    for (std::size_t steps = 0; at != kTopLevel; ++steps) {
      if (steps > devices.size())
        fail(d.commander, "the commanders of the device at logical address " + std::to_string(d.model.logicalAddress) +
                              " form a loop");
      at = byAddress[static_cast<std::size_t>(at)]->model.commander;
    }
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const DeviceModel& a = devices[i].model;
    // Takes each pair once and blames the later device, so the message points at the entry that
    // introduced the conflict.
    for (std::size_t j = 0; j < i; ++j) {
      const DeviceModel& b = devices[j].model;
      // Any number of devices may be without a secondary address, so that value is left out of the
      // comparison.
      if (a.secondary != kNoSecondary && a.secondary == b.secondary)
        fail(devices[i].secondary, "GPIB secondary address " + std::to_string(a.secondary) +
                                       " is already taken by the device at logical address " +
                                       std::to_string(b.logicalAddress));
      // Two ranges overlap when each starts before the other ends; A24 and A32 are separate spaces
      // and are not compared. The sums are made in 64 bits because an A32 block at 0xFF000000 of
      // 0x1000000 bytes ends at 0x100000000, which would wrap to 0 in 32 bits.
      if (a.memorySpace != MemorySpace::None && a.memorySpace == b.memorySpace &&
          std::uint64_t{a.memoryBase} < std::uint64_t{b.memoryBase} + b.memorySize &&
          std::uint64_t{b.memoryBase} < std::uint64_t{a.memoryBase} + a.memorySize)
        fail(devices[i].memory, "memory " + hex(a.memoryBase) + "-" + hex(std::uint64_t{a.memoryBase} + a.memorySize - 1) +
                                    " of the device at logical address " + std::to_string(a.logicalAddress) +
                                    " overlaps memory " + hex(b.memoryBase) + "-" +
                                    hex(std::uint64_t{b.memoryBase} + b.memorySize - 1) +
                                    " of the device at logical address " + std::to_string(b.logicalAddress));
    }
  }
  // The component puts a downloaded interpreter at the highest free logical address from
  // 240 down to 0.
  bool freeAddress = false;
  // Addresses 241 to 255 do not count, as the component does not place the interpreter there; a
  // mainframe with only those free is refused.
  for (int la = 0; la <= kInterpreterTopAddress; ++la) freeAddress = freeAddress || byAddress[static_cast<std::size_t>(la)] == nullptr;
  if (!freeAddress)
    fail(devices.back().logicalAddress, "logical addresses 0 to " + std::to_string(kInterpreterTopAddress) +
                                            " are all taken; the interpreter needs one of them");
  // The controller gives a downloaded interpreter a secondary address of its own, 1 to 30.
  std::set<unsigned> secondaries;
  // The mark for no secondary address and address 0 may enter the set too; they do no harm, since
  // the loop below asks for 1 to 30 only.
  for (const ReadDevice& d : devices) secondaries.insert(d.model.secondary);
  bool freeSecondary = false;
  for (unsigned s = 1; s <= 30; ++s) freeSecondary = freeSecondary || secondaries.count(s) == 0;
  if (!freeSecondary)
    fail(devices.back().secondary, "GPIB secondary addresses 1 to 30 are all taken; the interpreter needs one of them");
  // Summed in 64 bits. The limit can only be crossed at a device that adds memory, so the memory
  // region used in the message is one that readMemory has set.
  std::uint64_t total = 0;
  for (const ReadDevice& d : devices) {
    total += d.model.memorySize;
    if (total > kMaxTotalMemory)
      fail(d.memory, "the devices' memory adds up to more than the simulator holds (" + hex(kMaxTotalMemory) +
                         " bytes in all)");
  }
  if (const std::size_t length = laddrsLength(devices); length > kLaddrsReplyLimit)
    fail(devices.back().table, "too many devices: the controller's logical-address list would take " +
                                   std::to_string(length) + " bytes, and the component reads only " +
                                   std::to_string(kLaddrsReplyLimit));
}

// Accepts the letters in either case and stores a normalized name: "gpib07" becomes board 7 and
// "GPIB7". Without the key, the board and name keep the defaults of Description.
void readInterface(const Fields& f, Description& out) {
  const toml::node* node = f.node("interface");
  if (node == nullptr) return;
  const std::string text = *f.string("interface");
  const bool gpib = text.size() >= 4 && (text[0] == 'G' || text[0] == 'g') && (text[1] == 'P' || text[1] == 'p') &&
                    (text[2] == 'I' || text[2] == 'i') && (text[3] == 'B' || text[3] == 'b');
  unsigned long board = 0;
  // Nine characters leave at most five digits, so the number stays below 100000 and cannot
  // overflow before it is compared with the limit.
  bool digits = gpib && text.size() <= 9;
  for (std::size_t i = 4; digits && i < text.size(); ++i) {
    digits = text[i] >= '0' && text[i] <= '9';
    // A character that is no digit spoils this sum, but it has also cleared the flag, so the loop
    // ends and the value is rejected below.
    board = board * 10 + static_cast<unsigned long>(text[i] - '0');
  }
  if (!digits || board > 0xFFFE)
    fail(node->source(), "'interface' in [controller] is \"" + text + "\"; write GPIB followed by the board number, "
                                                                     "e.g. \"GPIB0\"");
  out.board = static_cast<ViUInt16>(board);
  out.interfaceName = "GPIB" + std::to_string(board);
}

// Turns the parsed file into a Description. Each table is read and checked by itself first, then
// checkMainframe looks at all devices together, and the models are moved out at the end. The first
// problem ends the reading.
Description readTop(const toml::table& top) {
  const Fields f(top, "the description");
  f.onlyKeys({"controller", "device", "backplane"});
  Description out;

  const toml::node& controllerNode = f.required("controller");
  if (!controllerNode.is_table())
    fail(controllerNode.source(), "'controller' must be a table ([controller]), not " +
                                      std::string(typeName(controllerNode)));
  const toml::table& controllerTable = *controllerNode.as_table();
  const Fields controller(controllerTable, "[controller]");
  readInterface(controller, out);
  if (auto primary = controller.integer("primary", 0, 30, Radix::Decimal)) out.primary = static_cast<ViUInt16>(*primary);

  std::vector<ReadDevice> devices;
  // The controller is a device like the others and takes part in all mainframe checks. It goes in
  // first and stays first in the resulting mainframe.
  devices.push_back(readDevice(controllerTable, "[controller]", true));
  if (devices.front().model.deviceClass != VI_VXI_CLASS_MESSAGE)
    fail(controllerTable.get("class")->source(), "the controller must be a message-based device (class \"message\")");
  if (const toml::array* list = f.tables("device")) {
    std::size_t index = 0;
    for (const toml::node& element : *list) {
      // Counted from 1, so the first table is reported as "[[device]] #1".
      ++index;
      devices.push_back(readDevice(*element.as_table(), "[[device]] #" + std::to_string(index), false));
    }
  }
  checkMainframe(devices);

  if (const toml::node* node = f.node("backplane")) {
    if (!node->is_table())
      fail(node->source(), "'backplane' must be a table ([backplane]), not " + std::string(typeName(*node)));
    const Fields b(*node->as_table(), "[backplane]");
    b.onlyKeys({"mainframe_la", "trigger_lines", "interrupt_lines", "slots"});
    std::array<std::uint32_t, 4>& v = out.mainframe.backplane.values;
    // Starts from the default values, so a [backplane] table may give just the keys it wants to
    // change.
    v = defaultMainframe().backplane.values;
    // The four positions are fixed: mainframe address, trigger lines, interrupt lines, slots. The
    // upper limits keep every value within 32 bits.
    if (auto x = b.integer("mainframe_la", 0, 0xFFFF, Radix::Decimal)) v[0] = static_cast<std::uint32_t>(*x);
    if (auto x = b.integer("trigger_lines", 0, 0xFFFFFFFF, Radix::Hex)) v[1] = static_cast<std::uint32_t>(*x);
    if (auto x = b.integer("interrupt_lines", 0, 0xFFFFFFFF, Radix::Hex)) v[2] = static_cast<std::uint32_t>(*x);
    if (auto x = b.integer("slots", 0, 0xFFFF, Radix::Decimal)) v[3] = static_cast<std::uint32_t>(*x);
  } else {
    out.mainframe.backplane = defaultMainframe().backplane;
  }
  // Empties the models in devices, so it must come after checkMainframe.
  for (ReadDevice& d : devices) out.mainframe.devices.push_back(std::move(d.model));
  return out;
}

// "FILE:LINE:COLUMN: problem" on one line; toml++ quotes the character it saw, which may be
// a line end, so control characters in the problem are shown escaped.
std::string located(const std::string& source, const toml::source_position& where, const std::string& text) {
  std::string line = source;
  // A position without a line number, as from a key that was not given, leaves just the source
  // name before the problem.
  if (where.line > 0) line += ":" + std::to_string(where.line) + ":" + std::to_string(where.column);
  line += ": ";
  for (const char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      // Tabs are kept as they are. The conversion to unsigned char matters where char is signed:
      // bytes from 0x80 up would be negative there and be taken for control characters.
      line += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      line += '?';
    } else {
      line += c;
    }
  }
  return line;
}

}  // namespace

// Sets the mainframe alone; board, primary address and interface name keep the defaults of
// Description, the same that a file without those keys gets.
Description defaultDescription() {
  Description description;
  description.mainframe = defaultMainframe();
  return description;
}

// On failure returns nothing and puts one located line into error; on success error is left
// untouched. Syntax errors from toml++ and problems found by the readers both end here, while
// other exceptions pass through to the caller.
std::optional<Description> parseDescription(std::string_view text, const std::string& source, std::string& error) {
  // A UTF-8 byte-order mark, as some editors write, is no part of the text.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Runs after the byte-order mark is gone, since its three bytes would otherwise be reported as
  // the first non-ASCII character, and before parsing, so that toml++ sees ASCII text only.
  if (const auto where = ::host::firstNonAscii(text)) {
    error = located(source, toml::source_position{static_cast<toml::source_index>(where->line),
                                                  static_cast<toml::source_index>(where->column)},
                    "a non-ASCII character; description files are ASCII text");
    return std::nullopt;
  }
  try {
    const toml::table top = toml::parse(text, source);
    return readTop(top);
  } catch (const toml::parse_error& e) {
    std::string what(e.description());
    error = located(source, e.source().begin, what);
  } catch (const Problem& p) {
    error = located(source, p.where, p.text);
  }
  return std::nullopt;
}

std::optional<Description> readDescription(const std::string& path, std::string& error) {
  std::string text;
  std::string problem;
  // The size limit applies while reading, before any parsing. A failure here has no position in
  // the file, so the message carries the path alone.
  if (!host::readBoundedFile(path, kMaxDescriptionSize, text, problem)) {
    error = path + ": " + problem;
    return std::nullopt;
  }
  return parseDescription(text, path, error);
}

}  // namespace telmor::sim
