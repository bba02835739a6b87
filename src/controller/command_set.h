// The commands of the controller's text command set and the read counts of their replies.
#pragma once

#include <cstddef>

#include "visa/visa.h"

namespace telmor::controller {

inline constexpr char kListCommand[] = "Laddrs?";
inline constexpr char kEntryCommand[] = "RmEntry? %hd";
inline constexpr char kRegisterCommand[] = "RREG? %hd, 2";
inline constexpr char kTriggerCommand[] = "SrcTrig %hu, %hu, 0";
inline constexpr char kSetupCommand[] = "dcisetuppi? %hu,255,%ld,2000";
inline constexpr char kDownloadCommand[] = "dcidownldpi %hd";
inline constexpr char kAddressCommand[] = "LaSaddr? %i";

// Room for any formatted command, terminating NUL included.
inline constexpr std::size_t kCommandSize = 128;

// The logical-address list is read whole, so that no listed device is lost.
inline constexpr ViUInt32 kAddressListCount = 1024;
inline constexpr ViUInt32 kDiscoveryEntryCount = 100;
inline constexpr ViUInt32 kDownloadReplyCount = 100;

}  // namespace telmor::controller
