#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace brisel {

/// The fifteen states of the VT500-style parser; the raw values index the transition table.
enum class ParserState : std::uint8_t {
    ground = 0,
    escape,
    escapeIntermediate,
    csiEntry,
    csiParam,
    csiIntermediate,
    csiIgnore,
    sosPmApcString,
    oscString,
    apcString,
    dcsEntry,
    dcsParam,
    dcsIgnore,
    dcsIntermediate,
    dcsPassthrough,
};

inline constexpr int parserStateCount = 15;

enum class ParserAction : std::uint8_t {
    ignore = 0,
    error,
    print,
    execute,
    oscStart,
    oscPut,
    oscEnd,
    csiDispatch,
    param,
    collect,
    escDispatch,
    clear,
    dcsHook,
    dcsPut,
    dcsUnhook,
};

using ByteSpan = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;
/// Numeric parameters of a control sequence; never empty when handed to a handler. Held in
/// place, up to `capacity`: the parser starts a list for every sequence, and a vector's
/// bookkeeping cost it more than reading the digits.
class Params {
public:
    static constexpr std::size_t capacity = 24;
    using value_type = std::int64_t;
    using const_iterator = const std::int64_t*;
    using iterator = const_iterator;

    Params() = default;
    Params(std::initializer_list<std::int64_t> values) {
        assert(values.size() <= capacity);
        for (const std::int64_t v : values) {
            append(v);
        }
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::int64_t operator[](std::size_t i) const { return values_[i]; }
    std::int64_t front() const { return values_[0]; }
    std::int64_t& back() { return values_[size_ - 1]; }
    const_iterator begin() const { return values_.data(); }
    const_iterator end() const { return values_.data() + size_; }
    /// Below capacity only.
    void append(std::int64_t v) {
        assert(size_ < capacity);
        values_[size_++] = v;
    }
    /// Back to one parameter of 0, what a sequence starts with.
    void reset() {
        values_[0] = 0;
        size_ = 1;
    }

    friend bool operator==(const Params& a, const Params& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::array<std::int64_t, capacity> values_{};
    std::size_t size_ = 0;
};

/// What the error hook sees of the parser at a byte the table marks as an error.
struct ParsingState {
    std::int64_t position = 0;
    std::uint8_t code = 0;
    ParserState currentState = ParserState::ground;
    std::int64_t print = -1;
    std::int64_t dcs = -1;
    Bytes osc;
    Bytes apc;
    Bytes collect;
    std::vector<std::int32_t> parameters;
    bool abort = false;
};

/// Consumer of one DCS string: the header once, the payload in any number of runs, then the end.
/// A string aborted by CAN, SUB or an 8-bit control gets no unhook. Thread: the parser's.
class DcsHandler {
public:
    virtual ~DcsHandler() = default;
    virtual void hook(ByteSpan collect, const Params& params, std::uint8_t finalByte) = 0;
    virtual void put(ByteSpan data) = 0;
    virtual void unhook() = 0;
};

} // namespace brisel
