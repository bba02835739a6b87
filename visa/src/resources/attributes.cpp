// Resource attributes of GPIB and GPIB-VXI sessions.
#include "resources/attributes.h"

#include <cstdio>
#include <cstring>

#include "resources/names.h"
#include "vxi/vxi_session.h"

namespace visasim::detail {
namespace {

// Answers attribute reads and writes for a session. Reading produces an AttrValue, a type tag with
// 64 raw bits or a text, and storeAttribute later copies it into the caller's memory in the width
// of that type. Attributes common to all sessions are tried first, then the VXI ones, which depend
// on the resource class. Writing accepts a few attributes and uses the read path to tell a
// read-only attribute from an unsupported one. The settings that can change are read with
// atomic-style loads or under a mutex.
constexpr ViUInt32 kImplementationVersion = 0x00200502;  // this library's own version, 2.5.2
constexpr ViUInt16 kManufacturerId = 0x0F00;              // no registered VXI manufacturer id
constexpr const char* kManufacturerName = "Telmor";

AttrValue u8(std::uint64_t v) { return {AttrType::U8, v, {}}; }
AttrValue u16(std::uint64_t v) { return {AttrType::U16, v, {}}; }
// The cast through the unsigned type of the same width keeps the upper bits zero: -1 is held as
// 0xFFFF, not as 64 set bits. i32 does the same with 32 bits.
AttrValue i16(ViInt16 v) { return {AttrType::I16, static_cast<std::uint16_t>(v), {}}; }
AttrValue u32(std::uint64_t v) { return {AttrType::U32, v, {}}; }
AttrValue i32(ViInt32 v) { return {AttrType::I32, static_cast<std::uint32_t>(v), {}}; }
AttrValue u64(std::uint64_t v) { return {AttrType::U64, v, {}}; }
AttrValue boolean(bool v) { return {AttrType::Boolean, v ? 1u : 0u, {}}; }
AttrValue text(std::string v) { return {AttrType::Text, 0, std::move(v)}; }

// A session without VXI data is a plain GPIB one and always counts as message-based.
bool messageBased(const Session& s) { return !s.vxi || s.vxi->messageBased; }
// True for the VXI classes other than the backplane, which has no increments, byte orders or
// windows.
bool registerBased(const Session& s) { return s.vxi && s.resourceClass != ResourceClass::Backplane; }
bool vxiInstr(const Session& s) { return s.vxi && s.resourceClass == ResourceClass::Instr; }

// Needs `s.vxi` to be set, which readResourceAttribute tests. The classes are narrowed step by
// step: the backplane has its own two attributes, the first switch serves every other class, and
// the second serves INSTR alone.
ViStatus readVxi(const Session& s, ViAttr attribute, AttrValue& out) {
  const VxiSession& vxi = *s.vxi;
  const DeviceInfo& d = vxi.device;
  if (s.resourceClass == ResourceClass::Backplane) {
    // The comma expression assigns `out` first and then returns VI_SUCCESS.
    if (attribute == VI_ATTR_MAINFRAME_LA) return out = i16(vxi.logicalAddress), VI_SUCCESS;
    if (attribute == VI_ATTR_TRIG_ID) return out = i16(vxi.triggerId.load()), VI_SUCCESS;
    return VI_ERROR_NSUP_ATTR;
  }
  switch (attribute) {
    case VI_ATTR_SRC_INCREMENT: out = i32(vxi.sourceIncrement.load()); return VI_SUCCESS;
    case VI_ATTR_DEST_INCREMENT: out = i32(vxi.destinationIncrement.load()); return VI_SUCCESS;
    case VI_ATTR_SRC_BYTE_ORDER:
    case VI_ATTR_DEST_BYTE_ORDER:
    case VI_ATTR_WIN_BYTE_ORDER: out = u16(VI_BIG_ENDIAN); return VI_SUCCESS;
    case VI_ATTR_SRC_ACCESS_PRIV:
    case VI_ATTR_DEST_ACCESS_PRIV:
    case VI_ATTR_WIN_ACCESS_PRIV: out = u16(VI_DATA_PRIV); return VI_SUCCESS;
    case VI_ATTR_WIN_ACCESS:
    case VI_ATTR_WIN_BASE_ADDR_32:
    case VI_ATTR_WIN_BASE_ADDR_64:
    case VI_ATTR_WIN_SIZE_32:
    case VI_ATTR_WIN_SIZE_64: {
      // Reading is const, but locking changes the mutex, hence the cast. The window and its offset
      // are tested and read under the one lock, so they belong to the same mapping.
      auto& guarded = const_cast<VxiSession&>(vxi);
      std::lock_guard window(guarded.windowMutex);
      const bool mapped = vxi.window.has_value();
      // With no window mapped, access reads as VI_NMAPPED and both address and size as 0.
      if (attribute == VI_ATTR_WIN_ACCESS) out = u16(mapped ? VI_USE_OPERS : VI_NMAPPED);
      if (attribute == VI_ATTR_WIN_BASE_ADDR_32) out = u32(mapped ? vxi.windowOffset : 0);
      if (attribute == VI_ATTR_WIN_BASE_ADDR_64) out = u64(mapped ? vxi.windowOffset : 0);
      if (attribute == VI_ATTR_WIN_SIZE_32) out = u32(mapped ? vxi.window->size : 0);
      if (attribute == VI_ATTR_WIN_SIZE_64) out = u64(mapped ? vxi.window->size : 0);
      return VI_SUCCESS;
    }
    default: break;
  }
  // MEMACC sessions stop here, because the attributes below describe a single device.
  if (s.resourceClass != ResourceClass::Instr) return VI_ERROR_NSUP_ATTR;
  switch (attribute) {
    case VI_ATTR_MANF_ID: out = u16(d.manufacturer); return VI_SUCCESS;
    case VI_ATTR_MODEL_CODE: out = u16(d.model); return VI_SUCCESS;
    case VI_ATTR_VXI_LA: out = i16(vxi.logicalAddress); return VI_SUCCESS;
    case VI_ATTR_SLOT: out = i16(d.slot); return VI_SUCCESS;
    case VI_ATTR_MAINFRAME_LA: out = i16(d.mainframe); return VI_SUCCESS;
    case VI_ATTR_CMDR_LA: out = i16(d.commander); return VI_SUCCESS;
    case VI_ATTR_MEM_SPACE: out = u16(d.memorySpace); return VI_SUCCESS;
    // The 32-bit and 64-bit forms come from the same fields and differ only in the type tag, and
    // so in how many bytes are stored.
    case VI_ATTR_MEM_BASE_32: out = u32(d.memoryBase); return VI_SUCCESS;
    case VI_ATTR_MEM_SIZE_32: out = u32(d.memorySize); return VI_SUCCESS;
    case VI_ATTR_MEM_BASE_64: out = u64(d.memoryBase); return VI_SUCCESS;
    case VI_ATTR_MEM_SIZE_64: out = u64(d.memorySize); return VI_SUCCESS;
    case VI_ATTR_IMMEDIATE_SERV: out = boolean(d.immediateServant != 0); return VI_SUCCESS;
    case VI_ATTR_VXI_DEV_CLASS: out = u16(d.deviceClass); return VI_SUCCESS;
    case VI_ATTR_TRIG_ID: out = i16(vxi.triggerId.load()); return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
  }
}

ViStatus boolState(std::uint64_t value, bool& out) {
  // Only the two exact values pass: 2 is refused, not taken as true. `out` is unchanged on
  // refusal.
  if (value != VI_TRUE && value != VI_FALSE) return VI_ERROR_NSUP_ATTR_STATE;
  out = value == VI_TRUE;
  return VI_SUCCESS;
}

}  // namespace

ViStatus readResourceAttribute(const Session& s, ViAttr attribute, AttrValue& out) {
  switch (attribute) {
    case VI_ATTR_RSRC_CLASS: out = text(className(s.resourceClass)); return VI_SUCCESS;
    case VI_ATTR_RSRC_NAME: out = text(s.resourceName); return VI_SUCCESS;
    case VI_ATTR_INTF_TYPE: out = u16(s.interfaceType); return VI_SUCCESS;
    case VI_ATTR_INTF_NUM: out = u16(s.interfaceNumber); return VI_SUCCESS;
    case VI_ATTR_INTF_INST_NAME:
      // Interface 0 gives "GPIB0" or "GPIB-VXI0".
      out = text((s.interfaceType == VI_INTF_GPIB_VXI ? "GPIB-VXI" : "GPIB") + std::to_string(s.interfaceNumber));
      return VI_SUCCESS;
    case VI_ATTR_RSRC_SPEC_VERSION: out = u32(VI_SPEC_VERSION); return VI_SUCCESS;
    case VI_ATTR_RSRC_IMPL_VERSION: out = u32(kImplementationVersion); return VI_SUCCESS;
    case VI_ATTR_RSRC_MANF_ID: out = u16(kManufacturerId); return VI_SUCCESS;
    case VI_ATTR_RSRC_MANF_NAME: out = text(kManufacturerName); return VI_SUCCESS;
    case VI_ATTR_MAX_QUEUE_LENGTH: out = u32(50); return VI_SUCCESS;
    case VI_ATTR_RSRC_LOCK_STATE: {
      bool locked = false;
      // A session without a lock object reads as unlocked. The answer is about the resource, so a
      // lock held by another session shows as well.
      if (s.lock) {
        std::lock_guard guard(s.lock->mutex);
        locked = s.lock->owner != 0;
      }
      out = u32(locked ? VI_EXCLUSIVE_LOCK : VI_NO_LOCK);
      return VI_SUCCESS;
    }
    case VI_ATTR_TERMCHAR:
    case VI_ATTR_TERMCHAR_EN:
    case VI_ATTR_SEND_END_EN:
    case VI_ATTR_IO_PROT:
      // The four message attributes share this test, and exactly one of the lines after it then
      // fills `out`.
      if (!messageBased(s)) return VI_ERROR_NSUP_ATTR;
      if (attribute == VI_ATTR_TERMCHAR) out = u8(s.termChar.load());
      if (attribute == VI_ATTR_TERMCHAR_EN) out = boolean(s.termCharEnabled.load());
      if (attribute == VI_ATTR_SEND_END_EN) out = boolean(s.sendEnd.load());
      if (attribute == VI_ATTR_IO_PROT) out = u16(VI_PROT_NORMAL);
      return VI_SUCCESS;
    default:
      break;
  }
  if (s.vxi) return readVxi(s, attribute, out);
  return VI_ERROR_NSUP_ATTR;
}

ViStatus writeResourceAttribute(Session& s, ViAttr attribute, std::uint64_t value) {
  bool flag = false;
  switch (attribute) {
    case VI_ATTR_TERMCHAR:
      if (!messageBased(s)) return VI_ERROR_NSUP_ATTR;
      // The attribute is one byte wide, so a larger value is refused instead of being cut down.
      if (value > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
      s.termChar = static_cast<ViUInt32>(value);
      return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
    case VI_ATTR_SEND_END_EN: {
      if (!messageBased(s)) return VI_ERROR_NSUP_ATTR;
      const ViStatus status = boolState(value, flag);
      if (status < 0) return status;
      (attribute == VI_ATTR_TERMCHAR_EN ? s.termCharEnabled : s.sendEnd) = flag;
      return VI_SUCCESS;
    }
    case VI_ATTR_IO_PROT:
      if (!messageBased(s)) return VI_ERROR_NSUP_ATTR;
      // One value is supported, so there is nothing to store. Reading returns the same constant.
      // The byte orders and access privileges below work the same way.
      return value == VI_PROT_NORMAL ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
    case VI_ATTR_SRC_INCREMENT:
    case VI_ATTR_DEST_INCREMENT:
      if (!registerBased(s)) return VI_ERROR_NSUP_ATTR;
      if (value != 0 && value != 1) return VI_ERROR_NSUP_ATTR_STATE;
      (attribute == VI_ATTR_SRC_INCREMENT ? s.vxi->sourceIncrement : s.vxi->destinationIncrement) =
          static_cast<ViInt32>(value);
      return VI_SUCCESS;
    case VI_ATTR_SRC_BYTE_ORDER:
    case VI_ATTR_DEST_BYTE_ORDER:
    case VI_ATTR_WIN_BYTE_ORDER:
      if (!registerBased(s)) return VI_ERROR_NSUP_ATTR;
      return value == VI_BIG_ENDIAN ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
    case VI_ATTR_SRC_ACCESS_PRIV:
    case VI_ATTR_DEST_ACCESS_PRIV:
    case VI_ATTR_WIN_ACCESS_PRIV:
      if (!registerBased(s)) return VI_ERROR_NSUP_ATTR;
      return value == VI_DATA_PRIV ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
    case VI_ATTR_TRIG_ID: {
      // Trigger ids exist for INSTR and backplane sessions. The software trigger is limited
      // further, to INSTR.
      if (!s.vxi || s.resourceClass == ResourceClass::Memacc) return VI_ERROR_NSUP_ATTR;
      // VI_TRIG_SW is -1: as a ViInt16 (0xFFFF) or sign-extended to the attribute's width.
      const auto wide = static_cast<std::int64_t>(value);
      // 0xFFFF, 0xFFFFFFFF and a fully sign-extended -1 all become the id -1.
      const auto id = static_cast<ViInt16>(wide == 0xFFFF || wide == 0xFFFFFFFF ? -1 : wide);
      // The range is tested on the wide value, so a number whose low 16 bits merely look like a
      // trigger line is refused.
      const bool line = wide >= VI_TRIG_TTL0 && wide <= VI_TRIG_ECL1;
      // The id alone would not be enough: 0x1FFFF is also cut to -1 by the cast, and the tests on
      // `wide` keep it out.
      const bool software = id == VI_TRIG_SW && (wide == -1 || wide == 0xFFFF || wide == 0xFFFFFFFF) && vxiInstr(s);
      if (!line && !software) return VI_ERROR_NSUP_ATTR_STATE;
      s.vxi->triggerId = id;
      return VI_SUCCESS;
    }
    default:
      break;
  }
  // A trial read decides the error. VI_ATTR_RSRC_NAME can be read, so writing it gives
  // VI_ERROR_ATTR_READONLY, while VI_ATTR_SLOT on a plain GPIB session gives VI_ERROR_NSUP_ATTR.
  AttrValue ignored;
  const ViStatus readable = readResourceAttribute(s, attribute, ignored);
  return readable < 0 ? readable : VI_ERROR_ATTR_READONLY;
}

// `to` must have room for the attribute's type, because nothing here can check it. memcpy is used
// so that the address need not be aligned.
void storeAttribute(const AttrValue& value, void* to) {
  switch (value.type) {
    case AttrType::U8: {
      const auto v = static_cast<ViUInt8>(value.value);
      std::memcpy(to, &v, sizeof v);
      break;
    }
    case AttrType::U16:
    case AttrType::I16:
    case AttrType::Boolean: {
      // Signed and unsigned values of one width share a case, since only the bits are copied: an
      // i16 of -1 is stored as 0xFFFF and reads back as -1. A boolean takes 16 bits too.
      const auto v = static_cast<ViUInt16>(value.value);
      std::memcpy(to, &v, sizeof v);
      break;
    }
    case AttrType::U32:
    case AttrType::I32: {
      const auto v = static_cast<ViUInt32>(value.value);
      std::memcpy(to, &v, sizeof v);
      break;
    }
    case AttrType::U64: {
      const ViUInt64 v = value.value;
      std::memcpy(to, &v, sizeof v);
      break;
    }
    // snprintf cuts a longer text to 255 characters and always adds the null. The "%s" keeps a '%'
    // in the text from being read as a conversion.
    case AttrType::Text:
      // The standard's buffer for a string attribute holds 256 characters.
      std::snprintf(static_cast<char*>(to), 256, "%s", value.text.c_str());
      break;
  }
}

}  // namespace visasim::detail
