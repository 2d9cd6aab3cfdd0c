#pragma once

// The arguments of the control functions whose parameters are more than a count or a
// selector, read once from the sequence by the dispatch. What they mean on the screen (the
// origin mode, the size, the saved state) stays with the handlers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <terminal/emulator/parser_types.h>
#include <terminal/emulator/terminal_types.h>

namespace brisel {

/// The corners of a rectangular area as the sequence gives them: lines and columns from 1,
/// absent where the sequence stops short.
struct RectangleArea {
    std::optional<std::int64_t> top, left, bottom, right;

    /// The four parameters from `first` on.
    static RectangleArea at(const Params& p, std::size_t first);
    friend bool operator==(const RectangleArea&, const RectangleArea&) = default;
};

/// DECCRA: the source area and where its copy goes. A 0 reads as absent here, and absent
/// pages and destination corners as 1.
struct RectangleCopy {
    RectangleArea source;
    std::int64_t sourcePage = 1;
    std::int64_t destinationTop = 1;
    std::int64_t destinationLeft = 1;
    std::int64_t destinationPage = 1;

    static RectangleCopy from(const Params& p);
    friend bool operator==(const RectangleCopy&, const RectangleCopy&) = default;
};

/// DECRQCRA: the id the answer carries, and the area when the sequence names one.
struct ChecksumRequest {
    std::int64_t id = 0;
    std::optional<RectangleArea> area;

    static ChecksumRequest from(const Params& p);
};

/// One attribute of SGR: its code and the sub-parameters that belong to it (the colour's
/// selector and values of 38, 48 and 58 in either form, the style of 4:n).
struct SgrAttribute {
    std::int64_t code = 0;
    std::span<const std::int64_t> arguments;
};

/// SGR's parameters split into attributes, in order; read as it is walked, without a copy.
class SgrAttributes {
public:
    /// `separators` holds the byte after each parameter (':' or ';'), as the parser collects
    /// them.
    SgrAttributes(const Params& p, ByteSpan separators);

    class Iterator {
    public:
        SgrAttribute operator*() const { return current_; }
        Iterator& operator++();
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

    private:
        friend class SgrAttributes;
        Iterator(const SgrAttributes& list, std::size_t at);
        void read();

        const SgrAttributes* list_;
        std::size_t at_;
        std::size_t next_ = 0;
        SgrAttribute current_;
    };

    Iterator begin() const { return {*this, 0}; }
    Iterator end() const { return {*this, params_.size()}; }
    /// SGR 0 alone (also what an empty parameter list reads as).
    bool isResetOnly() const { return params_.size() == 1 && params_[0] == 0; }
    /// Every parameter, for the debug line of an attribute nobody knows.
    const Params& parameters() const { return params_; }

private:
    bool colonAfter(std::size_t i) const { return i < colonCount_ && separators_[i] == ':'; }

    const Params& params_;
    ByteSpan separators_;
    std::size_t colonCount_;
};

/// DA: the primary (CSI c) and the secondary (CSI > c) request.
enum class DeviceAttributesRequest : std::uint8_t { primary, secondary };

/// The title modes of XTSMTITLE and XTRMTITLE (0 to 3), as a set.
struct TitleModes {
    bool setHex = false;
    bool queryHex = false;
    bool setUtf8 = false;
    bool queryUtf8 = false;

    static TitleModes from(const Params& p);
};

/// Which titles a push or pop of the title stack takes (0 both, 1 the icon's, 2 the window's).
struct TitleTargets {
    bool windowTitle = false;
    bool iconTitle = false;

    static TitleTargets from(std::int64_t which);
};

/// CSI t in its plain form: a command the delegate carries out (positions and sizes in the
/// order the command takes them), a size report the delegate may answer, a title report, or
/// a push or pop of the title stack.
struct WindowOperation {
    enum class Kind : std::uint8_t {
        command,
        sizeReport,
        iconLabelReport,
        titleReport,
        pushTitles,
        popTitles,
        unknown
    };
    Kind kind = Kind::unknown;
    WindowManipulationCommand command;
    TitleTargets titles;

    static WindowOperation from(const Params& p);
};

/// The bidi private modes that XTSAVE and XTRESTORE keep; others are ignored.
struct BidiPrivateModes {
    bool arrowKeySwap = false;        // 1243
    bool boxMirroring = false;        // 2500
    bool autodetectDirection = false; // 2501

    static BidiPrivateModes from(const Params& p);
};

/// The kitty keyboard protocol's CSI < u, = u, > u and ? u.
struct KeyboardFlagsRequest {
    enum class Kind : std::uint8_t { pop, set, push, query };
    /// How CSI = u combines the flags with the current ones.
    enum class Change : std::uint8_t { replace, add, remove, none };
    Kind kind = Kind::query;
    /// The five defined flags; the other bits of the parameter dropped.
    std::uint32_t flags = 0;
    Change change = Change::replace;
    /// How many entries a pop takes (at least 1).
    std::size_t count = 1;

    /// Empty for a form that is not one of the four.
    static std::optional<KeyboardFlagsRequest> from(const Params& p, ByteSpan collect);
};

} // namespace brisel
