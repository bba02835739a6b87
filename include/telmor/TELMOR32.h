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

/* The version of the VISA standard the component is written to, and its own version.
   The Windows version record is generated from these two lines at build time. */
#define TELMOR_SPEC_VERSION (0x00200200UL)
#define TELMOR_IMPL_VERSION (0x00200502UL)
#define TELMOR_IMPL_BUILD 1

TELMOR_API(ViStatus) TELMOR_revision(ViPUInt32 specVersion, ViPUInt32 implVersion);

TELMOR_API(ViStatus) TELMOR_open(ViConstString interfaceName, ViUInt16 primary, ViUInt16 secondary,
                                 ViPSession dataSession);
TELMOR_API(ViStatus) TELMOR_close(ViSession dataSession);

TELMOR_API(ViStatus) TELMOR_numDevs(ViSession dataSession, ViPUInt16 count);
TELMOR_API(ViStatus) TELMOR_getDevs(ViSession dataSession, ViUInt32 map[8]);
TELMOR_API(ViStatus)
TELMOR_getDevInfo(ViSession dataSession, ViInt16 logicalAddress, ViPUInt16 manfId, ViPUInt16 modelCode,
                  ViPUInt16 memSpace, ViPUInt16 devClass, ViPUInt32 memBase, ViPUInt32 memSize, ViPInt16 slot,
                  ViPInt16 mainframeLa, ViPInt16 commanderLa, ViPUInt16 immediateServant, ViPUInt16 gpibPrimary,
                  ViPUInt16 gpibSecondary);

TELMOR_API(ViStatus) TELMOR_assertTrigger(ViSession dataSession, ViInt16 line, ViUInt16 protocol);
TELMOR_API(ViStatus) TELMOR_mapTrigger(ViSession dataSession, ViInt16 source, ViInt16 destination, ViUInt16 mode);
TELMOR_API(ViStatus) TELMOR_unmapTrigger(ViSession dataSession, ViInt16 source, ViInt16 destination);

TELMOR_API(ViStatus) TELMOR_out(ViSession dataSession, ViUInt16 space, ViUInt16 width, ViUInt32 offset,
                                ViUInt32 value);
TELMOR_API(ViStatus) TELMOR_in(ViSession dataSession, ViUInt16 space, ViUInt16 width, ViUInt32 offset,
                               ViAddr value);
TELMOR_API(ViStatus) TELMOR_moveOut(ViSession dataSession, ViUInt16 space, ViUInt16 width, ViUInt32 count,
                                    ViInt32 increment, ViUInt32 offset, ViConstBuf buffer);
TELMOR_API(ViStatus) TELMOR_moveIn(ViSession dataSession, ViUInt16 space, ViUInt16 width, ViUInt32 count,
                                   ViInt32 increment, ViUInt32 offset, ViPBuf buffer);
TELMOR_API(ViStatus)
TELMOR_moveVXI(ViSession dataSession, ViUInt16 srcSpace, ViUInt16 srcWidth, ViUInt32 srcOffset, ViInt32 srcIncrement,
               ViUInt32 count, ViUInt16 destSpace, ViUInt16 destWidth, ViUInt32 destOffset, ViInt32 destIncrement);

TELMOR_API(ViStatus) TELMOR_mapAddress(ViSession dataSession, ViUInt16 space, ViUInt32 offset, ViUInt32 size,
                                       ViPUInt32 windowAddress);
TELMOR_API(ViStatus) TELMOR_unmapAddress(ViSession dataSession);
TELMOR_API(void) TELMOR_poke(ViSession dataSession, ViUInt16 width, ViUInt32 address, ViUInt32 value);
TELMOR_API(void) TELMOR_peek(ViSession dataSession, ViUInt16 width, ViUInt32 address, ViAddr value);

TELMOR_API(ViStatus) TELMOR_memAlloc(ViSession dataSession, ViUInt32 size, ViPUInt32 offset);
TELMOR_API(ViStatus) TELMOR_memFree(ViSession dataSession, ViUInt32 offset);

TELMOR_API(ViStatus) TELMOR_VxiCommandQuery(ViSession dataSession, ViUInt16 logicalAddress, ViUInt16 mode,
                                            ViUInt32 command, ViPUInt32 response);

TELMOR_API(ViStatus) TELMOR_assertUtilSignal(ViSession dataSession, ViUInt16 line);
TELMOR_API(ViStatus) TELMOR_assertIntrSignal(ViSession dataSession, ViInt16 mode, ViUInt32 statusId);

TELMOR_API(ViStatus) TELMOR_getBackplaneInfo(ViSession dataSession, ViPUInt16 first, ViPUInt32 second,
                                             ViPUInt32 third, ViPUInt16 fourth);

#endif
