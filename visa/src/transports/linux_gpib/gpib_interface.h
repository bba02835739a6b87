// What the transport uses of the Linux GPIB user library's published C interface: the
// functions' shapes, the ibsta bits, the iberr codes, the timeout constants, the
// end-of-string bits and the ibconfig options.  The library itself is loaded at run time.
#pragma once

namespace telmor::linuxgpib {

namespace ib {

// ibsta bits
inline constexpr int kCmpl = 0x100;
inline constexpr int kRqs = 0x800;
inline constexpr int kEnd = 0x2000;
inline constexpr int kTimo = 0x4000;
inline constexpr int kErr = 0x8000;

// iberr codes
inline constexpr int kEdvr = 0;
inline constexpr int kEcic = 1;
inline constexpr int kEnol = 2;
inline constexpr int kEadr = 3;
inline constexpr int kEarg = 4;
inline constexpr int kEsac = 5;
inline constexpr int kEabo = 6;
inline constexpr int kEneb = 7;
inline constexpr int kEdma = 8;
inline constexpr int kEoip = 10;
inline constexpr int kEcap = 11;
inline constexpr int kEfso = 12;
inline constexpr int kEbus = 14;
inline constexpr int kEstb = 15;
inline constexpr int kEsrq = 16;
inline constexpr int kEtab = 20;

// Timeout constants: TNONE (never) = 0, then T10us = 1 up to T1000s = 17.
inline constexpr int kTnone = 0;
inline constexpr int kT100ms = 9;

// ibdev's eos argument: the character in the low byte, and these modes.
inline constexpr int kBin = 0x1000;  // compare all 8 bits of the EOS character

// ibconfig options
inline constexpr int kIbcEosRd = 0xc;
inline constexpr int kIbcEosChar = 0xf;

// Secondary address codes: none, or 0x60 + the GPIB secondary address.
inline constexpr int kNoSad = 0;
inline constexpr int kSadBase = 0x60;

}  // namespace ib

using IbDev = int (*)(int board, int pad, int sad, int timeout, int sendEoi, int eos);
using IbUd = int (*)(int ud);
using IbUdInt = int (*)(int ud, int value);
using IbWrt = int (*)(int ud, const void* buffer, long count);
using IbRd = int (*)(int ud, void* buffer, long count);
using IbRsp = int (*)(int ud, char* result);
using IbConfig = int (*)(int ud, int option, int setting);
using IbLn = int (*)(int ud, int pad, int sad, short* found);
using ThreadInt = int (*)();
using ThreadLong = long (*)();

}  // namespace telmor::linuxgpib
