// The bounded device_read reply decoder: the generated routine's fields, data in place.
#include "bounded_read.h"

namespace telmor::vxi11 {

bool_t decodeReadReply(XDR* xdrs, BoundedReadReply* reply) {
  if (xdrs->x_op == XDR_FREE) return TRUE;  // nothing was allocated
  if (xdrs->x_op != XDR_DECODE) return FALSE;
  if (!xdr_Device_ErrorCode(xdrs, &reply->error) || !xdr_int(xdrs, &reply->reason)) return FALSE;
  u_int length = 0;
  if (!xdr_u_int(xdrs, &length) || length > reply->room) return FALSE;
  reply->length = length;
  return length == 0 || xdr_opaque(xdrs, reply->buffer, length);
}

}  // namespace telmor::vxi11
