#pragma once

#include <span>
#include <string_view>

namespace nerim {

// A file compiled into the program (cmake/NerimEmbed.cmake): its file name and its bytes.
struct EmbeddedFile {
    std::string_view name;
    std::string_view bytes;
};

// The file of that name in a table, or nothing.
inline const EmbeddedFile* findEmbeddedFile(std::span<const EmbeddedFile> files,
                                            std::string_view name) {
    for (const auto& file : files) {
        if (file.name == name) {
            return &file;
        }
    }
    return nullptr;
}

} // namespace nerim
