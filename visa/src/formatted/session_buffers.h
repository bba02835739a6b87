// The formatted I/O buffers of every session, made at a session's first formatted call.
#pragma once

#include <memory>

#include "buffers.h"

namespace telmor::formatted {

// The session's buffers, or null when it has made no formatted call yet.
std::shared_ptr<Buffers> findBuffers(ViSession vi);
// The session's buffers, made when missing.
std::shared_ptr<Buffers> obtainBuffers(ViSession vi);

}  // namespace telmor::formatted
