// A simulated message-based instrument, driven byte by byte as Byte Available and Byte
// Request carry its messages: dialogues, properties, the error queue and its status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/instrument.h"
#include "sim/mainframe.h"

namespace telmor::sim {
namespace {

// A small meter: a real range 0.1-1000, a function of three, an integer count 1-1024, a
// label of at most 8 characters, a set-only trigger delay, and two fixed dialogues.
TextInterface meter() {
  TextInterface t;
  // *IDN? joins these four fields with commas and answers ACME,M1,42,2.0.
  t.identity = Identity{"ACME", "M1", "42", "2.0"};
  // Upper case marks the short form of a header, so MEAS:VOLT? and measure:voltage? both match the
  // first entry. An entry with std::nullopt is accepted without giving a response.
  t.dialogues = {{"MEASure:VOLTage?", "+1.5E+00"}, {"MEASure:CURRent?", "+2.5E-03"}, {"SYSTem:BEEPer", std::nullopt}};
  PropertyModel range;
  range.name = "range";
  range.query = "VOLTage:RANGe?";
  range.set = "VOLTage:RANGe";
  range.type = ValueType::Real;
  // The braces hold the type, then an integer, a real and a text slot; the type tells which slot
  // counts. Choice and Text both use the text slot.
  range.initial = {ValueType::Real, 0, 10.0, {}};
  range.minimum = 0.1;
  range.maximum = 1000;
  PropertyModel function;
  function.name = "function";
  function.query = "FUNCtion?";
  function.set = "FUNCtion";
  function.type = ValueType::Choice;
  function.choices = {"VOLTage", "CURRent", "RESistance"};
  function.initial = {ValueType::Choice, 0, 0, "VOLTage"};
  PropertyModel count;
  count.name = "count";
  count.query = "SAMPle:COUNt?";
  count.set = "SAMPle:COUNt";
  count.type = ValueType::Integer;
  count.initial = {ValueType::Integer, 1, 0, {}};
  count.minimum = 1;
  count.maximum = 1024;
  PropertyModel label;
  label.name = "label";
  label.query = "LABel?";
  label.set = "LABel";
  label.type = ValueType::Text;
  label.initial = {ValueType::Text, 0, 0, "none"};
  // The limit applies to the text after its quotes are resolved: say "hi" is 8 characters and just
  // fits, although its doubled quotes make it longer on the wire, while "much too long" has 13 and
  // is refused.
  label.maxLength = 8;
  PropertyModel delay;
  delay.name = "delay";
  // No query header is given, so TRIG:DEL? is answered with an undefined header error although
  // setting the delay works.
  delay.set = "TRIGger:DELay";
  delay.type = ValueType::Real;
  delay.initial = {ValueType::Real, 0, 0, {}};
  t.properties = {range, function, count, label, delay};
  return t;
}

// Sends `text` with END on its last byte.
void send(Instrument& in, const std::string& text) {
  // END goes with the byte at size() - 1, so an empty text sends nothing, not even END.
  for (std::size_t i = 0; i < text.size(); ++i)
    in.byteAvailable(static_cast<std::uint8_t>(text[i]), i + 1 == text.size());
}

// Reads the whole response; "" when there is none (which the instrument notes as -420).
std::string read(Instrument& in) {
  std::string out;
  // A byte is requested only while a response is pending, so reading after a command without a
  // response adds nothing to the error queue.
  while (in.responsePending()) {
    const auto byte = in.byteRequest();
    if (!byte) break;
    // The low eight bits are the data and kEnd is a flag above them. The byte is stored before the
    // flag is tested, because END comes with the last data byte and not after it.
    out.push_back(static_cast<char>(*byte & 0xFF));
    if ((*byte & Instrument::kEnd) != 0) break;
  }
  return out;
}

std::string ask(Instrument& in, const std::string& text) {
  send(in, text);
  return read(in);
}

// The error queue read until empty, numbers only.
std::vector<int> errors(Instrument& in) {
  std::vector<int> numbers;
  // Asking removes the oldest entry, so the loop leaves the queue empty. Read any waiting response
  // first, or the SYST:ERR? sent here discards it and adds a query interrupted error of its own.
  for (;;) {
    const std::string entry = ask(in, "SYST:ERR?\n");
    // stoi stops at the comma, so -113,"Undefined header" gives -113. An empty answer would make
    // it throw and fail the test.
    const int number = std::stoi(entry);
    if (number == 0) return numbers;
    numbers.push_back(number);
  }
}

class InstrumentTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no settings or errors carry over. The two
  // numbers do not show in *IDN? here because meter() has an identity.
  Instrument in{meter(), 0x5A2, 0x320};
};

TEST_F(InstrumentTest, DialoguesAndCommonCommandsAnswerInAnyCaseAndForm) {
  const struct {
    const char* command;
    const char* response;
  } cases[] = {
      {"*IDN?\n", "ACME,M1,42,2.0\n"},
      {"*idn?\n", "ACME,M1,42,2.0\n"},
      {"MEAS:VOLT?\n", "+1.5E+00\n"},
      {"measure:voltage?\n", "+1.5E+00\n"},
      {":Meas:Voltage?\r\n", "+1.5E+00\n"},
      {"SYST:BEEP\n", ""},
      {"MEAS:VOLT?;*OPC?\n", "+1.5E+00;1\n"},
      {"SYST:BEEP;MEAS:VOLT?\n", "+1.5E+00\n"},
      {"MEAS:VOLT?;CURR?\n", "+1.5E+00;+2.5E-03\n"},   // the second header continues the path
      {"MEAS:VOLT?;:MEAS:CURR?\n", "+1.5E+00;+2.5E-03\n"},
      {"MEAS:VOLT?;*OPC?;CURR?\n", "+1.5E+00;1;+2.5E-03\n"},  // a common command keeps the path
      {"VOLT:RANG?;RANG?\n", "10;10\n"},
      {"*TST?\n", "0\n"},
      {"*OPC?\n", "1\n"},
      {"*ESE 36;*ESE?\n", "36\n"},
      {"*SRE 255;*SRE?\n", "191\n"},  // bit 6 cannot be enabled
  };
  // The cases share one instrument, and ask() reads each response to its end, so none is left to
  // be interrupted by the next command. In the last case 255 less bit 6 (64) gives 191.
  for (const auto& c : cases) EXPECT_EQ(ask(in, c.command), c.response) << c.command;
  EXPECT_TRUE(errors(in).empty());
}

TEST_F(InstrumentTest, PropertiesTakeValuesWithinTypeAndLimitsAndRefuseTheRest) {
  const struct {
    const char* set;
    const char* query;
    const char* value;  // the response after the set
    int error;          // what the set put into the queue, 0 for nothing
  } cases[] = {
      {"VOLT:RANG 5", "VOLT:RANG?", "5", 0},
      {"volt:range 2.5e2", "VOLT:RANG?", "250", 0},
      {"VOLT:RANG MAX", "VOLT:RANG?", "1000", 0},
      {"VOLT:RANG MIN", "VOLT:RANG?", "0.1", 0},
      {"VOLT:RANG 2000", "VOLT:RANG?", "10", scpi::kDataOutOfRange},
      {"VOLT:RANG 0.01", "VOLT:RANG?", "10", scpi::kDataOutOfRange},
      {"VOLT:RANG ten", "VOLT:RANG?", "10", scpi::kDataTypeError},
      {"VOLT:RANG \"5\"", "VOLT:RANG?", "10", scpi::kDataTypeError},
      {"VOLT:RANG", "VOLT:RANG?", "10", scpi::kMissingParameter},
      {"VOLT:RANG 5,6", "VOLT:RANG?", "10", scpi::kParameterNotAllowed},
      {"FUNC CURR", "FUNC?", "CURR", 0},
      {"FUNC resistance", "FUNC?", "RES", 0},
      {"FUNC POWER", "FUNC?", "VOLT", scpi::kIllegalParameterValue},
      {"FUNC 3", "FUNC?", "VOLT", scpi::kDataTypeError},
      {"SAMP:COUN 512", "SAMP:COUN?", "512", 0},
      {"SAMP:COUN 1.5", "SAMP:COUN?", "1", scpi::kDataTypeError},
      {"SAMP:COUN 0", "SAMP:COUN?", "1", scpi::kDataOutOfRange},
      {"LAB 'probe 1'", "LAB?", "\"probe 1\"", 0},
      {"LAB \"say \"\"hi\"\"\"", "LAB?", "\"say \"\"hi\"\"\"", 0},
      {"LAB \"much too long\"", "LAB?", "\"none\"", scpi::kDataOutOfRange},
      {"LAB probe", "LAB?", "\"none\"", scpi::kDataTypeError},
      {"TRIG:DEL 0.5", "TRIG:DEL?", "", scpi::kUndefinedHeader},  // only a set form: the query is unknown
  };
  for (const auto& c : cases) {
    // A new instrument for each case makes a refused set visible as the initial value, such as 10
    // for the range after VOLT:RANG 2000.
    Instrument fresh{meter(), 0x5A2, 0x320};
    send(fresh, std::string(c.set) + "\n");
    // An empty value stands for no response at all, so no line feed is expected after it.
    EXPECT_EQ(ask(fresh, std::string(c.query) + "\n"), c.value + std::string(c.value[0] ? "\n" : "")) << c.set;
    const std::vector<int> expected = c.error != 0 ? std::vector<int>{c.error} : std::vector<int>{};
    // The queue is read after the query, so an error from the query counts as well: in the
    // TRIG:DEL case the set is accepted and the query causes the -113.
    EXPECT_EQ(errors(fresh), expected) << c.set;
  }
}

TEST_F(InstrumentTest, ResetRestoresDefaultsAndClearEmptiesTheQueue) {
  send(in, "VOLT:RANG 100;FUNC CURR;SAMP:COUN 9\n");
  send(in, "*RST\n");
  EXPECT_EQ(ask(in, "VOLT:RANG?;FUNC?;SAMP:COUN?\n"), "10;VOLT;1\n");
  send(in, "BOGUS\n");
  send(in, "*CLS\n");
  EXPECT_TRUE(errors(in).empty());
  // Both the command error bit from BOGUS and the power-on bit must be gone. Reading the error
  // queue just before does not set them again.
  EXPECT_EQ(ask(in, "*ESR?\n"), "0\n") << "*CLS clears the event status too";
}

TEST_F(InstrumentTest, ErrorQueueKeepsOrderOverflowsAndTakesTextsOfItsOwn) {
  send(in, "NOPE\n");
  send(in, "VOLT:RANG 1e9\n");
  // The control character spoils the whole message: the valid query before it gives no response,
  // and only -101 is queued.
  send(in, std::string("MEAS:VOLT?\x01\n"));
  EXPECT_EQ(ask(in, "SYST:ERR?\n"), "-113,\"Undefined header\"\n");
  EXPECT_EQ(ask(in, "SYST:ERR?\n"), "-222,\"Data out of range\"\n");
  EXPECT_EQ(ask(in, "SYST:ERR:NEXT?\n"), "-101,\"Invalid character\"\n");
  EXPECT_EQ(ask(in, "SYST:ERR?\n"), "0,\"No error\"\n");

  // Forty errors must exceed kCapacity for this to test the overflow. The oldest entries stay, and
  // the last place holds the overflow error in place of the errors that did not fit.
  for (int i = 0; i < 40; ++i) send(in, "NOPE\n");
  const std::vector<int> numbers = errors(in);
  // This is an ASSERT because front() and back() below are undefined on an empty vector.
  ASSERT_EQ(numbers.size(), ErrorQueue::kCapacity);
  EXPECT_EQ(numbers.front(), scpi::kUndefinedHeader);
  EXPECT_EQ(numbers.back(), scpi::kQueueOverflow);

  TextInterface t = meter();
  // Texts are replaced by error number, and 0 replaces the text given for an empty queue.
  t.errorTexts = {{scpi::kUndefinedHeader, "Unknown command"}, {0, "All well"}};
  Instrument own{t, 1, 2};
  send(own, "NOPE\n");
  EXPECT_EQ(ask(own, "SYST:ERR?\n"), "-113,\"Unknown command\"\n");
  EXPECT_EQ(ask(own, "SYST:ERR?\n"), "0,\"All well\"\n");
}

TEST_F(InstrumentTest, StatusByteFollowsTheQueueTheResponseAndTheEnables) {
  EXPECT_EQ(in.statusByte(), 0);
  send(in, "*IDN?\n");
  EXPECT_EQ(in.statusByte(), kStbMav);
  ASSERT_TRUE(in.byteRequest().has_value());
  EXPECT_EQ(in.statusByte(), kStbMav) << "MAV stays until the last byte is read";
  read(in);
  EXPECT_EQ(in.statusByte(), 0);

  send(in, "NOPE\n");
  EXPECT_EQ(in.statusByte(), kStbErrorQueue);
  // 36 is 32 for the event summary plus 4 for the error queue. MAV (16) is not in it, since the
  // response is still being put together when *STB? is evaluated.
  EXPECT_EQ(ask(in, "*ESE 32;*STB?\n"), "36\n") << "a command error sets ESR bit 5, enabled into ESB";
  // 160 is 128 for power on plus 32 for the command error. Reading the register clears it, which
  // is why the summary bit is gone from the status byte on the next line.
  EXPECT_EQ(ask(in, "*ESR?\n"), "160\n") << "command error and power on";
  EXPECT_EQ(in.statusByte(), kStbErrorQueue);
  // Emptying the queue clears its status bit, so that the polls below see MAV and RQS alone.
  errors(in);

  // Service request on MAV: RQS is set as the response arrives and cleared by the poll.
  send(in, "*SRE 16\n");
  EXPECT_FALSE(in.requestingService());
  send(in, "*IDN?\n");
  EXPECT_TRUE(in.requestingService());
  // statusByte() only looks: the poll that follows still finds the request, and it is the poll
  // that clears it.
  EXPECT_EQ(in.statusByte(), kStbMav | kStbRqs) << "MSS in *STB?";
  EXPECT_EQ(in.poll(), kStbMav | kStbRqs);
  EXPECT_FALSE(in.requestingService());
  EXPECT_EQ(in.poll(), kStbMav) << "RQS is read once; MAV stays";
  read(in);
  EXPECT_EQ(in.poll(), 0);
}

TEST_F(InstrumentTest, AnUnreadResponseIsDiscardedByTheNextCommandAndAReadWithoutQueryIsNoted) {
  send(in, "*IDN?\n");
  EXPECT_EQ(ask(in, "FUNC?\n"), "VOLT\n");
  EXPECT_FALSE(in.byteRequest().has_value());
  // The order shows that the interruption came first, then the read with nothing to send. The
  // extra parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(errors(in), (std::vector<int>{scpi::kQueryInterrupted, scpi::kQueryUnterminated}));
}

TEST_F(InstrumentTest, ClearDropsAPartialCommandAndTheResponse) {
  in.byteAvailable('*', false);
  in.byteAvailable('I', false);
  in.clear();
  send(in, "FUNC?\n");
  // Discarding the response this way is no query error, unlike discarding it with a new command,
  // so the queue is still empty at the end.
  in.clear();
  EXPECT_FALSE(in.responsePending());
  EXPECT_EQ(ask(in, "*IDN?\n"), "ACME,M1,42,2.0\n");
  EXPECT_TRUE(errors(in).empty());
}

TEST_F(InstrumentTest, TerminationsEndCommandsAsDescribed) {
  // Either (the default): a line feed or END ends a command.
  in.byteAvailable('*', false);
  for (char c : std::string("OPC?")) in.byteAvailable(static_cast<std::uint8_t>(c), false);
  in.byteAvailable('\n', false);
  EXPECT_EQ(read(in), "1\n");
  // There is no line feed here; END on the question mark completes the command.
  EXPECT_EQ(ask(in, "*OPC?"), "1\n");

  TextInterface t = meter();
  t.commandEnd = CommandEnd::LineFeed;
  t.responseTerminator = "\r\n";
  Instrument lf{t, 1, 2};
  send(lf, "*OPC?");
  EXPECT_FALSE(lf.responsePending()) << "END alone does not end a command";
  // The five bytes sent before are still held, and the line feed completes them.
  send(lf, "\n");
  EXPECT_EQ(read(lf), "1\r\n");

  t.commandEnd = CommandEnd::End;
  t.responseTerminator = "";
  Instrument end{t, 1, 2};
  for (char c : std::string("*OPC?\n")) end.byteAvailable(static_cast<std::uint8_t>(c), false);
  EXPECT_FALSE(end.responsePending()) << "a line feed is white space";
  // The closing byte may itself be white space: END on it runs the *OPC? received so far. With an
  // empty terminator the response is the bare 1.
  end.byteAvailable(' ', true);
  EXPECT_EQ(read(end), "1");
}

TEST_F(InstrumentTest, BadInputGivesAnErrorAndTheNextQueryIsAnswered) {
  const std::string huge(Instrument::kInputLimit + 1, 'A');
  const struct {
    // A std::string with an explicit length of 7 keeps the zero byte inside *IDN?; a plain C
    // string would end there.
    std::string command;
    int error;
  } cases[] = {
      {huge + "\n", scpi::kInputBufferOverrun},
      {std::string("*IDN?\0\n", 7), scpi::kInvalidCharacter},
      {"FUNC \xC3\xA9\n", scpi::kInvalidCharacter},
      {"LAB \"open\n", scpi::kStringDataError},
      {"FUNC\n", scpi::kMissingParameter},
      {";;\n", 0},
      {"*IDN? 5\n", scpi::kParameterNotAllowed},
      {"*ESE 300\n", scpi::kDataOutOfRange},
  };
  for (const auto& c : cases) {
    Instrument fresh{meter(), 1, 2};
    send(fresh, c.command);
    // The failure message is cut to 20 characters because the overrun case is longer than
    // kInputLimit.
    EXPECT_FALSE(fresh.responsePending()) << c.command.substr(0, 20);
    EXPECT_EQ(errors(fresh), c.error != 0 ? std::vector<int>{c.error} : std::vector<int>{}) << c.command.substr(0, 20);
    // The same instrument must answer again, so nothing of the bad message may remain in its
    // input, not even the rest of an overlong one.
    EXPECT_EQ(ask(fresh, "*IDN?\n"), "ACME,M1,42,2.0\n");
  }
}

TEST_F(InstrumentTest, AResponseOfAnyLengthComesWhole) {
  TextInterface t;
  // 1 << 20 is 1,048,576 characters, and the terminator is added to them.
  const std::string big(1 << 20, 'x');
  t.dialogues = {{"DATA?", big}};
  Instrument data{t, 1, 2};
  EXPECT_EQ(ask(data, "DATA?\n"), big + "\n");
}

TEST_F(InstrumentTest, WithoutDescriptionTheCommonCommandsAnswerAndIdentifyByNumbers) {
  Instrument plain{TextInterface{}, 0x5A2, 0x320};
  // Without an identity the two constructor numbers are given in hexadecimal, followed by 0 for
  // the other two fields.
  EXPECT_EQ(ask(plain, "*IDN?\n"), "0x5A2,0x320,0,0\n");
  TextInterface none;
  none.commonCommands = false;
  Instrument bare{none, 1, 2};
  send(bare, "*IDN?\n");
  // Switching off the common commands leaves SYST:ERR? working, which errors() relies on here.
  EXPECT_EQ(errors(bare), std::vector<int>{scpi::kUndefinedHeader});
}

}  // namespace
}  // namespace telmor::sim
