#pragma once

#include <cstdint>
#include <string>

#include <core/text/nerim_localization.h>

namespace nerim {

// "准备中" while the total is unknown (0), else both counts in decimal units ("1.2 MB / 3.4 MB").
std::string remoteTransferProgressText(const NerimLocalization& localization,
                                       std::uint64_t completed, std::uint64_t total);
// The bar's fraction: 0 for an unknown total, else completed / total capped at 1.
double remoteTransferFraction(std::uint64_t completed, std::uint64_t total);

} // namespace nerim
