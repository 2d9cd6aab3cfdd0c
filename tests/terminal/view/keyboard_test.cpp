// Typed keys to bytes in legacy and kitty modes, as the view sends them to its owner: tables
// of keys with their expected bytes, modifier keys alone, releases and repeats, Option as Meta
// and the application's own shortcuts.
#include <xkbcommon/xkbcommon-keysyms.h>

#include "key_fixture.h"

namespace brisel::testing {
namespace {

constexpr auto none = Qt::NoModifier;
constexpr auto shift = Qt::ShiftModifier;
constexpr auto ctrl = Qt::ControlModifier;
constexpr auto alt = Qt::AltModifier;
constexpr auto keypad = Qt::KeypadModifier;

// A row gives the key, the bytes that its press and release send together, and the state to set up
// first. Rows that leave out the last two members run in legacy mode with no mode fed.
struct KeyCase {
    const char* name;
    Key key;
    std::string expected;
    /// Kitty flags pushed first (0: legacy); modes fed first.
    int flags = 0;
    const char* modes = "";
};

// googletest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class TypedKeys : public KeyFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TypedKeys, SendTheirBytes) {
    const KeyCase& c = GetParam();
    view();
    // Modes go before the flags because the flags belong to the active screen, and a mode such as
    // 1049 changes which screen that is.
    feed(c.modes);
    if (c.flags != 0) {
        pushKittyFlags(c.flags);
    }
    // type() discards what was sent earlier and returns the bytes of press and release joined, so
    // an expected "a" also says that the release sent nothing. Both sides are escaped to keep a
    // mismatch readable.
    EXPECT_EQ(escaped(type(c.key)), escaped(c.expected));
}

// The bytes an xterm-compatible terminal sends with no kitty flags.
const KeyCase legacyCases[] = {
    {"letter", {Qt::Key_A, none, "a"}, "a"},
    {"shiftedLetter", {Qt::Key_A, shift, "A"}, "A"},
    {"digit", {Qt::Key_7, none, "7"}, "7"},
    {"punctuation", {Qt::Key_Exclam, shift, "!"}, "!"},
    {"nonAscii", {Qt::Key_Eacute, none, QString::fromUtf8("é")}, "\xc3\xa9"},
    {"return", {Qt::Key_Return, none, "\r"}, "\r"},
    {"escape", {Qt::Key_Escape, none, "\x1b"}, "\x1b"},
    {"backspace", {Qt::Key_Backspace, none, "\b"}, "\x7f"},
    {"tab", {Qt::Key_Tab, none, "\t"}, "\t"},
    {"backtab", {Qt::Key_Backtab, shift, ""}, "\x1b[Z"},
    {"up", {Qt::Key_Up, none, ""}, "\x1b[A"},
    {"downApplication", {Qt::Key_Down, none, ""}, "\x1bOB", 0, "\x1b[?1h"},
    {"shiftUp", {Qt::Key_Up, shift, ""}, "\x1b[1;2A"},
    {"altUp", {Qt::Key_Up, alt, ""}, "\x1b[1;3A"},
    {"ctrlLeft", {Qt::Key_Left, ctrl, ""}, "\x1b[1;5D"},
    {"ctrlShiftRight", {Qt::Key_Right, ctrl | shift, ""}, "\x1b[1;6C"},
    {"ctrlAltShiftDown", {Qt::Key_Down, ctrl | alt | shift, ""}, "\x1b[1;8B"},
    {"home", {Qt::Key_Home, none, ""}, "\x1b[H"},
    {"end", {Qt::Key_End, none, ""}, "\x1b[F"},
    {"insert", {Qt::Key_Insert, none, ""}, "\x1b[2~"},
    {"delete", {Qt::Key_Delete, none, ""}, "\x1b[3~"},
    {"f1", {Qt::Key_F1, none, ""}, "\x1bOP"},
    {"f4", {Qt::Key_F4, none, ""}, "\x1bOS"},
    {"f5", {Qt::Key_F5, none, ""}, "\x1b[15~"},
    {"f12", {Qt::Key_F12, none, ""}, "\x1b[24~"},
    {"shiftF5", {Qt::Key_F5, shift, ""}, "\x1b[15;2~"},
    {"ctrlF1", {Qt::Key_F1, ctrl, ""}, "\x1b[1;5P"},
    {"keypadDigit", {Qt::Key_5, keypad, "5", 84, XKB_KEY_KP_5}, "5"},
    {"keypadEnter", {Qt::Key_Enter, keypad, "\r", 104, XKB_KEY_KP_Enter}, "\r"},
    {"keypadPlus", {Qt::Key_Plus, keypad, "+", 86, XKB_KEY_KP_Add}, "+"},
    {"keypadUpNumLockOff", {Qt::Key_Up, keypad, "", 80, XKB_KEY_KP_Up}, "\x1b[A"},
    {"keypadHomeNumLockOff", {Qt::Key_Home, keypad, "", 79, XKB_KEY_KP_Home}, "\x1b[H"},
    {"keypadDigitApplication", {Qt::Key_5, keypad, "5", 84, XKB_KEY_KP_5}, "\x1bOu", 0, "\x1b="},
    {"ctrlC", {Qt::Key_C, ctrl, "\x03"}, "\x03"},
    {"ctrlBracket", {Qt::Key_BracketLeft, ctrl, "\x1b"}, "\x1b"},
    {"ctrlSpace", {Qt::Key_Space, ctrl, " "}, std::string(1, '\0')},
    {"ctrlReturn", {Qt::Key_Return, ctrl, "\r"}, "\r"},
    {"ctrlAltC", {Qt::Key_C, ctrl | alt, "\x03"}, "\x1b\x03"},
    {"altX", {Qt::Key_X, alt, "x"}, "\x1bx"},
    {"altShiftX", {Qt::Key_X, alt | shift, "X"}, "\x1bX"},
    {"altReturn", {Qt::Key_Return, alt, "\r"}, "\x1b\r"},
    {"altBackspace", {Qt::Key_Backspace, alt, "\b"}, "\x1b\x7f"},
    {"pageUpApplicationCursor", {Qt::Key_PageUp, none, ""}, "\x1b[5~", 0, "\x1b[?1h"},
    {"shiftPageUp", {Qt::Key_PageUp, shift, ""}, "\x1b[5;2~"},
    {"pageUpAlternateScreen", {Qt::Key_PageUp, none, ""}, "\x1b[5~", 0, "\x1b[?1049h"},
    {"pageDownAlternateScreen", {Qt::Key_PageDown, none, ""}, "\x1b[6~", 0, "\x1b[?1049h"},
};
// The case names become the test names, so they have to be unique within a table and consist of
// letters, digits and underscores. The prefix keeps this table's tests apart from the Kitty ones
// of the same suite.
INSTANTIATE_TEST_SUITE_P(Legacy, TypedKeys, ::testing::ValuesIn(legacyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The kitty keyboard protocol's encodings under the flags a program pushes.
const KeyCase kittyCases[] = {
    {"letterDisambiguate", {Qt::Key_A, none, "a"}, "a", 1},
    {"escapeDisambiguate", {Qt::Key_Escape, none, "\x1b"}, "\x1b[27u", 1},
    {"ctrlLetterDisambiguate", {Qt::Key_A, ctrl, "\x01"}, "\x1b[97;5u", 1},
    {"altLetterDisambiguate", {Qt::Key_A, alt, "a"}, "\x1b[97;3u", 1},
    {"shiftReturnDisambiguate", {Qt::Key_Return, shift, "\r"}, "\x1b[13;2u", 1},
    {"ctrlTabDisambiguate", {Qt::Key_Tab, ctrl, "\t"}, "\x1b[9;5u", 1},
    {"upDisambiguate", {Qt::Key_Up, none, ""}, "\x1b[A", 1},
    {"pageUpGoesToTheProgram", {Qt::Key_PageUp, none, ""}, "\x1b[5~", 1},
    {"f5Disambiguate", {Qt::Key_F5, none, ""}, "\x1b[15~", 1},
    {"keypadDigitDisambiguate", {Qt::Key_5, keypad, "5", 84, XKB_KEY_KP_5}, "\x1b[57404u", 1},
    {"letterAllKeys", {Qt::Key_A, none, "a"}, "\x1b[97u", 8},
    {"returnAllKeys", {Qt::Key_Return, none, "\r"}, "\x1b[13u", 8},
    {"letterReleasesReported", {Qt::Key_A, none, "a"}, "\x1b[97u\x1b[97;1:3u", 11},
    {"returnReleasesReported", {Qt::Key_Return, none, "\r"}, "\x1b[13u\x1b[13;1:3u", 11},
    {"returnReleaseWithoutAllKeys", {Qt::Key_Return, none, "\r"}, "\r", 3},
    {"upReleaseWithEventTypes", {Qt::Key_Up, none, ""}, "\x1b[A\x1b[1;1:3A", 3},
    {"letterReleaseWithoutAllKeys", {Qt::Key_A, none, "a"}, "a", 3},
    {"ctrlLetterReleaseWithEventTypes", {Qt::Key_A, ctrl, "\x01"}, "\x1b[97;5u\x1b[97;5:3u", 3},
    {"letterAllFlags", {Qt::Key_A, none, "a"}, "\x1b[97;;97u\x1b[97;1:3u", 31},
    // QTest presses and releases the modifier keys around the key, as a typist does.
    {"shiftedLetterAllFlags",
     {Qt::Key_A, shift, "A"},
     "\x1b[57441;2u\x1b[97:65;2;65u\x1b[97:65;2:3u\x1b[57441;1:3u",
     31},
    {"altLetterMetaOnAllFlags",
     {Qt::Key_X, alt, "x"},
     "\x1b[57443;3u\x1b[120;3u\x1b[120;3:3u\x1b[57443;1:3u",
     31},
};
// The flags add up: 1 disambiguate, 2 event types, 4 alternate keys, 8 all keys as escape codes,
// 16 associated text. So 11 is 8 + 2 + 1 and 31 is all five. In "\x1b[97;5:3u" 97 is the letter a,
// 5 is 1 plus Ctrl's 4, and 3 marks a release.
INSTANTIATE_TEST_SUITE_P(Kitty, TypedKeys, ::testing::ValuesIn(kittyCases),
                         [](const auto& info) { return std::string(info.param.name); });

class Keyboard : public KeyFixture {};

TEST_F(Keyboard, OptionAsMetaOffTypesThePlainCharacter) {
    view().keyboardInput().setOptionAsMetaKey(false);
    EXPECT_EQ(type({Qt::Key_X, alt, "x"}), "x");
    // With Meta on, the same chord sends ESC before the control byte, as the ctrlAltC row of the
    // legacy table expects.
    EXPECT_EQ(escaped(type({Qt::Key_C, ctrl | alt, "\x03"})), "\\x03");
    // The Option of a functional key is dropped without Meta.
    EXPECT_EQ(escaped(type({Qt::Key_F5, alt, ""})), "\\e[15~");
    // Disambiguation would turn Alt+X into CSI 120;3u if Alt counted as Meta. With Meta off it
    // stays a typed character here too.
    pushKittyFlags(1);
    EXPECT_EQ(type({Qt::Key_X, alt, "x"}), "x");
}

TEST_F(Keyboard, CtrlShiftAltOTogglesMeta) {
    TerminalKeyboardInput& input = view().keyboardInput();
    // Meta is on in a new view, and the Alt rows of the tables above rely on that.
    EXPECT_TRUE(input.optionAsMetaKey());
    EXPECT_EQ(type({Qt::Key_O, ctrl | shift | alt, "O"}), "");
    EXPECT_FALSE(input.optionAsMetaKey());
    // The second round shows that the chord is taken before the kitty encoder sees it: it sends
    // nothing under flag 1 either, and switches Meta back on.
    pushKittyFlags(1);
    EXPECT_EQ(type({Qt::Key_O, ctrl | shift | alt, "O"}), "");
    EXPECT_TRUE(input.optionAsMetaKey());
}

TEST_F(Keyboard, ApplicationShortcutsAreNeverEncoded) {
    view();
    // The key code is streamed into the message because the loop would otherwise not tell which
    // shortcut failed.
    for (const int key :
         {Qt::Key_C, Qt::Key_V, Qt::Key_A, Qt::Key_F, Qt::Key_G, Qt::Key_H, Qt::Key_E}) {
        EXPECT_EQ(type({key, ctrl | shift, ""}), "") << key;
    }
    // Ctrl+Shift with other letters still reaches the program.
    EXPECT_EQ(escaped(type({Qt::Key_X, ctrl | shift, "\x18"})), "\\x18");
}

TEST_F(Keyboard, SuperChordsInLegacyModeAreLeftToTheApplication) {
    view();
    // Qt reports the Super key as MetaModifier on X11. There is no legacy sequence for it, so the
    // view sends nothing.
    EXPECT_EQ(type({Qt::Key_K, Qt::MetaModifier, "k"}), "");
    pushKittyFlags(1);
    // Under flag 1 the chord has an encoding: 107 is the letter k and 9 is 1 plus Super's 8.
    EXPECT_EQ(escaped(type({Qt::Key_K, Qt::MetaModifier, "k"})), "\\e[107;9u");
}

TEST_F(Keyboard, PageUpOnTheNormalScreenScrollsTheView) {
    TerminalView& terminal = view();
    // A hundred lines are more than a view 300 pixels high shows, so there is scrollback to page
    // through. The assertion below makes sure of it.
    for (int i = 0; i < 100; ++i) {
        feed("line\r\n");
    }
    const std::int64_t bottom = terminal.emulator().buffer().yDisp();
    ASSERT_GT(bottom, 0);
    EXPECT_EQ(type({Qt::Key_PageUp, none, ""}), "");
    // A page is the full number of rows, with no line of overlap, and the key itself sends nothing
    // to the program.
    EXPECT_EQ(terminal.emulator().buffer().yDisp(), bottom - terminal.emulator().rows());
    EXPECT_EQ(type({Qt::Key_PageDown, none, ""}), "");
    EXPECT_EQ(terminal.emulator().buffer().yDisp(), bottom);
}

TEST_F(Keyboard, TypingScrollsBackToTheCursor) {
    TerminalView& terminal = view();
    for (int i = 0; i < 100; ++i) {
        feed("line\r\n");
    }
    const std::int64_t bottom = terminal.emulator().buffer().yDisp();
    // Scrolls away from the bottom first; otherwise the last check would hold without any
    // scrolling back.
    type({Qt::Key_PageUp, none, ""});
    EXPECT_EQ(type({Qt::Key_A, none, "a"}), "a");
    EXPECT_EQ(terminal.emulator().buffer().yDisp(), bottom);
}

TEST_F(Keyboard, RepeatsAreReportedOnlyWithEventTypes) {
    view();
    pushKittyFlags(1);
    takeSent();
    // These steps use press() and release(), since type() can neither send a repeat nor leave out
    // a release.
    press({Qt::Key_Up, none, ""});
    press({Qt::Key_Up, none, ""}, true);
    release({Qt::Key_Up, none, ""}, true); // an auto-repeat's release is no release
    // Flag 1 has no event types, so the repeat looks like a second press.
    EXPECT_EQ(escaped(takeSent()), "\\e[A\\e[A");
    // Four events give three reports: the press, the repeat with type 2 and the final release with
    // type 3. The release that belongs to the auto-repeat is left out here as well.
    pushKittyFlags(3);
    press({Qt::Key_Up, none, ""});
    press({Qt::Key_Up, none, ""}, true);
    release({Qt::Key_Up, none, ""}, true);
    release({Qt::Key_Up, none, ""});
    EXPECT_EQ(escaped(takeSent()), "\\e[A\\e[1;1:2A\\e[1;1:3A");
    // Event types alone leave a letter as text; with flag 8 added its repeat is reported as CSI
    // 97;1:2u.
    pushKittyFlags(11);
    press({Qt::Key_A, none, "a"}, true);
    EXPECT_EQ(escaped(takeSent()), "\\e[97;1:2u");
}

// Press and release are expected separately, because under some flags just one of them is
// reported.
struct ModifierCase {
    const char* name;
    Key key;
    int flags;
    std::string pressed;
    std::string released;
};

void PrintTo(const ModifierCase& c, std::ostream* os) {
    *os << c.name;
}

class ModifierKeys : public KeyFixture, public ::testing::WithParamInterface<ModifierCase> {};

TEST_P(ModifierKeys, ReportPressAndRelease) {
    const ModifierCase& c = GetParam();
    view();
    if (c.flags != 0) {
        pushKittyFlags(c.flags);
    }
    takeSent();
    // The press carries its own modifier, the release does not.
    Key down = c.key;
    // The event's own modifiers do not yet contain the key being pressed, so the view has to add
    // that bit: left Shift arrives with none and is reported as 2.
    press(down);
    EXPECT_EQ(escaped(takeSent()), escaped(c.pressed));
    release(c.key);
    EXPECT_EQ(escaped(takeSent()), escaped(c.released));
}

// Qt uses one key code for both Shift keys; the keysym tells 57441 on the left from 57447 on the
// right. Without flag 8 nothing is sent, and without flag 2 the release is silent. With Ctrl held,
// pressing Shift gives 1 + 1 + 4 = 6 and releasing it leaves 1 + 4 = 5.
const ModifierCase modifierCases[] = {
    {"leftShiftLegacy", {Qt::Key_Shift, none, "", 50, XKB_KEY_Shift_L}, 0, "", ""},
    {"leftShiftDisambiguate", {Qt::Key_Shift, none, "", 50, XKB_KEY_Shift_L}, 3, "", ""},
    {"leftShiftAllKeys", {Qt::Key_Shift, none, "", 50, XKB_KEY_Shift_L}, 8, "\x1b[57441;2u", ""},
    {"leftShiftEventTypes",
     {Qt::Key_Shift, none, "", 50, XKB_KEY_Shift_L},
     11,
     "\x1b[57441;2u",
     "\x1b[57441;1:3u"},
    {"rightShift",
     {Qt::Key_Shift, none, "", 62, XKB_KEY_Shift_R},
     11,
     "\x1b[57447;2u",
     "\x1b[57447;1:3u"},
    {"rightControl",
     {Qt::Key_Control, none, "", 105, XKB_KEY_Control_R},
     11,
     "\x1b[57448;5u",
     "\x1b[57448;1:3u"},
    {"leftAltMetaOn",
     {Qt::Key_Alt, none, "", 64, XKB_KEY_Alt_L},
     11,
     "\x1b[57443;3u",
     "\x1b[57443;1:3u"},
    {"leftSuper",
     {Qt::Key_Super_L, none, "", 133, XKB_KEY_Super_L},
     11,
     "\x1b[57444;9u",
     "\x1b[57444;1:3u"},
    {"ctrlHeldThenShift",
     {Qt::Key_Shift, ctrl, "", 50, XKB_KEY_Shift_L},
     11,
     "\x1b[57441;6u",
     "\x1b[57441;5:3u"},
};
INSTANTIATE_TEST_SUITE_P(Kitty, ModifierKeys, ::testing::ValuesIn(modifierCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The report equals the one in the leftAltMetaOn row: the setting decides what Alt does to other
// keys, not how Alt itself is reported.
TEST_F(Keyboard, AltIsReportedOnModifierKeysWhateverMetaSays) {
    view().keyboardInput().setOptionAsMetaKey(false);
    pushKittyFlags(11);
    takeSent();
    press({Qt::Key_Alt, none, "", 64, XKB_KEY_Alt_L});
    EXPECT_EQ(escaped(takeSent()), "\\e[57443;3u");
}

TEST_F(Keyboard, CapsLockComesFromTheNativeState) {
    view();
    pushKittyFlags(8);
    takeSent();
    // Qt's modifiers have no Caps Lock flag, so it is passed as X's lock bit, 0x2. The result is 1
    // + 1 for Shift + 64 for Caps Lock = 66. The native values also avoid QTest's route, whose
    // extra Shift press would be reported under flag 8.
    EXPECT_EQ(escaped(type({Qt::Key_A, shift, "A", 38, XKB_KEY_A, 0x2})), "\\e[97;66u");
}

TEST_F(Keyboard, BackspaceSendsControlHWhenAsked) {
    // The default is 0x7f, as the backspace row of the legacy table shows.
    view().keyboardInput().setBackspaceSendsControlH(true);
    EXPECT_EQ(escaped(type({Qt::Key_Backspace, none, "\b"})), "\\x08");
}

TEST_F(Keyboard, TypingEndsTheSelection) {
    TerminalView& terminal = view();
    feed("hello");
    terminal.selection().setActive(true);
    // Stops the test if no selection was made, as the last check would then prove nothing.
    ASSERT_TRUE(terminal.selection().active());
    type({Qt::Key_A, none, "a"});
    EXPECT_FALSE(terminal.selection().active());
}

} // namespace
} // namespace brisel::testing
