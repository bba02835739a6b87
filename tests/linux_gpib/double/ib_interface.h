// The published C interface of the Linux GPIB user library, as the test double gives it:
// the traditional ib* functions, the status globals and their per-thread forms, and the
// constants their arguments and results use.  Written from the library's documentation,
// apart from the transport's own declarations, so that a misreading is not shared.
#pragma once

extern "C" {

// ibsta bits
inline constexpr int kDoubleCmpl = 0x100;
inline constexpr int kDoubleRqs = 0x800;
inline constexpr int kDoubleEnd = 0x2000;
inline constexpr int kDoubleTimo = 0x4000;
inline constexpr int kDoubleErr = 0x8000;

// iberr codes
inline constexpr int kDoubleEdvr = 0;
inline constexpr int kDoubleEcic = 1;
inline constexpr int kDoubleEnol = 2;
inline constexpr int kDoubleEarg = 4;
inline constexpr int kDoubleEabo = 6;
inline constexpr int kDoubleEneb = 7;
inline constexpr int kDoubleEcap = 11;

// end-of-string mode bits of ibdev's eos argument (the character is the low byte)
inline constexpr int kDoubleReos = 0x400;
inline constexpr int kDoubleXeos = 0x800;
inline constexpr int kDoubleBin = 0x1000;

// ibconfig options
inline constexpr int kDoubleIbcTmo = 0x3;
inline constexpr int kDoubleIbcEot = 0x4;
inline constexpr int kDoubleIbcAutopoll = 0x7;
inline constexpr int kDoubleIbcEosRd = 0xc;
inline constexpr int kDoubleIbcEosWrt = 0xd;
inline constexpr int kDoubleIbcEosCmp = 0xe;
inline constexpr int kDoubleIbcEosChar = 0xf;

// ibln's secondary-address choices besides 0x60-0x7E
inline constexpr int kDoubleNoSad = 0;
inline constexpr int kDoubleAllSad = -1;

extern volatile int ibsta;
extern volatile int iberr;
extern volatile int ibcnt;
extern volatile long ibcntl;

int ibdev(int board_index, int pad, int sad, int timeout, int send_eoi, int eos);
int ibonl(int ud, int onl);
int ibwrt(int ud, const void* buf, long count);
int ibrd(int ud, void* buf, long count);
int ibclr(int ud);
int ibtmo(int ud, int timeout);
int ibeot(int ud, int send_eoi);
int ibrsp(int ud, char* spr);
int ibtrg(int ud);
int ibconfig(int ud, int option, int setting);
int ibwait(int ud, int status_mask);
int ibln(int ud, int pad, int sad, short* found_listener);
int ThreadIbsta(void);
int ThreadIberr(void);
int ThreadIbcnt(void);
long ThreadIbcntl(void);
}
