/* Asks an instrument who it is, then reads a curve from it as an IEEE 488.2 binary block,
   with the VISA formatted I/O functions.  Usage: formatted_query [resource name] */
#include <stdio.h>

#include <visa/visa.h>

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "GPIB0::5::INSTR";
  ViSession rm = VI_NULL, vi = VI_NULL;
  ViChar idn[256];
  ViUInt32 idnSize = sizeof idn;
  ViByte curve[1024];
  ViUInt32 points = sizeof curve;
  ViStatus status = viOpenDefaultRM(&rm);
  if (status < VI_SUCCESS) return 1;
  status = viOpen(rm, name, VI_NULL, VI_NULL, &vi);
  if (status >= VI_SUCCESS) status = viQueryf(vi, "*IDN?\n", "%#t", &idnSize, idn);
  if (status >= VI_SUCCESS) {
    printf("%s", idn);
    /* %#b: the array's size in, the number of bytes stored out. */
    status = viQueryf(vi, "CURV?\n", "%#b", &points, curve);
  }
  if (status >= VI_SUCCESS) {
    printf("%u points, the first %u\n", (unsigned)points, points > 0 ? (unsigned)curve[0] : 0u);
  } else {
    ViChar text[256];
    viStatusDesc(rm, status, text);
    fprintf(stderr, "%s: %s\n", name, text);
  }
  viClose(rm);
  return status < VI_SUCCESS ? 1 : 0;
}
