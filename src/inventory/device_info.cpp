// TELMOR_getDevInfo: one device's static description from the controller's device table,
// completed by the mainframe's entry, the device's register at offset 2 and the list.
#include <cstdio>

#include "channel/session_links.h"
#include "channel/transaction.h"
#include "controller/command_query.h"
#include "controller/command_set.h"
#include "controller/reply_scan.h"
#include "telmor/TELMOR32.h"

using namespace telmor::controller;
using telmor::channel::Transaction;

namespace {

constexpr ViUInt32 kEntryCount = 128;
constexpr ViUInt32 kRegisterCount = 20;
constexpr ViUInt32 kListCount = 128;
// The table's mark for an absent value, tested in both the slot and the secondary address field
// before either reaches the caller in VISA terms.
constexpr ViUInt16 kNoneInTable = 255;

// The caller's output pointers, bundled so that a const DevInfo can still be written through.
// TELMOR_getDevInfo fills it by position, and neighbours such as manfId and modelCode share a
// type, so reordering members here without reordering them there compiles silently and swaps
// results.
struct DevInfo {
  ViPUInt16 manfId, modelCode, memSpace, devClass;
  ViPUInt32 memBase, memSize;
  ViPInt16 slot, mainframeLa, commanderLa;
  ViPUInt16 immediateServant, gpibPrimary, gpibSecondary;
};

// "%*[^,],%hd,%hu,%hd,%hu,%*[^,],%hu,%hu,%hu,%lu,%lu", each field stored as it is met.
// The number of fields converted.
int scanEntry(const char* text, const DevInfo& out) {
  ReplyScanner scan(text);
  if (!scan.skipField() || !scan.literal(',')) return 0;
  if (!scan.signed16(*out.commanderLa)) return 0;
  if (!scan.literal(',') || !scan.unsigned16(*out.gpibSecondary)) return 1;
  if (!scan.literal(',') || !scan.signed16(*out.slot)) return 2;
  if (!scan.literal(',') || !scan.unsigned16(*out.memSpace)) return 3;
  // The fifth field is skipped and not counted, so a failure here and one at the next field both
  // return 4.
  if (!scan.literal(',') || !scan.skipField()) return 4;
  if (!scan.literal(',') || !scan.unsigned16(*out.manfId)) return 4;
  if (!scan.literal(',') || !scan.unsigned16(*out.modelCode)) return 5;
  if (!scan.literal(',') || !scan.unsigned16(*out.devClass)) return 6;
  if (!scan.literal(',') || !scan.unsigned32(*out.memBase)) return 7;
  if (!scan.literal(',') || !scan.unsigned32(*out.memSize)) return 8;
  return 9;
}

// A parameter pack, because the pointers checked together have different types; the fold is true
// only when no pointer is null.
template <typename... Pointers>
bool noneNull(Pointers... pointers) {
  return ((pointers != nullptr) && ...);
}

// Fills the outputs in stages over one transaction. A failure part way leaves the values stored so
// far in place, so the outputs are complete only when the returned status is not negative.
ViStatus describe(Transaction& tx, ViInt16 logicalAddress, const DevInfo& out) {
  char text[kCommandSize] = {};
  std::snprintf(text, sizeof text, kEntryCommand, static_cast<short>(logicalAddress));
  Reply<kEntryCount> entry;
  ViStatus status = query(tx, text, entry);
  if (status < 0) return status;
  if (entry.isFailure()) return VI_ERROR_RSRC_NFOUND;
  // All nine conversions must succeed. An entry that breaks off earlier is an I/O error, though
  // the fields before the break have already been stored.
  if (scanEntry(entry.text, out) < 9) return VI_ERROR_IO;

  *out.devClass = static_cast<ViUInt16>(*out.devClass + 1);
  // A slot read as 255 is reported as -1; any other number passes through unchanged.
  if (*out.slot == kNoneInTable) *out.slot = -1;

  // Logical address 0 is its own mainframe and needs no second query. For other addresses only the
  // presence of an entry for address 0 matters: a failure reply gives -1, anything else 0.
  if (logicalAddress == 0) {
    *out.mainframeLa = 0;
  } else {
    std::snprintf(text, sizeof text, kEntryCommand, static_cast<short>(0));
    Reply<kEntryCount> mainframe;
    status = query(tx, text, mainframe);
    if (status < 0) return status;
    *out.mainframeLa = mainframe.isFailure() ? -1 : 0;
  }

  // An extended device carries its whole model code in its register at offset 2.
  if (*out.devClass == VI_VXI_CLASS_EXTENDED) {
    std::snprintf(text, sizeof text, kRegisterCommand, static_cast<short>(logicalAddress));
    Reply<kRegisterCount> reg;
    status = query(tx, text, reg);
    if (status < 0) return status;
    // The scan's result is discarded, so a reply without a hexadecimal number does not fail the
    // call.
    ReplyScanner scan(reg.text);
    (void)scan.hex16(*out.modelCode);
  }

  if (*out.gpibSecondary == kNoneInTable) *out.gpibSecondary = VI_NO_SEC_ADDR;

  // The primary address is not taken from the table entry but from the VISA attribute of the
  // session that carries the queries.
  status = viGetAttribute(tx.session(), VI_ATTR_GPIB_PRIMARY_ADDR, out.gpibPrimary);
  if (status < 0) return status;

  // The controller lists its own logical address first.
  Reply<kListCount> list;
  status = query(tx, kListCommand, list);
  if (status < 0) return status;
  // Only the first number of the list is read. If the list opens with 0 and the commander is 0,
  // the device is an immediate servant; with commander 24, or no leading number, it is not.
  ReplyScanner scan(list.text);
  ViInt16 controller = 0;
  *out.immediateServant = (scan.signed16(controller) && controller == *out.commanderLa) ? 1 : 0;
  return status;
}

}  // namespace

TELMOR_API(ViStatus)
TELMOR_getDevInfo(ViSession dataSession, ViInt16 logicalAddress, ViPUInt16 manfId, ViPUInt16 modelCode,
                  ViPUInt16 memSpace, ViPUInt16 devClass, ViPUInt32 memBase, ViPUInt32 memSize, ViPInt16 slot,
                  ViPInt16 mainframeLa, ViPInt16 commanderLa, ViPUInt16 immediateServant, ViPUInt16 gpibPrimary,
                  ViPUInt16 gpibSecondary) {
  // Checked before any session is touched, because describe and scanEntry write through these
  // pointers without testing them.
  if (!noneNull(manfId, modelCode, memSpace, devClass, memBase, memSize, slot, mainframeLa, commanderLa,
                immediateServant, gpibPrimary, gpibSecondary))
    return VI_ERROR_USER_BUF;
  const DevInfo out{manfId, modelCode,   memSpace,    devClass,         memBase,     memSize,
                    slot,   mainframeLa, commanderLa, immediateServant, gpibPrimary, gpibSecondary};

  ViSession command = VI_NULL;
  const ViStatus status = telmor::channel::commandSessionOf(dataSession, command);
  if (status < 0) return status;
  Transaction tx(command);
  if (!tx.ok()) return tx.status();
  tx.clear();
  return describe(tx, logicalAddress, out);
}
