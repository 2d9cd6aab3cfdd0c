#pragma once

// Turns the replica's render state into the value the emulator installs in one step. The
// conversions are pure; the cache remembers the rows of the last render so that an unchanged
// row goes back to the emulator as the very same row storage object, which the emulator's
// import recognises and does not build again.
//
// Thread: the main thread; the cache is a plain value owned by one terminal's presentation.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nerim/terminal/v2/state.pb.h>

#include <core/streaming/terminal_replica.h>
#include <protocol/shared_messages.h>
#include <protocol/shared_row.h>
#include <terminal/emulator/terminal_state_import.h>
#include <ui/model/terminal/nerim_terminal_color_theme.h>
#include <ui/model/terminal/nerim_terminal_id_table.h>

namespace nerim::NerimTerminalStateRenderer {

using Import = brisel::TerminalStateImport;
using StyleTable = NerimTerminalIdTable<std::uint32_t, Import::Style>;
// Hyperlink id to its parameters-semicolon-URI text, one text object shared by its cells.
using HyperlinkTable = NerimTerminalIdTable<std::uint64_t, Import::Link>;

enum class ScreenKind : bool { primary, alternate };
// Which viewport start a screen is displayed from: the caller's, or the screen's own.
enum class DisplayViewport : bool { given, own };

// Where a conversion lists the style and hyperlink ids of the row's cells, each once,
// ascending (0 included), in place of what the lists held; a null list is left alone.
struct RowIds {
    std::vector<std::uint32_t>* styles = nullptr;
    std::vector<std::uint64_t>* hyperlinks = nullptr;
};

// Converts one row afresh with the tables of one render.
class RowConversion {
public:
    RowConversion(const StyleTable& styles, const Import::Style& defaultStyle,
                  const HyperlinkTable& hyperlinks)
        : styles_(styles), defaultStyle_(defaultStyle), hyperlinks_(hyperlinks) {}
    Import::Row operator()(const terminal::v2::Row& row, RowIds ids = {}) const;

private:
    const StyleTable& styles_;
    const Import::Style& defaultStyle_;
    const HyperlinkTable& hyperlinks_;
};

// Given a row of a screen, returns the row to import: converted afresh or taken from elsewhere.
using RowMapper = std::function<Import::Row(const NerimSharedRow& row, ScreenKind screen,
                                            const RowConversion& convert)>;

// A colour against its default: no value or `default_color` give the default; palette indices
// 0 to 15 the theme's ANSI colours; higher ones the state palette's entry (the default when the
// palette has none, which only an unvalidated state can ask for); RGB as it is.
std::uint32_t resolveColor(const terminal::v2::Color& color, std::uint32_t defaultRGB,
                           const terminal::v2::Palette& palette,
                           const NerimTerminalThemePalette& theme);
Import::Style makeStyle(const terminal::v2::Style& style, const terminal::v2::Palette& palette,
                        const NerimTerminalThemePalette& theme);
// The theme's foreground on its background, nothing else set.
Import::Style defaultStyle(const NerimTerminalThemePalette& theme);
// "id=" and the explicit id when there is one, then ";" and the URI.
std::string hyperlinkText(const terminal::v2::Hyperlink& hyperlink);
Import::Cursor makeCursor(const terminal::v2::Cursor& cursor);
Import::Modes makeModes(const terminal::v2::Modes& modes);

Import::Row makeRow(const terminal::v2::Row& row, const StyleTable& styles,
                    const Import::Style& defaultStyle, const HyperlinkTable& hyperlinks,
                    RowIds ids = {});
// `screen` supplies everything but the rows, which come from `rows`.
Import::Screen makeScreen(const terminal::v2::Screen& screen, std::span<const NerimSharedRow> rows,
                          ScreenKind kind, std::int64_t displayViewportStart,
                          DisplayViewport viewport, const RowMapper& mapRow,
                          const RowConversion& convert);
// Later definitions of a repeated id replace earlier ones (only an unvalidated state has them).
Import makeImport(const NerimTerminalReplicaRenderState& state,
                  const NerimTerminalThemePalette& theme, const RowMapper& mapRow);

// The rows of the last render, of both screens, with what they were converted under.
class Cache {
public:
    struct Key {
        ScreenKind screen = ScreenKind::primary;
        std::uint64_t line = 0;
        std::uint32_t offset = 0;
        static Key of(const terminal::v2::Row& row, ScreenKind screen);
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    struct Entry {
        NerimSharedRow source;
        Import::Row imported;
        // The style and hyperlink ids of the row's cells, each once, ascending.
        std::vector<std::uint32_t> styles;
        std::vector<std::uint64_t> hyperlinks;
    };

    // Never fails; changes the cache to hold exactly the rows of this render. The rows it
    // dropped are kept until releaseDroppedRows, or the next render, frees them.
    Import render(const NerimTerminalReplicaRenderState& state,
                  const NerimTerminalThemePalette& theme);
    // Frees the rows the last render dropped. The owner calls it once the frame is on screen:
    // after a new epoch or theme that is a whole history, which the frame need not wait for.
    void releaseDroppedRows() noexcept;

    // Rows the last render converted afresh.
    std::int64_t mappedRowCount() const noexcept { return mappedRowCount_; }
    std::size_t entryCount() const noexcept { return index_.size(); }
    const Entry* entry(const Key& key) const;

private:
    struct Slot {
        Key key;
        Entry entry;
    };
    // The entries in the order the render met their rows (primary, then alternate), and where
    // each key is. A render that meets the rows in the same order as the last one finds each
    // at the position after the previous one, without hashing.
    using Slots = std::vector<Slot>;
    using Index = std::unordered_map<Key, std::size_t, KeyHash>;

    Import::Row cachedRow(const NerimSharedRow& row, ScreenKind screen,
                          const RowConversion& convert);
    // The old slot of the row, or null; sets `key` when it had to be formed.
    Slot* findOld(const NerimSharedRow& row, ScreenKind screen, std::optional<Key>& key);
    bool reusable(const Entry& entry, const NerimSharedRow& row) const;
    // Drops every entry unless epoch, columns, server palette and theme colours are unchanged.
    void invalidateUnlessCompatible(const terminal::v2::State& state,
                                    const std::vector<std::uint32_t>& colors);
    void collectChangedDefinitions(const terminal::v2::State& state);
    void clearEntries();

    std::int64_t mappedRowCount_ = 0;
    Slots slots_;
    Index index_;
    // The metadata of the last render: its epoch, columns, palette and definitions. Held as a
    // handle, so that keeping it costs no copy; the maps point into it.
    std::optional<SharedTerminalState> last_;
    std::vector<std::uint32_t> colors_;
    std::unordered_map<std::uint32_t, const terminal::v2::Style*> styles_;
    std::unordered_map<std::uint64_t, const terminal::v2::Hyperlink*> hyperlinks_;

    // The rows the last render dropped, to be freed.
    Slots dropped_;
    // Scratch of one render.
    Slots nextSlots_;
    std::size_t nextGuess_ = 0;
    // Every row so far was found at the position after the previous one.
    bool sameOrder_ = true;
    std::unordered_set<std::uint32_t> changedStyles_;
    std::unordered_set<std::uint64_t> changedHyperlinks_;
    std::vector<std::uint32_t> styleScratch_;
    std::vector<std::uint64_t> hyperlinkScratch_;
    std::int64_t counter_ = 0;
};

} // namespace nerim::NerimTerminalStateRenderer
