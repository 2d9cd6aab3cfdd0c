#pragma once

#include <exception>
#include <string>

#include <core/text/nerim_localization.h>

namespace nerim {

// The text a file view shows for an error: the localized description of the remote-file and
// directory-cache errors (in English without a localization), else the error's localized text.
std::string remoteFileErrorText(const std::exception_ptr& error,
                                const NerimLocalization* localization);

} // namespace nerim
