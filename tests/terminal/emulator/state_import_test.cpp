// The all-or-nothing import of a remote terminal's state, its row and link caches.
#include <gtest/gtest.h>

#include <terminal/model/tiny_atom.h>

#include "emulator_harness.h"

namespace brisel::testing {
namespace {

using Import = TerminalStateImport;

// Builds one cell of width 1 for each byte, so the text must be ASCII. Columns run from 0 without
// gaps, and an empty text gives a row without cells. Each call makes new row storage, while
// copying a Row shares it; the import finds its cached templates by that storage, so the
// difference matters in the tests below.
Import::Row textRow(const std::string& text, bool wrapped = false,
                    std::optional<std::string> link = std::nullopt) {
    std::vector<Import::Cell> cells;
    cells.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        cells.push_back({static_cast<std::int64_t>(i),
                         std::string(1, text[i]),
                         1,
                         {},
                         link ? Import::Link(*link) : Import::Link()});
    }
    return Import::Row(std::move(cells), wrapped);
}

// The first line takes row 0 and the rest are empty rows, each with its own storage. A count of 10
// gives the first line and 9 empty rows.
Import::Screen screenOf(std::int64_t rows, const std::string& firstLine = "") {
    Import::Screen s;
    s.rows.push_back(textRow(firstLine));
    for (std::int64_t i = 1; i < rows; ++i) {
        s.rows.push_back(textRow(""));
    }
    return s;
}

// Gives a state the import accepts: each screen has exactly as many rows as the terminal, and the
// text is on the primary screen alone. Tests start from it and change one thing, so the result can
// be traced to that change.
Import stateOf(std::int64_t columns, std::int64_t rows, const std::string& text = "hello") {
    Import state;
    state.columns = columns;
    state.rows = rows;
    state.primary = screenOf(rows, text);
    state.alternate = screenOf(rows);
    state.title = "remote";
    return state;
}

// Turns the import's own exception into its message, with an empty string for success. Another
// kind of exception is not caught and fails the test by itself.
std::string importError(Harness& h, const Import& state) {
    try {
        h.terminal->applyImportedState(state);
    } catch (const TerminalStateImportError& e) {
        return e.what();
    }
    return "";
}

TEST(StateImport, ValidStateReplacesBothScreensInOneStep) {
    // Size and text both differ from the imported state, so the checks show that the import
    // resizes the terminal and replaces what was there.
    Harness h(80, 24);
    h.feed("old text");
    Import state = stateOf(40, 10);
    state.primary.cursor = {5, 3, Import::CursorShape::bar, false};
    // Stop 200 lies outside the 40 columns and is dropped without failing the import, which leaves
    // the two stops counted below.
    state.primary.tabStops = {0, 8, 200};
    state.modes.applicationCursor = true;
    state.modes.mouseTracking = Import::Modes::MouseTracking::anyEvent;
    state.modes.mouseEncoding = Import::Modes::MouseEncoding::sgrPixels;
    state.modes.keyboardEncoding = {Import::Modes::KeyboardEncoding::Kind::csiU, 0};
    ASSERT_EQ(importError(h, state), "");
    EXPECT_EQ(h.terminal->cols(), 40);
    EXPECT_EQ(h.terminal->rows(), 10);
    EXPECT_EQ(h.line(0), "hello");
    EXPECT_EQ(h.cursor(), (std::pair{5, 3}));
    EXPECT_TRUE(h.terminal->cursorHidden());
    EXPECT_EQ(h.terminal->options().cursorStyle, CursorStyle::steadyBar);
    EXPECT_TRUE(h.terminal->applicationCursor());
    EXPECT_EQ(h.terminal->mouseMode(), MouseMode::anyEvent);
    EXPECT_EQ(h.terminal->mouseProtocol(), MouseProtocolEncoding::sgrPixel);
    EXPECT_EQ(h.terminal->keyboardModeNormal().flags, 1u);
    // The imported CSI u mode becomes flag 1 on the normal screen and must not reach the alternate
    // one.
    EXPECT_EQ(h.terminal->keyboardModeAlt().flags, 0u);
    EXPECT_EQ(h.terminal->terminalTitle(), "remote");
    const auto& stops = h.terminal->buffer().tabStops();
    EXPECT_EQ(std::count(stops.begin(), stops.end(), true), 2);
    EXPECT_TRUE(stops[0] && stops[8]);
    EXPECT_EQ(h.terminal->buffer().savedCursor().x, 5); // no saved cursor: the cursor's position
    // Printing after the import lands on the imported screen.
    h.feed("X");
    EXPECT_EQ(h.line(3), "     X");
}

// Each case spoils a good state in one place. The import has to refuse it with the right message
// and leave the size, text, cursor and row cache of the terminal as they were.
TEST(StateImport, InvalidStateChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(Import&)> breakIt;
        const char* message;
    };
    // The state is 40 by 10, so cursor row 10 is the first one past the end, and margins of 11 and
    // 41 are one too many. A wide cell at column 39 would need column 40. A wide cell at column 0
    // also covers column 1, so a cell listed there overlaps it. Kitty flags use five bits, so 31
    // is the largest value.
    const Case cases[] = {
        {"zero columns", [](Import& s) { s.columns = 0; }, "invalid terminal dimensions"},
        {"negative rows", [](Import& s) { s.rows = -1; }, "invalid terminal dimensions"},
        {"kitty 32",
         [](Import& s) {
             s.modes.keyboardEncoding = {Import::Modes::KeyboardEncoding::Kind::kitty, 32};
         },
         "unknown kitty keyboard flags"},
        {"too few rows", [](Import& s) { s.primary.rows.pop_back(); },
         "screen does not contain its viewport"},
        {"display past the end", [](Import& s) { s.alternate.displayViewportStart = 1; },
         "screen does not contain its viewport"},
        {"cursor row past the screen", [](Import& s) { s.primary.cursor.y = 10; },
         "cursor outside the screen"},
        {"cursor column past the screen", [](Import& s) { s.alternate.cursor.x = 41; },
         "cursor outside the screen"},
        {"saved cursor past the screen",
         [](Import& s) {
             s.primary.savedCursor = Import::Cursor{0, 99};
         },
         "cursor outside the screen"},
        {"bottom margin past the screen", [](Import& s) { s.primary.marginBottom = 11; },
         "scroll region or margins outside the screen"},
        {"top below bottom",
         [](Import& s) {
             // Both margins lie within the 10 rows here; it is their order that makes the region
             // invalid.
             s.primary.marginTop = 6;
             s.primary.marginBottom = 5;
         },
         "scroll region or margins outside the screen"},
        {"right margin past the screen", [](Import& s) { s.primary.marginRight = 41; },
         "scroll region or margins outside the screen"},
        {"left margin right of the right one",
         [](Import& s) {
             s.primary.marginLeft = 30;
             s.primary.marginRight = 10;
         },
         "scroll region or margins outside the screen"},
        {"cell inside a wide cell",
         [](Import& s) {
             s.alternate.rows[0] =
                 Import::Row({{0, "\xe4\xb8\xad", 2, {}, {}}, {1, "a", 1, {}, {}}}, false);
         },
         "invalid imported cell"},
        {"cells out of order",
         [](Import& s) {
             s.primary.rows[1] = Import::Row({{3, "a", 1, {}, {}}, {2, "b", 1, {}, {}}}, false);
         },
         "invalid imported cell"},
        {"width 3",
         [](Import& s) {
             s.primary.rows[1] = Import::Row({{0, "a", 3, {}, {}}}, false);
         },
         "invalid imported cell"},
        {"width 0",
         [](Import& s) {
             s.primary.rows[1] = Import::Row({{0, "a", 0, {}, {}}}, false);
         },
         "invalid imported cell"},
        {"wide cell in the last column",
         [](Import& s) {
             s.primary.rows[2] = Import::Row({{39, "\xe4\xb8\xad", 2, {}, {}}}, false);
         },
         "invalid imported cell"},
        {"two clusters",
         [](Import& s) {
             // A cell holds one character cluster, and "ab" is two even though the cell's width of
             // 1 is valid.
             s.primary.rows[2] = Import::Row({{0, "ab", 1, {}, {}}}, false);
         },
         "invalid imported cell"},
        {"not UTF-8",
         [](Import& s) {
             s.primary.rows[2] = Import::Row({{0, "\xff", 1, {}, {}}}, false);
         },
         "invalid imported cell"},
    };
    for (const auto& c : cases) {
        // A size of 30 by 8 differs from the imported 40 by 10, so a terminal resized before the
        // error was found would be caught.
        Harness h(30, 8);
        // CSI 3;4H counts from 1, so the cursor rests at column 3, row 2 when counted from 0, as
        // checked below.
        h.feed("keep me" CSI "3;4H");
        Import state = stateOf(40, 10);
        c.breakIt(state);
        EXPECT_EQ(importError(h, state), c.message) << c.name;
        EXPECT_EQ(h.terminal->cols(), 30) << c.name;
        EXPECT_EQ(h.line(0), "keep me") << c.name;
        EXPECT_EQ(h.cursor(), (std::pair{3, 2})) << c.name;
        // Nothing had been imported before, so a failed import must not leave templates behind in
        // the cache.
        EXPECT_TRUE(TerminalTestAccess::importedRowTemplates(*h.terminal).empty()) << c.name;
    }
}

TEST(StateImport, MarginsWithoutEndMeanTheWholeScreen) {
    Harness h;
    Import state = stateOf(40, 10);
    // A negative top becomes row 0. A bottom or right margin of 0 stands for the end of the
    // screen, which gives row 9 and column 39 on 40 by 10.
    state.primary.marginTop = -1;
    state.primary.marginBottom = 0;
    state.primary.marginRight = 0; // once gave a right margin of -1
    ASSERT_EQ(importError(h, state), "");
    EXPECT_EQ(h.terminal->buffer().scrollTop(), 0);
    EXPECT_EQ(h.terminal->buffer().scrollBottom(), 9);
    EXPECT_EQ(h.terminal->buffer().marginLeft(), 0);
    EXPECT_EQ(h.terminal->buffer().marginRight(), 39);
}

TEST(StateImport, FullResetAfterAOneColumnStateResizesBothScreens) {
    Harness h;
    for (const bool alternate : {false, true}) {
        SCOPED_TRACE(alternate ? "reset on the alternate screen" : "reset on the normal screen");
        // The import accepts a single column although that is below the terminal's own minimum.
        // The reset has to widen the terminal again, and both screens with it, whichever one is
        // active at the time.
        ASSERT_EQ(importError(h, stateOf(1, 1, "x")), "");
        // ESC and c are written as two literals because c is a hex digit: in one literal, \x1bc
        // would be read as a single escape.
        h.feed(alternate ? "\x1b[?1049h\x1b"
                           "c"
                         : "\x1b"
                           "c");
        EXPECT_EQ(h.terminal->cols(), Terminal::MINIMUM_COLS);
        // Printing on both screens after the reset would show a screen whose lines kept the old
        // width of one column.
        for (const char* screen : {"\x1b[?1049l", "\x1b[?1049h"}) {
            h.feed(screen);
            h.feed("abc");
            // Adding 2 skips the ESC and the bracket, so the failure message shows readable text
            // such as ?1049l.
            EXPECT_EQ(screenInvariantViolation(*h.terminal), "") << "after " << screen + 2;
        }
        // The loop above ends on the alternate screen. Going back lets the next round start from
        // the normal one, as its first reset needs.
        h.feed("\x1b[?1049l");
    }
}

TEST(StateImport, AOneColumnScreenKeepsAWideCharacterInItsOneCell) {
    Harness h;
    ASSERT_EQ(importError(h, stateOf(1, 1, "x")), "");
    // The carriage return puts the cursor back at column 0. The three bytes are the UTF-8 form of
    // U+4E1C, a character that normally takes two columns; here it is stored with width 1, because
    // a second cell does not exist.
    h.feed("\r\xe4\xb8\x9c");
    EXPECT_EQ(screenInvariantViolation(*h.terminal), "");
    EXPECT_EQ(h.cell(0, 0).code, 0x4E1C);
    EXPECT_EQ(h.cell(0, 0).width, 1);
}

TEST(StateImport, KeepsAllHistoryAndLeavesGapsBlank) {
    TerminalOptions options;
    // Smaller than the 1000 imported rows on purpose: the import keeps them all and does not trim
    // them to this limit.
    options.scrollback = 500;
    Harness h(80, 24, options);
    Import state = stateOf(80, 24);
    state.primary.rows.clear();
    for (int i = 0; i < 1000; ++i) {
        state.primary.rows.push_back(textRow(std::to_string(i)));
    }
    state.primary.viewportStart = 976;
    state.primary.displayViewportStart = 976;
    Import::Style red;
    red.foregroundRGB = 0xFF0000;
    // Columns 1 to 4 are not listed. They must come out as blank cells of width 1 in the state's
    // default style, not in the red of the cell before them.
    state.primary.rows[999] = Import::Row({{0, "a", 1, red, {}}, {5, "b", 1, {}, {}}}, false);
    ASSERT_EQ(importError(h, state), "");
    EXPECT_EQ(h.terminal->normalBuffer().lines().count(), 1000);
    EXPECT_EQ(h.line(0), "976");
    EXPECT_EQ(h.line(23), "a    b");
    EXPECT_EQ(h.cell(0, 23).attribute.fg, Attribute::Color::trueColor(0xFF, 0, 0));
    EXPECT_EQ(h.cell(2, 23).code, 0);
    EXPECT_EQ(h.cell(2, 23).width, 1);
    EXPECT_EQ(h.cell(2, 23).attribute, state.defaultStyle.attribute());
}

TEST(StateImport, ReusesUnchangedRowsAndRebuildsChangedOnes) {
    Harness h;
    Import state = stateOf(40, 10);
    ASSERT_EQ(importError(h, state), "");
    // A reference to the terminal's own cache, so each lookup below sees the result of the latest
    // import.
    const auto& templates = TerminalTestAccess::importedRowTemplates(*h.terminal);
    const auto* storage = state.primary.rows[0].storage.get();
    // Keeping this pointer holds on to the first template's line, so a rebuilt template cannot
    // happen to get the same address and look reused.
    const auto line = templates.at(storage).line;
    ASSERT_EQ(importError(h, state), "");
    EXPECT_EQ(templates.at(storage).line, line); // reused: the same template
    EXPECT_EQ(h.line(0), "hello");
    // The row's cells are the same, but the blank part of a line takes the default style, so a
    // template made with the old background no longer fits.
    state.defaultStyle.backgroundRGB = 0x123456;
    ASSERT_EQ(importError(h, state), "");
    EXPECT_NE(templates.at(storage).line, line); // blank style changed: rebuilt
    const auto second = templates.at(state.primary.rows[1].storage.get()).line;
    // Row 0 gets new storage with the same cells and the wrap flag set. Row 1 keeps its storage,
    // yet its line is the one marked as wrapped, because the flag on a row says that the next row
    // continues it. A template thus depends on the row above as well.
    state.primary.rows[0] = Import::Row(state.primary.rows[0].storage->cells, true);
    ASSERT_EQ(importError(h, state), "");
    EXPECT_NE(templates.at(state.primary.rows[1].storage.get()).line, second); // wrap changed
    EXPECT_TRUE(h.terminal->buffer().lineAt(1).isWrapped());
}

TEST(StateImport, HyperlinksKeepTheirAtomsAcrossImports) {
    Harness h;
    Import state = stateOf(40, 10);
    state.primary.rows[0] = textRow("ab", false, std::string(";https://x.example/"));
    ASSERT_EQ(importError(h, state), "");
    // The link is stored once as an atom and cells refer to it by code. Both cells of "ab" must
    // carry the same code, and 0 would mean no link.
    const auto code = h.cell(0, 0).payload.code;
    ASSERT_NE(code, 0);
    EXPECT_EQ(h.cell(1, 0).payload.code, code);
    EXPECT_EQ(TinyAtom::lookup(code), ";https://x.example/");
    // New storage means the row is built again and not taken from the cache. It must still find
    // the atom already held for this link, so the code stays the same and one code is registered,
    // not two.
    state.primary.rows[0] = textRow("cd", false, std::string(";https://x.example/"));
    ASSERT_EQ(importError(h, state), "");
    EXPECT_EQ(h.cell(0, 0).payload.code, code);
    EXPECT_EQ(TerminalTestAccess::payloadCodes(*h.terminal).size(), 1u);
    // With the last cell using the link gone, the import must release the atom and clear both
    // records of it; otherwise links of old states would pile up.
    state.primary.rows[0] = textRow("plain");
    ASSERT_EQ(importError(h, state), "");
    EXPECT_TRUE(TerminalTestAccess::payloadCodes(*h.terminal).empty());
    EXPECT_TRUE(TerminalTestAccess::importedStatePayloads(*h.terminal).empty());
}

TEST(StateImport, NoticesOnEveryImport) {
    // Adds counters for the two notices checked here that are counted by the test itself. The
    // terminal is built directly and not through Harness, so that this delegate can be passed in.
    struct Counting : RecordingDelegate {
        void mouseTrackingChanged(Terminal&) override { ++mouse; }
        void paletteChanged(Terminal&, std::optional<int>) override { ++palette; }
        int mouse = 0;
        int palette = 0;
    };
    auto delegate = std::make_shared<Counting>();
    TerminalOptions options;
    Terminal terminal(delegate, options);
    Import state = stateOf(40, 10);
    delegate->mouse = 0; // construction's own notice
    terminal.applyImportedState(state);
    // The same state again: title, mouse and buffer notices are sent although nothing has changed,
    // so each expected count is 2. The cursor shape is recorded once, and the palette is not
    // reported at all.
    terminal.applyImportedState(state);
    EXPECT_EQ(delegate->titles, (std::vector<std::string>{"remote", "remote"}));
    EXPECT_EQ(delegate->mouse, 2);
    EXPECT_EQ(delegate->bufferChanges, 2);
    EXPECT_EQ(delegate->palette, 0);
    EXPECT_EQ(delegate->shapes, std::vector<CursorStyle>{CursorStyle::steadyBlock});
}

/// The line objects of the normal screen, oldest first.
std::vector<const BufferLine*> normalLines(const Harness& h) {
    // The pointers do not own the lines. They serve to compare identity between imports and may be
    // followed only while the lines are still held elsewhere.
    std::vector<const BufferLine*> lines;
    const Buffer& b = TerminalTestAccess::normalBuffer(*h.terminal);
    lines.reserve(static_cast<std::size_t>(b.lines().count()));
    for (std::int64_t i = 0; i < b.lines().count(); ++i) {
        lines.push_back(b.lines().peekLine(i).get());
    }
    return lines;
}

TEST(StateImport, UnchangedRowsKeepTheirLineObjectAndGeneration) {
    Harness h;
    Import state = stateOf(40, 10);
    // A row with a link is included because its atom must stay held when the line is taken over
    // from the previous screen.
    state.primary.rows[2] = textRow("linked", false, std::string(";https://x.example/"));
    ASSERT_EQ(importError(h, state), "");
    const auto before = normalLines(h);
    std::vector<std::uint64_t> generations;
    generations.reserve(before.size());
    for (const BufferLine* line : before) {
        // Equal addresses alone would not show that a line was left as it was, so the generation
        // of each is noted for comparison after the second import.
        generations.push_back(line->generation());
    }
    ASSERT_EQ(importError(h, state), "");
    EXPECT_EQ(normalLines(h), before);
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i]->generation(), generations[i]) << i;
        // A line names the buffer it belongs to. After the import that must be the terminal's
        // present normal buffer, also for lines that were taken over.
        EXPECT_EQ(before[i]->owningBuffer(), &h.terminal->normalBuffer()) << i;
    }
    EXPECT_EQ(h.line(0), "hello");
    EXPECT_EQ(h.line(2), "linked");
    EXPECT_NE(h.cell(0, 2).payload.code, 0);
    // The template keeps its own copy: the screen's line is never the template's.
    EXPECT_NE(TerminalTestAccess::importedRowTemplates(*h.terminal)
                  .at(state.primary.rows[0].storage.get())
                  .line.get(),
              before[0]);
}

// A line may be kept only while it still matches its imported row. Each case changes the screen in
// another way, and the second import of the same state must bring back the original text with a
// different line in row 0.
TEST(StateImport, ScreenLinesChangedSinceTheImportAreRestoredFromTheirTemplate) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> change;
    };
    const Case cases[] = {
        {"text printed over the row", [](Harness& h) { h.feed(CSI "1;1Hxyz"); }},
        {"row erased", [](Harness& h) { h.feed(CSI "1;1H" CSI "2K"); }},
        {"prompt mark added", [](Harness& h) { h.feed(CSI "1;1H" OSC "133;A" ST); }},
        {"rows scrolled away and recycled",
         [](Harness& h) {
             // Each round moves to the bottom row and feeds two line feeds, so 40 rounds scroll 80
             // times. With 10 rows and no history, none of the imported rows is left in place.
             for (int i = 0; i < 40; ++i) {
                 h.feed(CSI "10;1H\nscrolled\r\n");
             }
         }},
        {"screen resized", [](Harness& h) { h.terminal->resize(20, 10); }},
    };
    for (const auto& c : cases) {
        TerminalOptions options;
        options.scrollback = 0; // a full ring recycles its oldest line when it scrolls
        Harness h(40, 10, options);
        // The same state is imported twice with the same row storage, so the second import finds
        // the templates and the changed screen lines have to be told apart from them.
        const Import state = stateOf(40, 10);
        ASSERT_EQ(importError(h, state), "") << c.name;
        // The serial is a number and can still be compared after the change, when the line it came
        // from may be gone.
        const std::uint64_t shown = h.terminal->normalBuffer().lineAt(0).serial();
        c.change(h);
        ASSERT_EQ(importError(h, state), "") << c.name;
        EXPECT_EQ(h.screenText(), "hello") << c.name;
        // The prompt mark is kept on the line and not in its text, so comparing the text would
        // miss a mark that was left behind.
        EXPECT_TRUE(h.terminal->buffer().lineAt(0).semanticMarks().empty()) << c.name;
        EXPECT_NE(h.terminal->normalBuffer().lineAt(0).serial(), shown) << c.name;
    }
}

// The cache has one entry per storage, but three places on two screens show this one. Each place
// needs a line of its own, or printing in one would change the others.
TEST(StateImport, StorageListedTwiceGivesTwoIndependentLines) {
    Harness h;
    Import state = stateOf(40, 10);
    const Import::Row shared = textRow("twin");
    state.primary.rows[1] = shared;
    state.primary.rows[4] = shared;
    state.alternate.rows[0] = shared;
    // The first round builds the lines; later rounds can take lines over from the screen before,
    // which is where one line could be handed out twice.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(importError(h, state), "") << round;
        const BufferLine& first = h.terminal->normalBuffer().lineAt(1);
        const BufferLine& second = h.terminal->normalBuffer().lineAt(4);
        const BufferLine& alternate = h.terminal->altBuffer().lineAt(0);
        EXPECT_NE(&first, &second) << round;
        EXPECT_NE(&first, &alternate) << round;
        EXPECT_NE(&second, &alternate) << round;
        EXPECT_EQ(h.line(1), "twin") << round;
        EXPECT_EQ(h.line(4), "twin") << round;
        EXPECT_EQ(alternate.text(TrimRight::yes), "twin") << round;
        // Row 1 stays untouched, so the next import hands its line over; row 4 must not get it.
        h.feed(CSI "5;1HTWIN");
        EXPECT_EQ(h.line(1), "twin") << round;
    }
}

TEST(StateImport, FailedImportLeavesHandedOverLinesWithTheirScreens) {
    Harness h;
    Import state = stateOf(40, 10);
    ASSERT_EQ(importError(h, state), "");
    // The order and addresses noted here must be the same after the failed import and again after
    // the next good one.
    const auto before = normalLines(h);
    std::vector<const BufferLine*> alternateLines;
    alternateLines.reserve(static_cast<std::size_t>(h.terminal->altBuffer().lines().count()));
    for (std::int64_t i = 0; i < h.terminal->altBuffer().lines().count(); ++i) {
        alternateLines.push_back(h.terminal->altBuffer().lines().peekLine(i).get());
    }
    Import broken = state; // the same rows, so both screens are handed over before the failure
    // The bad cell is in the last row of the second screen, so the error appears after the rows
    // before it have been dealt with. The alternate screen now has 11 rows, and the viewport moves
    // down by one to keep 10 on the screen.
    broken.alternate.rows.push_back(Import::Row({{0, "a", 3, {}, {}}}, false));
    broken.alternate.viewportStart = 1; // rows 1 to 9 as before, then the broken one
    broken.alternate.displayViewportStart = 1;
    ASSERT_EQ(importError(h, broken), "invalid imported cell");
    EXPECT_EQ(normalLines(h), before);
    for (const BufferLine* line : before) {
        // Having the line back in its screen is not enough: its owner must also be the buffer that
        // is still in use, not one made for the import that failed.
        EXPECT_EQ(line->owningBuffer(), &h.terminal->normalBuffer());
    }
    for (const BufferLine* line : alternateLines) {
        EXPECT_EQ(line->owningBuffer(), &h.terminal->altBuffer());
    }
    // The failed import kept the cache: the next good one still hands the same lines over.
    ASSERT_EQ(importError(h, state), "");
    EXPECT_EQ(normalLines(h), before);
    EXPECT_EQ(h.line(0), "hello");
}

TEST(StateImport, LinksTakenOverKeepTheirOwnReference) {
    // Terminal `a` drops its reference to a link's atom while another terminal keeps it alive;
    // when `a` shows the link again it must hold the atom itself, or the atom dies with the
    // other terminal and `a`'s cells point at a free (later: foreign) code.
    const std::string link = ";https://held.example/";
    struct Case {
        const char* name;
        bool sameStorage; // the row comes from its template, else it is built anew
    };
    // The two cases take different ways to the same link: a cached row with its link map, or new
    // storage that has to look the link up. Both must take a reference of their own.
    for (const Case c : {Case{"row from its template", true}, Case{"row built anew", false}}) {
        Harness a;
        Import state = stateOf(40, 10);
        state.primary.rows[0] = textRow("ab", false, link);
        ASSERT_EQ(importError(a, state), "") << c.name;
        // The second terminal imports the same link and so keeps its atom alive while the first
        // lets go of it. It is held by pointer so that it can be destroyed in the middle of the
        // test.
        auto other = std::make_unique<Harness>();
        ASSERT_EQ(importError(*other, state), "") << c.name;
        a.feed(CSI "1;1H" CSI "2K"); // the link leaves a's screens
        Import broken = state;
        broken.alternate.rows[0] = Import::Row({{0, "a", 3, {}, {}}}, false);
        ASSERT_NE(importError(a, broken), "") << c.name; // a failed import releases it
        // Confirms that the first terminal holds no link now. Otherwise the last import could
        // succeed with an old reference and the test would prove nothing.
        EXPECT_TRUE(TerminalTestAccess::payloadCodes(*a.terminal).empty()) << c.name;
        if (!c.sameStorage) {
            state.primary.rows[0] = textRow("ab", false, link);
        }
        ASSERT_EQ(importError(a, state), "") << c.name;
        // Drops the other terminal's reference. From here on the atom lives only if the first
        // terminal took its own during the last import.
        other.reset();
        const auto code = a.cell(0, 0).payload.code;
        EXPECT_EQ(TinyAtom::lookup(code), link) << c.name;
        EXPECT_TRUE(TerminalTestAccess::payloadCodes(*a.terminal).contains(code)) << c.name;
    }
}

TEST(StateImport, RowsWithTheSameLinksShareOneLinkMap) {
    Harness h;
    Import state = stateOf(40, 10);
    for (int i = 0; i < 4; ++i) {
        // Rows 0 to 2 share one link and row 3 has another, so two different maps are expected for
        // the four rows. Each row has its own storage, so a shared map cannot come from a shared
        // template.
        state.primary.rows[i] = textRow("row", false, std::string(i < 3 ? ";a" : ";b"));
    }
    ASSERT_EQ(importError(h, state), "");
    // Looks up the row's storage and the cache at each call, so it can be used again after row 1
    // has been replaced and a new import made.
    const auto mapOf = [&](int row) {
        return TerminalTestAccess::importedRowTemplates(*h.terminal)
            .at(state.primary.rows[row].storage.get())
            .payloads.get();
    };
    EXPECT_EQ(mapOf(0), mapOf(1));
    EXPECT_EQ(mapOf(0), mapOf(2));
    EXPECT_NE(mapOf(0), mapOf(3));
    EXPECT_EQ(mapOf(4), mapOf(5)); // rows without links
    EXPECT_TRUE(mapOf(4)->empty());
    // A row built in the next import shares the map its template neighbours brought along.
    const auto* shared = mapOf(0);
    state.primary.rows[1] = textRow("new", false, std::string(";a"));
    ASSERT_EQ(importError(h, state), "");
    EXPECT_EQ(mapOf(1), shared);
    EXPECT_EQ(h.cell(0, 1).payload.code, h.cell(0, 0).payload.code);
    // Two links are in use, so two payloads are held: the rebuilt row 1 must not register its link
    // a second time.
    EXPECT_EQ(TerminalTestAccess::importedStatePayloads(*h.terminal).size(), 2u);
}

} // namespace
} // namespace brisel::testing
