/* What the VISA library over VXI-11 offers besides the vi* functions: a look at the calls it
   makes, for the benchmark and the tests. */
#ifndef TELMOR_LAN_VISA_H
#define TELMOR_LAN_VISA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TELMOR_LAN_VISA_LIBRARY "telmor_lan_visa"

enum TelmorLanOperation { TELMOR_LAN_LOCK, TELMOR_LAN_WRITE, TELMOR_LAN_READ, TELMOR_LAN_UNLOCK };

/* Called after each device operation of any session: the link's device name, the bytes
   written or read, and their count (the lock timeout for a lock).  NULL stops it. */
typedef void (*TelmorLanObserver)(void* context, int operation, const char* device, const unsigned char* bytes,
                                  size_t count);
__attribute__((visibility("default"))) void telmor_lan_visa_observe(TelmorLanObserver observer, void* context);
typedef void (*TelmorLanObserve)(TelmorLanObserver observer, void* context);

/* Core-channel calls (round trips) that every link made so far. */
__attribute__((visibility("default"))) unsigned long long telmor_lan_visa_calls(void);
typedef unsigned long long (*TelmorLanCalls)(void);

/* Whether viLock also takes the gateway's device lock (1, the default) or only the
   library's own (0), to show what locking across hosts costs. */
__attribute__((visibility("default"))) void telmor_lan_visa_remote_locks(int on);
typedef void (*TelmorLanRemoteLocks)(int on);

#ifdef __cplusplus
}
#endif

#endif
