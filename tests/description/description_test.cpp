// Tests of the mainframe description reader: the example file, defaults, and every kind
// of bad file refused with its file, line and problem.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

#include "sim/description.h"
#include "sim/vxi_bus.h"

namespace telmor::sim {
namespace {

// The folder is a macro supplied from outside the source, so the test does not depend on the
// directory it is started in.
const std::string kExample = std::string(TELMOR_EXAMPLES_DIR) + "/mainframe.toml";

// The smallest description: a controller and nothing else.
constexpr const char* kController = R"([controller]
logical_address = 0
manufacturer = 0x5A0
model = 0x101
class = "message"
)";

// Compares field by field, so that a failure names the member that differs. An ASSERT in here ends
// this function but not the calling test, which goes on with the next device.
void expectSameDevice(const DeviceModel& got, const DeviceModel& want) {
  // The same checks run for many devices; the name in the failure output tells which one differed.
  SCOPED_TRACE(want.name);
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.logicalAddress, want.logicalAddress);
  EXPECT_EQ(got.slot, want.slot);
  EXPECT_EQ(got.manufacturer, want.manufacturer);
  EXPECT_EQ(got.modelCode, want.modelCode);
  EXPECT_EQ(got.deviceClass, want.deviceClass);
  EXPECT_EQ(got.memorySpace, want.memorySpace);
  EXPECT_EQ(got.memoryBase, want.memoryBase);
  EXPECT_EQ(got.memorySize, want.memorySize);
  EXPECT_EQ(got.commander, want.commander);
  EXPECT_EQ(got.secondary, want.secondary);
  EXPECT_EQ(got.registers, want.registers);
  // The sizes must agree before the loop, which indexes both lists with the length of one.
  ASSERT_EQ(got.memory.size(), want.memory.size());
  for (std::size_t i = 0; i < got.memory.size(); ++i) {
    EXPECT_EQ(got.memory[i].offset, want.memory[i].offset);
    EXPECT_EQ(got.memory[i].bytes, want.memory[i].bytes);
  }
  EXPECT_EQ(got.wordSerial, want.wordSerial);
  EXPECT_EQ(got.onBackplane, want.onBackplane);
  ASSERT_EQ(got.text.has_value(), want.text.has_value());
  // After the ASSERT both devices have a text interface or neither has, so testing one is enough
  // before both are dereferenced.
  if (!got.text) return;
  const TextInterface& g = *got.text;
  const TextInterface& w = *want.text;
  ASSERT_EQ(g.identity.has_value(), w.identity.has_value());
  if (g.identity) {
    // The four parts are joined into one string, so a single failure shows the whole identity of
    // each side.
    EXPECT_EQ(g.identity->manufacturer + "," + g.identity->model + "," + g.identity->serial + "," + g.identity->firmware,
              w.identity->manufacturer + "," + w.identity->model + "," + w.identity->serial + "," + w.identity->firmware);
  }
  ASSERT_EQ(g.dialogues.size(), w.dialogues.size());
  for (std::size_t i = 0; i < g.dialogues.size(); ++i) {
    EXPECT_EQ(g.dialogues[i].command, w.dialogues[i].command);
    EXPECT_EQ(g.dialogues[i].response, w.dialogues[i].response);
  }
  ASSERT_EQ(g.properties.size(), w.properties.size());
  for (std::size_t i = 0; i < g.properties.size(); ++i) {
    const PropertyModel& a = g.properties[i];
    const PropertyModel& b = w.properties[i];
    EXPECT_EQ(a.name + " " + a.query + " " + a.set, b.name + " " + b.query + " " + b.set);
    EXPECT_EQ(a.type, b.type);
    // The integer, real and text members are compared whatever the property's type, so a value
    // read into the wrong one is noticed too.
    EXPECT_EQ(a.initial.integer, b.initial.integer);
    EXPECT_EQ(a.initial.real, b.initial.real);
    EXPECT_EQ(a.initial.text, b.initial.text);
    EXPECT_EQ(a.minimum, b.minimum);
    EXPECT_EQ(a.maximum, b.maximum);
    EXPECT_EQ(a.choices, b.choices);
  }
  EXPECT_EQ(g.commandEnd, w.commandEnd);
  EXPECT_EQ(g.responseTerminator, w.responseTerminator);
}

TEST(Description, ExampleHoldsTheBuiltInMainframeAndTheFeaturesItLacks) {
  std::string error;
  // `error` is filled when the result is empty, which is why it is printed with the failed
  // assertion.
  const std::optional<Description> d = readDescription(kExample, error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->interfaceName, "GPIB0");
  EXPECT_EQ(d->board, 0);
  EXPECT_EQ(d->primary, 9);

  const Mainframe builtIn = defaultMainframe();
  // The example repeats the built-in devices first and in the same order, then adds two. The sizes
  // must be right before the loop below pairs the devices by index.
  ASSERT_EQ(d->mainframe.devices.size(), builtIn.devices.size() + 2);
  for (std::size_t i = 0; i < builtIn.devices.size(); ++i) expectSameDevice(d->mainframe.devices[i], builtIn.devices[i]);
  EXPECT_EQ(d->mainframe.backplane.values, builtIn.backplane.values);

  // The two added devices are reached by fixed index, so inserting a device ahead of them in the
  // example file means changing 6 and 7 here.
  const DeviceModel& scope = d->mainframe.devices[6];
  EXPECT_EQ(scope.name, "SCOPE");
  EXPECT_EQ(scope.secondary, 6);
  const DeviceModel& remote = d->mainframe.devices[7];
  EXPECT_EQ(remote.logicalAddress, 64);
  EXPECT_EQ(remote.slot, kNoSlot);
  // Described but not on the backplane: the reader keeps the device, while the bus built from it
  // further down must not show it as present.
  EXPECT_FALSE(remote.onBackplane);

  // What the bus makes of it: standard registers, the overrides on top, memory contents.
  VxiBus bus(d->mainframe);
  EXPECT_EQ(bus.peekRegister(48, kRegId), 0x8000 | 0x5A6);  // message-based (10), A16/A24 (00)
  // The top four bits hold the code for the memory size and the lower twelve the model, so 0x077
  // stays readable below the code.
  EXPECT_EQ(bus.peekRegister(48, kRegDeviceType), (requiredMemoryCode(MemorySpace::A24, 0x10000) << 12) | 0x077);
  // The register holds the upper 16 of the 24 address bits: 0x300000 >> 8 = 0x3000.
  EXPECT_EQ(bus.peekRegister(48, kRegOffset), 0x3000);
  // This register and the next get their values from the description's `registers` list, on top of
  // those the bus works out itself.
  EXPECT_EQ(bus.peekRegister(48, 0x20), 0xA5A5);
  EXPECT_EQ(bus.peekRegister(48, 0x3E), 0x0001);
  std::uint8_t head[4] = {};
  std::uint8_t tail[4] = {};
  ASSERT_TRUE(bus.readMemory(VI_A24_SPACE, 0x300000, head));
  // The memory covers 0x10000 bytes from 0x300000, so its last four start at 0x30FFFC. Reading
  // both ends shows that offsets count from the base and that contents may reach the very last
  // byte.
  ASSERT_TRUE(bus.readMemory(VI_A24_SPACE, 0x30FFFC, tail));
  EXPECT_EQ((std::vector<std::uint8_t>(head, head + 4)), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ((std::vector<std::uint8_t>(tail, tail + 4)), (std::vector<std::uint8_t>{0xCA, 0xFE, 0xF0, 0x0D}));
  // at() throws when the key is missing, so an unread word-serial entry fails the test instead of
  // passing as 0.
  EXPECT_EQ(scope.wordSerial.at(0x00FF0001), 0xCAFEF00Du);
  EXPECT_FALSE(bus.present(64));
}

// Just the controller's four required keys are given. What is checked below is therefore the
// reader's own choice, and a changed default has to be changed here too.
TEST(Description, LeftOutKeysTakeTheirDefaults) {
  std::string error;
  const std::optional<Description> d = parseDescription(kController, "small.toml", error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->interfaceName, "GPIB0");
  EXPECT_EQ(d->primary, 9);
  ASSERT_EQ(d->mainframe.devices.size(), 1u);
  const DeviceModel& c = d->mainframe.devices[0];
  // The default name is "LA" followed by the logical address, here 0.
  EXPECT_EQ(c.name, "LA0");
  EXPECT_EQ(c.slot, kNoSlot);
  EXPECT_EQ(c.secondary, kNoSecondary);
  EXPECT_EQ(c.commander, kTopLevel);
  EXPECT_EQ(c.memorySpace, MemorySpace::None);
  EXPECT_TRUE(c.onBackplane);
  // Without a [backplane] table the values are those of the built-in mainframe, not zeros.
  EXPECT_EQ(d->mainframe.backplane.values, defaultMainframe().backplane.values);
}

TEST(Description, TextInterfaceTakesEveryKey) {
  // The raw string hands \r\n to the TOML parser as an escape sequence; the parser turns it into
  // the two characters compared further down.
  const std::string text = std::string(kController) + R"(
[controller.text]
identity = { manufacturer = "SIM", model = "CTRL" }
common_commands = false
command_end = "lf"
response_terminator = "\r\n"
dialogues = [ { command = "STATus?", response = "OK" }, { command = "RESet" } ]
errors = { "-113" = "Unknown command", "0" = "Fine" }

[[controller.text.properties]]
name = "count"
query = "COUNt?"
set = "COUNt"
type = "integer"
default = 3
min = 1
max = 9

[[controller.text.properties]]
name = "mode"
set = "MODE"
type = "choice"
values = ["FAST", "SLOW"]
default = "slow"

[[controller.text.properties]]
name = "note"
query = "NOTE?"
type = "text"
default = ""
max_length = 4
)";
  std::string error;
  const std::optional<Description> d = parseDescription(text, "text.toml", error);
  ASSERT_TRUE(d) << error;
  // The references taken below need the text interface to exist, so its absence must end the test
  // here.
  ASSERT_TRUE(d->mainframe.devices[0].text);
  const TextInterface& t = *d->mainframe.devices[0].text;
  ASSERT_TRUE(t.identity);
  EXPECT_EQ(t.identity->manufacturer, "SIM");
  // The description gives no serial number, so this is the default.
  EXPECT_EQ(t.identity->serial, "0");
  EXPECT_FALSE(t.commonCommands);
  EXPECT_EQ(t.commandEnd, CommandEnd::LineFeed);
  EXPECT_EQ(t.responseTerminator, "\r\n");
  ASSERT_EQ(t.dialogues.size(), 2u);
  EXPECT_EQ(t.dialogues[0].response, "OK");
  // A command that is no query has no response at all, which is kept apart from an empty one.
  EXPECT_FALSE(t.dialogues[1].response);
  // TOML keys are strings; the reader turns "-113" into the number used for the lookup.
  EXPECT_EQ(t.errorTexts.at(-113), "Unknown command");
  ASSERT_EQ(t.properties.size(), 3u);
  EXPECT_EQ(t.properties[0].initial.integer, 3);
  // Limits are held as real numbers even for an integer property.
  EXPECT_EQ(t.properties[0].maximum, 9.0);
  // The default "slow" matches the value "SLOW" regardless of case, and the spelling in the list
  // of values is the one stored.
  EXPECT_EQ(t.properties[1].initial.text, "SLOW") << "a choice keeps the form its values give";
  // This property can be set but not queried; a form left out is an empty string.
  EXPECT_TRUE(t.properties[1].query.empty());
  EXPECT_EQ(t.properties[2].maxLength, 4u);
}

TEST(Description, InterfaceNamesTheBoard) {
  std::string error;
  // The appended keys belong to [controller], the last table opened in kController. The name is
  // changed to upper case and the board number is read from its end. 30 is the highest primary
  // address accepted; the bad cases refuse 31.
  const std::optional<Description> d =
      parseDescription(std::string(kController) + "interface = \"gpib3\"\nprimary = 30\n", "b.toml", error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->interfaceName, "GPIB3");
  EXPECT_EQ(d->board, 3);
  EXPECT_EQ(d->primary, 30);
}

// A bad description: its text, with "#<" at the end of the line the message must name, and
// a piece of the message.
struct BadCase {
  // Also the source of the test's name, where every character other than a letter or digit becomes
  // '_'. Two cases must therefore differ in more than punctuation.
  const char* what;
  std::string text;
  // An empty piece is found in any message; the syntax case uses this because its wording is not
  // fixed here.
  const char* message;
};

std::string device(const std::string& keys) {
  return "[[device]]\nlogical_address = 8\nmanufacturer = 0x5A1\nmodel = 0x210\nclass = \"register\"\n" + keys;
}

// A message-based device with `keys` in its [device.text] table.
std::string texted(const std::string& keys) {
  // The string ends inside [device.text], so `keys` extend that table, and whatever follows must
  // open a table of its own. The logical address 16 is quoted in expected messages, and the
  // message class is needed because a text interface is refused on other devices.
  return "[[device]]\nlogical_address = 16\nmanufacturer = 1\nmodel = 1\nclass = \"message\"\nsecondary = 2\n"
         "[device.text]\n" + keys;
}

// The same with one property, its keys given.
std::string property(const std::string& keys) {
  return texted("") + "[[device.text.properties]]\nname = \"p\"\n" + keys;
}

// `count` register-based devices from `firstAddress` on, each with a secondary address
// when asked.
std::string many(int count, int firstAddress, bool withSecondaries) {
  // The text starts with the controller at logical address 0, so the result describes count + 1
  // devices.
  std::string text = kController;
  for (int i = 0; i < count; ++i) {
    text += "[[device]]\nlogical_address = " + std::to_string(firstAddress + i) +
            "\nmanufacturer = 1\nmodel = 1\nclass = \"register\"\n";
    // Numbering starts at 1, so 30 devices take secondary addresses 1 to 30.
    if (withSecondaries) text += "secondary = " + std::to_string(i + 1) + "\n";
  }
  return text;
}

// Marks the line of the last occurrence of `what`.
std::string markedAt(std::string text, const std::string& what) {
  // `what` must occur in the text and a line end must follow it; otherwise find() gives npos and
  // insert() throws. Taking the last occurrence marks the final device when many are described.
  const std::size_t at = text.rfind(what);
  // The marker goes in front of the line end. It starts with '#', so to the TOML parser it is a
  // comment and changes nothing in the description.
  return text.insert(text.find('\n', at), " #<");
}

// Lines count from 1, as in the reader's messages, so 0 can mean that no marker was found. For
// "a\nb #<\n" the result is 2. If there are several markers, the last one counts.
int markedLine(const std::string& text) {
  int line = 1;
  int marked = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The marker is looked for before the line end is counted, so it belongs to the line it stands
    // on. Near the end of the text compare() just takes fewer characters and does not match.
    if (text.compare(i, 2, "#<") == 0) marked = line;
    if (text[i] == '\n') ++line;
  }
  return marked;
}

TEST(Description, EveryLogicalAddressFitsTheListTheComponentReads) {
  std::string error;
  // 239 devices from address 1 and the controller at 0 take 0 to 239. Logical address 240 stays
  // free for the interpreter, so the description is accepted.
  const std::optional<Description> d = parseDescription(many(239, 1, false), "full.toml", error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->mainframe.devices.size(), 240u);
}

// A std::string, so that the cases can write C + "..."; two character pointers cannot be joined
// with +.
const std::string C = kController;

TEST(Description, LogicalAddressesAboveTheInterpretersRangeMayAllBeTaken) {
  // 0 to 239 and 241 to 255: 240 stays for the interpreter.
  std::string text = many(239, 1, false);
  // The fifteen addresses 241 to 255 join the 240 devices already there, which gives 255. They are
  // no use to the interpreter, which needs one from 0 to 240, so taking them all is allowed.
  for (int la = 241; la <= 255; ++la)
    text += "[[device]]\nlogical_address = " + std::to_string(la) + "\nmanufacturer = 1\nmodel = 1\nclass = \"register\"\n";
  std::string error;
  const std::optional<Description> d = parseDescription(text, "full.toml", error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->mainframe.devices.size(), 255u);
}

TEST(Description, AByteOrderMarkIsSkipped) {
  std::string error;
  // The mark is put in front of the whole text, the one place where it is accepted. The key after
  // kController shows that the rest is still read.
  const std::optional<Description> d = parseDescription("\xEF\xBB\xBF" + C + "slot = 9\n", "bom.toml", error);
  ASSERT_TRUE(d) << error;
  EXPECT_EQ(d->mainframe.devices.front().slot, 9);
  // Anywhere else it is a non-ASCII character like any other.
  EXPECT_FALSE(parseDescription(C + "\xEF\xBB\xBF", "bom.toml", error));
  EXPECT_EQ(error, "bom.toml:6:1: a non-ASCII character; description files are ASCII text");
}

// Each BadCase becomes one test, so a failing description is reported by name and does not stop
// the others.
class BadDescription : public testing::TestWithParam<BadCase> {};

TEST_P(BadDescription, IsRefusedWithFileLineAndProblem) {
  const BadCase& c = GetParam();
  std::string error;
  const std::optional<Description> d = parseDescription(c.text, "bad.toml", error);
  EXPECT_FALSE(d) << "accepted";
  const int line = markedLine(c.text);
  ASSERT_GT(line, 0) << "case without a marked line";
  EXPECT_EQ(error.rfind("bad.toml:" + std::to_string(line) + ":", 0), 0u) << error;
  EXPECT_NE(error.find(c.message), std::string::npos) << error;
  // Callers get the problem as one line, so text taken from the description must not bring a line
  // end into it.
  EXPECT_EQ(error.find('\n'), std::string::npos) << "not one line: " << error;
}

// The marker shows which line the reader blames. A missing key points to the header of its table,
// a bad value to its own line. A clash points to the later entry, which is why arrays with two
// entries are split over two lines. A commander loop is reported at the first device in it. In the
// degree sign case the literal is split before the C, because C is a hexadecimal digit and would
// otherwise extend the escape \xB0. The interpreter identity 0xFF6 and 0xFFC5 is 4086 and 65477 in
// decimal.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDescription,
    testing::Values(
        BadCase{"syntax", C + "slot = = 3 #<\n", ""},
        // Refused before toml++ sees them (it cannot classify some of them safely).
        BadCase{"non-ASCII in a key", C + "\xEF\xBA\xBF = 1 #<\n", "a non-ASCII character; description files are ASCII"},
        BadCase{"non-ASCII in a string", C + "slot = 2\nname = \"\xCF\x89\" #<\n", "a non-ASCII character"},
        BadCase{"non-ASCII in a comment", C + "slot = 2 # 25 \xC2\xB0" "C #<\n", "a non-ASCII character"},
        BadCase{"unknown top key", C + "colour = 3 #<\n", "unknown key 'colour'"},
        BadCase{"unknown controller key", C + "speed = 3 #<\n", "unknown key 'speed' in [controller]"},
        BadCase{"unknown device key", C + device("colour = 1 #<\n"), "unknown key 'colour' in [[device]] #1"},
        BadCase{"no controller", "[[device]] #<\nlogical_address = 8\n", "needs the key 'controller'"},
        BadCase{"controller not a table", "controller = 1 #<\n", "must be a table"},
        BadCase{"missing required key", C + "[[device]] #<\nlogical_address = 8\nclass = \"register\"\nmodel = 1\n",
                "needs the key 'manufacturer'"},
        BadCase{"string for integer", C + device("slot = \"2\" #<\n"), "'slot' in [[device]] #1 (logical address 8) must be an integer, not a string"},
        BadCase{"float for integer", C + device("slot = 2.5 #<\n"), "must be an integer, not a floating-point number"},
        BadCase{"logical address too big",
                C + "[[device]]\nlogical_address = 256 #<\nmanufacturer = 1\nmodel = 1\nclass = \"register\"\n",
                "'logical_address' in [[device]] #1 is 256, out of range (0 to 255)"},
        BadCase{"slot 255", C + device("slot = 255 #<\n"), "leave it out for a device without a slot"},
        BadCase{"primary too big", C + "primary = 31 #<\n", "'primary' in [controller] is 31"},
        BadCase{"bad interface", C + "interface = \"VXI0\" #<\n", "\"VXI0\"; write GPIB followed by the board number"},
        BadCase{"manufacturer too wide", C + "[[device]]\nlogical_address = 8\nmanufacturer = 0x1000 #<\nmodel = 1\nclass = \"register\"\n",
                "is 0x1000, out of range (0x0 to 0xFFF)"},
        BadCase{"model too wide", C + "[[device]]\nlogical_address = 8\nmanufacturer = 1\nmodel = 0x1000 #<\nclass = \"register\"\n",
                "0x0 to 0xFFF, 12 bits"},
        BadCase{"secondary too big", C + device("secondary = 31 #<\n"), "'secondary' in [[device]] #1 (logical address 8) is 31"},
        BadCase{"unknown class", C + "[[device]]\nlogical_address = 8\nmanufacturer = 1\nmodel = 1\nclass = \"analog\" #<\n",
                "\"analog\", no device class (known classes: memory, extended, message, register)"},
        BadCase{"unknown space", C + device("memory_space = \"A64\" #<\n"), "no address space (known spaces: A16, A24, A32)"},
        BadCase{"memory without a space", C + device("memory_size = 0x1000 #<\n"), "needs memory_space \"A24\" or \"A32\""},
        BadCase{"space without size", markedAt(C + device("memory_space = \"A24\"\nmemory_base = 0\n"), "[[device]]"),
                "needs the key 'memory_size'"},
        BadCase{"size not a power of two", C + device("memory_space = \"A24\"\nmemory_base = 0\nmemory_size = 0x3000 #<\n"),
                "0x3000, not a power of two"},
        BadCase{"A24 size too big", C + device("memory_space = \"A24\"\nmemory_base = 0\nmemory_size = 0x1000000 #<\n"),
                "0x100 to 0x800000 in A24"},
        BadCase{"A32 size too small", C + device("memory_space = \"A32\"\nmemory_base = 0\nmemory_size = 0x1000 #<\n"),
                "0x10000 to 0x1000000 in A32"},
        BadCase{"base not aligned", C + device("memory_space = \"A24\"\nmemory_base = 0x1000 #<\nmemory_size = 0x10000\n"),
                "0x1000, not a multiple of memory_size 0x10000"},
        BadCase{"base beyond A24", C + device("memory_space = \"A24\"\nmemory_base = 0x1000000 #<\nmemory_size = 0x10000\n"),
                "'memory_base'"},
        BadCase{"memory class without memory",
                C + "[[device]] #<\nlogical_address = 8\nmanufacturer = 1\nmodel = 1\nclass = \"memory\"\n",
                "memory-class device and needs memory_space"},
        BadCase{"contents past the end",
                C + device("memory_space = \"A24\"\nmemory_base = 0\nmemory_size = 0x100\n"
                           "memory_contents = [ { offset = 0xFE, hex = \"010203\" } ] #<\n"),
                "runs past the end of its memory"},
        BadCase{"contents overlap",
                C + device("memory_space = \"A24\"\nmemory_base = 0\nmemory_size = 0x100\n"
                           "memory_contents = [ { offset = 0, hex = \"0102\" },\n { offset = 1, hex = \"03\" } ] #<\n"),
                "overlaps the entry at offset 0x0"},
        BadCase{"bad hex digit",
                C + device("memory_space = \"A24\"\nmemory_base = 0\nmemory_size = 0x100\n"
                           "memory_contents = [ { offset = 0, hex = \"0G\" } ] #<\n"),
                "holds 'G', not a hexadecimal digit"},
        BadCase{"odd hex digits",
                C + device("memory_space = \"A24\"\nmemory_base = 0\nmemory_size = 0x100\n"
                           "memory_contents = [ { offset = 0, hex = \"123\" } ] #<\n"),
                "odd number of hexadecimal digits"},
        BadCase{"contents not tables", C + device("memory_space = \"A24\"\nmemory_base = 0\nmemory_size = 0x100\n"
                                                  "memory_contents = [ 1 ] #<\n"),
                "must be a table, not an integer"},
        BadCase{"register ID", C + device("registers = [ { offset = 0x02, value = 1 } ] #<\n"),
                "ID and device type come from the device's keys"},
        BadCase{"register odd offset", C + device("registers = [ { offset = 0x21, value = 1 } ] #<\n"), "even offsets"},
        BadCase{"register twice", C + device("registers = [ { offset = 0x20, value = 1 },\n { offset = 0x20, value = 2 } ] #<\n"),
                "register 0x20 of [[device]] #1 (logical address 8) is given twice"},
        BadCase{"register value too big", C + device("registers = [ { offset = 0x20, value = 0x10000 } ] #<\n"), "0x0 to 0xFFFF"},
        BadCase{"registers not an array", C + device("registers = 5 #<\n"), "must be an array of tables, not an integer"},
        BadCase{"register entry key", C + device("registers = [ { offset = 0x20, val = 1 } ] #<\n"), "unknown key 'val'"},
        BadCase{"word serial on a register device", C + device("word_serial = [ { command = 0xFCFF } ] #<\n"),
                "only message-based devices take word-serial commands"},
        BadCase{"word serial twice",
                C + "[[device]]\nlogical_address = 8\nmanufacturer = 1\nmodel = 1\nclass = \"message\"\n"
                    "word_serial = [ { command = 0xFCFF },\n { command = 0xFCFF, response = 1 } ] #<\n",
                "word-serial command 0xFCFF of [[device]] #1 (logical address 8) is given twice"},
        BadCase{"name with a comma", C + device("name = \"A,B\" #<\n"), "only letters, digits"},
        BadCase{"name too long", C + device("name = \"ABCDEFGHIJKLMNOPQRSTUVWXY\" #<\n"), "1 to 24 characters"},
        BadCase{"interpreter identity",
                C + "[[device]]\nlogical_address = 8\nmanufacturer = 0xFF6\nmodel = 0xFFC5 #<\nclass = \"extended\"\n",
                "the identity of the interpreter"},
        BadCase{"controller not message-based",
                "[controller]\nlogical_address = 0\nmanufacturer = 1\nmodel = 1\nclass = \"register\" #<\n",
                "the controller must be a message-based device"},
        BadCase{"logical address twice", C + "[[device]]\nlogical_address = 0 #<\nmanufacturer = 1\nmodel = 1\nclass = \"register\"\n",
                "logical address 0 is already taken by the device on line 1"},
        BadCase{"commander not described", C + device("commander = 7 #<\n"), "commander 7 of the device at logical address 8 is not a described device"},
        BadCase{"commander register-based",
                C + device("") + "[[device]]\nlogical_address = 9\nmanufacturer = 1\nmodel = 1\nclass = \"register\"\ncommander = 8 #<\n",
                "is not a message-based device"},
        BadCase{"own commander",
                C + "[[device]]\nlogical_address = 8\nmanufacturer = 1\nmodel = 1\nclass = \"message\"\ncommander = 8 #<\n",
                "cannot be its own commander"},
        BadCase{"commander loop",
                C + "[[device]]\nlogical_address = 8\nmanufacturer = 1\nmodel = 1\nclass = \"message\"\ncommander = 9 #<\n"
                    "[[device]]\nlogical_address = 9\nmanufacturer = 1\nmodel = 1\nclass = \"message\"\ncommander = 8\n",
                "form a loop"},
        BadCase{"secondary twice",
                C + "secondary = 4\n" + device("secondary = 4 #<\n"),
                "GPIB secondary address 4 is already taken by the device at logical address 0"},
        BadCase{"memory overlap",
                C + "memory_space = \"A24\"\nmemory_base = 0x200000\nmemory_size = 0x100000\n" +
                    device("memory_space = \"A24\"\nmemory_base = 0x280000 #<\nmemory_size = 0x80000\n"),
                "memory 0x280000-0x2FFFFF of the device at logical address 8 overlaps memory 0x200000-0x2FFFFF"},
        BadCase{"no secondary left for the interpreter", markedAt(many(30, 1, true), "secondary = 30"),
                "secondary addresses 1 to 30 are all taken"},
        BadCase{"no logical address left for the interpreter", markedAt(many(255, 1, false), "logical_address = 255"),
                "logical addresses 0 to 240 are all taken; the interpreter needs one of them"},
        BadCase{"unknown backplane key", C + "[backplane]\nslot_count = 3 #<\n", "unknown key 'slot_count' in [backplane]"},
        BadCase{"backplane slots too big", C + "[backplane]\nslots = 0x10000 #<\n", "'slots' in [backplane] is 65536"},
        BadCase{"on_backplane not a boolean", C + device("on_backplane = 1 #<\n"), "must be true or false"},
        BadCase{"described Read STB",
                C + "[[device]]\nlogical_address = 8\nmanufacturer = 1\nmodel = 1\nclass = \"message\"\n"
                    "word_serial = [ { command = 0xCFFF, response = 1 } ] #<\n",
                "word-serial command 0xCFFF of [[device]] #1 (logical address 8) is Read STB, which the simulator "
                "answers itself"},
        BadCase{"described Byte Available with END",
                C + "word_serial = [ { command = 0xBD41 } ] #<\n", "is Byte Available, which the simulator"},
        BadCase{"described Read Protocol Error",
                C + "word_serial = [ { command = 0xCDFF, response = 0 } ] #<\n", "is Read Protocol Error"},
        BadCase{"text on a register device", C + device("text = { common_commands = true } #<\n"),
                "only message-based devices have a text interface"},
        BadCase{"text not a table", C + texted("").replace(texted("").find("[device.text]"), 13, "text = 3 #<"),
                "'text' in [[device]] #1 (logical address 16) must be a table"},
        BadCase{"unknown text key", C + texted("dialogue = [] #<\n"), "unknown key 'dialogue'"},
        BadCase{"empty command", C + texted("dialogues = [ { command = \"\" } ] #<\n"), "is empty"},
        BadCase{"command with a space", C + texted("dialogues = [ { command = \"MEAS VOLT?\" } ] #<\n"),
                "has ' ', which a header cannot hold"},
        BadCase{"duplicate command",
                C + texted("dialogues = [ { command = \"VOLTage?\", response = \"1\" },\n"
                           " { command = \"volt?\", response = \"2\" } ] #<\n"),
                "answers to the same headers as \"VOLTage?\""},
        BadCase{"property clashes with a dialogue",
                C + texted("dialogues = [ { command = \"P?\", response = \"1\" } ]\n") +
                    "[[device.text.properties]]\nname = \"p\"\ntype = \"integer\"\ndefault = 1\nquery = \"P?\" #<\n",
                "answers to the same headers"},
        BadCase{"response to a command", C + texted("dialogues = [ { command = \"BEEP\", response = \"x\" } ] #<\n"),
                "has a response but is no query"},
        BadCase{"non-ASCII response", C + texted("dialogues = [ { command = \"A?\", response = \"\\u00e9\" } ] #<\n"),
                "holds a non-ASCII character"},
        BadCase{"command end", C + texted("command_end = \"cr\" #<\n"), "known: \"lf\""},
        BadCase{"error number unknown", C + texted("errors = { \"-999\" = \"x\" } #<\n"), "no error number"},
        BadCase{"error text with a quote", C + texted("errors = { \"-113\" = \"a\\\"b\" } #<\n"), "without '\"'"},
        BadCase{"property default past its limits",
                C + property("query = \"P?\"\ntype = \"integer\"\nmin = 0\nmax = 5\ndefault = 7 #<\n"),
                "the default of property 'p' of [[device]] #1 (logical address 16) lies outside the property's limits"},
        BadCase{"property default of another type",
                C + property("query = \"P?\"\ntype = \"integer\"\ndefault = \"x\" #<\n"), "must be an integer, not a string"},
        BadCase{"property default not a choice",
                C + property("query = \"P?\"\ntype = \"choice\"\nvalues = [\"ON\", \"OFF\"]\ndefault = \"AUTO\" #<\n"),
                "is not one of the property's values"},
        BadCase{"property text too long",
                C + property("query = \"P?\"\ntype = \"text\"\nmax_length = 2\ndefault = \"abc\" #<\n"),
                "is longer than the property's max_length"},
        BadCase{"property query without ?", C + property("query = \"P\" #<\ntype = \"integer\"\ndefault = 1\n"),
                "a query form ends in '?'"},
        BadCase{"property set with ?", C + property("set = \"P?\" #<\ntype = \"integer\"\ndefault = 1\n"),
                "a set form does not end in '?'"},
        BadCase{"property without forms",
                C + texted("") + "[[device.text.properties]] #<\nname = \"p\"\ntype = \"integer\"\ndefault = 1\n",
                "needs a 'query' form, a 'set' form or both"},
        BadCase{"property type", C + property("query = \"P?\"\ntype = \"float\" #<\ndefault = 1\n"),
                "no property type"},
        BadCase{"limits on a text", C + property("query = \"P?\"\ntype = \"text\"\ndefault = \"\"\nmin = 1 #<\n"),
                "needs type integer or real"},
        BadCase{"choice without values",
                C + texted("") + "[[device.text.properties]] #<\nname = \"p\"\nquery = \"P?\"\ntype = \"choice\"\n"
                                 "default = \"A\"\n",
                "needs its 'values'"},
        BadCase{"two choices alike",
                C + property("query = \"P?\"\ntype = \"choice\"\nvalues = [\"VOLTage\",\n \"VOLT\"] #<\ndefault = \"VOLT\"\n"),
                "answers to the same headers"}),
    [](const testing::TestParamInfo<BadCase>& param) {
      // GoogleTest accepts letters, digits and underscores in these names and wants each one to be
      // different. "non-ASCII in a key" becomes non_ASCII_in_a_key.
      std::string name;
      // The cast is needed because isalnum() is undefined for negative values, which a plain char
      // can have.
      for (const char c : std::string(param.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });


TEST(Description, FileErrorsNameTheFile) {
  std::string error;
  // With no file there is no line to name, so the message has the path and the problem but no
  // position.
  EXPECT_FALSE(readDescription("/nonexistent/frame.toml", error));
  EXPECT_EQ(error, "/nonexistent/frame.toml: does not exist");

  const std::string path = testing::TempDir() + "bad_frame.toml";
  {
    // The inner block closes the stream at its end, so the text is on disk before readDescription
    // opens the file.
    std::ofstream file(path);
    file << kController << "slot = 999\n";
  }
  EXPECT_FALSE(readDescription(path, error));
  EXPECT_EQ(error.rfind(path + ":6:", 0), 0u) << error;
  // Reached after a failed check too, because the EXPECT macros above do not end the test.
  std::remove(path.c_str());
}

}  // namespace
}  // namespace telmor::sim
