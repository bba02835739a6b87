// VXI services: triggers, word-serial queries, interrupt and utility signals, shared memory.
#include <string>
#include <vector>

#include "command.h"
#include "numbers.h"

namespace telmor::cli {
namespace {

// Turns the words of the trigger, word-serial, interrupt, utility and shared-memory commands into
// actions that call the component's exports. Each prepare function checks the argument count and
// parses the words first, so a malformed command is rejected before its action touches the
// controller. The returned action looks up its export, takes the data session, which opens on
// first use, and hands the status to Session::check. Alloc and free also share Session::shared,
// the latest allocated offset.
Action prepareTrigger(const Args& args) {
  args.expect(1, 2);
  const ViInt16 line = args.triggerLine(0);
  const ViUInt16 protocol =
      args.size() > 1 ? args.named(1, "protocol", &parseTriggerProtocol, "a trigger protocol (default, on, off, sync or a number)")
                      : VI_TRIG_PROT_DEFAULT;
  // The parsed values are captured by copy because the action can run after this function has
  // returned, when a reference to args might no longer be valid.
  return [=](Session& s) {
    // The need() call is evaluated before s.data(), so a missing export ends the run before a
    // session is opened for it.
    s.check(s.need(s.exports().assertTrigger, "TELMOR_assertTrigger")(s.data(), line, protocol));
  };
}

Action prepareMapTrigger(const Args& args) {
  args.expect(2, 3);
  const ViInt16 source = args.triggerLine(0);
  const ViInt16 destination = args.triggerLine(1);
  const auto mode = static_cast<ViUInt16>(args.size() > 2 ? args.number(2, "mode", 0xFFFF) : VI_MAP_TRIG_MODE_DEFAULT);
  return [=](Session& s) {
    s.check(s.need(s.exports().mapTrigger, "TELMOR_mapTrigger")(s.data(), source, destination, mode));
  };
}

Action prepareUnmapTrigger(const Args& args) {
  args.expect(1, 2);
  const ViInt16 source = args.triggerLine(0);
  const ViInt16 destination = args.size() > 1 ? args.triggerLine(1) : static_cast<ViInt16>(VI_TRIG_ALL);
  return [=](Session& s) {
    s.check(s.need(s.exports().unmapTrigger, "TELMOR_unmapTrigger")(s.data(), source, destination));
  };
}

Action prepareQuery(const Args& args) {
  args.expect(3, 3);
  const ViUInt16 la = args.logicalAddress(0);
  const ViUInt16 mode = args.named(1, "mode", &parseQueryMode,
                                   "a word-serial mode (cmd16, cmd16-resp16, resp16, cmd32, cmd32-resp16, "
                                   "cmd32-resp32, resp32 or a number)");
  // The high byte of a mode is the command width in bytes, the low byte the response width. For
  // cmd16-resp16 (0x0202) the shift gives 2 and the limit is 0xFFFF; cmd32 (0x0400) gives 4 and
  // resp16 (0x0002) gives 0, so both take the 32-bit limit.
  const auto command = static_cast<ViUInt32>(args.number(2, "command", (mode >> 8) == 2 ? 0xFFFF : 0xFFFFFFFF));
  return [=](Session& s) {
    ViUInt32 response = 0;
    s.check(s.need(s.exports().vxiCommandQuery, "TELMOR_VxiCommandQuery")(s.data(), la, mode, command, &response));
    // Mode 0x0202 leaves 2 and prints four hex digits, 0x0404 leaves 4 and prints eight, and
    // 0x0400 leaves 0 and prints nothing.
    const unsigned responseWidth = mode & 0xFFu;
    if (responseWidth != 0) s.out << hex(response, responseWidth == 2 ? 4 : 8) << "\n";
  };
}

Action prepareInterrupt(const Args& args) {
  args.expect(2, 2);
  const ViInt16 mode =
      args.named(0, "mode", &parseInterruptMode, "an interrupt mode (signal, assigned, irq1-irq7 or a number)");
  const auto statusId = static_cast<ViUInt32>(args.number(1, "status/ID", 0xFFFFFFFF));
  return [=](Session& s) {
    s.check(s.need(s.exports().assertIntrSignal, "TELMOR_assertIntrSignal")(s.data(), mode, statusId));
  };
}

Action prepareUtility(const Args& args) {
  args.expect(1, 1);
  const ViUInt16 signal =
      args.named(0, "signal", &parseUtilitySignal, "a utility signal (sysreset, sysfail, clear-sysfail or a number)");
  return [=](Session& s) {
    s.check(s.need(s.exports().assertUtilSignal, "TELMOR_assertUtilSignal")(s.data(), signal));
  };
}

Action prepareAlloc(const Args& args) {
  args.expect(1, 1);
  const auto size = static_cast<ViUInt32>(args.number(0, "size", 0xFFFFFFFF));
  return [=](Session& s) {
    ViUInt32 offset = 0;
    s.check(s.need(s.exports().memAlloc, "TELMOR_memAlloc")(s.data(), size, &offset));
    // Stored only after check() has passed, so a failed alloc keeps the earlier offset. A second
    // successful alloc replaces the offset but does not free the earlier block.
    s.shared = offset;
    s.out << hex(offset, 8) << "\n";
  };
}

Action prepareFree(const Args& args) {
  args.expect(1, 1);
  const Address offset = args.address(0, "offset");
  return [=](Session& s) {
    // Resolved when the action runs, since an offset written as shared depends on the alloc that
    // ran before it.
    const ViUInt32 at = offset.resolve(s);
    s.check(s.need(s.exports().memFree, "TELMOR_memFree")(s.data(), at));
    // Only the block just freed is forgotten. After allocs at 0x1000 and 0x2000, freeing 0x1000
    // leaves shared at 0x2000; freeing 0x2000 empties it, even if written as a number.
    if (s.shared && *s.shared == at) s.shared.reset();
  };
}

}  // namespace

// The usage strings must agree with the expect() bounds of their prepare functions: SOURCE DEST
// [MODE] goes with expect(2, 3).
void addServiceCommands(std::vector<Command>& list) {
  list.push_back({"trigger", "trigger LINE [PROTOCOL]", "have the controller source a trigger (TELMOR_assertTrigger)",
                  "LINE: ttl0-ttl7, ecl0, ecl1 (or a number); PROTOCOL: default, on, off, sync (or a\n"
                  "number); default: default.\n",
                  {}, &prepareTrigger});
  list.push_back({"map-trigger", "map-trigger SOURCE DEST [MODE]", "route trigger line SOURCE to DEST (TELMOR_mapTrigger)",
                  "Lines as for trigger, and panel-in, panel-out; MODE 0 (the default) is the only one\n"
                  "VISA defines.\n",
                  {}, &prepareMapTrigger});
  list.push_back({"unmap-trigger", "unmap-trigger SOURCE [DEST]", "stop routing SOURCE to DEST (TELMOR_unmapTrigger)",
                  "Without DEST, every route from SOURCE ends (VI_TRIG_ALL).\n", {}, &prepareUnmapTrigger});
  list.push_back({"query", "query LA MODE COMMAND", "send a word-serial command (TELMOR_VxiCommandQuery)",
                  "MODE: cmd16, cmd16-resp16, resp16, cmd32, cmd32-resp16, cmd32-resp32, resp32 (or a\n"
                  "number).  Prints the response when the mode asks for one, e.g. query 16 cmd16-resp16\n"
                  "0xCFFF (Read STB) reads the status byte of the device at logical address 16.\n",
                  {}, &prepareQuery});
  list.push_back({"interrupt", "interrupt MODE STATUS-ID", "assert an interrupt or send a signal (TELMOR_assertIntrSignal)",
                  "MODE: signal, assigned, irq1-irq7 (or a number); STATUS-ID: the 32-bit value sent.\n", {},
                  &prepareInterrupt});
  list.push_back({"utility", "utility SIGNAL", "assert a utility signal (TELMOR_assertUtilSignal)",
                  "SIGNAL: sysreset (resets every device; not answered), sysfail, clear-sysfail.\n", {},
                  &prepareUtility});
  list.push_back({"alloc", "alloc SIZE", "allocate SIZE bytes of shared memory (TELMOR_memAlloc)",
                  "Prints the offset of the block.  Later commands of the same run may name the block\n"
                  "of the most recent alloc as shared[+N], e.g. out a24 16 shared 0x1234; free shared.\n",
                  {}, &prepareAlloc});
  list.push_back({"free", "free OFFSET", "free the shared memory block at OFFSET (TELMOR_memFree)", "", {}, &prepareFree});
}

}  // namespace telmor::cli
