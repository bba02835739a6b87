/* A program built against the installed headers and VISA library (pkg-config or CMake). */
#include <stdio.h>
#include <telmor/TELMOR32.h>
#include <telmor/version.h>

int main(void) {
  ViSession rm = VI_NULL;
  ViStatus status = viOpenDefaultRM(&rm);
  printf("telmor %s, component header %lX: viOpenDefaultRM %ld\n", TELMOR_PROJECT_VERSION, TELMOR_IMPL_VERSION, (long)status);
  return status < VI_SUCCESS || viClose(rm) < VI_SUCCESS;
}
