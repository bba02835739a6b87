// The bounded device_write decoder: the same fields as the generated routine, with the
// opaque block read only when it fits.
#include "bounded_write.h"

namespace telmor::vxi11 {

bool_t decodeWriteParms(XDR* xdrs, Device_WriteParms* parms, u_int limit, char* buffer) {
  if (xdrs->x_op != XDR_DECODE) return xdr_Device_WriteParms(xdrs, parms);
  if (!xdr_Device_Link(xdrs, &parms->lid) || !xdr_u_int(xdrs, &parms->io_timeout) ||
      !xdr_u_int(xdrs, &parms->lock_timeout) || !xdr_Device_Flags(xdrs, &parms->flags))
    return FALSE;
  u_int length = 0;
  if (!xdr_u_int(xdrs, &length)) return FALSE;
  parms->data.data_len = length;
  if (length > limit) {
    parms->data.data_val = nullptr;  // refused: the rest of the record is skipped unread
    return TRUE;
  }
  parms->data.data_val = buffer;
  return length == 0 || xdr_opaque(xdrs, buffer, length);
}

}  // namespace telmor::vxi11
