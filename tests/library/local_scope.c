/* Loads our VISA library by path with local symbol scope, as Python's ctypes does, and
   opens a GPIB-VXI session on the embedded default configuration: the component that the
   library loads must bind its vi* calls to this same library, and the library must find
   the build's interpreter image with no VXIPNPPATH set.  Exit status 0 when it all works. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

typedef int (*OpenDefaultRM)(unsigned* vi);
typedef int (*Open)(unsigned rm, const char* name, unsigned mode, unsigned timeout, unsigned* vi);
typedef int (*In16)(unsigned vi, unsigned short space, unsigned long long offset, unsigned short* value);
typedef int (*Close)(unsigned vi);

static void* symbol(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (address == NULL) {
    fprintf(stderr, "local_scope: %s is missing\n", name);
    exit(1);
  }
  return address;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: local_scope LIBRARY\n");
    return 2;
  }
  if (getenv("VXIPNPPATH") != NULL) {
    fprintf(stderr, "local_scope: VXIPNPPATH must not be set\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "local_scope: %s\n", dlerror());
    return 1;
  }
  /* Nothing of the library may be visible globally before it promotes itself. */
  if (dlsym(RTLD_DEFAULT, "viOpenDefaultRM") != NULL) {
    fprintf(stderr, "local_scope: the library was loaded globally\n");
    return 1;
  }
  OpenDefaultRM openDefaultRM = (OpenDefaultRM)symbol(library, "viOpenDefaultRM");
  Open open = (Open)symbol(library, "viOpen");
  In16 in16 = (In16)symbol(library, "viIn16");
  Close close = (Close)symbol(library, "viClose");

  unsigned rm = 0;
  unsigned vi = 0;
  unsigned short id = 0;
  int status = openDefaultRM(&rm);
  if (status < 0) {
    fprintf(stderr, "local_scope: viOpenDefaultRM: 0x%08X\n", (unsigned)status);
    return 1;
  }
  status = open(rm, "GPIB-VXI0::16::INSTR", 0, 0, &vi);
  if (status < 0) {
    fprintf(stderr, "local_scope: viOpen GPIB-VXI0::16::INSTR: 0x%08X\n", (unsigned)status);
    return 1;
  }
  /* The ID register of the device at logical address 16: message-based (class bits 10),
     A16 only, manufacturer 0x5A2. */
  status = in16(vi, 1, 0, &id);
  if (status < 0 || id != 0xB5A2) {
    fprintf(stderr, "local_scope: viIn16: 0x%08X, ID register 0x%04X\n", (unsigned)status, id);
    return 1;
  }
  close(rm);
  return 0;
}
