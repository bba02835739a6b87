/* TELMOR32, the VISA library component for GPIB-VXI: its 24 exported functions. */
#ifndef TELMOR_TELMOR32_H
#define TELMOR_TELMOR32_H

#include "visa/visa.h"

#if defined(TELMOR_BUILD)
#if defined(_WIN32)
#define TELMOR_EXPORT
#else
#define TELMOR_EXPORT __attribute__((visibility("default")))
#endif
#else
#define TELMOR_EXPORT
#endif

#define TELMOR_API(result) _VI_EXTERN_C TELMOR_EXPORT result _VI_FUNC

/* The version of the VISA standard the component is written to, and its own version. */
#define TELMOR_SPEC_VERSION (0x00200200UL)
#define TELMOR_IMPL_VERSION (0x00200502UL)

/*
 * How every export behaves, unless its own note says otherwise:
 *  - It returns a VISA status: the status of the first VISA call that failed, or the
 *    status the interpreter put in its reply (error, success or a positive completion
 *    code, passed on unchanged).  The component raises no exception and keeps no log.
 *  - Requests to the interpreter go on the data session under an exclusive lock that it
 *    waits for at most 5 s (VI_ERROR_TMO, nothing sent); the controller's text commands
 *    go on the command session under the same kind of lock.  A failed write or read is
 *    followed by viClear; the lock is always released.
 *  - Out values are written only on success unless the note says otherwise; a failure
 *    before the reply leaves them as the caller left them.
 *  - Offsets and counts of requests with 24-bit fields (in, out, the block moves and
 *    peek/poke addresses) above 0xFFFFFF are refused before anything is sent: the field
 *    would name another location.  A32 beyond 16 MiB is reached through a window.
 */

/* Both versions; VI_ERROR_USER_BUF for a null pointer.  Needs no session. */
TELMOR_API(ViStatus) TELMOR_revision(ViPUInt32 specVersion, ViPUInt32 implVersion);

/* Opens the controller at interfaceName/primary/secondary, finds the interpreter or
 * downloads it (the image VXIPNPPATH/winnt/bin/TELMOR.mem; an image that cannot be read,
 * or a path longer than 127 characters, gives VI_ERROR_SYSTEM_ERROR), and returns the data
 * session in *dataSession (VI_NULL on every failure, with everything opened closed again).
 * VI_ERROR_USER_BUF for null pointers, VI_ERROR_INV_RSRC_NAME for a name too long for a
 * resource string.  A download waits 400 ms for the interpreter to start. */
TELMOR_API(ViStatus) TELMOR_open(ViConstString interfaceName, ViUInt16 primary, ViUInt16 secondary,
                                 ViPSession dataSession);
/* Closes the data session, the command session and their resource manager. */
TELMOR_API(ViStatus) TELMOR_close(ViSession dataSession);

/* The devices the controller lists, less the interpreter: their number (0 on failure), and
 * a 256-bit map of their logical addresses (bit n of map[n / 32]; cleared once the lock is
 * had).  VI_ERROR_USER_BUF for a null pointer. */
TELMOR_API(ViStatus) TELMOR_numDevs(ViSession dataSession, ViPUInt16 count);
TELMOR_API(ViStatus) TELMOR_getDevs(ViSession dataSession, ViUInt32 map[8]);
/* The twelve values of the device at logicalAddress, from the controller's device table.
 * VI_ERROR_USER_BUF when any pointer is null (nothing is written); VI_ERROR_RSRC_NFOUND for
 * a device the controller does not list; VI_ERROR_IO for an entry it cannot read.  Values
 * are written as they are read, so a failure part-way leaves the first ones written.
 * slot -1: not known; commanderLa -1: a top-level device; mainframeLa -1: no device at
 * logical address 0; gpibSecondary VI_NO_SEC_ADDR: none.  On success the result may be
 * VI_SUCCESS_MAX_CNT: the last read takes only the part of the logical-address list it
 * needs, and nothing is lost. */
TELMOR_API(ViStatus)
TELMOR_getDevInfo(ViSession dataSession, ViInt16 logicalAddress, ViPUInt16 manfId, ViPUInt16 modelCode,
                  ViPUInt16 memSpace, ViPUInt16 devClass, ViPUInt32 memBase, ViPUInt32 memSize, ViPInt16 slot,
                  ViPInt16 mainframeLa, ViPInt16 commanderLa, ViPUInt16 immediateServant, ViPUInt16 gpibPrimary,
                  ViPUInt16 gpibSecondary);

/* The controller sources a trigger on `line` (a controller command on the command session).
 * The controller's error numbers become VI_ERROR_INV_PROT, VI_ERROR_INV_SETUP,
 * VI_ERROR_LINE_IN_USE, or VI_ERROR_SYSTEM_ERROR for any other. */
TELMOR_API(ViStatus) TELMOR_assertTrigger(ViSession dataSession, ViInt16 line, ViUInt16 protocol);
/* Routes trigger line `source` to `destination`, and ends such routes (destination
 * VI_TRIG_ALL: every route from source); the interpreter's status. */
TELMOR_API(ViStatus) TELMOR_mapTrigger(ViSession dataSession, ViInt16 source, ViInt16 destination, ViUInt16 mode);
TELMOR_API(ViStatus) TELMOR_unmapTrigger(ViSession dataSession, ViInt16 source, ViInt16 destination);

/* One 8- or 16-bit location at `offset` of `space`.  VI_ERROR_NSUP_WIDTH for other widths
 * (after the lock is had), VI_ERROR_NSUP_OFFSET for an offset above 24 bits,
 * VI_ERROR_USER_BUF for a null value pointer.  TELMOR_in stores the value the reply carries
 * whatever its status (all ones where nothing answers). */
TELMOR_API(ViStatus) TELMOR_out(ViSession dataSession, ViUInt16 space, ViUInt16 width, ViUInt32 offset,
                                ViUInt32 value);
TELMOR_API(ViStatus) TELMOR_in(ViSession dataSession, ViUInt16 space, ViUInt16 width, ViUInt32 offset,
                               ViAddr value);
/* `count` 8- or 16-bit elements between the host's buffer and `offset` of `space`;
 * increment 0 is one location (a FIFO), 1 consecutive locations.  16-bit elements are in
 * the host's byte order in the buffer; moveOut never writes the caller's buffer (it swaps
 * into a copy: VI_ERROR_ALLOC when that cannot be had).  VI_ERROR_USER_BUF for a null
 * buffer with a count, VI_ERROR_INV_LENGTH for a count above 24 bits, VI_ERROR_NSUP_OFFSET
 * for an offset above 24 bits, VI_ERROR_NSUP_WIDTH for other widths.  The session's I/O
 * timeout is raised to 30 s for the move and put back.  moveIn fills the buffer as the
 * data arrives, also when the interpreter then reports a failure. */
TELMOR_API(ViStatus) TELMOR_moveOut(ViSession dataSession, ViUInt16 space, ViUInt16 width, ViUInt32 count,
                                    ViInt32 increment, ViUInt32 offset, ViConstBuf buffer);
TELMOR_API(ViStatus) TELMOR_moveIn(ViSession dataSession, ViUInt16 space, ViUInt16 width, ViUInt32 count,
                                   ViInt32 increment, ViUInt32 offset, ViPBuf buffer);
/* A block moved inside the mainframe by the interpreter.  The request has no field for the
 * destination space: the destination lies in srcSpace.  VI_ERROR_NSUP_VAR_WIDTH when the
 * widths differ, VI_ERROR_INV_LENGTH / VI_ERROR_NSUP_OFFSET as for the block moves above.
 * The I/O timeout is raised to 10 s for the move and put back. */
TELMOR_API(ViStatus)
TELMOR_moveVXI(ViSession dataSession, ViUInt16 srcSpace, ViUInt16 srcWidth, ViUInt32 srcOffset, ViInt32 srcIncrement,
               ViUInt32 count, ViUInt16 destSpace, ViUInt16 destWidth, ViUInt32 destOffset, ViInt32 destIncrement);

/* A window onto `size` bytes from `offset` of `space` (offset and size whole, 32 bits):
 * its peek/poke address in *windowAddress, written only on success.  VI_ERROR_USER_BUF for a
 * null pointer.  Unmapping tells the interpreter nothing and always succeeds. */
TELMOR_API(ViStatus) TELMOR_mapAddress(ViSession dataSession, ViUInt16 space, ViUInt32 offset, ViUInt32 size,
                                       ViPUInt32 windowAddress);
TELMOR_API(ViStatus) TELMOR_unmapAddress(ViSession dataSession);
/* One 8- or 16-bit location at a window address.  No status: every failure ends the call
 * quietly.  Nothing is sent for an address above 24 bits, a 16-bit access at an odd address
 * or another width; peek then stores all ones (8 or 16 bits; nothing for other widths), and
 * a failed exchange leaves *value as it was. */
TELMOR_API(void) TELMOR_poke(ViSession dataSession, ViUInt16 width, ViUInt32 address, ViUInt32 value);
TELMOR_API(void) TELMOR_peek(ViSession dataSession, ViUInt16 width, ViUInt32 address, ViAddr value);

/* A block of the controller's shared memory: its offset in *offset (0 on every failure;
 * VI_ERROR_USER_BUF for a null pointer), and freeing the block that starts at an offset. */
TELMOR_API(ViStatus) TELMOR_memAlloc(ViSession dataSession, ViUInt32 size, ViPUInt32 offset);
TELMOR_API(ViStatus) TELMOR_memFree(ViSession dataSession, ViUInt32 offset);

/* One word-serial command to the device at logicalAddress; mode's high byte is the width
 * of the command (0, 2 or 4 bytes), its low byte that of the response.  *response is
 * written on success when the mode asks for one; it may be null otherwise. */
TELMOR_API(ViStatus) TELMOR_VxiCommandQuery(ViSession dataSession, ViUInt16 logicalAddress, ViUInt16 mode,
                                            ViUInt32 command, ViPUInt32 response);

/* A utility signal (VI_UTIL_ASSERT_SYSRESET is not answered: its result is that of the
 * write), and an interrupt or signal with its status/ID; the interpreter's status. */
TELMOR_API(ViStatus) TELMOR_assertUtilSignal(ViSession dataSession, ViUInt16 line);
TELMOR_API(ViStatus) TELMOR_assertIntrSignal(ViSession dataSession, ViInt16 mode, ViUInt32 statusId);

/* The interpreter's four values about the backplane, passed on: the first and the fourth
 * as the low 16 bits of their fields; 0xFFFF, 0, 0, 0 when the interpreter reports a
 * failure.  VI_ERROR_USER_BUF when any pointer is null (nothing is written).  Their meaning
 * is the interpreter's: the simulated interpreter of this project reports the mainframe's
 * logical address, the trigger lines present (bit n: TTLn, bits 8-9: ECL0-1), the
 * interrupt lines present (bit n: IRQn) and the number of slots. */
TELMOR_API(ViStatus) TELMOR_getBackplaneInfo(ViSession dataSession, ViPUInt16 first, ViPUInt32 second,
                                             ViPUInt32 third, ViPUInt16 fourth);

#endif
