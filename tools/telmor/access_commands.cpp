// Commands that read and write single locations: in, out, map, unmap, peek, poke.
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "numbers.h"

namespace telmor::cli {
namespace {

// The largest value a width holds; widths the component refuses take any 32-bit value.
std::uint64_t widthMax(ViUInt16 width) {
  if (width == VI_WIDTH_8) return 0xFF;
  if (width == VI_WIDTH_16) return 0xFFFF;
  return 0xFFFFFFFF;
}

std::string widthValue(ViUInt16 width, const unsigned char* buffer) {
  if (width == VI_WIDTH_8) return hex(buffer[0], 2);
  ViUInt16 value = 0;
  std::memcpy(&value, buffer, sizeof value);
  return hex(value, 4);
}

Action prepareIn(const Args& args) {
  args.expect(3, 3);
  const ViUInt16 space = args.space(0);
  const ViUInt16 width = args.width(1);
  const Address offset = args.address(2, "offset");
  return [=](Session& s) {
    alignas(8) unsigned char buffer[8] = {};
    s.check(s.need(s.exports().in, "TELMOR_in")(s.data(), space, width, offset.resolve(s), buffer));
    s.out << widthValue(width, buffer) << "\n";
  };
}

Action prepareOut(const Args& args) {
  args.expect(4, 4);
  const ViUInt16 space = args.space(0);
  const ViUInt16 width = args.width(1);
  const Address offset = args.address(2, "offset");
  const auto value = static_cast<ViUInt32>(args.number(3, "value", widthMax(width)));
  return [=](Session& s) {
    s.check(s.need(s.exports().out, "TELMOR_out")(s.data(), space, width, offset.resolve(s), value));
  };
}

Action prepareMap(const Args& args) {
  args.expect(3, 3);
  const ViUInt16 space = args.space(0);
  const Address offset = args.address(1, "offset");
  const auto size = static_cast<ViUInt32>(args.number(2, "size", 0xFFFFFFFF));
  return [=](Session& s) {
    ViUInt32 window = 0;
    s.check(s.need(s.exports().mapAddress, "TELMOR_mapAddress")(s.data(), space, offset.resolve(s), size, &window));
    s.window = window;
    s.out << hex(window, 8) << "\n";
  };
}

Action prepareUnmap(const Args& args) {
  args.expect(0, 0);
  return [](Session& s) {
    s.check(s.need(s.exports().unmapAddress, "TELMOR_unmapAddress")(s.data()));
    s.window.reset();
  };
}

Action preparePeek(const Args& args) {
  args.expect(2, 2);
  const ViUInt16 width = args.width(0);
  const Address address = args.address(1, "address");
  return [=](Session& s) {
    alignas(8) unsigned char buffer[8] = {};
    s.need(s.exports().peek, "TELMOR_peek")(s.data(), width, address.resolve(s), buffer);
    s.out << widthValue(width, buffer) << "\n";
  };
}

Action preparePoke(const Args& args) {
  args.expect(3, 3);
  const ViUInt16 width = args.width(0);
  const Address address = args.address(1, "address");
  const auto value = static_cast<ViUInt32>(args.number(2, "value", widthMax(width)));
  return [=](Session& s) { s.need(s.exports().poke, "TELMOR_poke")(s.data(), width, address.resolve(s), value); };
}

}  // namespace

void addAccessCommands(std::vector<Command>& list) {
  list.push_back({"in", "in SPACE WIDTH OFFSET", "read one register or memory location (TELMOR_in)",
                  "SPACE: a16, a24, a32 (or a VISA space number); WIDTH: 8 or 16 bits; OFFSET in the\n"
                  "space, e.g. 0xC000 + 64 * LA for the configuration registers of a device.  Prints\n"
                  "the value in hexadecimal.  OFFSET may be shared[+N] after an alloc.\n",
                  {}, &prepareIn});
  list.push_back({"out", "out SPACE WIDTH OFFSET VALUE", "write one register or memory location (TELMOR_out)",
                  "As in; VALUE must fit the width.\n", {}, &prepareOut});
  list.push_back({"map", "map SPACE OFFSET SIZE", "map a window onto SIZE bytes from OFFSET (TELMOR_mapAddress)",
                  "Prints the window address.  Later commands of the same run may name addresses in it as\n"
                  "window+N, e.g. peek 16 window+0x10.\n",
                  {}, &prepareMap});
  list.push_back({"unmap", "unmap", "unmap the window (TELMOR_unmapAddress)", "", {}, &prepareUnmap});
  list.push_back({"peek", "peek WIDTH ADDRESS", "read one location through a window (TELMOR_peek)",
                  "WIDTH: 8 or 16 bits; ADDRESS: an address in a window, usually window+N.  TELMOR_peek\n"
                  "reports no status: a failed peek shows 0 (or 0xFFFF at an odd address, width 16).\n",
                  {}, &preparePeek});
  list.push_back({"poke", "poke WIDTH ADDRESS VALUE", "write one location through a window (TELMOR_poke)",
                  "As peek; TELMOR_poke reports no status either.\n", {}, &preparePoke});
}

}  // namespace telmor::cli
