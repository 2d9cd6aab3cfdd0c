// Real keys in a real window: XTest presses keys by evdev code on a private Xvfb display of the
// fixture's own (so no other test's window can take the focus), through the server's keymap,
// Qt's xcb platform and its compose input context, into a focused view. The bytes are the ones
// the view hands its owner.
#include <QInputMethod>
#include <memory>

#include <linux/input-event-codes.h>

#include <support/private_display.h>
#include <support/xtest_keyboard.h>

#include "key_fixture.h"
#include "scoped_environment.h"

namespace brisel::testing {
namespace {

class RealKeyFixture : public KeyFixture {
protected:
    /// The server's keyboard layout, as XKB names it.
    virtual std::string layout() const { return "us"; }

    void SetUp() override {
        display_ = std::make_unique<nerim::test::PrivateDisplay>(layout());
        ASSERT_TRUE(display_->started()) << "Xvfb did not start";
        environment_ = std::make_unique<ScopedEnvironment>();
        environment_->setRealKeyDisplay(display_->name());
        KeyFixture::SetUp();
        keyboard_ = std::make_unique<nerim::test::XTestKeyboard>(display_->name());
        ASSERT_TRUE(keyboard_->connected());
        TerminalView& terminal = view();
        window_->activateWindow();
        terminal.setFocus();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QApplication::focusWidget() == &terminal; }, 10'000));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get(), 10'000));
    }

    void TearDown() override {
        keyboard_.reset();
        KeyFixture::TearDown();
        environment_.reset();
        display_.reset();
    }

    /// Taps a key with the held keys down, then F12 as a sentinel, and answers the bytes up to
    /// the sentinel's once they all arrived.
    std::string typed(int key, const std::vector<int>& held = {}) {
        takeSent();
        keyboard_->tap(key, held);
        keyboard_->tap(KEY_F12);
        const bool releases =
            (view().emulator().currentKeyboardFlags() & KittyKeyboardFlags::reportEventTypes) != 0;
        const std::string sentinel = releases ? "\x1b[24~\x1b[24;1:3~" : "\x1b[24~";
        const bool arrived = QTest::qWaitFor(
            [&] {
                const std::string sent = owner_->sentText();
                return sent.size() >= sentinel.size() &&
                       sent.compare(sent.size() - sentinel.size(), sentinel.size(), sentinel) == 0;
            },
            10'000);
        std::string sent = takeSent();
        EXPECT_TRUE(arrived) << escaped(sent);
        return arrived ? sent.substr(0, sent.size() - sentinel.size()) : sent;
    }

    std::unique_ptr<nerim::test::PrivateDisplay> display_;
    std::unique_ptr<ScopedEnvironment> environment_;
    std::unique_ptr<nerim::test::XTestKeyboard> keyboard_;
};

struct RealKeyCase {
    const char* name;
    int key;
    std::vector<int> held;
    std::string expected;
    int flags = 0;
    const char* modes = "";
};

void PrintTo(const RealKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class RealKeys : public RealKeyFixture, public ::testing::WithParamInterface<RealKeyCase> {};

TEST_P(RealKeys, SendTheirBytes) {
    const RealKeyCase& c = GetParam();
    feed(c.modes);
    if (c.flags != 0) {
        pushKittyFlags(c.flags);
    }
    takeSent();
    EXPECT_EQ(escaped(typed(c.key, c.held)), escaped(c.expected));
}

const RealKeyCase legacyKeys[] = {
    {"letter", KEY_A, {}, "a"},
    {"shiftLetter", KEY_A, {KEY_LEFTSHIFT}, "A"},
    {"digit", KEY_7, {}, "7"},
    {"shiftDigit", KEY_1, {KEY_LEFTSHIFT}, "!"},
    {"punctuation", KEY_SLASH, {}, "/"},
    {"return", KEY_ENTER, {}, "\r"},
    {"backspace", KEY_BACKSPACE, {}, "\x7f"},
    {"tab", KEY_TAB, {}, "\t"},
    {"shiftTab", KEY_TAB, {KEY_LEFTSHIFT}, "\x1b[Z"},
    {"escape", KEY_ESC, {}, "\x1b"},
    {"f1", KEY_F1, {}, "\x1bOP"},
    {"f5", KEY_F5, {}, "\x1b[15~"},
    {"shiftF3", KEY_F3, {KEY_LEFTSHIFT}, "\x1b[1;2R"},
    {"up", KEY_UP, {}, "\x1b[A"},
    {"upApplicationCursor", KEY_UP, {}, "\x1bOA", 0, "\x1b[?1h"},
    {"ctrlUp", KEY_UP, {KEY_LEFTCTRL}, "\x1b[1;5A"},
    {"altShiftLeft", KEY_LEFT, {KEY_LEFTALT, KEY_LEFTSHIFT}, "\x1b[1;4D"},
    {"ctrlAltShiftRight", KEY_RIGHT, {KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFTSHIFT}, "\x1b[1;8C"},
    {"keypadUpNumLockOff", KEY_KP8, {}, "\x1b[A"},
    {"keypadEnter", KEY_KPENTER, {}, "\r"},
    {"keypadPlus", KEY_KPPLUS, {}, "+"},
    {"ctrlC", KEY_C, {KEY_LEFTCTRL}, "\x03"},
    {"ctrlAltC", KEY_C, {KEY_LEFTCTRL, KEY_LEFTALT}, "\x1b\x03"},
    {"altX", KEY_X, {KEY_LEFTALT}, "\x1bx"},
    {"shiftPageUp", KEY_PAGEUP, {KEY_LEFTSHIFT}, "\x1b[5;2~"},
};
INSTANTIATE_TEST_SUITE_P(Legacy, RealKeys, ::testing::ValuesIn(legacyKeys),
                         [](const auto& info) { return std::string(info.param.name); });

const RealKeyCase kittyKeys[] = {
    {"letterDisambiguate", KEY_A, {}, "a", 1},
    {"ctrlLetterDisambiguate", KEY_A, {KEY_LEFTCTRL}, "\x1b[97;5u", 1},
    {"escapeDisambiguate", KEY_ESC, {}, "\x1b[27u", 1},
    {"letterEventTypes", KEY_A, {}, "\x1b[97u\x1b[97;1:3u", 11},
    // Under report-all-keys the held modifiers report their own presses and releases.
    {"shiftLetterEventTypes",
     KEY_A,
     {KEY_LEFTSHIFT},
     "\x1b[57441;2u\x1b[97;2u\x1b[97;2:3u\x1b[57441;1:3u",
     11},
    {"returnEventTypes", KEY_ENTER, {}, "\x1b[13u\x1b[13;1:3u", 11},
    {"shiftLetterAllFlags",
     KEY_A,
     {KEY_LEFTSHIFT},
     "\x1b[57441;2u\x1b[97:65;2;65u\x1b[97:65;2:3u\x1b[57441;1:3u",
     31},
    {"ctrlShiftUpAllFlags",
     KEY_UP,
     {KEY_LEFTCTRL, KEY_LEFTSHIFT},
     "\x1b[57442;5u\x1b[57441;6u\x1b[1;6A\x1b[1;6:3A\x1b[57441;5:3u\x1b[57442;1:3u",
     31},
    {"keypadDigitNumLockOffAllFlags", KEY_KP5, {}, "\x1b[57427u\x1b[57427;1:3u", 31},
    // Disambiguation sends F1 to F4 in their CSI form.
    {"f1Disambiguate", KEY_F1, {}, "\x1b[P", 1},
};
INSTANTIATE_TEST_SUITE_P(Kitty, RealKeys, ::testing::ValuesIn(kittyKeys),
                         [](const auto& info) { return std::string(info.param.name); });

class RealModifierKeys : public RealKeyFixture {};

TEST_F(RealModifierKeys, ArePressedAndReleasedWithReportAllKeys) {
    pushKittyFlags(11);
    takeSent();
    EXPECT_EQ(escaped(typed(KEY_RIGHTSHIFT)), escaped("\x1b[57447;2u\x1b[57447;1:3u"));
    EXPECT_EQ(escaped(typed(KEY_LEFTCTRL)), escaped("\x1b[57442;5u\x1b[57442;1:3u"));
    EXPECT_EQ(escaped(typed(KEY_RIGHTALT)), escaped("\x1b[57449;3u\x1b[57449;1:3u"));
    pushKittyFlags(8);
    takeSent();
    EXPECT_EQ(escaped(typed(KEY_LEFTSHIFT)), escaped("\x1b[57441;2u"));
}

TEST_F(RealModifierKeys, NumLockOnTypesKeypadDigits) {
    keyboard_->tap(KEY_NUMLOCK);
    EXPECT_EQ(escaped(typed(KEY_KP8)), "8");
    pushKittyFlags(31);
    takeSent();
    // Num Lock is no modifier here (kitty reports it as 128).
    EXPECT_EQ(escaped(typed(KEY_KP8)), escaped("\x1b[57407;;56u\x1b[57407;1:3u"));
}

struct HeldKeyCase {
    const char* name;
    int key;
    std::string press;
    std::string repeat;
    std::string release;
};

void PrintTo(const HeldKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class HeldKeys : public RealKeyFixture, public ::testing::WithParamInterface<HeldKeyCase> {};

// The server's own auto-repeat, after its delay: each repeat reported as one, also for the
// keys the command table sends. Under load Qt now and then takes a repeat for a release and a
// new press (its auto-repeat detection races the server), which the check allows.
TEST_P(HeldKeys, RepeatUntilReleased) {
    const HeldKeyCase& c = GetParam();
    pushKittyFlags(11);
    takeSent();
    keyboard_->press(c.key);
    keyboard_->sync();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return owner_->sentText().find(c.repeat) != std::string::npos; }, 20'000))
        << escaped(owner_->sentText());
    keyboard_->release(c.key);
    keyboard_->sync();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string sent = owner_->sentText();
            return sent.size() >= c.release.size() &&
                   sent.compare(sent.size() - c.release.size(), c.release.size(), c.release) == 0;
        },
        10'000));
    std::string sent = takeSent();
    ASSERT_EQ(sent.rfind(c.press, 0), 0u) << escaped(sent);
    sent.erase(0, c.press.size());
    int repeats = 0;
    for (;;) {
        if (sent.rfind(c.repeat, 0) == 0) {
            sent.erase(0, c.repeat.size());
            ++repeats;
        } else if (sent.rfind(c.release + c.press, 0) == 0) {
            sent.erase(0, c.release.size() + c.press.size());
        } else {
            break;
        }
    }
    EXPECT_GE(repeats, 1);
    EXPECT_EQ(escaped(sent), escaped(c.release));
}

const HeldKeyCase heldKeys[] = {
    {"letter", KEY_A, "\x1b[97u", "\x1b[97;1:2u", "\x1b[97;1:3u"},
    {"returnKey", KEY_ENTER, "\x1b[13u", "\x1b[13;1:2u", "\x1b[13;1:3u"},
    {"backspace", KEY_BACKSPACE, "\x1b[127u", "\x1b[127;1:2u", "\x1b[127;1:3u"},
    {"up", KEY_UP, "\x1b[A", "\x1b[1;1:2A", "\x1b[1;1:3A"},
};
INSTANTIATE_TEST_SUITE_P(Kitty, HeldKeys, ::testing::ValuesIn(heldKeys),
                         [](const auto& info) { return std::string(info.param.name); });

struct LayoutCase {
    const char* name;
    const char* layout;
    int key;
    std::vector<int> held;
    int flags;
    std::string expected;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class Layouts : public RealKeyFixture, public ::testing::WithParamInterface<LayoutCase> {
protected:
    std::string layout() const override { return GetParam().layout; }
};

TEST_P(Layouts, ReportTheLayoutsKeysAndTheBaseLayoutKey) {
    const LayoutCase& c = GetParam();
    if (c.flags != 0) {
        pushKittyFlags(c.flags);
    }
    takeSent();
    EXPECT_EQ(escaped(typed(c.key, c.held)), escaped(c.expected));
}

// Flags 12: every key as an escape code, with its shifted and base-layout keys.
const LayoutCase layoutCases[] = {
    {"germanY", "de", KEY_Z, {}, 12, "\x1b[121::122u"},
    {"germanShiftY", "de", KEY_Z, {KEY_LEFTSHIFT}, 12, "\x1b[57441;2u\x1b[121:89:122;2u"},
    {"germanUmlaut", "de", KEY_SEMICOLON, {}, 12, "\x1b[246::59u"},
    // With every flag the key's text comes along, non-ASCII letters' too.
    {"germanUmlautAllFlags", "de", KEY_SEMICOLON, {}, 31, "\x1b[246::59;;246u\x1b[246::59;1:3u"},
    {"germanAltGrQ", "de", KEY_Q, {KEY_RIGHTALT}, 0, "@"},
    {"germanAltGrQUnderDisambiguate", "de", KEY_Q, {KEY_RIGHTALT}, 1, "@"},
    {"frenchA", "fr", KEY_Q, {}, 12, "\x1b[97::113u"},
    {"frenchShiftedDigitRow", "fr", KEY_1, {KEY_LEFTSHIFT}, 12, "\x1b[57441;2u\x1b[38:49:49;2u"},
    {"frenchLegacy", "fr", KEY_Q, {}, 0, "a"},
    {"russianA", "ru", KEY_F, {}, 12, "\x1b[1072::102u"},
    {"russianLegacy", "ru", KEY_F, {}, 0, "\xd0\xb0"},
    {"russianCtrlF", "ru", KEY_F, {KEY_LEFTCTRL}, 1, "\x1b[1072;5u"},
    // Legacy Control takes the base layout's letter where the layout's has no control byte.
    {"russianCtrlCLegacy", "ru", KEY_C, {KEY_LEFTCTRL}, 0, "\x03"},
    {"russianCtrlAltCLegacy", "ru", KEY_C, {KEY_LEFTCTRL, KEY_LEFTALT}, 0, "\x1b\x03"},
    {"germanCtrlUmlautLegacy", "de", KEY_LEFTBRACE, {KEY_LEFTCTRL}, 0, ""},
    // Shift+Alt is Meta_L on these layouts: the Alt key reports Alt, not Super.
    {"shiftThenAltUnderAllKeys",
     "us",
     KEY_LEFTALT,
     {KEY_LEFTSHIFT},
     11,
     "\x1b[57441;2u\x1b[57443;4u\x1b[57443;2:3u\x1b[57441;1:3u"},
};
INSTANTIATE_TEST_SUITE_P(Keyboard, Layouts, ::testing::ValuesIn(layoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

class DeadKeys : public RealKeyFixture {
protected:
    std::string layout() const override { return "de"; }
};

// The German layout's acute is a dead key (right of the sharp s).
TEST_F(DeadKeys, DeadAcuteThenEComposesThroughTheComposeContext) {
    // No sentinel between the two: any other key would end the sequence.
    keyboard_->tap(KEY_EQUAL);
    EXPECT_EQ(escaped(typed(KEY_E)), escaped("\xc3\xa9"));
    pushKittyFlags(1);
    takeSent();
    keyboard_->tap(KEY_EQUAL);
    EXPECT_EQ(escaped(typed(KEY_E)), escaped("\xc3\xa9"));
    // Under all flags the composed text arrives as the protocol's text code points, and the
    // release of E is reported.
    pushKittyFlags(31);
    takeSent();
    keyboard_->tap(KEY_EQUAL);
    EXPECT_EQ(escaped(typed(KEY_E)), escaped("\x1b[0;;233u\x1b[101;1:3u"));
}

} // namespace
} // namespace brisel::testing
