/* VISA function interface: the types, status codes, attributes, constants and
   prototypes of the VISA library that this project uses or serves, with the
   names and values that the VISA standard gives them. */
#ifndef TELMOR_VISA_VISA_H
#define TELMOR_VISA_VISA_H

#include <stddef.h>

/* Calling convention and export decoration of VISA functions. */
#if defined(_WIN32) && !defined(_WIN64)
#define _VI_FUNC __stdcall
/* Variadic functions need the caller to pop the arguments, because only the caller knows how many
   it pushed. __stdcall makes the callee do it, so viPrintf, viScanf and the others ending in "..."
   use this macro instead of _VI_FUNC. */
#define _VI_FUNCC __cdecl
/* Used for callbacks that the library calls, as in ViHndlr. On 32-bit Windows a handler must be
   declared with it too; a handler compiled as __cdecl would leave the stack unbalanced after each
   call. */
#define _VI_FUNCH __stdcall
#else
#define _VI_FUNC
#define _VI_FUNCC
#define _VI_FUNCH
#endif

#ifdef __cplusplus
/* C linkage stops C++ from mangling the names, so C and C++ callers bind to the same exported
   symbols. It also means that no vi* function can be overloaded. */
#define _VI_EXTERN_C extern "C"
#else
#define _VI_EXTERN_C extern
#endif

/* Importing or exporting the vi* functions.  The stand-in library defines
   VISA_STANDIN_BUILD while it is being built. */
#if defined(_WIN32)
#if defined(VISA_STANDIN_BUILD)
#define _VI_EXPORT __declspec(dllexport)
#else
/* Programs that use the library take this branch. A source file that defines the vi* functions has
   to see VISA_STANDIN_BUILD before this header, or its definitions meet prototypes marked as
   imported. */
#define _VI_EXPORT __declspec(dllimport)
#endif
#else
#if defined(VISA_STANDIN_BUILD)
/* Default visibility keeps the vi* symbols exported even when the library is compiled with
   -fvisibility=hidden. */
#define _VI_EXPORT __attribute__((visibility("default")))
#else
#define _VI_EXPORT
#endif
#endif

#define _VI_PTR *

/* ---- Types ------------------------------------------------------------- */

typedef unsigned int ViUInt32;
/* Built on int and not long, because long has 64 bits on LP64 systems but 32 on Windows. Handles,
   status codes and attribute numbers therefore keep the same size on both. */
typedef signed int ViInt32;
typedef unsigned short ViUInt16;
typedef signed short ViInt16;
typedef unsigned char ViUInt8;
typedef signed char ViInt8;
/* Whether plain char is signed depends on the compiler, so text uses this type while ViInt8 and
   ViByte spell out their sign. Bytes of 0x80 and above stay positive only in ViByte and ViUInt8. */
typedef char ViChar;
typedef unsigned char ViByte;
typedef void ViAddr_t;
typedef void _VI_PTR ViAddr;
typedef float ViReal32;
typedef double ViReal64;
typedef unsigned long long ViUInt64;
typedef signed long long ViInt64;

typedef ViUInt32 _VI_PTR ViPUInt32;
typedef ViInt32 _VI_PTR ViPInt32;
typedef ViUInt16 _VI_PTR ViPUInt16;
typedef ViInt16 _VI_PTR ViPInt16;
typedef ViUInt8 _VI_PTR ViPUInt8;
typedef ViInt8 _VI_PTR ViPInt8;
typedef ViChar _VI_PTR ViPChar;
typedef ViByte _VI_PTR ViPByte;
typedef ViAddr _VI_PTR ViPAddr;
typedef ViUInt64 _VI_PTR ViPUInt64;

/* A VISA boolean is 16 bits wide, not the size of a C++ bool. Reading a boolean attribute with
   viGetAttribute writes two bytes, so the target must be a ViBoolean; a one-byte bool would be
   overrun. */
typedef ViUInt16 ViBoolean;
typedef ViChar _VI_PTR ViString;
typedef const ViChar _VI_PTR ViConstString;
typedef ViString ViRsrc;
typedef ViConstString ViConstRsrc;
typedef ViString ViKeyId;
typedef ViConstString ViConstKeyId;
typedef ViPChar ViPKeyId;
typedef ViPByte ViBuf;
typedef const ViByte _VI_PTR ViConstBuf;
typedef ViByte _VI_PTR ViPBuf;

/* Signed on purpose: errors are negative, plain success is zero, and warnings and special
   completions are positive. The test for failure is therefore status < VI_SUCCESS, not status !=
   VI_SUCCESS. */
typedef ViInt32 ViStatus;
typedef ViStatus _VI_PTR ViPStatus;
/* Sessions, events and find lists are all aliases of this 32-bit handle. That lets viClose accept
   each of them, but the compiler can't notice when one kind is passed in place of another. */
typedef ViUInt32 ViObject;
typedef ViObject _VI_PTR ViPObject;
typedef ViObject ViSession;
typedef ViSession _VI_PTR ViPSession;
typedef ViUInt32 ViAttr;
typedef ViUInt32 ViEventType;
typedef ViEventType _VI_PTR ViPEventType;
typedef ViObject ViEvent;
typedef ViEvent _VI_PTR ViPEvent;
typedef ViUInt32 ViAccessMode;
typedef ViUInt32 ViEventFilter;

/* Bus addresses, sizes and attribute values follow the pointer width. */
#if defined(_WIN64) || defined(__LP64__) || defined(_LP64)
typedef ViUInt64 ViBusAddress;
typedef ViUInt64 ViBusSize;
/* Wide enough to carry a bus address by value through viSetAttribute on 64-bit builds. Reading is
   different: viGetAttribute writes through an untyped pointer in the attribute's own width, so
   this type is not a general-purpose target for reads. */
typedef ViUInt64 ViAttrState;
#else
/* On 32-bit builds an offset of 4 GiB or more doesn't fit: 0x100000000 would be cut to 0. Such
   offsets need the functions ending in Ex, which take ViBusAddress64. */
typedef ViUInt32 ViBusAddress;
typedef ViUInt32 ViBusSize;
typedef ViUInt32 ViAttrState;
#endif
typedef ViBusAddress _VI_PTR ViPBusAddress;
typedef ViBusSize _VI_PTR ViPBusSize;
typedef ViAttrState _VI_PTR ViPAttrState;
/* Always 64 bits, whatever the pointer width. The Ex functions widen only the offset with it;
   their length and size parameters remain ViBusSize and so still follow the pointer width. */
typedef ViUInt64 ViBusAddress64;
typedef ViBusAddress64 _VI_PTR ViPBusAddress64;
typedef ViUInt64 ViBusSize64;

typedef ViUInt8 _VI_PTR ViAUInt8;
typedef ViUInt16 _VI_PTR ViAUInt16;
typedef ViUInt32 _VI_PTR ViAUInt32;
typedef ViUInt64 _VI_PTR ViAUInt64;
typedef ViObject ViFindList;
typedef ViFindList _VI_PTR ViPFindList;
/* The library passes back the userHandle given to viInstallHandler, which is how a handler reaches
   its own state without globals. The returned status matters: VI_SUCCESS_NCHAIN stops further
   handlers for the same event from being called. */
typedef ViStatus(_VI_FUNCH _VI_PTR ViHndlr)(ViSession vi, ViEventType eventType, ViEvent event, ViAddr userHandle);

#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0

/* ---- Completion and warning codes -------------------------------------- */

#define VI_SUCCESS 0L
/* Completion codes other than VI_SUCCESS are positive, here 1073676290. Code that compares with ==
   VI_SUCCESS would take them for failures. */
#define VI_SUCCESS_EVENT_EN 0x3FFF0002L
#define VI_SUCCESS_EVENT_DIS 0x3FFF0003L
#define VI_SUCCESS_QUEUE_EMPTY 0x3FFF0004L
#define VI_SUCCESS_TERM_CHAR 0x3FFF0005L
/* A read that ends with this code filled the requested count, so more data may still be waiting
   and the caller should read again. VI_SUCCESS_TERM_CHAR instead says that the termination
   character ended the read. */
#define VI_SUCCESS_MAX_CNT 0x3FFF0006L
#define VI_SUCCESS_DEV_NPRESENT 0x3FFF007DL
#define VI_SUCCESS_TRIG_MAPPED 0x3FFF007EL
#define VI_SUCCESS_QUEUE_NEMPTY 0x3FFF0080L
#define VI_SUCCESS_NCHAIN 0x3FFF0098L
#define VI_SUCCESS_NESTED_SHARED 0x3FFF0099L
#define VI_SUCCESS_NESTED_EXCLUSIVE 0x3FFF009AL
#define VI_SUCCESS_SYNC 0x3FFF009BL

/* Warnings share the 0x3FFF prefix with the completion codes above, so no bit or range tells the
   two apart. A caller that cares about a warning has to compare with its exact value. */
#define VI_WARN_QUEUE_OVERFLOW 0x3FFF000CL
#define VI_WARN_CONFIG_NLOADED 0x3FFF0077L
#define VI_WARN_NULL_OBJECT 0x3FFF0082L
#define VI_WARN_NSUP_ATTR_STATE 0x3FFF0084L
#define VI_WARN_UNKNOWN_STATUS 0x3FFF0085L
#define VI_WARN_NSUP_BUF 0x3FFF0088L

/* ---- Error codes --------------------------------------------------------- */

#define _VI_ERROR (-2147483647L - 1)
/* The base is the lowest 32-bit integer, written as a subtraction because 2147483648 doesn't fit a
   32-bit long. Adding 0x3FFF0000 gives -1073807360, whose 32-bit pattern is 0xBFFF0000. Writing
   that hex literal directly would give a positive number, which would never equal a ViStatus where
   long has 64 bits. */
#define VI_ERROR_SYSTEM_ERROR (_VI_ERROR + 0x3FFF0000L)
#define VI_ERROR_INV_OBJECT (_VI_ERROR + 0x3FFF000EL)
#define VI_ERROR_RSRC_LOCKED (_VI_ERROR + 0x3FFF000FL)
#define VI_ERROR_INV_EXPR (_VI_ERROR + 0x3FFF0010L)
#define VI_ERROR_RSRC_NFOUND (_VI_ERROR + 0x3FFF0011L)
#define VI_ERROR_INV_RSRC_NAME (_VI_ERROR + 0x3FFF0012L)
#define VI_ERROR_INV_ACC_MODE (_VI_ERROR + 0x3FFF0013L)
/* Works out to -1073807339, or 0xBFFF0015 as 32 bits, which is the form often seen in logs. It
   means the time ran out, so a read may already have delivered part of its data. */
#define VI_ERROR_TMO (_VI_ERROR + 0x3FFF0015L)
#define VI_ERROR_CLOSING_FAILED (_VI_ERROR + 0x3FFF0016L)
#define VI_ERROR_INV_DEGREE (_VI_ERROR + 0x3FFF001BL)
#define VI_ERROR_INV_JOB_ID (_VI_ERROR + 0x3FFF001CL)
#define VI_ERROR_NSUP_ATTR (_VI_ERROR + 0x3FFF001DL)
#define VI_ERROR_NSUP_ATTR_STATE (_VI_ERROR + 0x3FFF001EL)
#define VI_ERROR_ATTR_READONLY (_VI_ERROR + 0x3FFF001FL)
#define VI_ERROR_INV_LOCK_TYPE (_VI_ERROR + 0x3FFF0020L)
#define VI_ERROR_INV_ACCESS_KEY (_VI_ERROR + 0x3FFF0021L)
#define VI_ERROR_INV_EVENT (_VI_ERROR + 0x3FFF0026L)
#define VI_ERROR_INV_MECH (_VI_ERROR + 0x3FFF0027L)
#define VI_ERROR_HNDLR_NINSTALLED (_VI_ERROR + 0x3FFF0028L)
#define VI_ERROR_INV_HNDLR_REF (_VI_ERROR + 0x3FFF0029L)
#define VI_ERROR_INV_CONTEXT (_VI_ERROR + 0x3FFF002AL)
#define VI_ERROR_QUEUE_OVERFLOW (_VI_ERROR + 0x3FFF002DL)
#define VI_ERROR_NENABLED (_VI_ERROR + 0x3FFF002FL)
#define VI_ERROR_ABORT (_VI_ERROR + 0x3FFF0030L)
#define VI_ERROR_RAW_WR_PROT_VIOL (_VI_ERROR + 0x3FFF0034L)
#define VI_ERROR_RAW_RD_PROT_VIOL (_VI_ERROR + 0x3FFF0035L)
#define VI_ERROR_OUTP_PROT_VIOL (_VI_ERROR + 0x3FFF0036L)
#define VI_ERROR_INP_PROT_VIOL (_VI_ERROR + 0x3FFF0037L)
#define VI_ERROR_BERR (_VI_ERROR + 0x3FFF0038L)
#define VI_ERROR_IN_PROGRESS (_VI_ERROR + 0x3FFF0039L)
#define VI_ERROR_INV_SETUP (_VI_ERROR + 0x3FFF003AL)
#define VI_ERROR_QUEUE_ERROR (_VI_ERROR + 0x3FFF003BL)
#define VI_ERROR_ALLOC (_VI_ERROR + 0x3FFF003CL)
#define VI_ERROR_INV_MASK (_VI_ERROR + 0x3FFF003DL)
#define VI_ERROR_IO (_VI_ERROR + 0x3FFF003EL)
#define VI_ERROR_INV_FMT (_VI_ERROR + 0x3FFF003FL)
#define VI_ERROR_NSUP_FMT (_VI_ERROR + 0x3FFF0041L)
#define VI_ERROR_LINE_IN_USE (_VI_ERROR + 0x3FFF0042L)
#define VI_ERROR_NSUP_MODE (_VI_ERROR + 0x3FFF0046L)
#define VI_ERROR_SRQ_NOCCURRED (_VI_ERROR + 0x3FFF004AL)
#define VI_ERROR_INV_SPACE (_VI_ERROR + 0x3FFF004EL)
#define VI_ERROR_INV_OFFSET (_VI_ERROR + 0x3FFF0051L)
#define VI_ERROR_INV_WIDTH (_VI_ERROR + 0x3FFF0052L)
#define VI_ERROR_NSUP_OFFSET (_VI_ERROR + 0x3FFF0054L)
#define VI_ERROR_NSUP_VAR_WIDTH (_VI_ERROR + 0x3FFF0055L)
#define VI_ERROR_WINDOW_NMAPPED (_VI_ERROR + 0x3FFF0057L)
#define VI_ERROR_RESP_PENDING (_VI_ERROR + 0x3FFF0059L)
#define VI_ERROR_NLISTENERS (_VI_ERROR + 0x3FFF005FL)
#define VI_ERROR_NCIC (_VI_ERROR + 0x3FFF0060L)
#define VI_ERROR_NSYS_CNTLR (_VI_ERROR + 0x3FFF0061L)
#define VI_ERROR_NSUP_OPER (_VI_ERROR + 0x3FFF0067L)
#define VI_ERROR_INTR_PENDING (_VI_ERROR + 0x3FFF0068L)
#define VI_ERROR_TRIG_NMAPPED (_VI_ERROR + 0x3FFF006EL)
#define VI_ERROR_NSUP_ALIGN_OFFSET (_VI_ERROR + 0x3FFF0070L)
#define VI_ERROR_USER_BUF (_VI_ERROR + 0x3FFF0071L)
#define VI_ERROR_RSRC_BUSY (_VI_ERROR + 0x3FFF0072L)
/* The answer of the 32- and 64-bit register functions declared below: -2147483648 + 0x3FFF0076 =
   -1073807242, or 0xBFFF0076. */
#define VI_ERROR_NSUP_WIDTH (_VI_ERROR + 0x3FFF0076L)
#define VI_ERROR_INV_PARAMETER (_VI_ERROR + 0x3FFF0078L)
#define VI_ERROR_INV_PROT (_VI_ERROR + 0x3FFF0079L)
#define VI_ERROR_INV_SIZE (_VI_ERROR + 0x3FFF007BL)
#define VI_ERROR_WINDOW_MAPPED (_VI_ERROR + 0x3FFF0080L)
#define VI_ERROR_NIMPL_OPER (_VI_ERROR + 0x3FFF0081L)
#define VI_ERROR_INV_LENGTH (_VI_ERROR + 0x3FFF0083L)
#define VI_ERROR_INV_MODE (_VI_ERROR + 0x3FFF0091L)
#define VI_ERROR_SESN_NLOCKED (_VI_ERROR + 0x3FFF009CL)
#define VI_ERROR_MEM_NSHARED (_VI_ERROR + 0x3FFF009DL)
#define VI_ERROR_LIBRARY_NFOUND (_VI_ERROR + 0x3FFF009EL)
#define VI_ERROR_NSUP_INTR (_VI_ERROR + 0x3FFF009FL)
#define VI_ERROR_INV_LINE (_VI_ERROR + 0x3FFF00A0L)
#define VI_ERROR_FILE_ACCESS (_VI_ERROR + 0x3FFF00A1L)
#define VI_ERROR_FILE_IO (_VI_ERROR + 0x3FFF00A2L)
#define VI_ERROR_NSUP_LINE (_VI_ERROR + 0x3FFF00A3L)
#define VI_ERROR_NSUP_MECH (_VI_ERROR + 0x3FFF00A4L)
#define VI_ERROR_INTF_NUM_NCONFIG (_VI_ERROR + 0x3FFF00A5L)
#define VI_ERROR_CONN_LOST (_VI_ERROR + 0x3FFF00A6L)

/* ---- Attributes ---------------------------------------------------------- */

#define VI_ATTR_RSRC_CLASS (0xBFFF0001UL)
/* The attributes that hold text have the top bit set (0xBFFF), the numeric ones do not (0x3FFF).
   For text, viGetAttribute fills a character buffer and is given no size, so the caller must
   supply one large enough for the longest value; 256 characters is the VISA convention. */
#define VI_ATTR_RSRC_NAME (0xBFFF0002UL)
#define VI_ATTR_RSRC_IMPL_VERSION (0x3FFF0003UL)
#define VI_ATTR_RSRC_LOCK_STATE (0x3FFF0004UL)
#define VI_ATTR_MAX_QUEUE_LENGTH (0x3FFF0005UL)
#define VI_ATTR_USER_DATA_32 (0x3FFF0007UL)
/* A pointer needs this attribute on a 64-bit build. Stored under VI_ATTR_USER_DATA, which stays
   the 32-bit one, it would lose its upper half. */
#define VI_ATTR_USER_DATA_64 (0x3FFF000AUL)
/* This project keeps the 32-bit user data on every platform. */
#define VI_ATTR_USER_DATA VI_ATTR_USER_DATA_32
#define VI_ATTR_SEND_END_EN (0x3FFF0016UL)
#define VI_ATTR_TERMCHAR (0x3FFF0018UL)
/* Milliseconds, applied to operations without a timeout parameter of their own, such as viRead and
   viWrite. viLock and viWaitOnEvent take theirs as an argument instead. */
#define VI_ATTR_TMO_VALUE (0x3FFF001AUL)
/* Works as a pair with VI_ATTR_TERMCHAR: setting the character alone does not make reads stop at
   it until this flag is VI_TRUE. Binary data may contain the character by chance, so leave the
   flag off for such transfers. */
#define VI_ATTR_TERMCHAR_EN (0x3FFF0038UL)
/* Decides whether block moves step through the source. With 1 each element comes from the next
   address; with 0 the same address is read again and again, as a FIFO register needs. */
#define VI_ATTR_SRC_INCREMENT (0x3FFF0040UL)
#define VI_ATTR_DEST_INCREMENT (0x3FFF0041UL)
#define VI_ATTR_CMDR_LA (0x3FFF006BUL)
#define VI_ATTR_VXI_DEV_CLASS (0x3FFF006CUL)
#define VI_ATTR_MAINFRAME_LA (0x3FFF0070UL)
#define VI_ATTR_RM_SESSION (0x3FFF00C4UL)
#define VI_ATTR_VXI_LA (0x3FFF00D5UL)
#define VI_ATTR_MANF_ID (0x3FFF00D9UL)
#define VI_ATTR_MEM_SPACE (0x3FFF00DEUL)
#define VI_ATTR_MODEL_CODE (0x3FFF00DFUL)
#define VI_ATTR_SLOT (0x3FFF00E8UL)
#define VI_ATTR_IMMEDIATE_SERV (0x3FFF0100UL)
#define VI_ATTR_GPIB_PRIMARY_ADDR (0x3FFF0172UL)
#define VI_ATTR_GPIB_SECONDARY_ADDR (0x3FFF0173UL)
#define VI_ATTR_RSRC_SPEC_VERSION (0x3FFF0170UL)
#define VI_ATTR_INTF_TYPE (0x3FFF0171UL)
#define VI_ATTR_RSRC_MANF_NAME (0xBFFF0174UL)
#define VI_ATTR_RSRC_MANF_ID (0x3FFF0175UL)
#define VI_ATTR_INTF_NUM (0x3FFF0176UL)
#define VI_ATTR_TRIG_ID (0x3FFF0177UL)
#define VI_ATTR_INTF_INST_NAME (0xBFFF00E9UL)
#define VI_ATTR_MEM_BASE_32 (0x3FFF00ADUL)
#define VI_ATTR_MEM_SIZE_32 (0x3FFF00DDUL)
#define VI_ATTR_MEM_BASE_64 (0x3FFF00D0UL)
#define VI_ATTR_MEM_SIZE_64 (0x3FFF00D1UL)
#define VI_ATTR_WIN_BASE_ADDR_32 (0x3FFF0098UL)
#define VI_ATTR_WIN_SIZE_32 (0x3FFF009AUL)
#define VI_ATTR_WIN_BASE_ADDR_64 (0x3FFF009BUL)
#define VI_ATTR_WIN_SIZE_64 (0x3FFF009CUL)
#define VI_ATTR_WIN_ACCESS (0x3FFF00C3UL)
#define VI_ATTR_WIN_ACCESS_PRIV (0x3FFF0045UL)
#define VI_ATTR_WIN_BYTE_ORDER (0x3FFF0047UL)
#define VI_ATTR_SRC_BYTE_ORDER (0x3FFF003DUL)
#define VI_ATTR_DEST_BYTE_ORDER (0x3FFF003AUL)
#define VI_ATTR_SRC_ACCESS_PRIV (0x3FFF003CUL)
#define VI_ATTR_DEST_ACCESS_PRIV (0x3FFF0039UL)
#define VI_ATTR_IO_PROT (0x3FFF001CUL)
#define VI_ATTR_MANF_NAME (0xBFFF0072UL)
#define VI_ATTR_MODEL_NAME (0xBFFF0077UL)
#define VI_ATTR_EVENT_TYPE (0x3FFF4010UL)
#define VI_ATTR_STATUS (0x3FFF4025UL)
#if defined(_WIN64) || defined(__LP64__) || defined(_LP64)
/* The condition is the same as the one that sizes ViBusAddress and ViBusSize, and the two must
   change together. A ViBusAddress variable then matches what viGetAttribute writes for this name;
   a 64-bit value written into a 32-bit variable would overwrite its neighbour. */
#define VI_ATTR_WIN_BASE_ADDR VI_ATTR_WIN_BASE_ADDR_64
#define VI_ATTR_WIN_SIZE VI_ATTR_WIN_SIZE_64
#define VI_ATTR_MEM_BASE VI_ATTR_MEM_BASE_64
#define VI_ATTR_MEM_SIZE VI_ATTR_MEM_SIZE_64
#else
#define VI_ATTR_WIN_BASE_ADDR VI_ATTR_WIN_BASE_ADDR_32
#define VI_ATTR_WIN_SIZE VI_ATTR_WIN_SIZE_32
#define VI_ATTR_MEM_BASE VI_ATTR_MEM_BASE_32
#define VI_ATTR_MEM_SIZE VI_ATTR_MEM_SIZE_32
#endif

/* ---- Event types and mechanisms ------------------------------------------ */

#define VI_EVENT_IO_COMPLETION (0x3FFF2009UL)
#define VI_EVENT_TRIG (0xBFFF200AUL)
#define VI_EVENT_SERVICE_REQ (0x3FFF200BUL)
#define VI_EVENT_VXI_SIGP (0x3FFF2020UL)
#define VI_EVENT_VXI_VME_INTR (0xBFFF2021UL)
/* Stands for every event type already enabled on the session, for calls such as viDisableEvent,
   viDiscardEvents and viWaitOnEvent. */
#define VI_ALL_ENABLED_EVENTS (0x3FFF7FFFUL)

#define VI_QUEUE (1)
/* Mechanisms are bits, so VI_QUEUE | VI_HNDLR (3) asks for both. Install the handler before
   enabling this one, or viEnableEvent answers VI_ERROR_HNDLR_NINSTALLED. It can't be combined with
   VI_SUSPEND_HNDLR, which holds callbacks back. */
#define VI_HNDLR (2)
#define VI_SUSPEND_HNDLR (4)
#define VI_ALL_MECH (0xFFFF)

/* ---- Other constants ------------------------------------------------------ */

#define VI_FIND_BUFLEN (256)
#define VI_NO_LOCK (0)
/* The lock values serve both as lockType in viLock and as mode in viOpen. In viOpen they combine
   with VI_LOAD_CONFIG, for example 1 | 4 = 5 for an exclusive lock plus stored configuration. */
#define VI_EXCLUSIVE_LOCK (1)
#define VI_SHARED_LOCK (2)
#define VI_LOAD_CONFIG (4)
#define VI_TMO_IMMEDIATE (0L)
/* The largest ViUInt32 is reserved for waiting without end, so the longest finite timeout is
   4294967294 ms, about 49.7 days. Arithmetic that adds to a timeout must treat this value
   separately, or it wraps round to a short wait. */
#define VI_TMO_INFINITE (0xFFFFFFFFUL)
#define VI_NO_SEC_ADDR (0xFFFF)

#define VI_INTF_GPIB (1)
#define VI_INTF_VXI (2)
#define VI_INTF_GPIB_VXI (3)

#define VI_LOCAL_SPACE (0)
#define VI_A16_SPACE (1)
#define VI_A24_SPACE (2)
#define VI_A32_SPACE (3)
#define VI_A64_SPACE (4)
#define VI_OPAQUE_SPACE (0xFFFF)

#define VI_WIDTH_8 (1)
/* Widths are counted in bytes, not bits. viMove takes them as srcWidth and destWidth, while its
   length counts elements: 10 elements of VI_WIDTH_16 are 20 bytes. */
#define VI_WIDTH_16 (2)
#define VI_WIDTH_32 (4)
#define VI_WIDTH_64 (8)

#define VI_TRIG_ALL (-2)
/* Negative, which is why viMapTrigger takes its lines as ViInt16. Zero is a real line,
   VI_TRIG_TTL0, so it can't serve as a "no trigger" marker. */
#define VI_TRIG_SW (-1)
#define VI_TRIG_TTL0 (0)
#define VI_TRIG_TTL1 (1)
#define VI_TRIG_TTL2 (2)
#define VI_TRIG_TTL3 (3)
#define VI_TRIG_TTL4 (4)
#define VI_TRIG_TTL5 (5)
#define VI_TRIG_TTL6 (6)
#define VI_TRIG_TTL7 (7)
/* TTL lines are numbered 0 to 7 and ECL lines go on from 8, so line n is VI_TRIG_TTL0 + n or
   VI_TRIG_ECL0 + n. The panel values do not continue this run. */
#define VI_TRIG_ECL0 (8)
#define VI_TRIG_ECL1 (9)
#define VI_TRIG_PANEL_IN (27)
#define VI_TRIG_PANEL_OUT (28)

#define VI_TRIG_PROT_DEFAULT (0)
#define VI_TRIG_PROT_ON (1)
#define VI_TRIG_PROT_OFF (2)
#define VI_TRIG_PROT_SYNC (5)

#define VI_VXI_CLASS_MEMORY (0)
#define VI_VXI_CLASS_EXTENDED (1)
#define VI_VXI_CLASS_MESSAGE (2)
#define VI_VXI_CLASS_REGISTER (3)
#define VI_VXI_CLASS_OTHER (4)

#define VI_VXI_CMD16 (0x0200)
/* Each combined mode is the OR of a command part in the high byte and a response part in the low
   byte: 0x0200 | 0x0002 = 0x0202 here, and 0x0400 | 0x0002 = 0x0402 for VI_VXI_CMD32_RESP16. */
#define VI_VXI_CMD16_RESP16 (0x0202)
#define VI_VXI_RESP16 (0x0002)
#define VI_VXI_CMD32 (0x0400)
#define VI_VXI_CMD32_RESP16 (0x0402)
#define VI_VXI_CMD32_RESP32 (0x0404)
#define VI_VXI_RESP32 (0x0004)

#define VI_ASSERT_SIGNAL (-1)
#define VI_ASSERT_USE_ASSIGNED (0)
#define VI_ASSERT_IRQ1 (1)
#define VI_ASSERT_IRQ2 (2)
#define VI_ASSERT_IRQ3 (3)
#define VI_ASSERT_IRQ4 (4)
#define VI_ASSERT_IRQ5 (5)
#define VI_ASSERT_IRQ6 (6)
#define VI_ASSERT_IRQ7 (7)

#define VI_UTIL_ASSERT_SYSRESET (1)
#define VI_UTIL_ASSERT_SYSFAIL (2)
#define VI_UTIL_DEASSERT_SYSFAIL (3)

#define VI_MAP_TRIG_MODE_DEFAULT (0)

/* These three are values of VI_ATTR_WIN_ACCESS. Only VI_DEREF_ADDR allows the mapped address to be
   used as a C pointer; with VI_USE_OPERS it must go through viPeek and viPoke. */
#define VI_NMAPPED (1)
#define VI_USE_OPERS (2)
#define VI_DEREF_ADDR (3)
#define VI_BIG_ENDIAN (0)
#define VI_LITTLE_ENDIAN (1)
#define VI_DATA_PRIV (0)
#define VI_DATA_NPRIV (1)
#define VI_PROG_PRIV (2)
#define VI_PROG_NPRIV (3)
#define VI_BLCK_PRIV (4)
#define VI_BLCK_NPRIV (5)
#define VI_D64_PRIV (6)
#define VI_D64_NPRIV (7)
#define VI_PROT_NORMAL (1)
#define VI_PROT_FDC (2)
#define VI_PROT_HS488 (3)
#define VI_PROT_4882_STRS (4)
#define VI_PROT_USBTMC_VENDOR (5)
#define VI_FIND_RSRC_MAX (VI_FIND_BUFLEN)
#define VI_SPEC_VERSION (0x00500800UL)

/* ---- Functions ------------------------------------------------------------ */

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi);
/* Needs a resource manager session from viOpenDefaultRM as sesn. The timeout concerns only waiting
   for a lock requested in mode; later I/O follows VI_ATTR_TMO_VALUE. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode,
                                                 ViUInt32 timeout, ViPSession vi);
/* Accepts sessions, event contexts and find lists. Closing the resource manager session also
   closes the sessions opened through it, so their handles must not be used afterwards. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viClose(ViObject vi);
/* The pointer is untyped, so the compiler can't check it: the variable must have exactly the
   attribute's type, for instance ViUInt32 for VI_ATTR_TMO_VALUE. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attrName, void _VI_PTR attrValue);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);
/* Keys matter only for shared locks, where accessKey receives the key that other sessions must
   pass as requestedKey. Locks nest, as the VI_SUCCESS_NESTED codes report, so each successful
   viLock needs its own viUnlock. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout,
                                                 ViConstKeyId requestedKey, ViChar accessKey[]);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viUnlock(ViSession vi);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism,
                                                        ViEventFilter context);
/* Stops new events from being collected, but those already queued stay. viDiscardEvents empties
   the queue, so call it as well before enabling again when stale events would confuse the next
   wait. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism);
/* Sees only events enabled with VI_QUEUE. Each context returned in outContext belongs to the
   caller and must go to viClose, otherwise event objects pile up. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                                                        ViPEventType outEventType, ViPEvent outContext);
/* Delivers raw bytes and adds no terminating zero. To use the result as a C string, request one
   byte less than the buffer holds and write the zero at index retCnt. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viClear(ViSession vi);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viReadSTB(ViSession vi, ViPUInt16 status);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viAssertTrigger(ViSession vi, ViUInt16 protocol);

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi,
                                                     ViPUInt32 retCnt, ViChar desc[]);
/* viFindRsrc already returns the first match, so this is called retCnt - 1 times: with 3 matches,
   twice. A further call gives VI_ERROR_RSRC_NFOUND. Close the list with viClose when done. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viFindNext(ViFindList vi, ViChar desc[]);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viParseRsrc(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                                                      ViPUInt16 intfNum);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viParseRsrcEx(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                                                        ViPUInt16 intfNum, ViChar rsrcClass[],
                                                        ViChar expandedUnaliasedName[], ViChar aliasIfExists[]);

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                                           ViAddr userHandle);
/* A handler is identified by the function together with its userHandle, so pass the same pair that
   was given to viInstallHandler. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                                             ViAddr userHandle);

/* Register-based access: 8- and 16-bit widths are served; 32 and 64 give VI_ERROR_NSUP_WIDTH. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt8 val8);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 val16);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt32 val32);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viIn64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt64 val64);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 val8);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 val16);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 val32);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOut64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt64 val64);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt8 val8);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                                   ViPUInt16 val16);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                                   ViPUInt32 val32);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                                   ViPUInt64 val64);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt8 val8);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                                    ViUInt16 val16);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                                    ViUInt32 val32);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                                    ViUInt64 val64);
/* In the block moves length counts elements of the named width, not bytes, so viMoveIn16 with
   length 8 fills 16 bytes of the buffer. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveIn8(ViSession vi, ViUInt16 space, ViBusAddress offset,
                                                    ViBusSize length, ViAUInt8 buf8);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveIn16(ViSession vi, ViUInt16 space, ViBusAddress offset,
                                                     ViBusSize length, ViAUInt16 buf16);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveIn32(ViSession vi, ViUInt16 space, ViBusAddress offset,
                                                     ViBusSize length, ViAUInt32 buf32);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveIn64(ViSession vi, ViUInt16 space, ViBusAddress offset,
                                                     ViBusSize length, ViAUInt64 buf64);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveOut8(ViSession vi, ViUInt16 space, ViBusAddress offset,
                                                     ViBusSize length, ViAUInt8 buf8);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveOut16(ViSession vi, ViUInt16 space, ViBusAddress offset,
                                                      ViBusSize length, ViAUInt16 buf16);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveOut32(ViSession vi, ViUInt16 space, ViBusAddress offset,
                                                      ViBusSize length, ViAUInt32 buf32);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveOut64(ViSession vi, ViUInt16 space, ViBusAddress offset,
                                                      ViBusSize length, ViAUInt64 buf64);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                                      ViBusSize length, ViAUInt8 buf8);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                                       ViBusSize length, ViAUInt16 buf16);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                                       ViBusSize length, ViAUInt32 buf32);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                                       ViBusSize length, ViAUInt64 buf64);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                                       ViBusSize length, ViAUInt8 buf8);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                                        ViBusSize length, ViAUInt16 buf16);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                                        ViBusSize length, ViAUInt32 buf32);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                                        ViBusSize length, ViAUInt64 buf64);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMove(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset,
                                                 ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress destOffset,
                                                 ViUInt16 destWidth, ViBusSize srcLength);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMoveEx(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset,
                                                   ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress64 destOffset,
                                                   ViUInt16 destWidth, ViBusSize srcLength);
/* Opens the window that viPeek and viPoke work in. A session holds one window at a time, so call
   viUnmapAddress before mapping another; otherwise the answer is VI_ERROR_WINDOW_MAPPED. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMapAddress(ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset,
                                                       ViBusSize mapSize, ViBoolean access, ViAddr suggested,
                                                       ViPAddr address);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMapAddressEx(ViSession vi, ViUInt16 mapSpace, ViBusAddress64 mapOffset,
                                                         ViBusSize mapSize, ViBoolean access, ViAddr suggested,
                                                         ViPAddr address);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viUnmapAddress(ViSession vi);
/* The peek and poke functions return nothing, so a failed access can't be reported here. The
   address must come from viMapAddress or viMapAddressEx on the same session and lie inside the
   window. */
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPeek8(ViSession vi, ViAddr address, ViPUInt8 val8);
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPeek16(ViSession vi, ViAddr address, ViPUInt16 val16);
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPeek32(ViSession vi, ViAddr address, ViPUInt32 val32);
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPeek64(ViSession vi, ViAddr address, ViPUInt64 val64);
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPoke8(ViSession vi, ViAddr address, ViUInt8 val8);
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPoke16(ViSession vi, ViAddr address, ViUInt16 val16);
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPoke32(ViSession vi, ViAddr address, ViUInt32 val32);
_VI_EXTERN_C _VI_EXPORT void _VI_FUNC viPoke64(ViSession vi, ViAddr address, ViUInt64 val64);
/* Gives an offset in the device's memory, not a pointer that C code can follow. The same offset is
   handed to viMemFree to release the block. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMemAlloc(ViSession vi, ViBusSize size, ViPBusAddress offset);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMemAllocEx(ViSession vi, ViBusSize size, ViPBusAddress64 offset);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMemFree(ViSession vi, ViBusAddress offset);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMemFreeEx(ViSession vi, ViBusAddress64 offset);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viVxiCommandQuery(ViSession vi, ViUInt16 mode, ViUInt32 cmd,
                                                            ViPUInt32 response);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viMapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest, ViUInt16 mode);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viUnmapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viAssertUtilSignal(ViSession vi, ViUInt16 line);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viAssertIntrSignal(ViSession vi, ViInt16 mode, ViUInt32 statusID);

/* ---- Formatted and buffered I/O ----------------------------------------- */

#include <stdarg.h>

/* Passing a va_list to a function leaves its value indeterminate on return. A caller of the viV*
   functions must do va_end, and va_start or va_copy again, before using the arguments a second
   time. */
typedef va_list ViVAList;

#define VI_ATTR_RD_BUF_OPER_MODE (0x3FFF002AUL)
#define VI_ATTR_RD_BUF_SIZE (0x3FFF002BUL)
#define VI_ATTR_WR_BUF_OPER_MODE (0x3FFF002DUL)
#define VI_ATTR_WR_BUF_SIZE (0x3FFF002EUL)

/* The flush modes are alternatives, not bits: VI_FLUSH_DISABLE is 3 but doesn't mean the other two
   together. The buffer masks below are bits and may be combined. */
#define VI_FLUSH_ON_ACCESS (1)
#define VI_FLUSH_WHEN_FULL (2)
#define VI_FLUSH_DISABLE (3)

/* For viSetBuf and viFlush, where VI_READ_BUF | VI_WRITE_BUF (3) addresses both formatted I/O
   buffers. The VI_IO_ values name the separate low-level transfer buffers. */
#define VI_READ_BUF (1)
#define VI_WRITE_BUF (2)
#define VI_READ_BUF_DISCARD (4)
#define VI_WRITE_BUF_DISCARD (8)
#define VI_IO_IN_BUF (16)
#define VI_IO_OUT_BUF (32)
#define VI_IO_IN_BUF_DISCARD (64)
#define VI_IO_OUT_BUF_DISCARD (128)

/* Data may stay in the formatted write buffer until it is flushed. Call viFlush before switching
   to viWrite on the same session, or the later bytes can reach the device first. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viBufWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viBufRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viFlush(ViSession vi, ViUInt16 mask);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size);

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNCC viPrintf(ViSession vi, ViConstString writeFmt, ...);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params);
/* No buffer size is passed, so the caller must provide room for the longest text the format can
   produce. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNCC viSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ...);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viVSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt,
                                                     ViVAList parms);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNCC viScanf(ViSession vi, ViConstString readFmt, ...);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viVScanf(ViSession vi, ViConstString readFmt, ViVAList arglist);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNCC viSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ...);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viVSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt,
                                                    ViVAList arglist);
/* A single argument list serves both formats: first the values that writeFmt consumes, then the
   pointers that readFmt fills. A wrong count for writeFmt shifts each pointer that follows. */
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNCC viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...);
_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt,
                                                    ViVAList params);

#endif
