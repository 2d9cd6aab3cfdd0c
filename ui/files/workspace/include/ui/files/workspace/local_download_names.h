#pragma once

#include <cstddef>

namespace nerim {

// A download writes side files beside its destination: the partial file, its snapshot
// companion and that companion's temporary copy, named after the destination plus a suffix.
// A destination name longer than the longest name allowed minus this many bytes cannot be
// downloaded to.
inline constexpr std::size_t downloadSideFileSuffixBytes = 27; // ".nerim-part.snapshot.XXXXXX"

} // namespace nerim
