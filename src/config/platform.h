// The platform-family query that chooses between the "winnt" and "win95" sub-folders.
#pragma once

namespace telmor::config {

// True when the operating system reports the NT family.  On Windows this asks
// GetVersionExA (a failed query counts as not NT); elsewhere the NT family is reported.
bool platformIsNtFamily();

}  // namespace telmor::config
