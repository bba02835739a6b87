// viStatusDesc and statusName: status codes as text, from the one table of status names
// (visa/status_names.h) that the readable trace uses too.
#include <cstdio>
#include <cstring>

#include "state.h"
#include "visa/status_names.h"

namespace visasim {

const char* statusName(ViStatus status) {
  return visa::findStatusName(status);
}

}  // namespace visasim

using namespace visasim::detail;

_VI_EXTERN_C _VI_EXPORT ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
  Record rec(visasim::Call::StatusDesc, vi);
  if (rec.on()) rec.entry().value = static_cast<std::uint32_t>(status);
  return rec.done(guarded([&]() -> ViStatus {
    const Firing fault = fireFault(visasim::Call::StatusDesc, vi);
    if (fault.failsNow()) return fault.status;
    if (vi != VI_NULL && !findSession(vi)) return VI_ERROR_INV_OBJECT;
    if (desc == nullptr) return VI_ERROR_USER_BUF;
    // The standard's buffer holds at least 256 characters; these texts are far shorter.
    const char* name = visasim::statusName(status);
    ViStatus result = VI_SUCCESS;
    if (name != nullptr) {
      std::snprintf(desc, 256, "%s", name);
    } else {
      std::snprintf(desc, 256, "Unknown status 0x%08X", static_cast<unsigned>(status));
      result = VI_WARN_UNKNOWN_STATUS;
    }
    return fault.finish(result);
  }));
}
