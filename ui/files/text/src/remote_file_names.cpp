/*
 * Splits remote paths at "/" and lowercases ASCII letters, leaving other bytes alone. The path
 * results are views into the argument.
 */
#include <ui/files/text/remote_file_names.h>

namespace nerim {

std::string_view lastPathComponent(std::string_view path) {
    // Stops at one character, so "a/b//" gives "b" and "///" gives "/".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path == "/") {
        return path;
    }
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view pathExtension(std::string_view path) {
    const auto name = lastPathComponent(path);
    const auto dot = name.rfind('.');
    // A leading dot marks no extension: ".bashrc" has none, "a.tar.gz" has "gz".
    if (dot == std::string_view::npos || dot == 0 || name == "/") {
        return {};
    }
    return name.substr(dot + 1);
}

std::string asciiLowercased(std::string_view text) {
    std::string lowered(text);
    for (auto& byte : lowered) {
        if (byte >= 'A' && byte <= 'Z') {
            byte = static_cast<char>(byte - 'A' + 'a');
        }
    }
    return lowered;
}

} // namespace nerim
