// Commands that ask what is there: revision, devices, info, backplane.
#include <bit>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "numbers.h"

namespace telmor::cli {
namespace {

// Reports on the controller and the devices behind it through the component's exports. Each
// command is a prepare function that checks its arguments at once and returns an action, which
// runs later on the session that all commands of the run share. An action gets its export through
// need(), passes the status to check() and writes to the session's output. The device table and
// the single-device report both go through deviceInfo(), so they show the same values in two
// layouts. addInventoryCommands() ties each prepare function to its name and help text.
Action prepareRevision(const Args& args) {
  args.expect(0, 0);
  return [](Session& s) {
    ViUInt32 spec = 0;
    ViUInt32 impl = 0;
    // Unlike the other actions here, this one does not ask for s.data(): the export takes only the
    // two places for its results.
    s.check(s.need(s.exports().revision, "TELMOR_revision")(&spec, &impl));
    s.out << "TELMOR32 " << versionText(impl) << ", written to VISA " << versionText(spec) << "\n";
  };
}

// The twelve values of TELMOR_getDevInfo.
struct DeviceInfo {
  // The types follow the pointers that the export fills. Slot, mainframe and commander are signed
  // because -1 stands for no value, while a missing secondary address is VI_NO_SEC_ADDR.
  ViUInt16 manufacturer = 0, model = 0, space = 0, deviceClass = 0;
  ViUInt32 base = 0, size = 0;
  ViInt16 slot = 0, mainframe = 0, commander = 0;
  ViUInt16 servant = 0, primary = 0, secondary = 0;
};

// Makes one TELMOR_getDevInfo call. The arguments are given by position, and several neighbours
// share a type, so a swapped pair would compile and show values under the wrong names.
DeviceInfo deviceInfo(Session& s, ViUInt16 la) {
  DeviceInfo d;
  auto getDevInfo = s.need(s.exports().getDevInfo, "TELMOR_getDevInfo");
  s.check(getDevInfo(s.data(), static_cast<ViInt16>(la), &d.manufacturer, &d.model, &d.space, &d.deviceClass, &d.base,
                     &d.size, &d.slot, &d.mainframe, &d.commander, &d.servant, &d.primary, &d.secondary),
          VI_SUCCESS_MAX_CNT);
  return d;
}

// The width depends on the device class: four digits for an extended device, three for the rest.
std::string modelText(const DeviceInfo& d) {
  return hex(d.model, d.deviceClass == VI_VXI_CLASS_EXTENDED ? 4 : 3);
}

// The caller names the value that means none, since it differs by field. Both parameters are long
// so that signed and unsigned fields compare by value: a slot of -1 stays -1, and VI_NO_SEC_ADDR,
// 0xFFFF, stays 65535.
std::string optionalNumber(long value, long none) {
  return value == none ? std::string("-") : std::to_string(value);
}

Action prepareDevices(const Args& args) {
  args.expect(0, 0);
  return [](Session& s) {
    ViUInt16 count = 0;
    s.check(s.need(s.exports().numDevs, "TELMOR_numDevs")(s.data(), &count));
    // Eight words of 32 bits hold one bit for each of the 256 logical addresses.
    ViUInt32 map[8] = {};
    s.check(s.need(s.exports().getDevs, "TELMOR_getDevs")(s.data(), map));
    std::vector<ViUInt16> addresses;
    // Address 37, for example, is bit 5 of word 1. Counting upwards leaves the addresses sorted
    // for the list and the table.
    for (unsigned la = 0; la < 256; ++la)
      if ((map[la / 32] >> (la % 32)) & 1u) addresses.push_back(static_cast<ViUInt16>(la));
    std::string list;
    for (ViUInt16 la : addresses) list += (list.empty() ? "" : ", ") + std::to_string(la);
    s.out << count << (count == 1 ? " device" : " devices") << (list.empty() ? "" : " at logical addresses ") << list
          << "\n";
    // A mismatch is only noted on standard error; the table goes on with the addresses from the
    // map.
    if (count != addresses.size())
      std::cerr << "telmor: devices: the count (" << count << ") and the device map (" << addresses.size() << ") differ\n";
    if (addresses.empty()) return;
    // The heading and the rows share this format, which keeps the columns aligned. The widths are
    // minimums, so a longer text pushes the rest of its row to the right.
    constexpr const char* kRow = "%3s %4s %-12s %-6s %-8s %-5s %-10s %-10s %9s %-7s %s\n";
    char line[160];
    std::snprintf(line, sizeof line, kRow, "LA", "slot", "manufacturer", "model", "class", "space", "base", "size",
                  "commander", "servant", "secondary");
    s.out << line;
    for (ViUInt16 la : addresses) {
      const DeviceInfo d = deviceInfo(s, la);
      // Base and size are shown only for a device with A24 or A32 memory; the others get a dash.
      // The info command prints both fields in any case.
      const bool memory = d.space == VI_A24_SPACE || d.space == VI_A32_SPACE;
      // The strings behind these c_str() calls are temporaries that live until the snprintf call
      // is complete, so they must stay inside this statement.
      std::snprintf(line, sizeof line, kRow, std::to_string(la).c_str(), optionalNumber(d.slot, -1).c_str(),
                    hex(d.manufacturer, 3).c_str(), modelText(d).c_str(), className(d.deviceClass).c_str(),
                    spaceName(d.space).c_str(), memory ? hex(d.base, 8).c_str() : "-",
                    memory ? hex(d.size, 8).c_str() : "-", d.commander < 0 ? "top" : std::to_string(d.commander).c_str(),
                    d.servant != 0 ? "yes" : "no", optionalNumber(d.secondary, VI_NO_SEC_ADDR).c_str());
      s.out << line;
    }
  };
}

Action prepareInfo(const Args& args) {
  args.expect(1, 1);
  // The address is parsed now and copied into the action, because the Args object is gone by the
  // time the action runs.
  const ViUInt16 la = args.logicalAddress(0);
  return [la](Session& s) {
    const DeviceInfo d = deviceInfo(s, la);
    // Pads the name to 19 characters, which leaves room for a value of 74 in the buffer; a longer
    // one would be cut together with its line feed.
    const auto row = [&s](const char* name, const std::string& value) {
      char line[96];
      std::snprintf(line, sizeof line, "%-19s %s\n", name, value.c_str());
      s.out << line;
    };
    row("logical address", std::to_string(la));
    row("manufacturer", hex(d.manufacturer, 3));
    row("model code", modelText(d));
    row("device class", className(d.deviceClass));
    row("memory space", spaceName(d.space));
    row("memory base", hex(d.base, 8));
    row("memory size", hex(d.size, 8));
    row("slot", optionalNumber(d.slot, -1));
    row("mainframe LA", optionalNumber(d.mainframe, -1));
    row("commander LA", d.commander < 0 ? "top" : std::to_string(d.commander));
    row("immediate servant", d.servant != 0 ? "yes" : "no");
    row("GPIB primary", std::to_string(d.primary));
    row("GPIB secondary", d.secondary == VI_NO_SEC_ADDR ? "none" : std::to_string(d.secondary));
  };
}

// The results are labelled purely by position. The second and third are bit masks and so printed
// in hexadecimal: an interrupt mask of 0xFE means IRQ1 to IRQ7.
Action prepareBackplane(const Args& args) {
  args.expect(0, 0);
  return [](Session& s) {
    ViUInt16 first = 0;
    ViUInt32 second = 0;
    ViUInt32 third = 0;
    ViUInt16 fourth = 0;
    s.check(s.need(s.exports().getBackplaneInfo, "TELMOR_getBackplaneInfo")(s.data(), &first, &second, &third, &fourth));
    s.out << "mainframe LA        " << first << "\n"
          << "trigger lines       " << hex(second, 8) << "\n"
          << "interrupt lines     " << hex(third, 8) << "\n"
          << "slots               " << fourth << "\n";
  };
}

}  // namespace

// The empty braces before each prepare function are the command's own options: none of these
// commands takes one.
void addInventoryCommands(std::vector<Command>& list) {
  list.push_back({"revision", "revision", "the component's version and the VISA version it is written to",
                  "Calls TELMOR_revision; needs no controller.\n", {}, &prepareRevision});
  list.push_back({"devices", "devices", "the devices behind the controller, with their information",
                  "Counts them (TELMOR_numDevs), lists their logical addresses (TELMOR_getDevs) and shows\n"
                  "each one's information (TELMOR_getDevInfo) in a row.  The interpreter that the\n"
                  "component installs in the controller is not among them.\n",
                  {}, &prepareDevices});
  list.push_back({"info", "info LA", "everything TELMOR_getDevInfo tells of the device at logical address LA",
                  "The twelve values that VISA gives as attributes of a VXI instrument reached through a\n"
                  "GPIB-VXI controller, shown as devices shows them: slot - (the export's -1), the slot\n"
                  "is not known; commander top (-1), a top-level device; mainframe LA - (-1), the\n"
                  "controller lists no device at logical address 0.\n",
                  {}, &prepareInfo});
  list.push_back({"backplane", "backplane", "the four values of TELMOR_getBackplaneInfo",
                  "The interpreter's description of the backplane; the names are those of the\n"
                  "simulated interpreter: the mainframe's logical address, the trigger lines present\n"
                  "(bit n: TTLn, bits 8-9: ECL0-1), the interrupt lines present (bit n: IRQn) and the\n"
                  "number of slots.\n",
                  {}, &prepareBackplane});
}

}  // namespace telmor::cli
