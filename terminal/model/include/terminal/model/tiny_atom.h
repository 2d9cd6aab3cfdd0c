#pragma once

// The process-wide atom table: hyperlink targets travel in cells as 16-bit codes.
//
// Equal texts share one code, and codes are reference counted: every successful `intern`
// takes one reference, every `release` of a code drops one, and a code whose last
// reference is dropped is free to be handed out again. A holder that keeps its codes in a
// set therefore releases a code once for every time `intern` gave it that code.
//
// Thread: any; one lock guards the table for the whole of each operation.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brisel {

struct TinyAtom {
    // Codes 1 to `maximumCode` are handed out; 0 means no atom.
    static constexpr std::uint16_t maximumCode = 65534;

    std::uint16_t code = 0;

    friend bool operator==(TinyAtom, TinyAtom) = default;

    // The code of the text, taking one reference; absent when all codes are live.
    static std::optional<TinyAtom> intern(std::string_view value);
    // The text of a live code; absent for 0 (no lock taken) and for free codes.
    static std::optional<std::string> lookup(std::uint16_t code);
    // Drops one reference per listed code; 0 and free codes are ignored.
    static void release(std::uint16_t code);
    static void release(std::span<const std::uint16_t> codes);
    static void release(const std::set<std::uint16_t>& codes);
    static void release(const std::unordered_set<std::uint16_t>& codes);

    // Number of live codes (diagnostics and tests).
    static std::size_t liveCount();
};

} // namespace brisel
