// TELMOR_revision: the VISA version the component is written to and its own version.
#include "telmor/TELMOR32.h"

TELMOR_API(ViStatus) TELMOR_revision(ViPUInt32 specVersion, ViPUInt32 implVersion) {
  if (specVersion == nullptr || implVersion == nullptr) return VI_ERROR_USER_BUF;
  *specVersion = TELMOR_SPEC_VERSION;
  *implVersion = TELMOR_IMPL_VERSION;
  return VI_SUCCESS;
}
