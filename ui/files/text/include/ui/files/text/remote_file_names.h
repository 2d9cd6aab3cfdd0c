#pragma once

#include <string>
#include <string_view>

namespace nerim {

// The file-name rules the remote text viewer applies to a path or a name, written once for the
// syntax language and the text-file test. Pure functions; any thread.

// The last component of a "/"-separated path, trailing slashes ignored: "/srv/a/" gives "a",
// "/" gives "/", "" gives "".
std::string_view lastPathComponent(std::string_view path);

// The text after the last dot of the last component, or empty: no extension for a name without
// a dot, for one that ends in a dot, or for one whose only dot leads it (".gitignore"); "a.tar.gz"
// gives "gz".
std::string_view pathExtension(std::string_view path);

// ASCII letters lowered; every other byte kept.
std::string asciiLowercased(std::string_view text);

} // namespace nerim
