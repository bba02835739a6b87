// Interpreter discovery over "Laddrs?" and "RmEntry?".
#include "controller/discovery.h"

#include <cstdio>

#include "controller/address_list.h"
#include "controller/command_query.h"
#include "controller/command_set.h"
#include "controller/reply_scan.h"

namespace telmor::controller {

namespace {

// The logical addresses listed, in list order; numbers past the room are not taken.
struct AddressList {
  ViUInt16 entries[256] = {};
  ViUInt16 count = 0;

  void append(ViUInt16 address) {
    if (count < sizeof entries / sizeof entries[0]) entries[count++] = address;
  }
  bool holds(ViUInt16 address) const {
    for (ViUInt16 i = 0; i < count; ++i)
      if (entries[i] == address) return true;
    return false;
  }
};

// "%*[^,],%*[^,],%hu,%*[^,],%*[^,],%*[^,],%hu,%hu": fields 3, 7 and 8 of an entry.
bool isInterpreterEntry(const char* entry, ViUInt16& secondary) {
  ReplyScanner scan(entry);
  ViUInt16 manufacturer = 0;
  ViUInt16 model = 0;
  // The && chain stops at the first mismatch, and an empty skipped field also counts as one.
  // "5,1,7,a,b,c,4086,65477" matches with `secondary` 7. `secondary` is written before the
  // identity is known, so it means something only when the result is true.
  const bool complete = scan.skipField() && scan.literal(',') && scan.skipField() && scan.literal(',') &&
                        scan.unsigned16(secondary) && scan.literal(',') && scan.skipField() && scan.literal(',') &&
                        scan.skipField() && scan.literal(',') && scan.skipField() && scan.literal(',') &&
                        scan.unsigned16(manufacturer) && scan.literal(',') && scan.unsigned16(model);
  return complete && manufacturer == kInterpreterManufacturer && model == kInterpreterModel;
}

}  // namespace

Discovery discoverInterpreter(ViSession command) {
  Discovery result;
  Reply<kAddressListCount> list;
  if (query(command, kListCommand, list) < 0) return result;

  AddressList taken;
  bool failed = false;
  walkAddressList(list.text, [&](long long listed) {
    // Wraps to 16 bits as "%hd" would: 65535 becomes -1 in the command and is stored as 65535,
    // which no candidate equals.
    const ViInt16 number = asSigned16(listed);
    // Recorded before the query, so an address whose entry is refused or unreadable still counts
    // as taken.
    taken.append(static_cast<ViUInt16>(number));
    char text[kCommandSize] = {};
    std::snprintf(text, sizeof text, kEntryCommand, static_cast<short>(number));
    Reply<kDiscoveryEntryCount> entry;
    if (query(command, text, entry) < 0) {
      // Returning false also ends the walk on success, so this flag keeps a failed exchange from
      // reaching the free-address search.
      failed = true;
      return false;
    }
    ViUInt16 secondary = 0;
    if (entry.isFailure() || !isInterpreterEntry(entry.text, secondary)) return true;
    result.outcome = Discovery::Outcome::Found;
    result.logicalAddress = static_cast<ViUInt16>(number);
    result.secondary = secondary;
    return false;
  });
  if (failed || result.outcome == Discovery::Outcome::Found) return result;

  // Signed, so that the step below 0 ends the loop; an unsigned counter would wrap. With 240 and
  // 239 listed, 238 is chosen.
  for (int candidate = kHighestFreeCandidate; candidate >= 0; --candidate) {
    if (!taken.holds(static_cast<ViUInt16>(candidate))) {
      result.outcome = Discovery::Outcome::FreeAddress;
      result.logicalAddress = static_cast<ViUInt16>(candidate);
      return result;
    }
  }
  // `outcome` still has its initial Failure here.
  return result;  // every candidate taken
}

}  // namespace telmor::controller
