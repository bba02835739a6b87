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
  // prepareOut and preparePoke pass this limit to Args::number, so with 8 bits 0xFF is taken and
  // 0x100 is a usage error while the arguments are still being checked.
  if (width == VI_WIDTH_8) return 0xFF;
  if (width == VI_WIDTH_16) return 0xFFFF;
  return 0xFFFFFFFF;
}

// Prints two hexadecimal digits for 8 bits and takes four from a 16-bit value for any other width.
// The bytes are read in the host's order: on a little-endian host 34 12 is the value 0x1234.
// memcpy avoids reading the byte buffer through a pointer of another type.
std::string widthValue(ViUInt16 width, const unsigned char* buffer) {
  if (width == VI_WIDTH_8) return hex(buffer[0], 2);
  ViUInt16 value = 0;
  std::memcpy(&value, buffer, sizeof value);
  return hex(value, 4);
}

// The arguments are parsed here and the read happens in the returned action. OFFSET stays an
// Address until then, because window+N and shared+N depend on what earlier commands of the run
// stored in the session.
Action prepareIn(const Args& args) {
  args.expect(3, 3);
  const ViUInt16 space = args.space(0);
  const ViUInt16 width = args.width(1);
  const Address offset = args.address(2, "offset");
  // Captures by copy: the action may run after args is gone.
  return [=](Session& s) {
    // Eight aligned bytes hold a value of up to 64 bits, so the component gets a large enough
    // buffer even for the wider widths that are passed on to it.
    alignas(8) unsigned char buffer[8] = {};
    // The status is checked before the output line, so a refused read prints no value.
    s.check(s.need(s.exports().in, "TELMOR_in")(s.data(), space, width, offset.resolve(s), buffer));
    s.out << widthValue(width, buffer) << "\n";
  };
}

Action prepareOut(const Args& args) {
  args.expect(4, 4);
  const ViUInt16 space = args.space(0);
  const ViUInt16 width = args.width(1);
  const Address offset = args.address(2, "offset");
  // widthMax is at most 0xFFFFFFFF, so the cast to 32 bits loses nothing.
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
    // Stored after the check, so a failed map leaves the earlier window in place. Address::resolve
    // adds window+N to this value, and noteWindow uses it together with the size; a second map
    // replaces both.
    s.window = window;
    s.windowSize = size;
    s.out << hex(window, 8) << "\n";
  };
}

Action prepareUnmap(const Args& args) {
  args.expect(0, 0);
  return [](Session& s) {
    s.check(s.need(s.exports().unmapAddress, "TELMOR_unmapAddress")(s.data()));
    // Clearing the window makes a later window+N fail in Address::resolve. windowSize keeps its
    // old value, which is harmless because noteWindow looks at it after testing window.
    s.window.reset();
  };
}

// Peek and poke serve 8 and 16 bits only and report nothing for other widths: refused here.
ViUInt16 windowWidth(const Args& args, std::size_t i, const char* exportName) {
  const ViUInt16 width = args.width(i);
  // usage throws, so callers get VI_WIDTH_8 or VI_WIDTH_16 and nothing else. noteWindow and
  // widthValue count on that.
  if (width != VI_WIDTH_8 && width != VI_WIDTH_16)
    args.usage("width " + args.word(i) + ": " + exportName + " serves 8 and 16 bits only, and for other widths it " +
               "does nothing and reports nothing");
  return width;
}

// Why the component sends no request at all for a peek or poke, or "".
std::string notSent(ViUInt16 width, ViUInt32 address) {
  // The range is tested before alignment. 0x1000000 is refused for both widths; 0xFFFFFF passes
  // for 8 bits but is odd, so it is refused for 16.
  if (address > 0xFFFFFFu) return "the address " + hex(address) + " is beyond the 24 bits that the request carries";
  if (width == VI_WIDTH_16 && (address & 1u) != 0) return "a 16-bit access needs an even address";
  return {};
}

// Peek and poke report no status: say when the address lies outside what this run mapped.
void noteWindow(const Session& s, ViUInt16 width, ViUInt32 address) {
  // The optional has to be tested first, since the next branch dereferences it. Both branches just
  // print a note and the access still goes ahead.
  if (!s.window) {
    s.note("no window is mapped in this run; outside a window the interpreter reads all ones and writes nothing");
  } else if (address < *s.window || std::uint64_t{address} + width > std::uint64_t{*s.window} + s.windowSize) {
    // The width constants are byte counts, and the sums are 64-bit so that a window ending at 4
    // GiB does not wrap. With a window at 0x200000 of 0x1000 bytes, a 16-bit access at 0x200FFE
    // ends exactly at 0x201000 and is inside; an 8-bit one at 0x201000 is outside.
    s.note("the address is outside the window mapped in this run (" + hex(*s.window, 8) + ", " + hex(s.windowSize) +
           " bytes); there the interpreter reads all ones and writes nothing");
  }
}

Action preparePeek(const Args& args) {
  args.expect(2, 2);
  const ViUInt16 width = windowWidth(args, 0, "TELMOR_peek");
  const Address address = args.address(1, "address");
  return [=](Session& s) {
    // Resolved once, so that the two checks and the access itself all use the same address.
    const ViUInt32 at = address.resolve(s);
    if (const std::string reason = notSent(width, at); !reason.empty())
      s.fail("nothing was read: " + reason + "; TELMOR_peek stores all ones without asking");
    noteWindow(s, width, at);
    alignas(8) unsigned char buffer[8] = {};
    // There is no status to check. A printed value of all ones can therefore be real data or an
    // address without a window, which is why the checks come first.
    s.need(s.exports().peek, "TELMOR_peek")(s.data(), width, at, buffer);
    s.out << widthValue(width, buffer) << "\n";
  };
}

Action preparePoke(const Args& args) {
  args.expect(3, 3);
  const ViUInt16 width = windowWidth(args, 0, "TELMOR_poke");
  const Address address = args.address(1, "address");
  const auto value = static_cast<ViUInt32>(args.number(2, "value", widthMax(width)));
  return [=](Session& s) {
    const ViUInt32 at = address.resolve(s);
    if (const std::string reason = notSent(width, at); !reason.empty())
      s.fail("nothing was written: " + reason + "; TELMOR_poke sends no request");
    noteWindow(s, width, at);
    // Nothing comes back from the call, so notSent and noteWindow above are the only feedback a
    // poke gives.
    s.need(s.exports().poke, "TELMOR_poke")(s.data(), width, at, value);
  };
}

}  // namespace

// Entries appear in the help in the order they are added. The empty option list makes the Args
// constructor refuse any --name word for these commands, and needsComponent keeps its default of
// true.
void addAccessCommands(std::vector<Command>& list) {
  list.push_back({"in", "in SPACE WIDTH OFFSET", "read one register or memory location (TELMOR_in)",
                  "SPACE: a16, a24, a32 (or a VISA space number); WIDTH: 8 or 16 bits; OFFSET in the\n"
                  "space, e.g. 0xC000 + 64 * LA for the configuration registers of a device.  Prints\n"
                  "the value in hexadecimal.  OFFSET may be shared[+N] after an alloc.  The request\n"
                  "carries 24 bits of offset: A32 above 16 MiB (0xFFFFFF) is out of reach; map a\n"
                  "window there and use peek and poke.\n",
                  {}, &prepareIn});
  list.push_back({"out", "out SPACE WIDTH OFFSET VALUE", "write one register or memory location (TELMOR_out)",
                  "As in; VALUE must fit the width.\n", {}, &prepareOut});
  list.push_back({"map", "map SPACE OFFSET SIZE", "map a window onto SIZE bytes from OFFSET (TELMOR_mapAddress)",
                  "Prints the window address.  Later commands of the same run may name addresses in the\n"
                  "window of the most recent map as window+N, e.g. peek 16 window+0x10.  A window\n"
                  "reaches all of A32.\n",
                  {}, &prepareMap});
  list.push_back({"unmap", "unmap", "unmap the window (TELMOR_unmapAddress)", "", {}, &prepareUnmap});
  list.push_back({"peek", "peek WIDTH ADDRESS", "read one location through a window (TELMOR_peek)",
                  "WIDTH: 8 or 16 bits (TELMOR_peek does nothing for other widths, so they are refused\n"
                  "here); ADDRESS: an address in a window, usually window+N.  TELMOR_peek reports no\n"
                  "status, so the program says when nothing was read: a 16-bit peek at an odd address\n"
                  "or an address beyond 24 bits fails, and an address outside the window of this run\n"
                  "is noted (the interpreter answers all ones there).\n",
                  {}, &preparePeek});
  list.push_back({"poke", "poke WIDTH ADDRESS VALUE", "write one location through a window (TELMOR_poke)",
                  "As peek; TELMOR_poke reports no status either: a poke that sends nothing fails, and\n"
                  "one outside the window of this run is noted (the interpreter writes nothing there).\n",
                  {}, &preparePoke});
}

}  // namespace telmor::cli
