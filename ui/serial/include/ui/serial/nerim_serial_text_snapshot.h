#pragma once
// The serial texts in the language shown now, for the connection's strand: a failure text made
// there (a C library message with its permission hint) comes out whole in that language.
// Owning thread: made on the GUI thread; the lookup it returns holds its own copy and may be
// used from any thread.
#include <core/serial/serial_texts.h>
#include <core/text/nerim_localization.h>

namespace nerim {

TextLookup nerimSerialTextSnapshot(const NerimLocalization& localization);

} // namespace nerim
