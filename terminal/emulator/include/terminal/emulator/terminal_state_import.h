#pragma once

// The semantic state of a remote terminal, installed into a Terminal in one step. Plain
// immutable values; a row's cells live in a shared storage object whose identity names the row
// across imports (passing the same object again promises the row has not changed).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <base/error.h>

#include <terminal/model/attribute.h>
#include <terminal/model/buffer_line.h>
#include <terminal/model/tiny_atom.h>

namespace brisel {

struct TerminalStateImport {
    enum class ActiveScreen : std::uint8_t { primary, alternate };
    enum class CursorShape : std::uint8_t { block, underline, bar };

    struct Style {
        std::uint32_t foregroundRGB = 0xFFFFFF;
        std::uint32_t backgroundRGB = 0;
        std::uint32_t underlineRGB = 0;
        bool bold = false;
        bool faint = false;
        bool italic = false;
        bool reverse = false;
        bool invisible = false;
        bool strikethrough = false;
        bool blink = false;
        UnderlineStyle underline = UnderlineStyle::none;
        friend bool operator==(const Style&, const Style&) = default;
        Attribute attribute() const;
    };

    // A hyperlink's parameters-semicolon-URI text, or none. Copies share one text, so the many
    // cells of one link cost a pointer each rather than a string each.
    class Link {
    public:
        Link() = default;
        explicit Link(std::string text)
            : text_(std::make_shared<const std::string>(std::move(text))) {}
        explicit operator bool() const noexcept { return text_ != nullptr; }
        const std::string& operator*() const noexcept { return *text_; }
        // The very same text object: equal without reading the text.
        bool shares(const Link& other) const noexcept { return text_ == other.text_; }
        friend bool operator==(const Link& a, const Link& b) {
            return a.shares(b) || (a && b && *a == *b);
        }
        friend bool operator==(const Link& link, std::nullopt_t) { return !link; }
        friend bool operator==(const Link& link, std::string_view text) {
            return link && *link == text;
        }

    private:
        std::shared_ptr<const std::string> text_;
    };

    struct Cell {
        std::int64_t column = 0;
        std::string grapheme;
        std::int64_t width = 1;
        Style style;
        Link hyperlink;
    };

    struct Row {
        struct Storage {
            std::vector<Cell> cells;
            bool wrappedToNext = false;
        };
        Row(std::vector<Cell> cells, bool wrappedToNext)
            : storage(std::make_shared<const Storage>(Storage{std::move(cells), wrappedToNext})) {}
        std::shared_ptr<const Storage> storage;
    };

    struct Cursor {
        std::int64_t x = 0;
        std::int64_t y = 0;
        CursorShape shape = CursorShape::block;
        bool visible = true;
    };

    struct Screen {
        std::vector<Row> rows;
        std::int64_t viewportStart = 0;
        std::int64_t displayViewportStart = 0;
        Cursor cursor;
        std::optional<Cursor> savedCursor;
        std::int64_t marginTop = 0;
        std::int64_t marginBottom = 0;
        std::int64_t marginLeft = 0;
        std::int64_t marginRight = 0;
        std::vector<std::int64_t> tabStops;
    };

    struct Modes {
        enum class MouseTracking : std::uint8_t { none, x10, vt200, buttonEvent, anyEvent };
        enum class MouseEncoding : std::uint8_t { standard, utf8, sgr, sgrPixels };
        struct KeyboardEncoding {
            enum class Kind : std::uint8_t { kitty, xterm, csiU };
            Kind kind = Kind::xterm;
            std::uint32_t flags = 0; // kitty only
        };
        bool applicationCursor = false;
        bool applicationKeypad = false;
        bool bracketedPaste = false;
        bool focusTracking = false;
        bool origin = false;
        bool insert = false;
        bool autoWrap = true;
        bool reverseWraparound = false;
        bool newline = false;
        bool leftRightMargin = false;
        bool reverseVideo = false;
        bool alternateScroll = true;
        MouseTracking mouseTracking = MouseTracking::none;
        MouseEncoding mouseEncoding = MouseEncoding::standard;
        KeyboardEncoding keyboardEncoding;
    };

    std::int64_t columns = 80;
    std::int64_t rows = 24;
    Screen primary;
    Screen alternate;
    ActiveScreen activeScreen = ActiveScreen::primary;
    Modes modes;
    std::string title;
    Style defaultStyle;
};

/// An import that breaks a rule; the terminal is left as it was.
enum class TerminalStateImportErrorKind : std::uint8_t { invalid };

class TerminalStateImportError
    : public nerim::Error<TerminalStateImportErrorKind, TerminalStateImportError> {
public:
    explicit TerminalStateImportError(std::string message)
        : Error(Kind::invalid, std::move(message)) {}
};

/// The kitty keyboard flags of one screen and the stack of pushed flags.
struct KittyKeyboardState {
    std::uint32_t flags = 0;
    std::vector<std::uint32_t> stack;
};

} // namespace brisel
