/* The built-in simulated mainframe as a plug-in library: puts a simulated GPIB-VXI
   controller on the VISA stand-in's GPIB bus for a host that loads the library. */
#ifndef TELMOR_MAINFRAME_H
#define TELMOR_MAINFRAME_H

#include <stddef.h>

#if defined(_WIN32)
#if defined(TELMOR_MAINFRAME_BUILD)
#define TELMOR_MAINFRAME_API __declspec(dllexport)
#else
#define TELMOR_MAINFRAME_API __declspec(dllimport)
#endif
#else
#define TELMOR_MAINFRAME_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Library name (without platform prefix and suffix) and the name of the start function. */
#define TELMOR_MAINFRAME_LIBRARY "telmor_mainframe"
#define TELMOR_MAINFRAME_START "telmor_mainframe_start"

#define TELMOR_MAINFRAME_TEXT_SIZE 512

/* Where the controller was put, or why it was not. */
struct TelmorMainframePlace {
  char interfaceName[16];                   /* "GPIB<board>" */
  unsigned short board;
  unsigned short primary;                   /* the controller's GPIB primary address */
  unsigned devices;                         /* devices described, the controller's own included */
  char message[TELMOR_MAINFRAME_TEXT_SIZE]; /* on failure: one line, the reason */
};

/* Reads the description file `description` (NULL: the built-in mainframe), attaches its
   controller to the stand-in's bus and, if `trace` is not 0, sends the stand-in's readable
   trace of VISA calls to standard error.  Returns 0 on success; on failure -1, with
   place->message set and nothing attached.  A second start replaces the first controller. */
TELMOR_MAINFRAME_API int telmor_mainframe_start(const char* description, int trace,
                                                struct TelmorMainframePlace* place);
typedef int (*TelmorMainframeStart)(const char* description, int trace, struct TelmorMainframePlace* place);

/* For a VISA library that serves GPIB board `board` from its configuration: reads the
   description file `description` (NULL: the built-in mainframe) and, if `attach` is not 0,
   attaches its controller to that board of the library's bus at the description's primary
   address, which goes to *primary.  The trace settings are left alone.  Returns 0 on
   success; on failure -1, with one line in `message` (of `size` bytes) and nothing
   attached.  Plain C types only, so that the library declares it without this header. */
#define TELMOR_MAINFRAME_PLACE "telmor_mainframe_place"
TELMOR_MAINFRAME_API int telmor_mainframe_place(const char* description, unsigned short board, int attach,
                                                unsigned short* primary, char* message, size_t size);

#ifdef __cplusplus
}
#endif

#endif
