#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nerim {

// A 128-bit UUID value: key ids, vault instance ids and record incarnations.
class UUID {
public:
    UUID() = default;
    explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A random (version 4) UUID.
    static UUID random();
    // The 8-4-4-4-12 hexadecimal form, either letter case.
    static std::optional<UUID> parse(std::string_view text);
    // True only for the 36-character form written in lower case.
    static bool isCanonicalLowercase(std::string_view text);

    std::string uppercaseString() const;
    std::string lowercaseString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend auto operator<=>(const UUID&, const UUID&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace nerim
