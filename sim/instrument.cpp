// The instrument's message exchange and its IEEE 488.2 common commands.
#include "sim/instrument.h"

#include <cstdio>
#include <utility>

#include "sim/property.h"
#include "sim/scpi_match.h"

namespace telmor::sim {
namespace {

// Runs a simulated message-based instrument one byte at a time. Incoming bytes gather in input_
// until a terminator, then the message is parsed and its units run in order, with their answers
// joined into output_ for the controller to fetch bytewise. Faults go to both the error queue and
// the status model, and the entry points call refresh() before they return so that the status
// reflects the queue and any waiting response.
std::string joined(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out.push_back(separator);
    out += part;
  }
  return out;
}

// The parameter of "*ESE" and "*SRE": an integer 0 to 255.
PropertyModel registerValue() {
  PropertyModel p;
  p.type = ValueType::Integer;
  p.minimum = 0;
  p.maximum = 255;
  return p;
}

}  // namespace

Instrument::Instrument(TextInterface text, std::uint16_t manufacturer, std::uint16_t model)
    : text_(std::move(text)), manufacturer_(manufacturer), model_(model), errors_(text_.errorTexts) {
  powerOn();
}

void Instrument::powerOn() {
  values_.clear();
  // values_ runs parallel to text_.properties: index i in one belongs to index i in the other,
  // which run() and "*RST" rely on.
  for (const PropertyModel& p : text_.properties) values_.push_back(p.initial);
  errors_.clear();
  status_.powerOn();
  input_.clear();
  overrun_ = false;
  messageDone_ = true;
  output_.clear();
  readAt_ = 0;
  held_ = false;
  triggers_ = 0;
  refresh();
}

void Instrument::error(int number) {
  errors_.push(number);
  status_.errorEvent(number);
}

// Derives the status inputs from current state, so it has to follow any change to the queue, the
// output or held_. A held response counts as available just like one in output_.
void Instrument::refresh() { status_.update(!errors_.empty(), responsePending() || held_); }

void Instrument::byteAvailable(std::uint8_t byte, bool end) {
  // messageDone_ marks a boundary between messages, so the interruption test runs only on a
  // message's first byte.
  if (messageDone_) {
    // A new command: a response still unread is discarded (IEEE 488.2 Query INTERRUPTED).
    messageDone_ = false;
    if (responsePending()) {
      output_.clear();
      readAt_ = 0;
      error(scpi::kQueryInterrupted);
    }
  }
  const bool lineFeedEnds = text_.commandEnd != CommandEnd::End;
  const bool endEnds = text_.commandEnd != CommandEnd::LineFeed;
  bool complete = false;
  // A line feed that ends the command is not stored. When only END terminates, it falls through
  // and becomes part of the message.
  if (byte == '\n' && lineFeedEnds) {
    complete = true;
  } else if (input_.size() >= kInputLimit) {
    // Once set, overrun_ makes the branch below drop the remaining bytes, though input_ is empty
    // again. The flag lasts until the terminator, so one overlong message gives one error and none
    // of it is executed.
    overrun_ = true;
    input_.clear();
  } else if (!overrun_) {
    input_.push_back(static_cast<char>(byte));
  }
  if (end && endEnds) complete = true;
  if (complete) {
    messageDone_ = true;
    std::string message = std::move(input_);
    input_.clear();
    if (overrun_) {
      overrun_ = false;
      error(scpi::kInputBufferOverrun);
    } else {
      if (!message.empty() && message.back() == '\r') message.pop_back();  // hosts send CR LF
      execute(message);
    }
  }
  refresh();
}

std::optional<std::uint16_t> Instrument::byteRequest() {
  // Asking with nothing to send queues an error and yields no byte.
  if (!responsePending()) {
    error(scpi::kQueryUnterminated);
    refresh();
    return std::nullopt;
  }
  const auto byte = static_cast<std::uint8_t>(output_[readAt_++]);
  // Only the final byte carries kEnd. With a line feed as terminator, the response "1" goes out as
  // '1' and then as '\n' with kEnd set.
  const bool last = readAt_ == output_.size();
  if (last) {
    output_.clear();
    readAt_ = 0;
  }
  refresh();
  return static_cast<std::uint16_t>(byte | (last ? kEnd : 0));
}

// Drops the exchange in progress in both directions, but unlike powerOn() keeps property values,
// queued errors and the status registers.
void Instrument::clear() {
  input_.clear();
  overrun_ = false;
  messageDone_ = true;
  output_.clear();
  readAt_ = 0;
  held_ = false;
  refresh();
}

std::uint8_t Instrument::poll() {
  refresh();
  return status_.poll();
}

void Instrument::setHeld(bool held) {
  held_ = held;
  refresh();
}

void Instrument::heldDiscarded() {
  // Without a held response this does nothing, so no interruption is reported for a response that
  // did not exist.
  if (!held_) return;
  held_ = false;
  error(scpi::kQueryInterrupted);
  refresh();
}

void Instrument::execute(const std::string& message) {
  const ParsedMessage parsed = parseMessage(message);
  // A parse error rejects the whole message before any unit has taken effect.
  if (parsed.error != 0) {
    error(parsed.error);
    return;
  }
  std::vector<std::string> responses;
  std::string path;  // the header path the last unit set: "MEAS" after "MEAS:VOLT?"
  for (ProgramUnit unit : parsed.units) {
    // SCPI: after ';' a header continues the last one's path ("MEAS:VOLT?;CURR?" asks
    // MEAS:CURR?); one that means nothing there is taken from the root.
    const char first = unit.header.empty() ? '\0' : unit.header.front();
    // The prefix is added only if the longer header is known; a leading ':' or '*' opts out.
    if (!path.empty() && first != ':' && first != '*' && known(path + ":" + unit.header))
      unit.header = path + ":" + unit.header;
    // Common commands leave the path alone, so "MEAS:VOLT?;*CLS;CURR?" can still reach MEAS:CURR?.
    if (first != '*') {
      std::string_view h = unit.header;
      if (!h.empty() && h.front() == ':') h.remove_prefix(1);
      const std::size_t colon = h.rfind(':');
      // Cuts at the last colon: "MEAS:VOLT:DC?" leaves "MEAS:VOLT", and a header without a colon
      // resets the path to the root.
      path = colon == std::string_view::npos ? std::string() : std::string(h.substr(0, colon));
    }
    // A failing unit ends the message, but answers already collected are still sent below.
    if (!run(unit, responses)) break;
  }
  if (!responses.empty()) {
    output_ = joined(responses, ';') + text_.responseTerminator;
    readAt_ = 0;
  }
}

// Must list the same headers that run() accepts, apart from common commands, which the caller has
// already excluded. A header missing here would not be found through a continued path.
bool Instrument::known(const std::string& header) const {
  for (const Dialogue& d : text_.dialogues) {
    if (headerMatches(d.command, header)) return true;
  }
  for (const PropertyModel& p : text_.properties) {
    if ((!p.query.empty() && headerMatches(p.query, header)) || (!p.set.empty() && headerMatches(p.set, header)))
      return true;
  }
  return headerMatches("SYSTem:ERRor?", header) || headerMatches("SYSTem:ERRor:NEXT?", header);
}

// The first match wins: dialogues, then properties, then the error query and common commands, so a
// description can override the built-in ones. A false result stops the rest of the message.
bool Instrument::run(const ProgramUnit& unit, std::vector<std::string>& responses) {
  const std::string& header = unit.header;
  for (const Dialogue& d : text_.dialogues) {
    if (!headerMatches(d.command, header)) continue;
    if (!unit.parameters.empty()) {
      error(scpi::kParameterNotAllowed);
      return false;
    }
    // A dialogue without a response is accepted silently and adds nothing to the answer.
    if (d.response) responses.push_back(*d.response);
    return true;
  }
  for (std::size_t i = 0; i < text_.properties.size(); ++i) {
    const PropertyModel& p = text_.properties[i];
    if (!p.query.empty() && headerMatches(p.query, header)) {
      if (!unit.parameters.empty()) {
        error(scpi::kParameterNotAllowed);
        return false;
      }
      responses.push_back(formatValue(values_[i]));
      return true;
    }
    if (!p.set.empty() && headerMatches(p.set, header)) {
      // A single empty parameter counts as missing, not as an empty value.
      if (unit.parameters.empty() || (unit.parameters.size() == 1 && unit.parameters[0].empty())) {
        error(scpi::kMissingParameter);
        return false;
      }
      if (unit.parameters.size() > 1) {
        error(scpi::kParameterNotAllowed);
        return false;
      }
      const int problem = readValue(p, unit.parameters[0], values_[i]);
      if (problem == 0) return true;
      error(problem);
      // For example, -222 lets the next unit run, while -104 stops the message.
      return problem <= -200;  // an execution error leaves the rest of the message to run
    }
  }
  if (headerMatches("SYSTem:ERRor?", header) || headerMatches("SYSTem:ERRor:NEXT?", header)) {
    if (!unit.parameters.empty()) {
      error(scpi::kParameterNotAllowed);
      return false;
    }
    responses.push_back(errors_.pop());
    return true;
  }
  bool handled = false;
  if (text_.commonCommands && !header.empty() && header.front() == '*') {
    const bool go = common(unit, responses, handled);
    // When common() does not recognise the header, its result is ignored and the undefined header
    // error follows.
    if (handled) return go;
  }
  error(scpi::kUndefinedHeader);
  return false;
}

bool Instrument::common(const ProgramUnit& unit, std::vector<std::string>& responses, bool& handled) {
  const std::string& h = unit.header;
  const std::vector<std::string>& params = unit.parameters;
  handled = true;
  // Commands that take an enable mask: "*ESE <0-255>", "*SRE <0-255>".
  const bool ese = headerMatches("*ESE", h);
  if (ese || headerMatches("*SRE", h)) {
    if (params.empty() || params[0].empty()) {
      error(scpi::kMissingParameter);
      return false;
    }
    if (params.size() > 1) {
      error(scpi::kParameterNotAllowed);
      return false;
    }
    Value v;
    const int problem = readValue(registerValue(), params[0], v);
    if (problem != 0) {
      error(problem);
      return problem <= -200;
    }
    // The narrowing relies on the 0 to 255 limits set in registerValue().
    const auto mask = static_cast<std::uint8_t>(v.integer);
    if (ese) {
      status_.setEse(mask);
    } else {
      status_.setSre(mask);
    }
    return true;
  }
  if (!params.empty()) {
    // Separates a known command with an unwanted parameter (-108) from an unknown one, which run()
    // reports as -113.
    static constexpr const char* kWithoutParameters[] = {"*IDN?", "*RST", "*CLS", "*ESE?", "*ESR?", "*SRE?",
                                                         "*STB?", "*OPC",  "*OPC?", "*WAI",  "*TST?", "*TRG"};
    for (const char* name : kWithoutParameters) {
      if (headerMatches(name, h)) {
        error(scpi::kParameterNotAllowed);
        return false;
      }
    }
    handled = false;
    return false;
  }
  if (headerMatches("*IDN?", h)) {
    responses.push_back(identity());
  } else if (headerMatches("*RST", h)) {
    // Resets property values only; queued errors and the enable masks survive.
    for (std::size_t i = 0; i < text_.properties.size(); ++i) values_[i] = text_.properties[i].initial;
  } else if (headerMatches("*CLS", h)) {
    errors_.clear();
    status_.clearEvents();
  } else if (headerMatches("*ESE?", h)) {
    responses.push_back(std::to_string(status_.ese()));
  } else if (headerMatches("*ESR?", h)) {
    responses.push_back(std::to_string(status_.readEsr()));
  } else if (headerMatches("*SRE?", h)) {
    responses.push_back(std::to_string(status_.sre()));
  } else if (headerMatches("*STB?", h)) {
    // Earlier units of the same message may have queued or read errors, so the status byte is
    // brought up to date before it is reported.
    refresh();
    responses.push_back(std::to_string(status_.statusByte()));
  } else if (headerMatches("*OPC", h)) {
    status_.event(kEsrOperationComplete);  // every operation is complete when it returns
  } else if (headerMatches("*OPC?", h)) {
    responses.push_back("1");
  } else if (headerMatches("*WAI", h)) {
  } else if (headerMatches("*TST?", h)) {
    responses.push_back("0");
  } else if (headerMatches("*TRG", h)) {
    trigger();
  } else {
    handled = false;
    return false;
  }
  return true;
}

std::string Instrument::identity() const {
  if (text_.identity) {
    const Identity& i = *text_.identity;
    return i.manufacturer + "," + i.model + "," + i.serial + "," + i.firmware;
  }
  char text[48];
  // Used when the description gives no identity. Values are padded to three hex digits, so 10
  // prints as 0x00A; two 16-bit values need at most 18 characters with the terminator.
  std::snprintf(text, sizeof text, "0x%03X,0x%03X,0,0", static_cast<unsigned>(manufacturer_),
                static_cast<unsigned>(model_));
  return text;
}

}  // namespace telmor::sim
