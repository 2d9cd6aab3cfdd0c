// Arbitrary bytes through decode and the terminal-state validators. Whatever a validator
// accepts is checked again here, written independently, against every guarantee that the
// replica, the state renderer and the emulator's import rely on; a breach aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>
#include <utility>

#include <nerim/terminal/v2/history.pb.h>
#include <nerim/terminal/v2/state.pb.h>

#include <protocol/message_codec.h>
#include <protocol/terminal_state_v2_limits.h>
#include <protocol/terminal_state_v2_validation_error.h>
#include <protocol/terminal_state_v2_validator.h>

namespace {

namespace v2 = nerim::terminal::v2;
namespace limits = nerim::NerimTerminalStateV2Limits;

void guarantee(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "accepted a message that breaks: %s\n", what);
        std::abort();
    }
}

struct Tables {
    std::set<std::uint64_t> styles;
    std::set<std::uint64_t> hyperlinks;
};

template <typename Entries>
std::set<std::uint64_t> idsOf(const Entries& entries, const char* what) {
    std::set<std::uint64_t> ids;
    for (const auto& entry : entries) {
        guarantee(entry.id() != 0, what);
        guarantee(ids.insert(entry.id()).second, what);
    }
    return ids;
}

Tables tablesOf(const google::protobuf::RepeatedPtrField<v2::Style>& styles,
                const google::protobuf::RepeatedPtrField<v2::Hyperlink>& hyperlinks) {
    for (const v2::Style& style : styles) {
        for (const v2::Color* color :
             {&style.foreground(), &style.background(), &style.underline_color()}) {
            if (color->value_case() == v2::Color::kPaletteIndex) {
                guarantee(color->palette_index() < 256, "palette index inside the palette");
            }
            if (color->value_case() == v2::Color::kRgb) {
                guarantee(color->rgb() < (1u << 24), "style RGB in 24 bits");
            }
        }
    }
    return {idsOf(styles, "unique nonzero style ids"),
            idsOf(hyperlinks, "unique nonzero hyperlink ids")};
}

void checkRows(const google::protobuf::RepeatedPtrField<v2::Row>& rows, std::uint64_t cols,
               const Tables& tables) {
    bool first = true;
    std::pair<std::uint64_t, std::uint64_t> previous;
    for (const v2::Row& row : rows) {
        guarantee(row.has_start(), "row anchor present");
        const std::pair<std::uint64_t, std::uint64_t> start{row.start().logical_line_id(),
                                                            row.start().cell_offset()};
        guarantee(first || previous < start, "row anchors strictly ascending");
        first = false;
        previous = start;
        guarantee(static_cast<std::uint64_t>(row.cells().size()) <= cols,
                  "no more cells than columns");
        for (const v2::Cell& cell : row.cells()) {
            guarantee(cell.width() == 1 || cell.width() == 2, "cell width 1 or 2");
            guarantee(cell.style_id() == 0 || tables.styles.count(cell.style_id()) == 1,
                      "cell style defined");
            guarantee(cell.hyperlink_id() == 0 || tables.hyperlinks.count(cell.hyperlink_id()) == 1,
                      "cell hyperlink defined");
        }
    }
}

void checkScreen(const v2::Screen& screen, std::uint64_t rows, std::uint64_t cols) {
    guarantee(static_cast<std::uint64_t>(screen.included_rows().size()) <= 4096,
              "at most 4,096 included rows");
    guarantee(screen.cursor().x() < cols && screen.cursor().y() < rows, "cursor inside");
    if (screen.has_saved_cursor()) {
        guarantee(screen.saved_cursor().x() < cols && screen.saved_cursor().y() < rows,
                  "saved cursor inside");
    }
    guarantee(screen.scroll_margin_top() < rows && screen.scroll_margin_bottom() <= rows,
              "vertical margins inside");
    guarantee(screen.scroll_margin_bottom() == 0 ||
                  screen.scroll_margin_top() < screen.scroll_margin_bottom(),
              "vertical margins ordered");
    guarantee(screen.scroll_margin_left() < cols && screen.scroll_margin_right() <= cols,
              "horizontal margins inside");
    guarantee(screen.scroll_margin_right() == 0 ||
                  screen.scroll_margin_left() < screen.scroll_margin_right(),
              "horizontal margins ordered");
    for (std::uint32_t stop : screen.tab_stops()) {
        guarantee(stop < cols, "tab stops inside");
    }
}

void recheckState(const v2::State& state) {
    guarantee(state.epoch().size() == 16, "epoch of 16 bytes");
    const std::uint64_t rows = state.rows();
    const std::uint64_t cols = state.cols();
    guarantee(rows >= 1 && rows <= 1000 && cols >= 1 && cols <= 2000, "sane size");
    guarantee(state.has_palette() && state.palette().indexed_rgb().size() == 256,
              "palette of 256 colours");
    const Tables tables = tablesOf(state.styles(), state.hyperlinks());

    const v2::Screen& primary = state.primary();
    guarantee(primary.viewport_start() + rows <=
                  static_cast<std::uint64_t>(primary.included_rows().size()),
              "primary screen holds its whole live viewport");
    const v2::Screen& alternate = state.alternate();
    guarantee(alternate.viewport_start() == 0 &&
                  static_cast<std::uint64_t>(alternate.included_rows().size()) == rows,
              "alternate screen exactly one viewport");
    for (const v2::Screen* screen : {&primary, &alternate}) {
        checkRows(screen->included_rows(), cols, tables);
        checkScreen(*screen, rows, cols);
    }
}

void recheckHistoryPage(const v2::HistoryPage& page) {
    guarantee(page.request_id() != 0 && page.generation() != 0, "nonzero request and generation");
    guarantee(!page.reset_required() || page.included_rows().empty(), "reset page without rows");
    guarantee(page.included_rows().size() <= 512, "page row limit");
    checkRows(page.included_rows(), page.cols(), tablesOf(page.styles(), page.hyperlinks()));
}

template <typename Message>
bool accepted(void (*validate)(const Message&), const Message& message) {
    try {
        validate(message);
        return true;
    } catch (const nerim::NerimTerminalStateV2ValidationError& error) {
        guarantee(error.kind() == nerim::NerimTerminalStateV2ValidationError::Kind::invalid &&
                      !error.message().empty(),
                  "a failure carries its message");
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > limits::maximumEncodedStateBytes) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    v2::State state;
    if (nerim::NerimMessageCodec::decodeInto(state, bytes)) {
        if (accepted(nerim::NerimTerminalStateV2Validator::validateState, state)) {
            recheckState(state);
        }
        if (accepted(nerim::NerimTerminalStateV2Validator::validateLiveViewportState, state)) {
            recheckState(state);
            guarantee(state.primary().viewport_start() == 0 &&
                          static_cast<std::uint64_t>(state.primary().included_rows().size()) ==
                              state.rows(),
                      "live primary screen exactly one viewport");
        }
    }
    v2::HistoryPage page;
    if (size <= limits::maximumEncodedHistoryPageBytes &&
        nerim::NerimMessageCodec::decodeInto(page, bytes) &&
        accepted(nerim::NerimTerminalStateV2Validator::validateHistoryPage, page)) {
        recheckHistoryPage(page);
    }
    return 0;
}
