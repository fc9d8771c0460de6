#pragma once

#include "workflow/transfer_limits.h"

namespace quellbrook::testing_support {

// Limits short enough that a stalled case ends within a test's patience.
inline TransferLimits ShortLimits()
{
    TransferLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(2000);
    limits.stallTime = std::chrono::seconds(1);
    limits.bodyCap = std::size_t{64} * 1024;
    return limits;
}

}  // namespace quellbrook::testing_support
