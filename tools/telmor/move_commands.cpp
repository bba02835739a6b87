// Block moves: move-in and move-out between the host and the VXI bus, move-vxi within it.
// Data on the command line and in files is in the bus's byte order (16-bit elements most
// significant byte first), so that 8- and 16-bit moves of the same memory give the same bytes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "command.h"
#include "numbers.h"

namespace telmor::cli {
namespace {

constexpr std::uint64_t kMaxCount = 0xFFFFFF;      // the request carries 24 bits of count
constexpr std::size_t kMaxBytes = 32u << 20;       // the largest block the program holds

std::int32_t increment(const Args& args, std::string_view name) {
  return static_cast<std::int32_t>(args.signedOption(name, INT32_MIN, INT32_MAX, 1));
}

// Host buffer (16-bit elements in the host's order) to bus order, and back.
std::vector<std::uint8_t> toBusOrder(const std::vector<ViUInt16>& elements) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(elements.size() * 2);
  for (ViUInt16 e : elements) {
    bytes.push_back(static_cast<std::uint8_t>(e >> 8));
    bytes.push_back(static_cast<std::uint8_t>(e));
  }
  return bytes;
}

std::vector<ViUInt16> fromBusOrder(const std::vector<std::uint8_t>& bytes) {
  std::vector<ViUInt16> elements(bytes.size() / 2);
  for (std::size_t i = 0; i < elements.size(); ++i)
    elements[i] = static_cast<ViUInt16>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return elements;
}

// Lines of 16 bytes, each led by the offset of its first element.
void hexDump(std::ostream& out, const std::vector<std::uint8_t>& bytes, ViUInt16 width, ViUInt32 offset,
             std::int32_t step) {
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    const std::uint64_t lineOffset = step == 0 ? offset : std::uint64_t{offset} + at * static_cast<std::uint64_t>(step);
    std::string line = hex(lineOffset, 8) + ":";
    for (std::size_t i = at; i < bytes.size() && i < at + 16; ++i) {
      if (width != VI_WIDTH_16 || i % 2 == 0) line += ' ';
      char digits[4];
      std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
      line += digits;
    }
    out << line << "\n";
  }
}

// Hexadecimal words: pairs of digits, '_' ignored.
std::vector<std::uint8_t> hexWords(const Args& args, std::size_t first) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t w = first; w < args.size(); ++w) {
    std::string digits;
    for (char c : args.word(w))
      if (c != '_') digits += c;
    if (digits.size() % 2 != 0) args.usage("data word '" + args.word(w) + "' has an odd number of hex digits");
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      const auto byte = parseUnsigned("0x" + digits.substr(i, 2), 0xFF);
      if (!byte) args.usage("data word '" + args.word(w) + "' is not hexadecimal");
      bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
  }
  return bytes;
}

Action prepareMoveIn(const Args& args) {
  args.expect(4, 4);
  const ViUInt16 space = args.space(0);
  const ViUInt16 width = args.width(1);
  const Address offset = args.address(2, "offset");
  const auto count = static_cast<ViUInt32>(args.number(3, "count", kMaxCount));
  if (std::size_t{count} * width > kMaxBytes) args.usage("the block is larger than 32 MiB");
  const std::int32_t step = increment(args, "--increment");
  const std::optional<std::string> file = args.option("--file");
  return [=](Session& s) {
    auto moveIn = s.need(s.exports().moveIn, "TELMOR_moveIn");
    const ViUInt32 at = offset.resolve(s);
    std::vector<std::uint8_t> bytes;
    if (width == VI_WIDTH_16) {
      std::vector<ViUInt16> elements(count);
      s.check(moveIn(s.data(), space, width, count, step, at, reinterpret_cast<ViPBuf>(elements.data())));
      bytes = toBusOrder(elements);
    } else {
      bytes.resize(std::size_t{count} * width);
      s.check(moveIn(s.data(), space, width, count, step, at, bytes.data()));
    }
    if (!file) {
      hexDump(s.out, bytes, width, at, step);
      return;
    }
    std::ofstream stream(*file, std::ios::binary);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!stream.flush()) s.fail("cannot write " + *file);
  };
}

Action prepareMoveOut(const Args& args) {
  if (args.size() < 3) args.usage("too few arguments");
  const ViUInt16 space = args.space(0);
  const ViUInt16 width = args.width(1);
  const Address offset = args.address(2, "offset");
  const std::int32_t step = increment(args, "--increment");
  const std::optional<std::string> file = args.option("--file");
  if (file && args.size() > 3) args.usage("give the data either as hex words or with --file, not both");
  if (!file && args.size() == 3) args.usage("no data: give hex words or --file FILE");
  std::vector<std::uint8_t> words;
  if (!file) words = hexWords(args, 3);
  if (!file && words.size() % width != 0) args.usage("the data is not a whole number of elements");
  return [=](Session& s) {
    auto moveOut = s.need(s.exports().moveOut, "TELMOR_moveOut");
    std::vector<std::uint8_t> bytes = words;
    if (file) {
      std::ifstream stream(*file, std::ios::binary);
      if (!stream) s.fail("cannot read " + *file);
      bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
      if (bytes.size() > kMaxBytes) s.fail(*file + " is larger than 32 MiB");
      if (bytes.size() % width != 0) s.fail(*file + " is not a whole number of " + std::to_string(width * 8) + "-bit elements");
    }
    const auto count = static_cast<ViUInt32>(bytes.size() / width);
    const ViUInt32 at = offset.resolve(s);
    if (width == VI_WIDTH_16) {
      const std::vector<ViUInt16> elements = fromBusOrder(bytes);
      s.check(moveOut(s.data(), space, width, count, step, at, reinterpret_cast<ViConstBuf>(elements.data())));
    } else {
      s.check(moveOut(s.data(), space, width, count, step, at, bytes.data()));
    }
  };
}

Action prepareMoveVxi(const Args& args) {
  args.expect(6, 6);
  const ViUInt16 width = args.width(0);
  const ViUInt16 sourceSpace = args.space(1);
  const Address source = args.address(2, "source offset");
  const ViUInt16 destinationSpace = args.space(3);
  const Address destination = args.address(4, "destination offset");
  const auto count = static_cast<ViUInt32>(args.number(5, "count", kMaxCount));
  const std::int32_t sourceStep = increment(args, "--src-increment");
  const std::int32_t destinationStep = increment(args, "--dest-increment");
  return [=](Session& s) {
    if (destinationSpace != sourceSpace)
      std::cerr << "telmor: " << s.current() << ": note: the request carries no destination space; the move stays in "
                << spaceName(sourceSpace) << "\n";
    s.check(s.need(s.exports().moveVXI, "TELMOR_moveVXI")(s.data(), sourceSpace, width, source.resolve(s), sourceStep,
                                                          count, destinationSpace, width, destination.resolve(s),
                                                          destinationStep));
  };
}

}  // namespace

void addMoveCommands(std::vector<Command>& list) {
  list.push_back({"move-in", "move-in SPACE WIDTH OFFSET COUNT [--increment N] [--file FILE]",
                  "read COUNT elements from the bus (TELMOR_moveIn)",
                  "Shows them as a hex dump, or writes them to FILE.  Bytes are in the bus's order: a\n"
                  "16-bit element 0x1234 is 12 34.  --increment 1 (the default) reads consecutive\n"
                  "locations, 0 one location COUNT times.  COUNT is at most 0xFFFFFF.\n",
                  {"--increment", "--file"}, &prepareMoveIn});
  list.push_back({"move-out", "move-out SPACE WIDTH OFFSET (HEX... | --file FILE) [--increment N]",
                  "write elements to the bus (TELMOR_moveOut)",
                  "The data is hex digits in the bus's order, e.g. DEAD BEEF for the 16-bit elements\n"
                  "0xDEAD and 0xBEEF, or the bytes of FILE (as move-in --file writes them).\n",
                  {"--increment", "--file"}, &prepareMoveOut});
  list.push_back({"move-vxi",
                  "move-vxi WIDTH SRC-SPACE SRC-OFFSET DEST-SPACE DEST-OFFSET COUNT [--src-increment N]\n"
                  "         [--dest-increment N]",
                  "move COUNT elements within the VXI bus (TELMOR_moveVXI)",
                  "The interpreter moves the data; nothing crosses the GPIB.  The component's request\n"
                  "has no field for the destination space: the destination lies in the source's space.\n",
                  {"--src-increment", "--dest-increment"}, &prepareMoveVxi});
}

}  // namespace telmor::cli
