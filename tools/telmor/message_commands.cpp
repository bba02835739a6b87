// Message-based instruments: text to and from the instrument at a logical address, at the
// GPIB address that the component's device information gives for it, through the VISA
// library itself.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "numbers.h"
#include "text_session.h"

namespace telmor::cli {
namespace {

// Exchanges text with message-based instruments and prints what they answer. Each prepare function
// checks the address, message and timeout up front and returns an action holding copies of them.
// When the action runs, it opens a TextSession for the logical address and writes, reads or polls
// through it; the object lasts for that one command only. Responses pass through printable()
// before they are shown, and the error-queue loop also examines its entries in that form. The
// limit here keeps that loop finite when an instrument never reports an empty queue.
constexpr int kMostErrors = 1000;  // error-queue entries read before giving up

// The words after LA as one message, ended by a line feed.
std::string message(const Args& args, std::size_t from) {
  // The words are joined by single spaces, so spacing survives only inside a quoted word. The
  // check for an empty text still matters after the word count has passed: ask 16 "" has two words
  // but nothing to send.
  std::string text;
  for (std::size_t i = from; i < args.size(); ++i) text += (i > from ? " " : "") + args.word(i);
  if (text.empty()) args.usage("a message to send is missing");
  return text + "\n";
}

// Without the option the result is empty rather than a number, which leaves the choice of timeout
// to TextSession. The upper bound is the largest 32-bit value, so the cast loses nothing.
std::optional<ViUInt32> timeout(const Args& args) {
  if (!args.option("--timeout")) return std::nullopt;
  return static_cast<ViUInt32>(args.signedOption("--timeout", 0, 0xFFFFFFFF, 0));
}

// A response as one line: the final line end taken off, control characters shown as \xNN.
std::string printable(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string out;
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative: it would compare as below 0x20
    // and be printed with extra F digits.
    const auto byte = static_cast<unsigned char>(c);
    // Tabs stay as they are. An escape character becomes \x1B, and bytes from 0x7F up are escaped
    // too, so a UTF-8 letter shows as several codes.
    if ((byte < 0x20 && c != '\t') || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  // Exactly one line feed is put back, so even an empty response prints a line.
  return out + "\n";
}

// The word limits count the address as well as the text. Write and read use the same TextSession,
// so the answer is read where the question was sent.
Action prepareAsk(const Args& args) {
  args.expect(2, 1000);
  const ViUInt16 la = args.logicalAddress(0);
  const std::string text = message(args, 1);
  const auto wait = timeout(args);
  return [=](Session& s) {
    TextSession instrument(s, la, wait);
    instrument.write(text);
    s.out << printable(instrument.read());
  };
}

// The TextSession is a temporary that ends with the statement, right after the write.
Action prepareWrite(const Args& args) {
  args.expect(2, 1000);
  const ViUInt16 la = args.logicalAddress(0);
  const std::string text = message(args, 1);
  const auto wait = timeout(args);
  return [=](Session& s) { TextSession(s, la, wait).write(text); };
}

Action prepareRead(const Args& args) {
  args.expect(1, 1);
  const ViUInt16 la = args.logicalAddress(0);
  const auto wait = timeout(args);
  return [=](Session& s) {
    TextSession instrument(s, la, wait);
    s.out << printable(instrument.read());
  };
}

// Prints the whole byte and then names the bits it knows: 0x50 is followed by "MAV, RQS". A set
// bit without a name shows only in the number, and the parentheses are left out when no named bit
// is set.
Action prepareStatusByte(const Args& args) {
  args.expect(1, 1);
  const ViUInt16 la = args.logicalAddress(0);
  const auto wait = timeout(args);
  return [=](Session& s) {
    const ViUInt16 stb = TextSession(s, la, wait).statusByte();
    std::string bits;
    const struct {
      unsigned bit;
      const char* name;
    } names[] = {{0x04, "error queue"}, {0x10, "MAV"}, {0x20, "ESB"}, {0x40, "RQS"}};
    for (const auto& n : names) {
      if ((stb & n.bit) != 0) bits += (bits.empty() ? "" : ", ") + std::string(n.name);
    }
    s.out << hex(stb, 2) << (bits.empty() ? "" : " (" + bits + ")") << "\n";
  };
}

// Each pass asks for one entry and prints it before asking for the next, so entries already read
// are shown even if a later exchange fails.
Action prepareErrors(const Args& args) {
  args.expect(1, 1);
  const ViUInt16 la = args.logicalAddress(0);
  const auto wait = timeout(args);
  return [=](Session& s) {
    TextSession instrument(s, la, wait);
    for (int i = 0; i < kMostErrors; ++i) {
      instrument.write("SYST:ERR?\n");
      const std::string entry = printable(instrument.read());
      // rfind with position 0 tests only the start of the entry. The comma belongs to the test, so
      // that just the code 0 matches, with or without a plus sign; -113 does not.
      const bool none = entry.rfind("0,", 0) == 0 || entry.rfind("+0,", 0) == 0;
      // The closing "no error" entry is printed only when it is the first answer, so an empty
      // queue still gives one line and a filled one ends with its last real error.
      if (none && i > 0) return;
      s.out << entry;
      if (none) return;
    }
    // Reached only when none of the 1000 answers was the "no error" entry.
    s.fail("the error queue did not empty after " + std::to_string(kMostErrors) + " entries");
  };
}

}  // namespace

// Every command lists --timeout among its options, the list that is handed to Args with the words
// and that timeout() relies on. A new command using timeout() has to list it too.
void addMessageCommands(std::vector<Command>& list) {
  list.push_back({"ask", "ask LA TEXT... [--timeout MS]", "send TEXT to a message-based instrument and print its response",
                  "The instrument at logical address LA is reached at the controller's GPIB address and\n"
                  "the instrument's secondary address, as its device information (TELMOR_getDevInfo)\n"
                  "gives them, through the VISA library: the words of TEXT joined by spaces and ended by\n"
                  "a line feed, e.g. ask 16 '*IDN?'.  --timeout MS sets the VISA timeout (default 2000).\n",
                  {"--timeout"}, &prepareAsk});
  list.push_back({"write", "write LA TEXT... [--timeout MS]", "send TEXT to a message-based instrument",
                  "As ask, without reading a response: e.g. write 16 VOLT:RANG 100.\n", {"--timeout"}, &prepareWrite});
  list.push_back({"read", "read LA [--timeout MS]", "print the response a message-based instrument has waiting",
                  "Times out (VI_ERROR_TMO) when the instrument has nothing to answer.\n", {"--timeout"},
                  &prepareRead});
  list.push_back({"stb", "stb LA [--timeout MS]", "the status byte of a message-based instrument (serial poll)",
                  "viReadSTB on the instrument's GPIB address: bit 2 error queue not empty, bit 4 MAV\n"
                  "(a response waits), bit 5 ESB (an enabled standard event), bit 6 RQS (the instrument\n"
                  "asks for service; the poll clears it).\n",
                  {"--timeout"}, &prepareStatusByte});
  list.push_back({"errors", "errors LA [--timeout MS]", "read a message-based instrument's error queue until it is empty",
                  "Asks SYST:ERR? until the instrument answers 0 (no error) and prints every entry.\n",
                  {"--timeout"}, &prepareErrors});
}

}  // namespace telmor::cli
