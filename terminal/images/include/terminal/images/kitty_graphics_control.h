#pragma once

// The keys of one kitty graphics command (the APC string after its "G"), with defaults.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <terminal/emulator/parser_types.h>

namespace brisel {

struct KittyGraphicsCommand;

/// Every control key of a command. Ids are absent when not given, and never 0.
struct KittyGraphicsControl {
    using Keys = std::map<std::string, std::string, std::less<>>;

    char action = 't';
    std::int64_t suppressResponses = 0;
    std::int64_t format = 32;
    char transmission = 'd';
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t cropX = 0;
    std::int64_t cropY = 0;
    std::int64_t cropWidth = 0;
    std::int64_t cropHeight = 0;
    std::int64_t dataSize = 0;
    std::int64_t dataOffset = 0;
    std::optional<std::uint32_t> imageId;
    std::optional<std::uint32_t> imageNumber;
    std::optional<std::uint32_t> placementId;
    std::optional<std::uint32_t> parentImageId;
    std::optional<std::uint32_t> parentPlacementId;
    std::int64_t offsetH = 0;
    std::int64_t offsetV = 0;
    std::int64_t pixelOffsetX = 0;
    std::int64_t pixelOffsetY = 0;
    std::int64_t unicodePlaceholder = 0;
    std::int64_t zIndex = 0;
    std::int64_t more = 0;
    std::optional<char> compression;
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    std::int64_t cursorPolicy = 0;
    std::optional<char> deleteMode;

    /// Never fails: unreadable items are dropped and malformed numbers keep the default.
    static KittyGraphicsCommand parse(ByteSpan body);
    /// A signed decimal number that fits 64 bits, else the default.
    static std::int64_t integerKey(const Keys& keys, char key, std::int64_t fallback);
    /// A decimal number in 1 ... 2^32 - 1, else absent.
    static std::optional<std::uint32_t> idKey(const Keys& keys, char key);

    friend bool operator==(const KittyGraphicsControl&, const KittyGraphicsControl&) = default;
};

/// A parsed command: its keys and its still encoded payload (a view into the parsed bytes).
struct KittyGraphicsCommand {
    KittyGraphicsControl control;
    ByteSpan payload;
};

} // namespace brisel
