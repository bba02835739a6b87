// Block moves: move-in and move-out between the host and the VXI bus, move-vxi within it.
// Data on the command line and in files is in the bus's byte order (16-bit elements most
// significant byte first), so that 8- and 16-bit moves of the same memory give the same bytes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "command.h"
#include "host/bounded_file.h"
#include "numbers.h"

namespace telmor::cli {
namespace {

// Builds three block-move commands in two stages. Each prepare function turns a command line into
// checked values and reports mistakes through usage(); the action it returns holds copies of those
// values and later does the move through the component's exports, with a Session. On the host side
// a block is a byte vector in bus order. Only 16-bit moves pass through toBusOrder() or
// fromBusOrder(), because their elements cross the call as host integers; other widths hand over
// the byte vector itself.
constexpr std::uint64_t kMaxCount = 0xFFFFFF;      // the request carries 24 bits of count
constexpr std::size_t kMaxBytes = 32u << 20;       // the largest block the program holds

// ": " and the operating system's reason for the last failed file operation, if it gave one.
std::string systemReason() {
  // Gives the reason in parentheses with a leading space, or nothing while errno is 0. It reads
  // whatever errno holds, so a caller clears errno before the operation it wants explained.
  return errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string();
}

std::int32_t increment(const Args& args, std::string_view name) {
  return static_cast<std::int32_t>(args.signedOption(name, INT32_MIN, INT32_MAX, 1));
}

// Host buffer (16-bit elements in the host's order) to bus order, and back.
std::vector<std::uint8_t> toBusOrder(const std::vector<ViUInt16>& elements) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(elements.size() * 2);
  for (ViUInt16 e : elements) {
    // Shifting works on the value, not on its layout in memory, so 0x1234 gives 12 34 on a host of
    // either byte order.
    bytes.push_back(static_cast<std::uint8_t>(e >> 8));
    bytes.push_back(static_cast<std::uint8_t>(e));
  }
  return bytes;
}

std::vector<ViUInt16> fromBusOrder(const std::vector<std::uint8_t>& bytes) {
  // The division drops an odd last byte; move-out refuses such data before it gets here. Bytes BE
  // EF become 0xBE << 8 | 0xEF = 0xBEEF.
  std::vector<ViUInt16> elements(bytes.size() / 2);
  for (std::size_t i = 0; i < elements.size(); ++i)
    elements[i] = static_cast<ViUInt16>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return elements;
}

// Lines of 16 bytes, each led by the offset of its first element.
void hexDump(std::ostream& out, const std::vector<std::uint8_t>& bytes, ViUInt16 width, ViUInt32 offset,
             std::int32_t step) {
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    // Byte at belongs to element at / width, and elements lie step * width apart, so the width
    // cancels out and the distance is at * step. From offset 0x100 the second line (at = 16) reads
    // 0x110 with step 1 and 0x120 with step 2; with step 0 each line repeats 0x100.
    const std::uint64_t lineOffset = step == 0 ? offset : std::uint64_t{offset} + at * static_cast<std::uint64_t>(step);
    std::string line = hex(lineOffset, 8) + ":";
    for (std::size_t i = at; i < bytes.size() && i < at + 16; ++i) {
      // 16-bit elements print as one group, 1234 5678; the other widths put a space before each
      // byte.
      if (width != VI_WIDTH_16 || i % 2 == 0) line += ' ';
      char digits[4];
      std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
      line += digits;
    }
    out << line << "\n";
  }
}

// Hexadecimal words: pairs of digits, '_' ignored, a leading 0x allowed as everywhere else.
std::vector<std::uint8_t> hexWords(const Args& args, std::size_t first) {
  std::vector<std::uint8_t> bytes;
  // Bytes run on across words: for 16-bit elements DE AD and DEAD both give one element.
  for (std::size_t w = first; w < args.size(); ++w) {
    std::string_view word = args.word(w);
    // A bare 0x is too short to lose its prefix; its x then fails as a digit below.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.remove_prefix(2);
    std::string digits;
    for (char c : word)
      if (c != '_') digits += c;
    if (digits.size() % 2 != 0) args.usage("data word '" + args.word(w) + "' has an odd number of hex digits");
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      // The added 0x makes parseUnsigned() read the pair as hexadecimal; a plain 12 would be
      // decimal twelve. usage() must not return, since *byte is read next.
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
  // The count limit is the tighter one for 8- and 16-bit elements (0xFFFFFF * 2 is two bytes under
  // 32 MiB); this one stops 32-bit blocks above 8388608 elements and 64-bit ones above 4194304.
  if (std::size_t{count} * width > kMaxBytes) args.usage("the block is larger than 32 MiB");
  const std::int32_t step = increment(args, "--increment");
  const std::optional<std::string> file = args.option("--file");
  return [=](Session& s) {
    auto moveIn = s.need(s.exports().moveIn, "TELMOR_moveIn");
    const ViUInt32 at = offset.resolve(s);
    std::vector<std::uint8_t> bytes;
    if (width == VI_WIDTH_16) {
      // Typed storage is aligned for 16-bit integers; toBusOrder() then makes the bytes that the
      // dump and the file share.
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
    std::error_code error;
    // The error_code overload does not throw; for a path that does not exist it answers false, and
    // opening the stream decides.
    if (std::filesystem::is_directory(*file, error)) s.fail(*file + ": is a directory, not a file");
    // Clears an errno left by earlier calls, which systemReason() would otherwise report as the
    // cause.
    errno = 0;
    std::ofstream stream(*file, std::ios::binary);
    if (!stream) s.fail(*file + ": cannot be written" + systemReason());
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out a failure to write buffered data, such as a full disk; the stream's
    // destructor would drop it silently.
    if (!stream.flush()) s.fail(*file + ": cannot be written" + systemReason());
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
  // Hex words are checked for whole elements now; a file is read and checked only when the action
  // runs.
  if (!file && words.size() % width != 0) args.usage("the data is not a whole number of elements");
  return [=](Session& s) {
    auto moveOut = s.need(s.exports().moveOut, "TELMOR_moveOut");
    std::vector<std::uint8_t> bytes = words;
    if (file) {
      std::string content;
      std::string problem;
      if (!host::readBoundedFile(*file, kMaxBytes, content, problem)) s.fail(*file + ": " + problem);
      bytes.assign(content.begin(), content.end());
      if (bytes.size() % width != 0) s.fail(*file + ": not a whole number of " + std::to_string(width * 8) + "-bit elements");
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
  // There is no 32 MiB check here: the data does not enter a host buffer, so only the count limit
  // applies.
  const auto count = static_cast<ViUInt32>(args.number(5, "count", kMaxCount));
  const std::int32_t sourceStep = increment(args, "--src-increment");
  const std::int32_t destinationStep = increment(args, "--dest-increment");
  return [=](Session& s) {
    // Written to the error stream so that it stays out of the command's output; the move goes
    // ahead regardless.
    if (destinationSpace != sourceSpace)
      std::cerr << "telmor: " << s.current() << ": note: the request carries no destination space; the move stays in "
                << spaceName(sourceSpace) << "\n";
    s.check(s.need(s.exports().moveVXI, "TELMOR_moveVXI")(s.data(), sourceSpace, width, source.resolve(s), sourceStep,
                                                          count, destinationSpace, width, destination.resolve(s),
                                                          destinationStep));
  };
}

}  // namespace

// Each entry pairs its list of options with a prepare function that reads them by name; change the
// two together.
void addMoveCommands(std::vector<Command>& list) {
  list.push_back({"move-in", "move-in SPACE WIDTH OFFSET COUNT [--increment N] [--file FILE]",
                  "read COUNT elements from the bus (TELMOR_moveIn)",
                  "Shows them as a hex dump, or writes them to FILE.  Bytes are in the bus's order: a\n"
                  "16-bit element 0x1234 is 12 34.  --increment 1 (the default) reads consecutive\n"
                  "locations, 0 one location COUNT times.  COUNT is at most 0xFFFFFF.  The request\n"
                  "carries 24 bits of offset: A32 above 16 MiB (0xFFFFFF) is out of reach of block\n"
                  "moves; map a window there and use peek and poke.\n",
                  {"--increment", "--file"}, &prepareMoveIn});
  list.push_back({"move-out", "move-out SPACE WIDTH OFFSET (HEX... | --file FILE) [--increment N]",
                  "write elements to the bus (TELMOR_moveOut)",
                  "The data is hex digits in the bus's order, e.g. DEAD BEEF for the 16-bit elements\n"
                  "0xDEAD and 0xBEEF (a leading 0x is allowed), or the bytes of FILE (as move-in --file\n"
                  "writes them; at most 32 MiB).  --increment as for move-in.  Offsets reach 16 MiB, as\n"
                  "for move-in.\n",
                  {"--increment", "--file"}, &prepareMoveOut});
  list.push_back({"move-vxi",
                  "move-vxi WIDTH SRC-SPACE SRC-OFFSET DEST-SPACE DEST-OFFSET COUNT [--src-increment N]\n"
                  "         [--dest-increment N]",
                  "move COUNT elements within the VXI bus (TELMOR_moveVXI)",
                  "The interpreter moves the data; nothing crosses the GPIB.  The component's request\n"
                  "has no field for the destination space: the destination lies in the source's space.\n"
                  "--src-increment and --dest-increment: 1 (the default) consecutive locations, 0 one\n"
                  "location.  Offsets reach 16 MiB, as for move-in.\n",
                  {"--src-increment", "--dest-increment"}, &prepareMoveVxi});
}

}  // namespace telmor::cli
