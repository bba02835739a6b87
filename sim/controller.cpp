// The controller command set, the interpreter download and the routing of messages by
// secondary address.
#include "sim/controller.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "sim/status_model.h"

namespace telmor::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Simulates a VXI controller that is reached by messages to secondary addresses. Each message goes
// to the controller's own commands, to a message-based instrument over the bus, or to an
// interpreter that was installed at construction or downloaded. A download takes three steps: a
// setup command reserves the parameters, a second command announces the image, and the next
// message at that address is the image. Public calls lock mutex_ and the private helpers expect it
// held; calls that carry messages first refresh the instruments' held flags and finally publish
// changed service requests.
std::string failure(int number) { return std::string("$").append(std::to_string(number)).append("\r\n"); }

// NUL bytes count as blanks at both ends, so "LADDRS?\r\n" with a terminating NUL becomes
// "LADDRS?". Text of nothing but blanks gives an empty string.
std::string trim(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && (std::isspace(static_cast<unsigned char>(text[first])) != 0 || text[first] == '\0')) ++first;
  while (last > first && (std::isspace(static_cast<unsigned char>(text[last - 1])) != 0 || text[last - 1] == '\0')) --last;
  return std::string(text.substr(first, last - first));
}

// A whole decimal number, optionally signed, as the component's "%hd", "%hu", "%ld" and
// "%i" print them.
std::optional<long> number(const std::string& token) {
  if (token.empty()) return std::nullopt;
  // strtol sets errno only on failure, so an old value would look like an overflow.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(token.c_str(), &end, 10);
  // The whole token has to be used up: "12" passes, while "12x" stops at the x and is refused, as
  // is a number too large for long.
  if (errno != 0 || end == token.c_str() || *end != '\0') return std::nullopt;
  return value;
}

// The comma-separated numbers after the command word; nullopt unless there are exactly
// `count` of them.
std::optional<std::vector<long>> arguments(const std::string& rest, std::size_t count) {
  std::vector<long> values;
  if (count == 0) {
    if (!trim(rest).empty()) return std::nullopt;
    return values;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = rest.find(',', start);
    // Blanks around a number are allowed, so "0, 4" gives 0 and 4. An empty place fails in
    // number(), which refuses "1,,2" and a trailing comma as in "1,".
    const std::optional<long> value = number(trim(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (!value) return std::nullopt;
    values.push_back(*value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (values.size() != count) return std::nullopt;
  return values;
}

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A name for field 1: no commas, no control characters, at most 24 characters, so that an
// entry stays within the 100 bytes that discovery reads.
std::string tableName(const std::string& name) {
  // A comma inside the name would shift the fields after it, so "A,B" becomes "A_B". An empty name
  // becomes "DEV", which keeps field 1 filled.
  std::string out;
  for (char c : name) {
    if (out.size() == 24) break;
    out.push_back(c == ',' || std::iscntrl(static_cast<unsigned char>(c)) != 0 ? '_' : c);
  }
  return out.empty() ? "DEV" : out;
}

const char* classWord(ViUInt16 deviceClass) {
  switch (deviceClass) {
    case VI_VXI_CLASS_MEMORY: return "MEM";
    case VI_VXI_CLASS_EXTENDED: return "EXT";
    case VI_VXI_CLASS_MESSAGE: return "MSG";
    case VI_VXI_CLASS_REGISTER: return "REG";
    default: return "OTHER";
  }
}

// A trigger line the controller has: the front-panel lines, and the TTL and ECL lines that
// the backplane's trigger-lines value holds.
bool triggerLine(long line, const Backplane& backplane) {
  if (line == VI_TRIG_PANEL_IN || line == VI_TRIG_PANEL_OUT) return true;
  if (line < VI_TRIG_TTL0 || line > VI_TRIG_ECL1) return false;
  // The shift binds tighter than the &, so this tests one bit: bit 0 for VI_TRIG_TTL0, bit 3 for
  // VI_TRIG_TTL3.
  return (backplane.values[kBackplaneTriggerLines] >> (line - VI_TRIG_TTL0) & 1u) != 0;
}

// The words of the controller's command set, which come before any text interface.
bool commandWord(const std::string& text) {
  // These are in lower case, to match the lowered word, and repeat the words that execute()
  // handles. A command added there needs its word here too, or a controller with a text interface
  // passes it to its instrument instead.
  static constexpr const char* kWords[] = {"laddrs?", "rmentry?", "rreg?", "srctrig", "dcisetuppi?", "dcidownldpi",
                                           "lasaddr?"};
  const std::string word = lower(text.substr(0, text.find_first_of(" \t")));
  for (const char* w : kWords) {
    if (word == w) return true;
  }
  return false;
}

// Applies the simulation's time scale: with a factor of 0.5, 2000 ms become 1000 ms.
Clock::duration scaled(std::chrono::milliseconds nominal) {
  const double factor = visasim::timeScale();
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(static_cast<double>(nominal.count()) * factor));
}

}  // namespace

// The first device of the mainframe is the controller itself and supplies its logical and
// secondary address. The mainframe is moved into bus_, so it is read back from there.
Controller::Controller(Mainframe mainframe) : bus_(std::move(mainframe)) {
  if (!bus_.mainframe().devices.empty()) {
    const DeviceModel& own = bus_.mainframe().devices.front();
    ownAddress_ = own.logicalAddress;
    if (own.secondary != kNoSecondary) ownSecondary_ = own.secondary;
  }
}

// Starts with the interpreter already in place: the start time is now, so it runs without a
// download or a startup wait.
Controller::Controller(Mainframe mainframe, InterpreterPlace interpreter) : Controller(std::move(mainframe)) {
  install(interpreter, Clock::now());
}

// Creates the interpreter and the table entry that describes it. Its memory pool is the
// controller's own A24 memory; a controller without A24 memory gives a base and size of 0. The
// entry is kept beside the bus rather than on it, which is why entry() and "RREG?" treat it
// separately.
void Controller::install(InterpreterPlace place, Clock::time_point startAt) {
  const DeviceModel* own = bus_.model(ownAddress_);
  std::uint32_t poolBase = 0;
  std::uint32_t poolSize = 0;
  if (own != nullptr && own->memorySpace == MemorySpace::A24) {
    poolBase = own->memoryBase;
    poolSize = own->memorySize;
  }
  interpreter_.emplace(bus_, place.secondary, poolBase, poolSize);
  DeviceModel entry;
  entry.name = "INTERP";
  entry.logicalAddress = static_cast<std::uint8_t>(place.logicalAddress);
  entry.slot = own != nullptr ? own->slot : kNoSlot;
  entry.manufacturer = kInterpreterManufacturer;
  entry.modelCode = kInterpreterModel;
  entry.deviceClass = VI_VXI_CLASS_MESSAGE;
  entry.commander = ownAddress_;
  entry.secondary = static_cast<std::uint8_t>(place.secondary);
  entry.onBackplane = false;
  fillStandardRegisters(entry);
  interpreterEntry_ = entry;
  startAt_ = startAt;
}

// An interpreter that is installed but still starting up does not count as running. It already
// holds its secondary address and blocks another setup, but it is not listed and takes no
// messages.
bool Controller::running() const { return interpreter_.has_value() && Clock::now() >= startAt_; }

bool Controller::commandAddress(ViUInt16 secondary) const {
  // Two addresses reach the command set: none at all, and the controller's own secondary address
  // if it has one.
  return secondary == VI_NO_SEC_ADDR || (ownSecondary_ != VI_NO_SEC_ADDR && secondary == ownSecondary_);
}

bool Controller::secondaryTaken(ViUInt16 secondary) const {
  if (ownSecondary_ == secondary) return true;
  // This does not ask running(), so the address is reserved during startup as well.
  if (interpreter_ && interpreter_->secondary() == secondary) return true;
  for (const DeviceModel& d : bus_.mainframe().devices) {
    if (d.secondary != kNoSecondary && d.secondary == secondary) return true;
  }
  return false;
}

std::optional<ViUInt16> Controller::pickSecondary(ViUInt16 logicalAddress) const {
  // The secondary address of a logical address is its eighth, as long as that is free.
  const auto preferred = static_cast<ViUInt16>(logicalAddress / 8);
  // Logical address 24 prefers 3. Address 5 gives 0 and address 255 gives 31, both outside 1 to
  // 30, so they take the first free one from the loop.
  if (preferred >= 1 && preferred <= 30 && !secondaryTaken(preferred)) return preferred;
  for (ViUInt16 s = 1; s <= 30; ++s) {
    if (!secondaryTaken(s)) return s;
  }
  return std::nullopt;
}

const DeviceModel* Controller::entry(int logicalAddress) const {
  // Callers compare the returned pointer with &interpreterEntry_ to tell the interpreter from a
  // device on the bus.
  if (running() && logicalAddress == interpreterEntry_.logicalAddress) return &interpreterEntry_;
  return bus_.model(logicalAddress);
}

bool Controller::answers(ViUInt16 secondary) const {
  std::lock_guard guard(mutex_);
  if (commandAddress(secondary)) return true;
  if (running() && interpreter_->secondary() == secondary) return true;
  // The devices' own secondary addresses take messages too (nothing answers them).
  for (const DeviceModel& d : bus_.mainframe().devices) {
    if (d.secondary != kNoSecondary && d.secondary == secondary) return true;
  }
  return false;
}

void Controller::write(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) {
  std::lock_guard guard(mutex_);
  // The client may have read a reply since the last call, so the held flags are refreshed before
  // the message can change anything. Service requests come last, so that they reflect what the
  // message did.
  syncHeld(out);
  route(secondary, message, out);
  updateService(out);
}

void Controller::route(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) {
  // Only other devices' addresses go straight to the instrument; at a command address the command
  // set looks at the message first.
  if (const int la = instrumentAt(secondary); la >= 0 && !commandAddress(secondary)) {
    exchangeMessage(la, secondary, message, out);
    return;
  }
  if (commandAddress(secondary)) {
    // As an IEEE 488.2 device: a new message drops what is left of the last reply.
    out.discard(secondary);
    // The image is taken before any trimming, because its bytes may be blanks or NULs. The mark is
    // cleared first, so just one message is read as an image. It has to come at the very address
    // that announced it: the controller's own secondary address and no secondary address count as
    // different here.
    if (imageAt_ && *imageAt_ == secondary) {
      imageAt_.reset();
      acceptImage(message);
      return;
    }
    const std::string text = trim(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
    // The log keeps each text message at a command address, including those that go on to the
    // instrument; images are not logged.
    commands_.push_back(text);
    // A reply set by failNextCommand() goes before the text interface. Otherwise, text that does
    // not begin with a command word goes to the controller's own instrument, if there is one.
    if (!nextCommandReply_ && !commandWord(text) && instrumentAt(secondary) >= 0) {
      exchangeMessage(ownAddress_, secondary, message, out);
      return;
    }
    std::string reply;
    if (nextCommandReply_) {
      reply = std::move(*nextCommandReply_);
      // Moving the string out leaves the optional engaged, so it needs the reset to apply to one
      // command only.
      nextCommandReply_.reset();
    } else {
      bool answered = true;
      reply = execute(text, secondary, answered);
      if (!answered) return;
    }
    out.reply(secondary, std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()), commandDelay_);
    return;
  }
  // While the interpreter is still starting up, the message is dropped without a reply.
  if (running() && interpreter_->secondary() == secondary) interpreter_->handle(message, out);
}

void Controller::clear(ViUInt16 secondary, visasim::Output& out) {
  std::lock_guard guard(mutex_);
  syncHeld(out);
  // A clear calls off an announced image but keeps the setup, so the download command can be sent
  // again without a new setup.
  if (commandAddress(secondary)) imageAt_.reset();
  if (const int la = instrumentAt(secondary); la >= 0) {
    bus_.exchange(la, kWordSerialClear);
  } else if (!commandAddress(secondary) && interpreter_ && interpreter_->secondary() == secondary) {
    interpreter_->clear();
  }
  updateService(out);
}

ViStatus Controller::serialPoll(ViUInt16 secondary, ViUInt16& statusByte, visasim::Output& out) {
  std::lock_guard guard(mutex_);
  syncHeld(out);
  ViStatus status = VI_SUCCESS;
  if (const int la = instrumentAt(secondary); la >= 0) {
    // An instrument that gives no answer polls as 0; only the low eight bits are the status byte.
    statusByte = static_cast<ViUInt16>(bus_.exchange(la, kReadStb).value_or(0) & 0xFFu);
  } else if (commandAddress(secondary)) {
    // The command set alone: a reply waiting is all there is to tell.
    statusByte = out.pending(secondary) ? ViUInt16{kStbMav} : ViUInt16{0};
  } else {
    status = VI_ERROR_NSUP_OPER;
  }
  updateService(out);
  return status;
}

ViStatus Controller::trigger(ViUInt16 secondary, visasim::Output& out) {
  std::lock_guard guard(mutex_);
  syncHeld(out);
  const int la = instrumentAt(secondary);
  // Only instruments take a trigger; the interpreter and a bare command set report an unsupported
  // operation.
  if (la >= 0) bus_.exchange(la, kWordSerialTrigger);
  updateService(out);
  return la >= 0 ? VI_SUCCESS : VI_ERROR_NSUP_OPER;
}

const DeviceModel* Controller::messageDevice(ViUInt16 secondary) const {
  if (secondary == VI_NO_SEC_ADDR) return nullptr;
  for (const DeviceModel& d : bus_.mainframe().devices) {
    // The controller is left out because its instrument is reached through the command addresses.
    if (d.secondary == secondary && d.logicalAddress != ownAddress_ && d.deviceClass == VI_VXI_CLASS_MESSAGE)
      return &d;
  }
  return nullptr;
}

int Controller::instrumentAt(ViUInt16 secondary) const {
  if (commandAddress(secondary)) {
    const DeviceModel* own = bus_.model(ownAddress_);
    // The controller acts as an instrument only when its model has a text interface and the bus
    // has an instrument for it; otherwise -1 leaves the address to the command set.
    return own != nullptr && own->text && bus_.instrument(ownAddress_) != nullptr ? ownAddress_ : -1;
  }
  const DeviceModel* device = messageDevice(secondary);
  if (device == nullptr || bus_.instrument(device->logicalAddress) == nullptr) return -1;
  return device->logicalAddress;
}

// Passes a message to the instrument byte by byte and queues its response. The instrument must
// exist, which callers make sure of through instrumentAt().
void Controller::exchangeMessage(int logicalAddress, ViUInt16 secondary, std::span<const std::uint8_t> message,
                                 visasim::Output& out) {
  Instrument& instrument = *bus_.instrument(logicalAddress);
  // A response still unread at this address is dropped by the new command.
  if (out.pending(secondary)) {
    out.discard(secondary);
    instrument.heldDiscarded();
  }
  instrument.setHeld(false);
  for (std::size_t i = 0; i < message.size(); ++i) {
    // Only the last byte carries the end mark: for "*RST" that is the T. An empty message sends no
    // bytes at all.
    const bool last = i + 1 == message.size();
    bus_.exchange(logicalAddress, kByteAvailable | message[i] | (last ? Instrument::kEnd : 0u));
  }
  std::string response;
  // Reading ends at the byte with the end mark, when no byte comes, or when nothing is pending.
  while (instrument.responsePending()) {
    const std::optional<std::uint32_t> byte = bus_.exchange(logicalAddress, kByteRequest);
    if (!byte) break;
    response.push_back(static_cast<char>(*byte & 0xFFu));
    if ((*byte & Instrument::kEnd) != 0) break;
  }
  if (response.empty()) return;
  out.reply(secondary, std::span(reinterpret_cast<const std::uint8_t*>(response.data()), response.size()));
  // The response has left the instrument but the client has not read it yet. The flag records that
  // until syncHeld() finds the output empty or a new message replaces it.
  instrument.setHeld(true);
}

void Controller::syncHeld(visasim::Output& out) {
  for (const DeviceModel& d : bus_.mainframe().devices) {
    Instrument* instrument = bus_.instrument(d.logicalAddress);
    if (instrument == nullptr || !instrument->held()) continue;
    bool pending = false;
    if (d.logicalAddress == ownAddress_) {
      // The controller's response waits at the address the message came to, which can be either of
      // its two, so both are checked.
      pending = out.pending(VI_NO_SEC_ADDR) || (ownSecondary_ != VI_NO_SEC_ADDR && out.pending(ownSecondary_));
    } else if (d.secondary != kNoSecondary) {
      pending = out.pending(d.secondary);
    }
    if (!pending) instrument->setHeld(false);
  }
}

void Controller::updateService(visasim::Output& out) {
  for (const DeviceModel& d : bus_.mainframe().devices) {
    const Instrument* instrument = bus_.instrument(d.logicalAddress);
    const bool asks = instrument != nullptr && instrument->requestingService();
    bool& shown = serviceShown_[d.logicalAddress];
    // Only changes are passed on; serviceShown_ remembers the state last reported for each logical
    // address.
    if (asks == shown) continue;
    const bool own = d.logicalAddress == ownAddress_;
    if (!own && d.secondary == kNoSecondary) continue;  // no GPIB address to ask from
    out.requestService(own ? ViUInt16{VI_NO_SEC_ADDR} : ViUInt16{d.secondary}, asks);
    shown = asks;
  }
}

// Runs one command and returns its reply, ending in CR LF. answered starts as true and is set to
// false by the one command that never replies.
std::string Controller::execute(const std::string& text, ViUInt16 secondary, bool& answered) {
  const std::size_t space = text.find_first_of(" \t");
  // "RREG? 0,4" splits into "rreg?" and "0,4". Without a blank, space is npos, so the whole text
  // is the word.
  const std::string word = lower(text.substr(0, space));
  const std::string rest = space == std::string::npos ? std::string() : text.substr(space + 1);

  if (word == "laddrs?") {
    if (!arguments(rest, 0)) return failure(error::kSyntax);
    return listAddresses();
  }
  if (word == "rmentry?") {
    const auto args = arguments(rest, 1);
    if (!args) return failure(error::kSyntax);
    return deviceEntry(static_cast<int>((*args)[0]));
  }
  if (word == "rreg?") {
    const auto args = arguments(rest, 2);
    if (!args) return failure(error::kSyntax);
    const long la = (*args)[0];
    const long offset = (*args)[1];
    const DeviceModel* device = entry(static_cast<int>(la));
    // The range is tested on the long value because the cast to int can wrap: where long has 64
    // bits, 4294967296 would become address 0.
    if (la < 0 || la > 255 || device == nullptr) return failure(error::kUnknownAddress);
    // Registers are 16 bits wide, so offsets are even: offset 4 is registers[2] of the
    // interpreter's entry below.
    if (offset < 0 || offset >= kConfigSize || offset % 2 != 0) return failure(error::kBadRegister);
    std::uint16_t value = 0;
    if (device == &interpreterEntry_) {
      value = interpreterEntry_.registers[static_cast<std::size_t>(offset / 2)];
    } else {
      value = *bus_.peekRegister(static_cast<int>(la), static_cast<unsigned>(offset));
    }
    char buffer[8];
    // Four hex digits, CR, LF and the closing NUL take 7 of the 8 bytes.
    std::snprintf(buffer, sizeof buffer, "%04X\r\n", static_cast<unsigned>(value));
    return buffer;
  }
  if (word == "srctrig") {
    const auto args = arguments(rest, 3);
    if (!args || (*args)[2] != 0) return failure(error::kSyntax);
    return sourceTrigger((*args)[0], (*args)[1]);
  }
  if (word == "dcisetuppi?") {
    const auto args = arguments(rest, 4);
    if (!args) return failure(error::kSyntax);
    return setupDownload((*args)[0], (*args)[1], (*args)[2]);
  }
  if (word == "dcidownldpi") {
    // No reply in any case; the next message at this address is the image.
    answered = false;
    const auto args = arguments(rest, 1);
    // A missing or malformed argument is recorded as 0, since this command has no reply to carry
    // an error.
    debugValue_ = args ? static_cast<ViInt16>((*args)[0]) : ViInt16{0};
    if (!setup_) {
      // Without a setup no image is expected, so the next message is read as a command again. Only
      // lastImageCheck() shows the failure.
      lastCheck_ = ImageCheck::NoSetup;
      return {};
    }
    imageAt_ = secondary;
    return {};
  }
  if (word == "lasaddr?") {
    const auto args = arguments(rest, 1);
    if (!args) return failure(error::kSyntax);
    const DeviceModel* device = entry(static_cast<int>((*args)[0]));
    if ((*args)[0] < 0 || (*args)[0] > 255 || device == nullptr) return failure(error::kUnknownAddress);
    if (device->secondary == kNoSecondary) return failure(error::kNoSecondary);
    return std::to_string(device->secondary) + "\r\n";
  }
  return failure(error::kUnknownCommand);
}

// The controller's own address comes first and the others follow in rising order, for example
// "0,8,24". A running interpreter is included.
std::string Controller::listAddresses() const {
  std::string list = std::to_string(ownAddress_);
  for (int la = 0; la <= 255; ++la) {
    if (la != ownAddress_ && entry(la) != nullptr) list.append(",").append(std::to_string(la));
  }
  return list + "\r\n";
}

std::string Controller::deviceEntry(int logicalAddress) const {
  const DeviceModel* d = logicalAddress >= 0 && logicalAddress <= 255 ? entry(logicalAddress) : nullptr;
  if (d == nullptr) return failure(error::kUnknownAddress);
  // Field 8 is the model code; for the extended class the low 12 bits of the device-type
  // register, whose whole content only "RREG?" gives.
  const unsigned model = d == &interpreterEntry_ ? d->modelCode
                         : d->deviceClass == VI_VXI_CLASS_EXTENDED ? (d->modelCode & 0x0FFFu)
                                                                   : d->modelCode;
  // tableName() caps the name at 24 characters, which keeps the line within the buffer. The class
  // number is printed less one as 16 bits, so the memory class, 0, shows as 65535.
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%s,%d,%u,%u,%u,%s,%u,%u,%u,%lu,%lu\r\n", tableName(d->name).c_str(),
                d->commander, static_cast<unsigned>(d->secondary), static_cast<unsigned>(d->slot),
                static_cast<unsigned>(visaSpace(d->memorySpace)), classWord(d->deviceClass),
                static_cast<unsigned>(d->manufacturer), model,
                static_cast<unsigned>(static_cast<std::uint16_t>(d->deviceClass - 1)),
                static_cast<unsigned long>(d->memorySpace == MemorySpace::None ? 0 : d->memoryBase),
                static_cast<unsigned long>(d->memorySpace == MemorySpace::None ? 0 : d->memorySize));
  return buffer;
}

// The order of the checks decides which error a request with several faults gets: the line first,
// then the code, then whether the line may be driven. Of the codes 0 to 6, only 0, 1 and 4 are
// served.
std::string Controller::sourceTrigger(long line, long code) {
  if (!triggerLine(line, bus_.mainframe().backplane)) return failure(error::kNoSuchLine);
  if (code < 0 || code > 6) return failure(error::kBadProtocol);
  if (code != 0 && code != 1 && code != 4) return failure(error::kProtocolNotServed);
  // triggerLine() accepts the panel input as an existing line, so it is turned down here with an
  // error of its own.
  if (line == VI_TRIG_PANEL_IN) return failure(error::kNotSourceable);
  const auto l = static_cast<ViUInt16>(line);
  if (running() && interpreter_->isTriggerDestination(static_cast<ViInt16>(line))) return failure(error::kLineInUse);
  if (code == 1) {
    // Code 1 releases a line that code 0 asserted, and fails if it is not asserted now. Code 4
    // leaves the asserted lines as they are.
    if (assertedLines_.erase(l) == 0) return failure(error::kNotAsserted);
  } else if (code == 0) {
    assertedLines_.insert(l);
  }
  sourced_.push_back(SourcedTrigger{l, static_cast<ViUInt16>(code)});
  return "0\r\n";
}

std::string Controller::setupDownload(long logicalAddress, long secondary, long size) {
  // This also refuses while an installed interpreter is still starting up.
  if (interpreter_) return failure(error::kInterpreterLoaded);
  if (logicalAddress < 0 || logicalAddress > 255 || bus_.model(static_cast<int>(logicalAddress)) != nullptr) {
    return failure(error::kAddressTaken);
  }
  if (size < static_cast<long>(kImageHeaderSize) || size > static_cast<long>(kMaxImageSize)) {
    return failure(error::kBadImageSize);
  }
  // 255 leaves the secondary address to the controller; 0-30 asks for that one.
  std::optional<ViUInt16> chosen;
  if (secondary == 255) {
    // For logical address 24 this tries secondary address 3 first. Secondary address 0 is never
    // picked here, but a client may ask for it.
    chosen = pickSecondary(static_cast<ViUInt16>(logicalAddress));
  } else if (secondary >= 0 && secondary <= 30 && !secondaryTaken(static_cast<ViUInt16>(secondary))) {
    chosen = static_cast<ViUInt16>(secondary);
  }
  if (!chosen) return failure(error::kNoFreeSecondary);
  // A second setup before the image replaces the first one.
  setup_ = Setup{static_cast<ViUInt16>(logicalAddress), *chosen, static_cast<std::size_t>(size)};
  return "READY\r\n";
}

void Controller::acceptImage(std::span<const std::uint8_t> image) {
  if (!setup_) {
    lastCheck_ = ImageCheck::NoSetup;
    return;
  }
  const Setup setup = *setup_;
  // An image uses up the setup whether it proves valid or not, so another try needs a new setup
  // command. The copy above keeps the values for the check and the install.
  setup_.reset();
  lastCheck_ = checkImage(image, setup.size);
  if (lastCheck_ != ImageCheck::Valid) return;
  // The interpreter is installed at once but counts as running only after the scaled startup time.
  install(InterpreterPlace{setup.logicalAddress, setup.secondary}, Clock::now() + scaled(startup_));
}

// ---- Settings and hooks -------------------------------------------------------

void Controller::setStartupTime(std::chrono::milliseconds startup) {
  std::lock_guard guard(mutex_);
  startup_ = startup;
}

void Controller::setCommandDelay(std::chrono::milliseconds delay) {
  std::lock_guard guard(mutex_);
  commandDelay_ = delay;
}

// The next command is logged but not carried out; this text is sent in its place, once. An
// announced image does not use it up.
void Controller::failNextCommand(std::string reply) {
  std::lock_guard guard(mutex_);
  nextCommandReply_ = std::move(reply);
}

bool Controller::interpreterRunning() const {
  std::lock_guard guard(mutex_);
  return running();
}

// Also gives the place of an interpreter that is still starting up, unlike interpreterRunning().
std::optional<InterpreterPlace> Controller::interpreter() const {
  std::lock_guard guard(mutex_);
  if (!interpreter_) return std::nullopt;
  return InterpreterPlace{interpreterEntry_.logicalAddress, interpreter_->secondary()};
}

// Drops a download under way as well, so the next one has to begin with a setup.
void Controller::stopInterpreter() {
  std::lock_guard guard(mutex_);
  interpreter_.reset();
  setup_.reset();
  imageAt_.reset();
}

ImageCheck Controller::lastImageCheck() const {
  std::lock_guard guard(mutex_);
  return lastCheck_;
}

std::optional<ViInt16> Controller::lastDebugValue() const {
  std::lock_guard guard(mutex_);
  return debugValue_;
}

void Controller::misbehave(const Misbehaviour& misbehaviour) {
  std::lock_guard guard(mutex_);
  if (interpreter_) interpreter_->misbehave(misbehaviour);
}

void Controller::clearMisbehaviour() {
  std::lock_guard guard(mutex_);
  if (interpreter_) interpreter_->clearMisbehaviour();
}

// Looks only at devices on the bus; the interpreter's registers are read with "RREG?".
std::optional<std::uint16_t> Controller::readRegister(int logicalAddress, unsigned offset) const {
  std::lock_guard guard(mutex_);
  return bus_.peekRegister(logicalAddress, offset);
}

bool Controller::writeRegister(int logicalAddress, unsigned offset, std::uint16_t value) {
  std::lock_guard guard(mutex_);
  return bus_.pokeRegister(logicalAddress, offset, value);
}

std::vector<std::uint8_t> Controller::readMemory(ViUInt16 space, std::uint32_t offset, std::size_t size) const {
  std::lock_guard guard(mutex_);
  std::vector<std::uint8_t> bytes(size);
  // A failed read gives an empty vector rather than a zero-filled one.
  if (!bus_.readMemory(space, offset, bytes)) bytes.clear();
  return bytes;
}

bool Controller::writeMemory(ViUInt16 space, std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  std::lock_guard guard(mutex_);
  return bus_.writeMemory(space, offset, bytes);
}

std::vector<TriggerRoute> Controller::triggerMap() const {
  std::lock_guard guard(mutex_);
  // Without an interpreter the list is empty, as in the queries below.
  return interpreter_ ? interpreter_->triggerMap() : std::vector<TriggerRoute>{};
}

std::vector<InterruptRecord> Controller::interrupts() const {
  std::lock_guard guard(mutex_);
  return interpreter_ ? interpreter_->interrupts() : std::vector<InterruptRecord>{};
}

std::vector<ViUInt16> Controller::utilitySignals() const {
  std::lock_guard guard(mutex_);
  return interpreter_ ? interpreter_->utilitySignals() : std::vector<ViUInt16>{};
}

bool Controller::sysfail() const {
  std::lock_guard guard(mutex_);
  return interpreter_ && interpreter_->sysfail();
}

std::vector<Window> Controller::windows() const {
  std::lock_guard guard(mutex_);
  return interpreter_ ? interpreter_->windows() : std::vector<Window>{};
}

std::vector<SharedBlock> Controller::sharedBlocks() const {
  std::lock_guard guard(mutex_);
  return interpreter_ ? interpreter_->sharedBlocks() : std::vector<SharedBlock>{};
}

std::vector<SourcedTrigger> Controller::sourcedTriggers() const {
  std::lock_guard guard(mutex_);
  return sourced_;
}

std::vector<std::string> Controller::commands() const {
  std::lock_guard guard(mutex_);
  return commands_;
}

unsigned Controller::instrumentTriggers(int logicalAddress) const {
  std::lock_guard guard(mutex_);
  const Instrument* instrument = bus_.instrument(logicalAddress);
  // 0 means either that there is no instrument at the address or that it has counted no triggers.
  return instrument == nullptr ? 0 : instrument->triggers();
}

// Returns the controller it was given, so a caller can create, attach and keep it in one
// expression.
std::shared_ptr<Controller> attachController(ViUInt16 board, ViUInt16 primary, std::shared_ptr<Controller> controller) {
  visasim::attach(board, primary, controller);
  return controller;
}

}  // namespace telmor::sim
