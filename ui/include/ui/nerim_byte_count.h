#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include <core/text/nerim_localization.h>

namespace nerim {

// A byte count as the file screens write it: decimal units (powers of 1000) in the locale of
// the language texts are shown in ("6.3 MB"), as the forwarding pages write theirs.
QString nerimByteCount(const NerimLocalization& localization, std::uint64_t bytes);
std::string nerimByteCountText(const NerimLocalization& localization, std::uint64_t bytes);

} // namespace nerim
