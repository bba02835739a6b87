// Opening GPIB-VXI sessions: the interface, and for INSTR the device behind the address.
#pragma once

#include "resources/names.h"
#include "state.h"

namespace visasim::detail {

// Fills `session` for the GPIB-VXI resource `name`: its interface (opened when it is not
// yet), its device, its address for message-based I/O.  VI_ERROR_RSRC_NFOUND for an
// interface that is not configured or a logical address with no device.
ViStatus prepareVxiSession(Session& session, const ResourceName& name);

// Gives back what a closed GPIB-VXI session held (its share of the interface).
void releaseVxiSession(Session& session);

// The key of a GPIB-VXI resource in the lock table, apart from every GPIB key.
std::uint64_t vxiResourceKey(const ResourceName& name);

}  // namespace visasim::detail

namespace visasim::detail {

// Whether a GPIB-VXI session takes messages: an INSTR session of a message-based device
// with a GPIB secondary address.
bool vxiMessageBased(const Session& session);

// viAssertTrigger on a GPIB-VXI session.
ViStatus vxiAssertTrigger(ViSession vi, ViUInt16 protocol);

}  // namespace visasim::detail
