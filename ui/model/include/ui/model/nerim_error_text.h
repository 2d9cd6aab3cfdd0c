#pragma once

#include <exception>
#include <string>

#include <core/text/nerim_localization.h>

namespace nerim {

// The text a person reads for an error, in the interface language: the localized description of
// its kind, and for a library's own text (the QUIC library, libssh, the SFTP server, the file
// system) a short sentence saying what failed with that text after it. Without a localization
// (tests of the models alone) the description is built from the Chinese keys. what() stays the
// text for logs.
std::string localizedErrorText(const std::exception_ptr& error,
                               const NerimLocalization* localization);

} // namespace nerim
