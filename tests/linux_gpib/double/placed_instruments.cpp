// The instruments of GPIB_DOUBLE_INSTRUMENTS.
#include "double/placed_instruments.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace gpibdouble {
namespace {

// Turns the environment's entries into devices for the double's bus. placedInstruments() parses
// the text afresh on each call and makes one device per accepted entry, which names its own
// primary address in its identification reply and polls as status byte 0.
class PrimaryOnlyInstrument final : public visasim::Device {
 public:
  explicit PrimaryOnlyInstrument(int pad) : pad_(pad) {}

  bool answers(ViUInt16 secondary) const override { return secondary == VI_NO_SEC_ADDR; }
  void write(ViUInt16 secondary, std::span<const std::uint8_t> message, visasim::Output& out) override {
    std::string text(message.begin(), message.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Other messages are dropped without a reply.
    if (text != "*IDN?") return;
    const std::string reply = "TELMOR,GPIB DOUBLE," + std::to_string(pad_) + ",0\n";
    out.reply(secondary, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(reply.data()),
                                                       reply.size()));
  }
  ViStatus serialPoll(ViUInt16, ViUInt16& statusByte, visasim::Output&) override {
    statusByte = 0;
    return VI_SUCCESS;
  }

 private:
  const int pad_;
};

}  // namespace

std::vector<Placement> placedInstruments() {
  std::vector<Placement> placed;
  const char* text = std::getenv("GPIB_DOUBLE_INSTRUMENTS");
  if (text == nullptr) return placed;
  std::stringstream entries(text);
  std::string entry;
  while (std::getline(entries, entry, ',')) {
    int board = -1;
    int pad = -1;
    char extra = 0;
    // The last %c must find nothing: "0:5" converts two items and is kept, while "0:5x" converts
    // three and is skipped. "0:31" is skipped too, as primary addresses end at 30.
    if (std::sscanf(entry.c_str(), "%d:%d%c", &board, &pad, &extra) != 2 || board < 0 || pad < 0 || pad > 30)
      continue;
    placed.push_back(Placement{board, pad, std::make_shared<PrimaryOnlyInstrument>(pad)});
  }
  return placed;
}

}  // namespace gpibdouble
