// Control interface of the VISA stand-in: attach devices to the in-process GPIB bus,
// read the call trace, inject faults and scale time.  Tests and the simulator use it;
// the component never does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "visa/visa.h"

#if defined(_WIN32)
#if defined(VISA_STANDIN_BUILD)
#define VISASIM_API __declspec(dllexport)
#else
#define VISASIM_API __declspec(dllimport)
#endif
#else
#define VISASIM_API __attribute__((visibility("default")))
#endif

namespace visasim {

// Where a device's replies go: one output queue per secondary address of the device
// (VI_NO_SEC_ADDR for the primary address alone).  Sessions at that address read from it.
class Output {
 public:
  virtual ~Output() = default;
  // Queues one reply message, ended with END.  It becomes readable after `delay`
  // (scaled by the time knob).
  virtual void reply(ViUInt16 secondary, std::span<const std::uint8_t> bytes,
                     std::chrono::milliseconds delay = std::chrono::milliseconds{0}) = 0;
  // The same with a buffer the device built for it: the queue takes it over, no copy.
  virtual void reply(ViUInt16 secondary, std::vector<std::uint8_t>&& bytes,
                     std::chrono::milliseconds delay = std::chrono::milliseconds{0}) {
    reply(secondary, std::span<const std::uint8_t>(bytes), delay);
  }
  // An empty buffer to build a large reply in: the storage of a large reply already read,
  // when there is one, so that a device replying block after block reuses its pages.
  virtual std::vector<std::uint8_t> spareBuffer() { return {}; }
  // Drops every reply byte not yet read at that address.
  virtual void discard(ViUInt16 secondary) = 0;
  // Whether unread reply bytes are waiting at that address.
  virtual bool pending(ViUInt16 secondary) const = 0;
  // The device's service request at that address: asserted, it holds the board's SRQ
  // line until the device withdraws it (as a serial poll that clears RQS does).
  virtual void requestService(ViUInt16 secondary, bool asserted) = 0;
};

// A device on the bus at one primary address.  The stand-in calls it on the thread of
// the VISA call, one call at a time per device, so a device needs no locking of its own.
class Device {
 public:
  virtual ~Device() = default;
  // Whether a session may be opened at this secondary address (VI_NO_SEC_ADDR: none).
  virtual bool answers(ViUInt16 secondary) const = 0;
  // One message with END, written by `viWrite` to that address.
  virtual void write(ViUInt16 secondary, std::span<const std::uint8_t> message, Output& out) = 0;
  // `viClear` on a session at that address; the stand-in has already discarded the
  // pending replies there.
  virtual void clear(ViUInt16 secondary, Output& out) {
    (void)secondary;
    (void)out;
  }
  // `viReadSTB` on a session at that address: the status byte.  A device that asks for
  // service clears RQS and withdraws its request here.  VI_ERROR_NSUP_OPER where the
  // device has no status byte.
  virtual ViStatus serialPoll(ViUInt16 secondary, ViUInt16& statusByte, Output& out) {
    (void)secondary;
    (void)statusByte;
    (void)out;
    return VI_ERROR_NSUP_OPER;
  }
  // `viAssertTrigger` (VI_TRIG_PROT_DEFAULT) on a session at that address: the device's
  // trigger.  VI_ERROR_NSUP_OPER where the device has none.
  virtual ViStatus trigger(ViUInt16 secondary, Output& out) {
    (void)secondary;
    (void)out;
    return VI_ERROR_NSUP_OPER;
  }
};

// Puts a device on the bus of GPIB board `board` at `primary`, replacing any there.
VISASIM_API void attach(ViUInt16 board, ViUInt16 primary, std::shared_ptr<Device> device);
VISASIM_API void detach(ViUInt16 board, ViUInt16 primary);

// Whether the SRQ line of GPIB board `board` is asserted: some device on it asks for
// service.
VISASIM_API bool serviceRequested(ViUInt16 board);

// Closes every session and every GPIB-VXI interface, detaches every device, clears trace,
// faults and counters, turns the trace on, sets the time scale back to 1 and leaves no
// configuration in force: the bus then holds only what a test attaches, and no GPIB-VXI
// interface is configured.  For test isolation.
VISASIM_API void reset();

// ---- Configuration --------------------------------------------------------------
// The library reads its configuration file at the first viOpenDefaultRM of a process.
// configure() reads it again from where a user's library finds it (TELMOR_VISA_CONFIG,
// $XDG_CONFIG_HOME/telmor/visa.toml, /etc/telmor/visa.toml, else the embedded default),
// configureText() takes it from TOML text.  Either puts it in force whole and brings its
// sim boards up (a board where devices are attached keeps them): VI_SUCCESS, or
// VI_ERROR_SYSTEM_ERROR with nothing in force and the one-line problem in
// configurationProblem(), which also went to standard error.
VISASIM_API ViStatus configure();
VISASIM_API ViStatus configureText(const std::string& toml);
VISASIM_API std::string configurationProblem();

// Every wait of the stand-in (lock waits, read timeouts, event waits, reply and fault
// delays) lasts its nominal time multiplied by this factor.  1 keeps real time.
VISASIM_API void setTimeScale(double factor);
VISASIM_API double timeScale();

// ---- Call trace ---------------------------------------------------------------

enum class Call {
  Any,
  OpenDefaultRM,
  Open,
  Close,
  GetAttribute,
  SetAttribute,
  Lock,
  Unlock,
  Read,
  Write,
  Clear,
  EnableEvent,
  DisableEvent,
  DiscardEvents,
  WaitOnEvent,
  StatusDesc,
  ReadSTB,
  AssertTrigger,
  FindRsrc,
  FindNext,
  ParseRsrc,
  In,
  Out,
  MoveIn,
  MoveOut,
  Move,
  MapAddress,
  UnmapAddress,
  Peek,
  Poke,
  MemAlloc,
  MemFree,
  VxiCommandQuery,
  MapTrigger,
  UnmapTrigger,
  AssertUtilSignal,
  AssertIntrSignal,
  InstallHandler,
  UninstallHandler,
};

VISASIM_API const char* callName(Call call);

// The macro name of a VISA status ("VI_ERROR_TMO"), or nullptr for a code it does not know.
VISASIM_API const char* statusName(ViStatus status);

struct TraceEntry {
  Call call = Call::Any;
  ViSession session = 0;            // the session the call was made on
  ViStatus status = VI_SUCCESS;     // what the call returned
  ViAttr attribute = 0;             // get/set attribute
  std::uint64_t value = 0;          // attribute value set or got; lock type; event type
  ViUInt32 timeout = 0;             // lock, open and event-wait timeout
  ViUInt32 count = 0;               // bytes asked of a read or given to a write
  ViUInt32 returned = 0;            // bytes a read delivered or a write took
  std::string resource;             // viOpen's resource string
  ViSession opened = 0;             // the session viOpen or viOpenDefaultRM made
  std::vector<std::uint8_t> bytes;  // bytes written or read
};

// Off when the library loads, so that a user's long session does not grow; reset() turns
// it on for tests.
VISASIM_API void setTraceEnabled(bool enabled);
VISASIM_API std::vector<TraceEntry> trace();
VISASIM_API void clearTrace();

// A readable line per call, as a person would want to see the traffic; nullptr stops it.
// The environment variable VISASIM_TRACE=stderr turns it on at load time.
VISASIM_API void setIoTrace(std::function<void(const std::string&)> sink);

// ---- Faults -------------------------------------------------------------------

struct Fault {
  Call call = Call::Any;        // which function, or any
  ViSession session = 0;        // which session; 0 for any
  unsigned nth = 1;             // the Nth matching call from now on (1: the next one)
  ViStatus status = VI_ERROR_IO;
  bool afterWork = false;       // the call does its work, then reports `status`
  long shortRead = -1;          // viRead: deliver at most this many bytes as if the message
                                // ended there, and succeed; the rest of the message is lost
  std::chrono::milliseconds delay{0};  // wait this long (scaled) before the call; with a
                                       // delay only, the call then proceeds normally
  bool delayOnly = false;       // only the delay: no failure, no short read
};

VISASIM_API void addFault(const Fault& fault);
VISASIM_API void clearFaults();
VISASIM_API unsigned faultsFired();  // faults that took effect since the last reset

// Makes viLock succeed without locking anything, to show what a missing lock does.
VISASIM_API void setLocksIgnored(bool ignored);

// ---- Inspection ---------------------------------------------------------------

VISASIM_API bool isOpen(ViSession session);
VISASIM_API std::size_t openSessionCount();
// How deeply `session` holds its resource's exclusive lock (0: not locked by it).
VISASIM_API unsigned lockDepth(ViSession session);
// Whether any session holds the lock of the resource that `session` is open on.
VISASIM_API bool resourceLocked(ViSession session);
// How many viLock calls wait for the lock of the resource that `session` is open on.
VISASIM_API unsigned lockWaiters(ViSession session);
// Reads that delivered reply bytes produced by another session's write: the mark of an
// exchange that interleaved with another one.
VISASIM_API unsigned interleavedReads();

// Queues an event of `eventType` on `session` if it has that event enabled.
VISASIM_API ViStatus postEvent(ViSession session, ViEventType eventType);

}  // namespace visasim
