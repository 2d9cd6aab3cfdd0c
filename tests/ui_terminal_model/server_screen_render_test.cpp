// The whole way of a remote screen: a real shell on the test server's pty, its screen exported
// as semantic states by the server's emulator, applied to the client's replica, converted by
// the renderer and imported into a real emulator. The client shows the server's text, and every
// cell the colour the server's cell has, resolved against the user's theme.

#include <map>
#include <string>
#include <vector>

#include <terminal/emulator/terminal.h>
#include <terminal/model/char_data.h>
#include <terminal/model/tiny_atom.h>
#include <ui/model/terminal/nerim_terminal_state_renderer.h>

#include "../support_tests/nerim_server/test_server_streaming_fixture.h"

namespace nerim {
namespace {

namespace v2 = terminal::v2;
using NerimTerminalStateRenderer::Cache;

// A delegate whose three callbacks do nothing, so whatever the client emulator answers or
// announces during an import goes nowhere and cannot reach the shell.
class QuietDelegate : public brisel::TerminalDelegate {
public:
    void sendReply(brisel::Terminal&, brisel::ByteSpan) override {}
    void currentDirectoryChanged(brisel::Terminal&) override {}
    void makeImageFromPixels(brisel::Terminal&, brisel::Bytes, int, int) override {}
};

// What the test compares for one cell. The defaulted equality takes in all three members, so a
// wrong link fails a cell just as a wrong colour does.
struct Colors {
    std::uint32_t foreground;
    std::uint32_t background;
    // The link in the emulator's parameters-semicolon-URI form, empty for none.
    std::string link;
    friend bool operator==(const Colors&, const Colors&) = default;
};

// The hex manipulator stays set on a stream, so the output switches back to decimal before the
// link; without that, a number printed later in the same failure message would come out in hex.
std::ostream& operator<<(std::ostream& out, const Colors& c) {
    return out << std::hex << "fg " << c.foreground << " bg " << c.background << std::dec
               << " link '" << c.link << "'";
}

// The colour rule written out on its own: theme colours for the defaults and indices below 16,
// the server's palette above, RGB as it is.
std::uint32_t expectedColor(const v2::Color& color, std::uint32_t fallback, const v2::State& state,
                            const NerimTerminalThemePalette& theme) {
    // Index 5 gives the theme's sixth colour, index 200 the entry at 200 in the state's palette.
    // An index from 16 up must have an entry there.
    if (color.has_palette_index()) {
        const auto index = color.palette_index();
        return index < 16 ? theme.ansi[index].packed()
                          : state.palette().indexed_rgb(static_cast<int>(index));
    }
    // A colour marked as default and one with nothing set both end here and take the fallback.
    return color.has_rgb() ? color.rgb() : fallback;
}

// The server's cells of the live screen, by (row, column), with their resolved colours.
std::map<std::pair<int, int>, Colors> serverColors(const v2::State& state,
                                                   const NerimTerminalThemePalette& theme) {
    std::map<std::uint32_t, const v2::Style*> styles;
    // The map points into the state's own messages, which outlive it here. Of two styles with the
    // same id the later one stays.
    for (const v2::Style& style : state.styles()) {
        styles[style.id()] = &style;
    }
    std::map<std::uint64_t, std::string> links;
    for (const v2::Hyperlink& link : state.hyperlinks()) {
        links[link.id()] =
            (link.explicit_id().empty() ? "" : "id=" + link.explicit_id()) + ";" + link.uri();
    }
    const bool alternate = state.active_screen() == v2::SCREEN_KIND_ALTERNATE;
    const v2::Screen& screen = alternate ? state.alternate() : state.primary();
    const Colors defaults{theme.foreground.packed(), theme.background.packed(), ""};
    std::map<std::pair<int, int>, Colors> cells;
    for (std::uint32_t r = 0; r < state.rows(); ++r) {
        // The viewport start is an index into the included rows: with a start of 20, screen row 0
        // reads included row 20.
        const auto index = static_cast<int>(screen.viewport_start() + r);
        // A screen may hold fewer rows than its height. The rows below it get no entries, and the
        // caller expects the theme's defaults there.
        if (index >= screen.included_rows_size()) {
            break;
        }
        for (const v2::Cell& cell : screen.included_rows(index).cells()) {
            Colors colors = defaults;
            // An id without a definition keeps the defaults. The link is left empty here because
            // it is looked up separately below, so a cell can have a link without a style.
            if (const auto style = styles.find(cell.style_id()); style != styles.end()) {
                colors = {
                    expectedColor(style->second->foreground(), defaults.foreground, state, theme),
                    expectedColor(style->second->background(), defaults.background, state, theme),
                    ""};
            }
            if (const auto link = links.find(cell.hyperlink_id()); link != links.end()) {
                colors.link = link->second;
            }
            // A cell of width 2 at column 4 fills columns 4 and 5, because the client is compared
            // column by column and both halves must carry the same colours.
            for (std::uint32_t w = 0; w < cell.width(); ++w) {
                cells[{int(r), int(cell.column() + w)}] = colors;
            }
        }
    }
    return cells;
}

// Packs red, green and blue from the high byte down, so 10, 20, 30 becomes 0x0A141E. The renderer
// resolves every colour against the theme, so any kind other than true colour in the emulator
// fails the test.
std::uint32_t packed(const brisel::Attribute::Color& color) {
    EXPECT_EQ(color.kind, brisel::Attribute::Color::Case::trueColor);
    return (std::uint32_t(color.red) << 16) | (std::uint32_t(color.green) << 8) | color.blue;
}

// Reads the emulator's visible rows as text, without spaces at the end of a line or empty lines at
// the end of the screen, so that padding makes no difference in the comparison.
std::vector<std::string> clientScreen(const brisel::Terminal& terminal) {
    std::vector<std::string> lines;
    for (int r = 0; r < terminal.rows(); ++r) {
        const brisel::BufferLine& line = terminal.screen().screenRow(r).line;
        std::string text;
        for (int c = 0; c < line.dataSize(); ++c) {
            const brisel::CharData& cell = line.cell(c);
            // A cell of width 0 adds nothing, not even the space that an empty cell gives, so a
            // wide character counts once in the text.
            if (cell.width == 0) {
                continue;
            }
            // Code 0 is an empty cell and reads as a space. The loop below then runs over an empty
            // string, so code 0 is never looked up as a character.
            if (cell.code == 0) {
                text += ' ';
            }
            for (const char32_t scalar :
                 cell.code == 0 ? std::u32string() : terminal.characterForCode(cell.code)) {
                brisel::appendUtf8(text, scalar);
            }
        }
        // For a line of spaces only, the search returns npos, and adding 1 wraps it to 0, which
        // leaves an empty string.
        lines.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    // Only empty lines at the end go; those between lines of text stay, since they are part of the
    // layout.
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

struct ScreenCase {
    const char* name;
    const char* input;
    const char* needle;
};

using ServerScreenRender = testing::TestServerStreaming;

// Each case runs in its own shell and is exported once. That one render state is then converted
// for every theme with a new cache and a new emulator, so nothing carries over from one theme to
// the next.
TEST_F(ServerScreenRender, ClientShowsTheServersTextAndColoursInEveryTheme) {
    const ScreenCase cases[] = {
        {"sgr",
         "printf '\\033[1;31mred\\033[0m \\033[42;30mon green\\033[0m \\033[7mrev\\033[0m\\n'\n",
         "on green"},
        {"palette256",
         "printf '\\033[38;5;200mpink\\033[48;5;17m blue\\033[0m \\033[93mbright\\033[0m\\n'\n",
         "bright"},
        {"rgb", "printf '\\033[38;2;10;20;30;48;2;200;100;50mtrue colour\\033[0m\\n'\n",
         "true colour"},
        {"hyperlink",
         "printf '\\033]8;id=k;https://example.com/\\033\\\\\\033[4mlink\\033[0m\\033]8;;\\033\\\\ "
         "\\033]8;;https://b.example/\\033\\\\other\\033]8;;\\033\\\\\\n'\n",
         "link other"},
        {"alternate",
         "tput smcup; printf '\\033[2;3H\\033[35mon the alternate screen\\033[0m\\n'\n",
         "on the alternate screen"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = spawnShell(12, 60);
        type(id, c.input, c.needle);
        // Text and state are read one after the other, so they describe the same screen only while
        // the shell prints nothing in between.
        const std::vector<std::string> expectedText = server->screenText(id);
        const v2::State state = server->exportState(id, 20);
        NerimTerminalReplica replica;
        ASSERT_EQ(replica.applyState(state), NerimTerminalReplicaApplyResult::applied);
        const auto render = replica.renderState();
        ASSERT_TRUE(render);

        for (const auto theme : allTerminalColorThemes()) {
            SCOPED_TRACE(std::string(rawValue(theme)));
            const NerimTerminalThemePalette colors = palette(theme);
            Cache cache;
            auto delegate = std::make_shared<QuietDelegate>();
            brisel::TerminalOptions options;
            // The emulator starts at a size other than the shell's, so the import has to bring the
            // size of the state with it.
            options.cols = 80;
            options.rows = 24;
            brisel::Terminal terminal(delegate, options);
            ASSERT_NO_THROW(terminal.applyImportedState(cache.render(*render, colors)));
            std::vector<std::string> expected = expectedText;
            while (!expected.empty() && expected.back().empty()) {
                expected.pop_back();
            }
            EXPECT_EQ(clientScreen(terminal), expected);

            // From here to the end of the loop body this name hides the fixture's server, so calls
            // to the fixture belong above it.
            const auto server = serverColors(state, colors);
            const Colors defaults{colors.foreground.packed(), colors.background.packed(), ""};
            // The count runs across all rows: after five reports the inner loop no longer runs, so
            // one wrong colour does not print hundreds of failures.
            int mismatches = 0;
            for (int r = 0; r < terminal.rows(); ++r) {
                const brisel::BufferLine& line = terminal.screen().screenRow(r).line;
                for (int col = 0; col < terminal.cols() && mismatches < 5; ++col) {
                    const brisel::CharData& cell = line.cell(col);
                    const auto& attribute = cell.attribute;
                    const auto found = server.find({r, col});
                    // A column for which the server sent no cell must show the theme's plain
                    // foreground and background and no link.
                    const Colors want = found == server.end() ? defaults : found->second;
                    const Colors got{packed(attribute.fg), packed(attribute.bg),
                                     brisel::TinyAtom::lookup(cell.payload.code).value_or("")};
                    if (got != want) {
                        ++mismatches;
                        ADD_FAILURE() << "row " << r << " column " << col << ": " << got
                                      << ", server " << want;
                    }
                }
            }
            // An unchanged render hands every row back; the emulator reuses each line.
            cache.render(*render, colors);
            EXPECT_EQ(cache.mappedRowCount(), 0);
        }
    }
}

// Output after an export changes few rows: the next render converts only those.
TEST_F(ServerScreenRender, ANewExportConvertsOnlyTheRowsThatChanged) {
    start();
    const std::string id = spawnShell(12, 60);
    type(id, "seq 1 30\n", "30");
    NerimTerminalReplica replica;
    ASSERT_EQ(replica.applyState(server->exportState(id, 40)),
              NerimTerminalReplicaApplyResult::applied);
    const NerimTerminalThemePalette colors = palette(NerimTerminalColorTheme::nerim);
    Cache cache;
    auto delegate = std::make_shared<QuietDelegate>();
    brisel::TerminalOptions options;
    brisel::Terminal terminal(delegate, options);
    terminal.applyImportedState(cache.render(*replica.renderState(), colors));
    // The count covers the latest render only, so it is saved before the next one replaces it.
    const auto first = static_cast<std::size_t>(cache.mappedRowCount());

    type(id, "echo done\n", "done");
    // The same replica, cache and emulator take the second export; a new cache would convert every
    // row again.
    ASSERT_EQ(replica.applyState(server->exportState(id, 40)),
              NerimTerminalReplicaApplyResult::applied);
    const auto render = replica.renderState();
    ASSERT_TRUE(render);
    terminal.applyImportedState(cache.render(*render, colors));
    // Thirty lines of output and the shell's own rows do not fit on the screen, so this count
    // includes the history.
    EXPECT_GT(first, 30u);
    // The prompt row, the command row, its output and the new prompt.
    EXPECT_GT(cache.mappedRowCount(), 0);
    EXPECT_LE(cache.mappedRowCount(), 4);
    std::vector<std::string> expected = server->screenText(id);
    while (!expected.empty() && expected.back().empty()) {
        expected.pop_back();
    }
    EXPECT_EQ(clientScreen(terminal), expected);
}

} // namespace
} // namespace nerim
