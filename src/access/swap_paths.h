// The swaps of the x86 vector paths, each in a file of its own compiled for its
// instruction set; called only when the processor has it.
#pragma once

#include <cstddef>

#include "visa/visa.h"

namespace telmor::access::detail {

void swapPairsSse2(ViByte* to, const ViByte* from, std::size_t size);
void swapPairsSsse3(ViByte* to, const ViByte* from, std::size_t size);
void swapPairsAvx2(ViByte* to, const ViByte* from, std::size_t size);
void swapPairsAvx512(ViByte* to, const ViByte* from, std::size_t size);

}  // namespace telmor::access::detail
